// The CLI back end with the real job runner meeting a ".filepart" left by an
// earlier attempt, against sshd on loopback whose sftp-server logs every
// request: a console transfer cannot tell whether the temporary is the same
// file's, so it starts that file again. Leftovers come from a transfer
// stopped mid-way (its resume record kept: by an explorer's worker, or by
// the back end itself once the console program went away) or hold other
// bytes (no record; shorter or longer than the source: a file of the
// user's, which stays byte for byte); each time the target's sha256 equals
// the source's, no temporary of ours and no record are left, and the data
// was sent again from its first byte. A file that fails (a
// full disk on either side) leaves no temporary and no record. A client that goes
// away while the back end is still planning (a server with an endless tree)
// stops the planning.

#include "cli/backend_exec.h"
#include "sftp/job_runner.h"
#include "sftp/worker.h"
#include "ssh/ssh_fixtures.h"
#include "support/temp_dir.h"
#include "sftp/transfer_test_support.h"
#include "sftp/worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

using namespace sftp::peers;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

bool holds_no_file(const fs::path& folder)
{
    return !fs::exists(folder) || fs::is_empty(folder);
}

class CliTransferRestart : public testing::Test
{
protected:
    void SetUp() override
    {
        ssh::testing::ensure_test_user();
        share_with_test_account(dir.path());
        fs::create_directories(up);
        share_with_test_account(up);
        fs::create_directories(in);
        sshd = start_sshd(dir / "sshd", logged_sftp_server(dir.path(), log));
    }

    // The back end as the workspace builds it, on the resume folders that
    // the explorer's workers use too.
    SshCliBackend backend()
    {
        auto factory = std::make_shared<const sftp::SftpWorkerFactory>(
            trusting(*sshd, dir.path()), dir / "upload-resume", dir / "download-resume", sftp::make_transfer_jobs());
        return SshCliBackend(trusting(*sshd, dir.path()), std::move(factory), dir / "data");
    }
    CliHostEntry host() const
    {
        return CliHostEntry{{}, nullptr, std::make_shared<const host::ConnectionProfile>(test_account(*sshd))};
    }

    // A transfer on an explorer's worker, stopped once data flows: it leaves
    // its temporary and its resume record.
    void stop_mid_way(sftp::SftpCommand transfer)
    {
        WorkerHarness harness(make_worker(*sshd, dir.path(), sftp::make_transfer_jobs()));
        ASSERT_TRUE(harness.next<sftp::event::Connected>(60s));
        harness.send(std::move(transfer));
        ASSERT_NO_FATAL_FAILURE(harness.stop_once_data_flows());
    }

    // Runs the CLI's upload or download and checks what it leaves: no
    // temporary, or the user's own ".filepart" byte for byte.
    void expect_restarted(bool upload, const fs::path& source, const fs::path& target,
                          const std::optional<std::string>& users_filepart = std::nullopt)
    {
        const std::size_t from = read_file(log).size();
        auto quiet = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
        auto here = [] { return true; };
        auto summary = upload ? backend().upload(host(), source, target.string(), quiet, here)
                              : backend().download(host(), source.string(), target, quiet, here);
        ASSERT_TRUE(summary) << summary.error().message;
        EXPECT_EQ(summary->files, 1u);
        EXPECT_EQ(summary->failed, 0u) << testing::PrintToString(summary->failures);
        EXPECT_EQ(sha256_of(target), sha256_of(source));
        if (users_filepart)
            EXPECT_TRUE(read_file(target.string() + ".filepart") == *users_filepart) << "the user's file changed";
        else
            EXPECT_FALSE(fs::exists(target.string() + ".filepart"));
        EXPECT_FALSE(fs::exists(target.string() + "~1.filepart"));
        EXPECT_TRUE(holds_no_file(dir / "upload-resume"));
        EXPECT_TRUE(holds_no_file(dir / "download-resume"));
        const auto sent = logged_ranges(read_file(log).substr(from), upload ? "write" : "read");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front().offset, 0u) << "continued from the leftover";
    }

    TempDir dir{"qv-cli-transfer-restart"};
    fs::path log = dir / "sftp.log";
    fs::path up = dir / "up";
    fs::path in = dir / "in";
    std::unique_ptr<testing_support::SshdFixture> sshd;
};

TEST_F(CliTransferRestart, AnUploadStoppedMidWayIsStartedAgain)
{
    const fs::path local = dir / "image.bin";
    write_file(local, random_bytes(128 * 1024 * 1024, 61));
    const fs::path target = up / "image.bin";
    ASSERT_NO_FATAL_FAILURE(stop_mid_way(
        sftp::command::Upload{{.sources = {local}, .remote_directory = target.string(), .exact_target = true}}));
    ASSERT_TRUE(fs::exists(up / "image.bin.filepart"));
    ASSERT_FALSE(holds_no_file(dir / "upload-resume"));

    expect_restarted(true, local, target);
}

TEST_F(CliTransferRestart, ADownloadStoppedMidWayIsStartedAgain)
{
    const fs::path remote = up / "image.bin";
    write_file(remote, random_bytes(128 * 1024 * 1024, 62));
    const fs::path target = in / "image.bin";
    ASSERT_NO_FATAL_FAILURE(stop_mid_way(
        sftp::command::Download{{.sources = {remote.string()}, .target = target, .exact_target = true}}));
    ASSERT_TRUE(fs::exists(in / "image.bin.filepart"));
    ASSERT_FALSE(holds_no_file(dir / "download-resume"));

    expect_restarted(false, remote, target);
}

TEST_F(CliTransferRestart, AnUploadWhoseClientWentAwayStopsAndTheNextRequestStartsItAgain)
{
    const fs::path local = dir / "image.bin";
    write_file(local, random_bytes(128 * 1024 * 1024, 65));
    const fs::path target = up / "image.bin";
    // The first report with data in it cannot be written: the console program is gone.
    auto gone = [](const protocol::TransferCounters& counters) -> Result<void> {
        if (counters.bytes == 0)
            return {};
        return fail(ErrorKind::Io, "Broken pipe");
    };
    auto stopped = backend().upload(host(), local, target.string(), gone, [] { return true; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, protocol::ErrorCode::TransferFailed);
    ASSERT_TRUE(fs::exists(up / "image.bin.filepart")) << "the upload ended before it was stopped";
    EXPECT_FALSE(fs::exists(target));
    ASSERT_FALSE(holds_no_file(dir / "upload-resume"));

    expect_restarted(true, local, target);
}

// A ".filepart" of another content and no record (a file of the user's),
// shorter or longer than the source, beside a target that is there or not:
// it is never continued nor taken, and the transfer goes through another
// temporary.
struct Leftover {
    const char* name;
    bool upload;
    std::size_t leftover_size;
    bool target_there;
};

constexpr std::size_t kSourceSize = 3 * 1024 * 1024 + 17;
constexpr Leftover kLeftovers[] = {
    {"UploadShorterNoTarget", true, 1024 * 1024, false},
    {"UploadShorterOverAFile", true, 2 * 1024 * 1024 + 5, true},
    {"UploadLonger", true, kSourceSize + 4096, true},
    {"DownloadShorterNoTarget", false, 1024 * 1024, false},
    {"DownloadShorterOverAFile", false, 2 * 1024 * 1024 + 5, true},
    {"DownloadLonger", false, kSourceSize + 4096, false},
};

TEST_F(CliTransferRestart, AUsersOwnFilepartIsNeverContinuedNorTaken)
{
    for (const Leftover& c : kLeftovers) {
        SCOPED_TRACE(c.name);
        const fs::path source = (c.upload ? dir.path() : up) / (std::string(c.name) + ".bin");
        const fs::path target = (c.upload ? up : in) / source.filename();
        write_file(source, random_bytes(kSourceSize, 63));
        const std::string users = random_bytes(c.leftover_size, 64);
        write_file(target.string() + ".filepart", users);
        if (c.upload)
            fs::permissions(target.string() + ".filepart", fs::perms(0666));
        if (c.target_there)
            write_file(target, "old");
        if (c.target_there && c.upload)
            fs::permissions(target, fs::perms(0666));
        expect_restarted(c.upload, source, target, users);
    }
}

// A console transfer is never continued: a file that fails (a full disk)
// leaves neither its temporary nor its record.
TEST_F(CliTransferRestart, ADownloadOntoAFullDiskLeavesNoTemporaryAndNoRecord)
{
    const fs::path remote = up / "image.bin";
    write_file(remote, random_bytes(8 * 1024 * 1024, 66));
    const fs::path target = in / "image.bin";
    auto quiet = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
    std::expected<protocol::TransferSummary, CliError> summary;
    {
        FileSizeLimit full(2 * 1024 * 1024);
        ASSERT_TRUE(full.set());
        summary = backend().download(host(), remote.string(), target, quiet, [] { return true; });
    }
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->failed, 1u);
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_THAT(summary->failures[0], testing::HasSubstr("(os error 27)"));
    EXPECT_TRUE(holds_no_file(in)) << "the temporary is gone";
    EXPECT_TRUE(holds_no_file(dir / "download-resume"));
}

TEST_F(CliTransferRestart, AnUploadOntoAFullServerLeavesNoTemporaryAndNoRecordAndSaysFailureOnce)
{
    // OpenSSH's server answers a full disk with the status name as its message.
    auto full = start_sshd(dir / "full", failing_one_write(dir.path(), logged_sftp_server(dir.path(), log), 1024 * 1024,
                                                           4 * 32 * 1024, "Failure"));
    auto factory = std::make_shared<const sftp::SftpWorkerFactory>(trusting(*full, dir.path()), dir / "upload-resume",
                                                                   dir / "download-resume", sftp::make_transfer_jobs());
    SshCliBackend cli(trusting(*full, dir.path()), std::move(factory), dir / "data");
    const CliHostEntry entry{{}, nullptr, std::make_shared<const host::ConnectionProfile>(test_account(*full))};
    const fs::path local = dir / "image.bin";
    write_file(local, random_bytes(4 * 1024 * 1024, 67));
    auto quiet = [](const protocol::TransferCounters&) -> Result<void> { return {}; };
    auto summary = cli.upload(entry, local, (up / "image.bin").string(), quiet, [] { return true; });
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->failed, 1u);
    ASSERT_EQ(summary->failures.size(), 1u);
    EXPECT_THAT(summary->failures[0], testing::HasSubstr("Failure"));
    EXPECT_THAT(summary->failures[0], testing::Not(testing::HasSubstr("Failure: Failure")));
    EXPECT_TRUE(holds_no_file(up)) << "the temporary is gone";
    EXPECT_TRUE(holds_no_file(dir / "upload-resume"));
}

TEST_F(CliTransferRestart, AClientGoneWhileAnEndlessTreeIsPlannedStopsThePlanning)
{
    auto endless = start_sshd(dir / "endless", fake_sftp_server(dir.path(), "tree a b"));
    auto factory = std::make_shared<const sftp::SftpWorkerFactory>(
        trusting(*endless, dir.path()), dir / "upload-resume", dir / "download-resume", sftp::make_transfer_jobs());
    SshCliBackend cli(trusting(*endless, dir.path()), std::move(factory), dir / "data");
    const CliHostEntry entry{{}, nullptr, std::make_shared<const host::ConnectionProfile>(test_account(*endless))};
    std::vector<protocol::TransferCounters> reports;
    auto progress = [&](const protocol::TransferCounters& counters) -> Result<void> {
        reports.push_back(counters);
        return {};
    };
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point gone_at;
    auto present = [&] {
        if (std::chrono::steady_clock::now() - started < 1s)
            return true;
        if (gone_at == std::chrono::steady_clock::time_point{})
            gone_at = std::chrono::steady_clock::now();
        return false;
    };
    auto stopped = cli.download(entry, "/x", in / "x", progress, present);
    const auto latency = std::chrono::steady_clock::now() - gone_at;
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, protocol::ErrorCode::TransferFailed);
    EXPECT_TRUE(holds_no_file(in));
    for (const auto& report : reports)
        EXPECT_EQ(report.files, 0u);
    RecordProperty("stop_latency_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
}

} // namespace
} // namespace quorvex::cli
