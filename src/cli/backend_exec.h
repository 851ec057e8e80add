#pragma once

// The back end the workspace hands to the pipe server: exec runs the command
// on the saved host with the credentials this program holds, never asking
// anyone; upload and download run an SFTP worker of the workspace's factory
// (cli/backend_transfer.h), and are refused without one. Nothing inside the
// data directory (keys, trusted host keys, resume records) is ever sent or
// overwritten. Called on request threads; every call has its own connection.

#include "cli/backend.h"
#include "ssh/connection.h"
#include "ssh/exec.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace quorvex::sftp {
class SftpWorkerFactory;
}

namespace quorvex::cli {

class SshCliBackend final : public CliBackend
{
public:
    explicit SshCliBackend(ssh::SshEnvironment environment, std::shared_ptr<const sftp::SftpWorkerFactory> sftp = {},
                           std::filesystem::path data_dir = {})
        : m_environment(std::move(environment)), m_sftp(std::move(sftp)), m_data_dir(std::move(data_dir))
    {
    }

    // How long a transfer may take to connect; exec's bound unless a test shortens it.
    void set_transfer_connect_budget(std::chrono::steady_clock::duration budget) { m_connect_budget = budget; }

    std::expected<std::int32_t, CliError> exec(const CliHostEntry& entry, const std::string& command,
                                               const OutputSink& output) override;
    std::expected<protocol::TransferSummary, CliError>
    upload(const CliHostEntry& entry, const std::filesystem::path& source, const std::string& destination,
           const ProgressSink& progress, const PresenceCheck& present) override;
    std::expected<protocol::TransferSummary, CliError> download(const CliHostEntry& entry, const std::string& source,
                                                                const std::filesystem::path& destination,
                                                                const ProgressSink& progress,
                                                                const PresenceCheck& present) override;

private:
    ssh::SshEnvironment m_environment;
    std::shared_ptr<const sftp::SftpWorkerFactory> m_sftp;
    std::filesystem::path m_data_dir;
    std::chrono::steady_clock::duration m_connect_budget = ssh::kUnattendedBudget;
};

} // namespace quorvex::cli
