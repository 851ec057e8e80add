/*
 * Checks exec, upload and download requests and passes them on to the SSH and SFTP layers. exec
 * gives back the command's code or translates the failure into a protocol error. The two transfers
 * do only the cheap checks here, in a fixed order: a worker factory exists, the remote path
 * normalizes, the local path lies outside the data directory. A request that passes them is built
 * into an SFTP command and handed to backend::run_transfer, which makes the missing-profile check
 * that exec makes for itself.
 */
#include "cli/backend_exec.h"

#include "cli/backend_transfer.h"
#include "core/text.h"
#include "host/connection_profile.h"
#include "sftp/local_fs.h"
#include "sftp/worker.h"
#include "ssh/exec.h"

namespace quorvex::cli {

namespace {

// The switch has no default, so a compiler can warn about a kind that was added and not mapped; a
// value outside the enumerators ends as ConnectFailed.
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

CliError transfers_unavailable()
{
    return CliError{protocol::ErrorCode::TransferFailed, std::string(kNoTransfers)};
}

CliError inside_data_directory()
{
    return CliError{protocol::ErrorCode::BadRequest, ModelText::tr(sftp::local_fs::kInsideDataDirectory)};
}

} // namespace

std::expected<std::int32_t, CliError> SshCliBackend::exec(const CliHostEntry& entry, const std::string& command,
                                                          const OutputSink& output)
{
    if (!entry.profile)
        return std::unexpected(CliError{protocol::ErrorCode::ConnectFailed, "这台主机缺少连接设置"});
    const host::ConnectionProfile profile = *entry.profile;
    // exec_command takes a sink that returns bool, while OutputSink returns a result: a failed
    // write becomes false here and its error is not kept.
    auto sink = [&output](int stream, std::string_view bytes) { return output(stream, bytes).has_value(); };
    auto code = ssh::exec_command(m_environment, profile, command, sink);
    // Only a failure of exec_command itself becomes a CliError. Whatever number it yields,
    // non-zero included, is returned below as a normal result.
    if (!code)
        return std::unexpected(CliError{error_code_of(code.error().kind), std::move(code.error().message)});
    return *code;
}

std::expected<protocol::TransferSummary, CliError>
SshCliBackend::upload(const CliHostEntry& entry, const std::filesystem::path& source, const std::string& destination,
                      const ProgressSink& progress, const PresenceCheck& present)
{
    if (!m_sftp)
        return std::unexpected(transfers_unavailable());
    auto remote = backend::normalize_remote_path(destination);
    if (!remote)
        return std::unexpected(std::move(remote).error());
    if (sftp::local_fs::lies_within(source, m_data_dir))
        return std::unexpected(inside_data_directory());
    return backend::run_transfer(*m_sftp, entry, backend::upload_job(source, std::move(*remote), m_data_dir), progress,
                                 present, m_connect_budget);
}

std::expected<protocol::TransferSummary, CliError>
SshCliBackend::download(const CliHostEntry& entry, const std::string& source, const std::filesystem::path& destination,
                        const ProgressSink& progress, const PresenceCheck& present)
{
    if (!m_sftp)
        return std::unexpected(transfers_unavailable());
    auto remote = backend::normalize_remote_path(source);
    if (!remote)
        return std::unexpected(std::move(remote).error());
    // The command is built before the data directory test, so a relative destination is refused by
    // download_job and lies_within sees an absolute path.
    auto command = backend::download_job(std::move(*remote), destination, m_data_dir);
    if (!command)
        return std::unexpected(std::move(command).error());
    if (sftp::local_fs::lies_within(destination, m_data_dir))
        return std::unexpected(inside_data_directory());
    return backend::run_transfer(*m_sftp, entry, std::move(*command), progress, present, m_connect_budget);
}

} // namespace quorvex::cli
