/*
 * Runs the transfer driver as a child process against a logging sshd and measures, from the
 * server's log and the folders, what a killed run left behind and what the next one sent. Servers
 * sit in a map keyed by their sftp-server options, so tests of a suite with equal options share
 * one server and one log. start_server picks the entry and notes the log's length as this test's
 * beginning; driver, kill and wait_gone use the server it sets, so it has to come first.
 */
#include "killed_transfer_fixture.h"

#include "sftp_test_support.h"
#include "ssh_fixtures.h"
#include "transfer_test_support.h"

#include <algorithm>
#include <map>
#include <thread>

namespace quorvex::sftp::peers {

using namespace std::chrono_literals;
using testing_support::BackgroundProcess;
using testing_support::read_file;
namespace fs = std::filesystem;

std::uint64_t size_or_zero(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // A failed file_size returns the largest value of its type, which would satisfy a poll for a
    // minimum size. A file not created yet counts as 0 instead.
    return error ? 0 : size;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<std::string> leftovers_in(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".filepart") || name.ends_with(".backup"))
            found.push_back(name);
    }
    return found;
}

bool holds_no_file(const fs::path& folder)
{
    // is_empty throws for a missing path, so existence is tested first.
    return !fs::exists(folder) || fs::is_empty(folder);
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> records_in(const fs::path& folder)
{
    std::vector<std::string> records = names_in(folder);
    std::erase_if(records, [](const std::string& name) { return name.ends_with(".pending"); });
    return records;
}

void KilledTransferFixture::SetUp()
{
    ssh::testing::ensure_test_user();
    share_with_test_account(dir.path());
}

namespace {

// A logging server started for one set of options.
struct SharedServer {
    // Declared first so that it is destroyed last: sshd goes before the folder that holds its
    // files and the log.
    std::unique_ptr<testing_support::TempDir> dir;
    std::filesystem::path log;
    std::unique_ptr<testing_support::SshdFixture> sshd;
};

std::map<std::string, SharedServer, std::less<>>& shared_servers()
{
    static std::map<std::string, SharedServer, std::less<>> servers;
    return servers;
}

} // namespace

void KilledTransferFixture::TearDownTestSuite()
{
    shared_servers().clear();
}

void KilledTransferFixture::start_server(std::string_view sftp_server_options)
{
    auto& servers = shared_servers();
    auto found = servers.find(sftp_server_options);
    if (found == servers.end()) {
        SharedServer server;
        server.dir = std::make_unique<testing_support::TempDir>("qv-sftp-killed-server");
        share_with_test_account(server.dir->path()); // the scratch account writes the log
        server.log = *server.dir / "sftp.log";
        server.sshd = start_sshd(*server.dir / "sshd",
                                 logged_sftp_server(server.dir->path(), server.log, sftp_server_options));
        found = servers.emplace(std::string(sftp_server_options), std::move(server)).first;
    }
    sshd = found->second.sshd.get();
    log = found->second.log;
    // Needs log to be set already. If earlier tests left 5000 bytes in a shared log, server_log()
    // returns what follows those 5000.
    m_log_start = log_size();
    (void)trusting(*sshd, dir.path()); // writes the known_hosts file the driver reads
}

std::string KilledTransferFixture::server_log() const
{
    return read_file(log).substr(m_log_start);
}

BackgroundProcess KilledTransferFixture::driver(const char* direction, const fs::path& source, const fs::path& target,
                                         std::string_view kill_at)
{
    // The arguments are positional. journals lies in the test's own folder, so a second run in the
    // same test finds the records the killed one left.
    std::vector<std::string> argv{QUORVEX_TRANSFER_DRIVER, direction, std::to_string(sshd->port()),
                                  ssh::testing::kTestUser, sshd->client_key().string(), (dir / "known_hosts").string(),
                                  journals.string(), source.string(), target.string()};
    if (!kill_at.empty())
        argv.emplace_back(kill_at);
    return BackgroundProcess(argv);
}

void KilledTransferFixture::kill(BackgroundProcess& run)
{
    run.kill();
    // The descendants are those of the whole server, so this waits for every open session on it,
    // not just this run's.
    EXPECT_TRUE(wait_for([&] { return testing_support::descendant_processes(sshd->pid()).empty(); }, 20s));
}

void KilledTransferFixture::wait_gone(BackgroundProcess& run)
{
    EXPECT_EQ(run.wait(120s), -1) << "the driver did not kill itself";
    EXPECT_TRUE(wait_for([&] { return testing_support::descendant_processes(sshd->pid()).empty(); }, 20s));
}

std::uint64_t KilledTransferFixture::bytes_requested(std::string_view kind, std::size_t from) const
{
    // Repeated ranges count each time: two writes of the same 32 KiB add 64 KiB, so data sent
    // again shows in the total. The offset from is counted from the start of the whole log, not
    // from this test's part.
    std::uint64_t total = 0;
    for (const LoggedRange& range : logged_ranges(read_file(log).substr(from), kind))
        total += range.length;
    return total;
}

std::size_t KilledTransferFixture::log_size() const
{
    return static_cast<std::size_t>(size_or_zero(log));
}

fs::path KilledTransferFixture::shared_folder(const std::string& name)
{
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    share_with_test_account(folder);
    return folder;
}

} // namespace quorvex::sftp::peers
