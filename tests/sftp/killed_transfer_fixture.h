#pragma once

// Transfers whose program is killed mid-way, then run again: the headless
// transfer driver (the real worker and job runner in a process of its own)
// against sshd on loopback with OpenSSH's sftp-server logging every request.

#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sftp::peers {

std::uint64_t size_or_zero(const std::filesystem::path& path);
// Polls `done` every millisecond until it holds or `limit` has passed.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Names in `folder` that only an unfinished transfer leaves.
std::vector<std::string> leftovers_in(const std::filesystem::path& folder);
bool holds_no_file(const std::filesystem::path& folder);
// The names of what `folder` holds (none when it does not exist), sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// The resume records of a journal folder, sorted: not what a save that a
// kill cut short left under its temporary name, which the next save of
// that record replaces.
std::vector<std::string> records_in(const std::filesystem::path& folder);

class KilledTransferFixture : public testing::Test
{
protected:
    void SetUp() override;
    // Stops the servers the suite's tests shared.
    static void TearDownTestSuite();

    // sshd whose sftp subsystem is sftp-server logging to `log`, with
    // `sftp_server_options` on its command line: one per set of options,
    // shared by the tests of a suite (each reads the log from where its
    // own part begins).
    void start_server(std::string_view sftp_server_options = {});
    // The driver on one transfer; `kill_at` names the publish step after
    // which it kills itself (none when empty).
    testing_support::BackgroundProcess driver(const char* direction, const std::filesystem::path& source,
                                              const std::filesystem::path& target, std::string_view kill_at = {});
    // Kills the driver, then waits until the server's side of its session
    // has ended too, so that nothing more arrives after the checks.
    void kill(testing_support::BackgroundProcess& run);
    // Waits until a driver that killed itself has gone, and the server's side of its session too.
    void wait_gone(testing_support::BackgroundProcess& run);
    // The bytes that the server was asked to write or read ("write" or
    // "read") from byte `from` of its log on.
    std::uint64_t bytes_requested(std::string_view kind, std::size_t from) const;
    std::size_t log_size() const;
    std::filesystem::path shared_folder(const std::string& name);

    // The log since this test's server was started or taken over.
    std::string server_log() const;

    testing_support::TempDir dir{"qv-sftp-killed"};
    std::filesystem::path log;
    std::filesystem::path journals = dir / "journals";
    testing_support::SshdFixture* sshd = nullptr;

private:
    std::size_t m_log_start = 0;
};

} // namespace quorvex::sftp::peers
