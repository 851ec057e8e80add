// The remote temporary of an upload stays readable by its owner only for as
// long as it exists, also while the transfer waits for an answer about it:
// the worker with the real job runner against sshd on loopback stops an
// upload mid-way, then each question that a later upload of the same file
// asks with our ".filepart" there (go on from it, replace the target, start
// again) finds it 0600, and so does the one that finds it without a record
// (then nobody's this program knows of, left alone); once answered and published, the target has the
// replaced file's mode, else the local file's.

#include "sftp/job_runner.h"

#include "sftp/worker.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"
#include "worker_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

class TemporaryModeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        share_with_test_account(dir.path());
        fs::create_directories(up);
        share_with_test_account(up);
        sshd = start_sshd(dir / "sshd");
        harness.emplace(make_worker(*sshd, dir.path(), make_transfer_jobs()));
        ASSERT_TRUE(harness->next<event::Connected>(60s));
    }

    void answer(const event::Question& asked, std::uint8_t choice)
    {
        harness->send(command::Answer{asked.id, choice, false});
    }

    // The target holds the source whole with `mode`, and nothing of the transfer is left.
    void expect_published(const fs::path& source, const fs::path& target, std::uint32_t mode,
                          const char* journal)
    {
        EXPECT_EQ(sha256_of(target), sha256_of(source));
        EXPECT_EQ(mode_of(target), mode);
        EXPECT_FALSE(fs::exists(target.string() + ".filepart"));
        EXPECT_TRUE(fs::is_empty(dir / journal));
    }

    void remove_upload_records()
    {
        for (const auto& entry : fs::directory_iterator(dir / "upload-resume"))
            fs::remove(entry.path());
    }

    TempDir dir{"qv-sftp-temporary-mode"};
    fs::path up = dir / "up";
    std::unique_ptr<testing_support::SshdFixture> sshd;
    std::optional<WorkerHarness> harness;
};

TEST_F(TemporaryModeTest, AStoppedUploadOverAFileKeepsItsTemporaryPrivateThroughEveryQuestion)
{
    const fs::path local = dir / "report.bin";
    write_file(local, random_bytes(128 * 1024 * 1024, 41));
    ::chmod(local.c_str(), 0640);
    const fs::path target = up / "report.bin";
    const fs::path temporary = up / "report.bin.filepart";
    write_file(target, "old report");
    ::chmod(target.c_str(), 0644);

    harness->send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    answer(harness->next_question(question::kConflict), question::kGoAhead);
    ASSERT_NO_FATAL_FAILURE(harness->stop_once_data_flows());
    ASSERT_TRUE(fs::exists(temporary));
    EXPECT_EQ(read_file(target), "old report");
    EXPECT_EQ(mode_of(temporary), 0600u);

    // With its record: asked whether to go on from the temporary; skipped.
    harness->send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    const auto go_on = harness->next_question(question::kUnfinished);
    EXPECT_EQ(mode_of(temporary), 0600u);
    const auto stopped_at = fs::file_size(temporary);
    answer(go_on, question::kSkip);
    harness->expect_finished();
    EXPECT_EQ(fs::file_size(temporary), stopped_at);

    // Without it, nothing says the leftover is ours: it stays as it is, and
    // the upload goes through another temporary.
    remove_upload_records();
    harness->send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    const auto replace = harness->next_question(question::kConflict);
    EXPECT_EQ(mode_of(temporary), 0600u);
    answer(replace, question::kGoAhead);
    harness->expect_finished();
    EXPECT_EQ(fs::file_size(temporary), stopped_at);
    EXPECT_EQ(mode_of(temporary), 0600u);
    fs::remove(temporary);

    expect_published(local, target, 0644, "upload-resume"); // the replaced file's mode
    EXPECT_FALSE(fs::exists(up / "report.bin~1.filepart"));
}

TEST_F(TemporaryModeTest, ANewTargetStartedAgainAfterTheSourceChangedGetsTheLocalMode)
{
    const fs::path local = dir / "tool";
    write_file(local, random_bytes(128 * 1024 * 1024, 42));
    ::chmod(local.c_str(), 0755);
    const fs::path target = up / "tool";
    const fs::path temporary = up / "tool.filepart";

    harness->send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    ASSERT_NO_FATAL_FAILURE(harness->stop_once_data_flows());
    ASSERT_TRUE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(mode_of(temporary), 0600u);

    // The source is touched: its temporary cannot be continued.
    const timeval later[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimes(local.c_str(), later), 0);
    harness->send(command::Upload{{.sources = {local}, .remote_directory = up.string()}});
    const auto cannot = harness->next_question(question::kCannotResume);
    EXPECT_EQ(mode_of(temporary), 0600u);
    answer(cannot, question::kRestart);
    harness->expect_finished();

    expect_published(local, target, 0755, "upload-resume"); // the local file's mode
}

TEST_F(TemporaryModeTest, AStoppedDownloadOverAFileKeepsItsLocalTemporaryPrivateWhileAsked)
{
    const fs::path remote = up / "archive.bin";
    write_file(remote, random_bytes(128 * 1024 * 1024, 43));
    ::chmod(remote.c_str(), 0644);
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const fs::path target = in / "archive.bin";
    const fs::path temporary = in / "archive.bin.filepart";
    write_file(target, "old archive");
    ::chmod(target.c_str(), 0640);

    harness->send(command::Download{{.sources = {remote.string()}, .target = in}});
    answer(harness->next_question(question::kConflict), question::kGoAhead);
    ASSERT_NO_FATAL_FAILURE(harness->stop_once_data_flows());
    ASSERT_TRUE(fs::exists(temporary));
    EXPECT_EQ(read_file(target), "old archive");
    EXPECT_EQ(mode_of(temporary), 0600u);

    harness->send(command::Download{{.sources = {remote.string()}, .target = in}});
    const auto go_on = harness->next_question(question::kUnfinished);
    EXPECT_EQ(mode_of(temporary), 0600u);
    answer(go_on, question::kGoAhead);
    harness->expect_finished();

    expect_published(remote, target, 0640, "download-resume"); // the replaced file's mode
}

} // namespace
} // namespace quorvex::sftp
