#include "cli/backend_exec.h"

#include "host/connection_profile.h"
#include "ssh/exec.h"

namespace quorvex::cli {

namespace {

protocol::ErrorCode error_code_of(ssh::UnattendedErrorKind kind)
{
    switch (kind) {
    case ssh::UnattendedErrorKind::HostKeyUnknown:
        return protocol::ErrorCode::HostKeyUnknown;
    case ssh::UnattendedErrorKind::HostKeyChanged:
        return protocol::ErrorCode::HostKeyChanged;
    case ssh::UnattendedErrorKind::MissingCredential:
        return protocol::ErrorCode::MissingCredential;
    case ssh::UnattendedErrorKind::ConnectFailed:
        return protocol::ErrorCode::ConnectFailed;
    }
    return protocol::ErrorCode::ConnectFailed;
}

constexpr std::string_view kNoTransfers = "Quorvex 尚未支持通过外部 CLI 传输文件";

} // namespace

std::expected<std::int32_t, CliError> SshCliBackend::exec(const CliHostEntry& entry, const std::string& command,
                                                          const OutputSink& output)
{
    if (!entry.profile)
        return std::unexpected(CliError{protocol::ErrorCode::ConnectFailed, "这台主机缺少连接设置"});
    const host::ConnectionProfile profile = *entry.profile;
    auto sink = [&output](int stream, std::string_view bytes) { return output(stream, bytes).has_value(); };
    auto code = ssh::exec_command(m_environment, profile, command, sink);
    if (!code)
        return std::unexpected(CliError{error_code_of(code.error().kind), std::move(code.error().message)});
    return *code;
}

std::expected<protocol::TransferSummary, CliError>
SshCliBackend::upload(const CliHostEntry&, const std::filesystem::path&, const std::string&, const ProgressSink&)
{
    return std::unexpected(CliError{protocol::ErrorCode::TransferFailed, std::string(kNoTransfers)});
}

std::expected<protocol::TransferSummary, CliError>
SshCliBackend::download(const CliHostEntry&, const std::string&, const std::filesystem::path&, const ProgressSink&)
{
    return std::unexpected(CliError{protocol::ErrorCode::TransferFailed, std::string(kNoTransfers)});
}

} // namespace quorvex::cli
