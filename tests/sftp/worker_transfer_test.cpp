// The worker with the real job runner against sshd on loopback: a file
// uploaded to an exact target and downloaded back to one, compared with
// sha256sum, a stopped upload that ResumeTransfer finishes, one that
// ForgetStored takes away from ResumeTransfer while its resume record stays,
// and an upload whose server fails one write in the middle, retried.

#include "sftp/job_runner.h"

#include "sftp/batch.h"
#include "sftp/upload.h"

#include "sftp/worker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

class WorkerTransferTest : public testing::Test
{
protected:
    void SetUp() override { share_with_test_account(dir.path()); }

    fs::path shared_folder(const std::string& name)
    {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        share_with_test_account(folder);
        return folder;
    }

    // The job's end, and no failure shown on the way.
    void expect_finished(WorkerHarness& harness)
    {
        ASSERT_TRUE(harness.next<event::TransferFinished>(120s));
        EXPECT_EQ(count_events<event::Error>(harness.log()), 0u);
    }

    TempDir dir{"qv-sftp-worker-transfer"};
};

TEST_F(WorkerTransferTest, AnExactUploadAndDownloadArriveWhole)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "a.bin";
    write_file(local, random_bytes(3 * 1024 * 1024 + 11));
    const fs::path up = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = (up / "b.bin").string(), .exact_target = true}});
    expect_finished(harness);
    EXPECT_EQ(sha256_of(up / "b.bin"), sha256_of(local));

    const fs::path in = dir / "in";
    fs::create_directories(in);
    harness.send(command::Download{{.sources = {(up / "b.bin").string()}, .target = in / "c.bin", .exact_target = true}});
    expect_finished(harness);
    EXPECT_EQ(sha256_of(in / "c.bin"), sha256_of(local));
    EXPECT_TRUE(fs::is_empty(dir / "upload-resume") || !fs::exists(dir / "upload-resume"));
}

TEST_F(WorkerTransferTest, AStoppedUploadIsFinishedByResume)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "big.bin";
    write_file(local, random_bytes(128 * 1024 * 1024));
    const fs::path up = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    // Stop once data flows.
    auto running = harness.next_matching(
        [](const SftpEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            return p && p->snapshot.bytes_done > 0;
        },
        120s);
    ASSERT_TRUE(running);
    harness.send(command::CancelTransfer{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(120s));
    EXPECT_FALSE(fs::exists(up / "big.bin"));

    harness.send(command::ResumeTransfer{});
    expect_finished(harness);
    EXPECT_EQ(sha256_of(up / "big.bin"), sha256_of(local));
    EXPECT_FALSE(fs::exists(up / "big.bin.filepart"));
}

TEST_F(WorkerTransferTest, AForgottenStoppedUploadNeverRunsAgainButKeepsItsRecord)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "big.bin";
    write_file(local, random_bytes(128 * 1024 * 1024));
    const fs::path up = shared_folder("up");
    harness.send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    ASSERT_TRUE(harness.next_matching(
        [](const SftpEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            return p && p->snapshot.bytes_done > 0;
        },
        120s));
    harness.send(command::CancelTransfer{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(120s));

    harness.send(command::ForgetStored{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    const std::size_t seen = harness.log().size();
    harness.send(command::ResumeTransfer{});
    ASSERT_TRUE(harness.next<event::TransferFinished>(60s));
    const auto after = std::vector<SftpEvent>(harness.log().begin() + static_cast<std::ptrdiff_t>(seen), harness.log().end());
    for (const SftpEvent& event : after) {
        if (const auto* progress = std::get_if<event::Progress>(&event)) {
            EXPECT_NE(progress->snapshot.state, TransferState::Running) << "the forgotten batch moved data";
        }
    }
    EXPECT_FALSE(fs::exists(up / "big.bin"));
    EXPECT_TRUE(fs::exists(up / "big.bin.filepart")) << "left for a later upload of the same file to resume";
    ASSERT_TRUE(fs::exists(dir / "upload-resume"));
    EXPECT_FALSE(fs::is_empty(dir / "upload-resume"));
}

// (offset, length) of each WRITE in an sftp-server log.
std::vector<std::pair<std::uint64_t, std::uint64_t>> logged_writes(const std::string& log)
{
    static const std::regex fields(R"( off ([0-9]+) len ([0-9]+))");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
    for (const std::string& line : logged_requests(log, "write")) {
        std::smatch m;
        if (std::regex_search(line, m, fields))
            writes.emplace_back(std::stoull(m[1].str()), std::stoull(m[2].str()));
    }
    return writes;
}

TEST_F(WorkerTransferTest, AWriteTheServerFailsMidStreamFailsTheEntryWithItsTextAndARetryArrivesWhole)
{
    const std::uint64_t failing = 3 * 1024 * 1024;
    const fs::path log = dir / "sftp.log";
    // The failure is answered once eight later blocks were taken, so the
    // temporary ends with data above a hole.
    auto sshd = start_sshd(dir / "sshd", failing_one_write(dir.path(), logged_sftp_server(dir.path(), log), failing,
                                                           8 * kTransferBlockSize, "disk quota exceeded"));
    WorkerHarness harness(make_worker(*sshd, dir.path(), make_transfer_jobs()));
    ASSERT_TRUE(harness.next<event::Connected>(60s));

    const fs::path local = dir / "data.bin";
    write_file(local, random_bytes(6 * 1024 * 1024 + 7, 11));
    const fs::path up = shared_folder("up");
    const fs::path target = up / "data.bin";
    const fs::path temporary = up / "data.bin.filepart";
    harness.send(command::Upload{{.sources = {local}, .remote_directory = target.string(), .exact_target = true}});
    auto failed = harness.next<event::Question>(120s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, question::kEntryFailed);
    EXPECT_THAT(failed->message, HasSubstr("disk quota exceeded"));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_GT(fs::file_size(temporary), failing + kTransferBlockSize) << "no write above the failed one was taken";
    const std::size_t first_attempt = read_file(log).size();

    harness.send(command::Answer{failed->id, question::kRetry, false});
    expect_finished(harness);
    EXPECT_EQ(sha256_of(target), sha256_of(local));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_empty(dir / "upload-resume") || !fs::exists(dir / "upload-resume"));
    // The retry continued below the hole and sent only the rest, with the margin.
    const auto retried = logged_writes(read_file(log).substr(first_attempt));
    ASSERT_FALSE(retried.empty());
    EXPECT_LE(retried.front().first, failing);
    EXPECT_GT(retried.front().first, 0u) << "the retry started afresh";
    std::uint64_t sent = 0;
    for (const auto& [offset, length] : retried)
        sent += length;
    EXPECT_LE(sent, fs::file_size(local) - failing + kUploadResumeMargin);
}

} // namespace
} // namespace quorvex::sftp
