// The worker with the real job runner against sshd on loopback: a file
// uploaded to an exact target and downloaded back to one, compared with
// sha256sum, a stopped upload that ResumeTransfer finishes, and one that
// ForgetStored takes away from ResumeTransfer while its resume record stays.

#include "sftp/job_runner.h"

#include "sftp/worker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "worker_test_support.h"

#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

std::string sha256_of(const fs::path& path)
{
    const auto run = testing_support::run_process({"sha256sum", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out.substr(0, 64);
}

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

} // namespace
} // namespace quorvex::sftp
