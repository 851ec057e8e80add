// Two workers of one process (two tabs, each with its own connection) with
// the real job runner, sending to one target against sshd on loopback:
// while the first holds the target (it waits for the answer about the file
// it replaces), the second's entry fails with the claim text; once the
// first has ended, the second's retry goes through and the target holds the
// second's file whole. Uploads meet on one server; downloads into one local
// file meet even from two servers.

#include "sftp/job_runner.h"

#include "sftp/worker.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "worker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

class SharedTargetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        share_with_test_account(dir.path());
        fs::create_directories(up);
        share_with_test_account(up);
    }

    // A worker on `sshd` whose trust file lives in `trust` and whose resume
    // folders are the ones every worker of the process shares.
    SftpWorker worker_on(const testing_support::SshdFixture& sshd, const fs::path& trust)
    {
        fs::create_directories(trust);
        SftpWorkerFactory factory(trusting(sshd, trust), dir / "upload-resume", dir / "download-resume",
                                  make_transfer_jobs(), quick_timings());
        return factory.make(test_account(sshd));
    }

    // `first` waits on the question about the target it replaces; `second`
    // then meets the claim, and is retried once `first` has ended.
    void meet_at_one_target(WorkerHarness& first, SftpCommand first_command, WorkerHarness& second,
                            SftpCommand second_command, const std::string& refusal,
                            const std::function<void()>& after_first)
    {
        first.send(std::move(first_command));
        const auto replace = first.next_question(question::kConflict);

        second.send(std::move(second_command));
        const auto refused = second.next_question(question::kEntryFailed);
        EXPECT_THAT(refused.message, HasSubstr(refusal));

        first.send(command::Answer{replace.id, question::kGoAhead, false});
        ASSERT_NO_FATAL_FAILURE(first.expect_finished());
        after_first();

        second.send(command::Answer{refused.id, question::kRetry, false});
        const auto again = second.next_question(question::kConflict);
        second.send(command::Answer{again.id, question::kGoAhead, false});
        ASSERT_NO_FATAL_FAILURE(second.expect_finished());
        const auto* done = [&]() -> const TransferSnapshot* {
            for (auto it = second.log().rbegin(); it != second.log().rend(); ++it)
                if (const auto* p = std::get_if<event::Progress>(&*it))
                    return &p->snapshot;
            return nullptr;
        }();
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->files_done, 1u);
        EXPECT_EQ(done->files_failed, 0u);
    }

    TempDir dir{"qv-sftp-shared-target"};
    fs::path up = dir / "up";
};

TEST_F(SharedTargetTest, TwoUploadsToOneRemoteFileTakeTurns)
{
    auto sshd = start_sshd(dir / "sshd");
    WorkerHarness first(worker_on(*sshd, dir / "first"));
    WorkerHarness second(worker_on(*sshd, dir / "second"));
    ASSERT_TRUE(first.next<event::Connected>(60s));
    ASSERT_TRUE(second.next<event::Connected>(60s));

    const fs::path mine = dir / "mine.bin";
    const fs::path theirs = dir / "theirs.bin";
    write_file(mine, random_bytes(3 * 1024 * 1024 + 5, 51));
    write_file(theirs, random_bytes(5 * 1024 * 1024 + 9, 52));
    const fs::path target = up / "shared.bin";
    write_file(target, "old");

    meet_at_one_target(
        first, command::Upload{{.sources = {mine}, .remote_directory = target.string(), .exact_target = true}},
        second, command::Upload{{.sources = {theirs}, .remote_directory = target.string(), .exact_target = true}},
        "另一个传输正在上传同一目标，请稍后继续上传",
        [&] { EXPECT_EQ(sha256_of(target), sha256_of(mine)); });

    EXPECT_EQ(sha256_of(target), sha256_of(theirs));
    EXPECT_FALSE(fs::exists(up / "shared.bin.filepart"));
    EXPECT_TRUE(!fs::exists(dir / "upload-resume") || fs::is_empty(dir / "upload-resume"));
}

TEST_F(SharedTargetTest, TwoDownloadsFromTwoServersIntoOneLocalFileTakeTurns)
{
    auto one = start_sshd(dir / "one");
    auto other = start_sshd(dir / "other");
    WorkerHarness first(worker_on(*one, dir / "first"));
    WorkerHarness second(worker_on(*other, dir / "second"));
    ASSERT_TRUE(first.next<event::Connected>(60s));
    ASSERT_TRUE(second.next<event::Connected>(60s));

    const fs::path mine = up / "mine.bin";
    const fs::path theirs = up / "theirs.bin";
    write_file(mine, random_bytes(3 * 1024 * 1024 + 5, 53));
    write_file(theirs, random_bytes(5 * 1024 * 1024 + 9, 54));
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const fs::path target = in / "shared.bin";
    write_file(target, "old");

    meet_at_one_target(
        first, command::Download{{.sources = {mine.string()}, .target = target, .exact_target = true}}, second,
        command::Download{{.sources = {theirs.string()}, .target = target, .exact_target = true}},
        "另一个传输正在下载到同一位置，请稍后继续下载", [&] { EXPECT_EQ(sha256_of(target), sha256_of(mine)); });

    EXPECT_EQ(sha256_of(target), sha256_of(theirs));
    EXPECT_FALSE(fs::exists(in / "shared.bin.filepart"));
    EXPECT_TRUE(!fs::exists(dir / "download-resume") || fs::is_empty(dir / "download-resume"));
}

} // namespace
} // namespace quorvex::sftp
