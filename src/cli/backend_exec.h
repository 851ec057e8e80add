#pragma once

// The back end the workspace hands to the pipe server: exec runs the command
// on the saved host with the credentials this program holds, never asking
// anyone. Upload and download are refused until the SFTP transfer code
// exists. Called on request threads; every call has its own connection.

#include "cli/backend.h"
#include "ssh/connection.h"

namespace quorvex::cli {

class SshCliBackend final : public CliBackend
{
public:
    explicit SshCliBackend(ssh::SshEnvironment environment) : m_environment(std::move(environment)) {}

    std::expected<std::int32_t, CliError> exec(const CliHostEntry& entry, const std::string& command,
                                               const OutputSink& output) override;
    std::expected<protocol::TransferSummary, CliError> upload(const CliHostEntry& entry,
                                                              const std::filesystem::path& source,
                                                              const std::string& destination,
                                                              const ProgressSink& progress) override;
    std::expected<protocol::TransferSummary, CliError> download(const CliHostEntry& entry, const std::string& source,
                                                                const std::filesystem::path& destination,
                                                                const ProgressSink& progress) override;

private:
    ssh::SshEnvironment m_environment;
};

} // namespace quorvex::cli
