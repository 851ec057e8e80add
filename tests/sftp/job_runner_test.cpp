// The first stage of transfer jobs against OpenSSH's sftp-server (which
// logs every request) and real local folders: exact targets, a stop before
// planning, resume and discard with the plan's server check, and what a
// discard settles.

#include "sftp/job_runner.h"

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/download.h"
#include "sftp/journal.h"
#include "sftp/upload.h"
#include "sftp/worker.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quorvex::sftp {
namespace {

using namespace peers;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::TempDir;
namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test drives the job runner through run(), then looks at the plan left in `stored`, the
// progress events in `harness`, and the files below `dir`.
class JobRunnerTest : public testing::Test
{
protected:
    JobRunnerTest()
    {
        fs::create_directories(local());
        fs::create_directories(remote() / "data");
        // The link gives tests a second path to `data`, to tell a target kept as typed from one
        // resolved on the server.
        fs::create_directory_symlink(remote() / "data", remote() / "link");
        write_all(local() / "a.txt", "local a");
        write_all(remote() / "r.txt", "remote r");
        worker.profile.user = "u";
        worker.profile.address = "127.0.0.1";
        worker.profile.port = 22;
        worker.upload_journal = dir.path() / "upload-resume";
        worker.download_journal = dir.path() / "download-resume";
    }

    fs::path local() const { return dir.path() / "local"; }
    fs::path remote() const { return dir.path() / "remote"; }
    fs::path log() const { return dir.path() / "sftp.log"; }
    // Must spell the same user, address and port as the profile set in the constructor, because
    // the tests write it into the resume records that a discard then compares with the current
    // server.
    std::string endpoint() const { return "u@127.0.0.1:22"; }

    // Runs one job against a fresh sftp-server whose host key reads `host_key`.
    SftpResult<void> run(SftpCommand command, TransferDirection direction = TransferDirection::Upload,
                         std::string host_key = "SHA256:k")
    {
        // Server and client are new for each call, while `stored`, `worker` and `harness` belong
        // to the fixture. That is how a plan left by one run can be resumed or discarded by the
        // next, even under another host key.
        SftpServerProcess server(log());
        SftpResult<void> result{};
        // The coroutine reaches its captures through the lambda, a temporary that lives until this
        // full expression ends, so block_on has to run it to completion before returning.
        block_on([&]() -> Task<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await SftpClient::open(server.stream(executor), host_key, {});
            QV_CO_ASSERT(client, client.error().own_text());
            result = co_await worker::run_transfer_job(std::move(command), stored, harness.control, *client, worker,
                                                       direction);
        }());
        return result;
    }

    SftpCommand upload(std::string target, bool exact, std::vector<fs::path> sources = {})
    {
        // An empty list is replaced by a.txt, so a test that wants an upload without sources has
        // to build its request itself.
        if (sources.empty())
            sources.push_back(local() / "a.txt");
        UploadRequest request;
        request.sources = std::move(sources);
        request.remote_directory = std::move(target);
        request.exact_target = exact;
        return command::Upload{std::move(request)};
    }

    SftpCommand download(fs::path target, bool exact)
    {
        DownloadRequest request;
        request.sources = {(remote() / "r.txt").string()};
        request.target = std::move(target);
        request.exact_target = exact;
        return command::Download{std::move(request)};
    }

    std::vector<std::string> upload_targets()
    {
        std::vector<std::string> targets;
        // Without a plan, or with one that holds no upload, the list stays empty.
        if (UploadJob* job = stored ? stored_upload(*stored) : nullptr)
            for (const UploadEntry& entry : job->entries)
                targets.push_back(entry.remote_path);
        return targets;
    }

    std::vector<TransferSnapshot> snapshots()
    {
        std::vector<TransferSnapshot> found;
        // Taking the events uses them up, and those that are not progress are dropped, so a test
        // that needs both kinds cannot call this first.
        for (SftpEvent& event : harness.take_events())
            if (auto* progress = std::get_if<event::Progress>(&event))
                found.push_back(progress->snapshot);
        return found;
    }

    // Declared first and therefore destroyed last, after the worker, the harness and the plan,
    // which refer to paths below it.
    TempDir dir;
    SftpWorker worker;
    ControlHarness harness;
    std::unique_ptr<StoredTransfer> stored;
};

TEST_F(JobRunnerTest, AnExactUploadTargetNamesAFolderOrTheItem)
{
    const std::string r = remote().string();
    // Nothing exists at new.txt but its parent does, so the path names the item itself and a.txt
    // is planned under the new name. `data` below exists as a folder, so there the source keeps
    // its name and goes inside.
    ASSERT_TRUE(run(upload(r + "/new.txt", true)));
    EXPECT_THAT(upload_targets(), ElementsAre(r + "/new.txt"));
    ASSERT_TRUE(run(upload(r + "/data", true)));
    EXPECT_THAT(upload_targets(), ElementsAre(r + "/data/a.txt"));
    ASSERT_TRUE(run(upload(r + "/link", true)));
    EXPECT_THAT(upload_targets(), ElementsAre(r + "/data/a.txt")) << "a link to a folder is that folder";

    // With the parent folder absent too, the target cannot name a new item. The error gives the
    // parent's path, and the plan of the run before is gone from the slot although this run
    // failed.
    auto missing = run(upload(r + "/missing/new.txt", true));
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "远程目录 " + r + "/missing 不存在");
    EXPECT_EQ(stored, nullptr);
}

TEST_F(JobRunnerTest, TheRootAsExactTargetIsNotLookedUpFirst)
{
    ASSERT_TRUE(run(upload("/", true)));
    EXPECT_THAT(upload_targets(), ElementsAre("/a.txt"));
    // A lookup of the target before the folder check would show up here as a second stat request.
    EXPECT_EQ(logged_requests(read_all(log()), "stat").size(), 1u) << "only the canonical folder's check";
    const auto sent = snapshots();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().state, TransferState::Waiting);
    EXPECT_EQ(sent.front().direction, TransferDirection::Upload);
}

TEST_F(JobRunnerTest, AFolderTargetIsCanonicalBeforeTheSourcesAreLookedAt)
{
    // Built by hand because upload() would fill in a source. The target `data/..` resolves to an
    // existing folder, so the empty source list is what fails.
    UploadRequest empty;
    empty.remote_directory = remote().string() + "/data/..";
    auto r = run(command::Upload{empty});
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "请选择要上传的文件或目录");
    empty.remote_directory = remote().string() + "/nowhere/deeper";
    r = run(command::Upload{empty});
    ASSERT_FALSE(r);
    EXPECT_NE(error_text(r.error()), "请选择要上传的文件或目录") << "the target fails first";
}

TEST_F(JobRunnerTest, AnExactDownloadTargetNamesALocalFolderOrTheItem)
{
    fs::create_directories(local() / "in");
    ASSERT_TRUE(run(download(local() / "in" / "a.txt", true), TransferDirection::Download));
    DownloadJob* job = stored_download(*stored);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->entries.size(), 1u);
    // The planned path ends in a.txt, the target's name, and not in r.txt, the source's: `in`
    // exists and a.txt does not, so the target names the item.
    EXPECT_EQ(job->entries[0].local_path, local() / "in" / "a.txt");

    auto missing = run(download(local() / "nowhere" / "a.txt", true), TransferDirection::Download);
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "本地目录 " + (local() / "nowhere").string() + " 不存在");
    EXPECT_EQ(stored, nullptr);
}

TEST_F(JobRunnerTest, AStopBeforePlanningLeavesTheSlotEmpty)
{
    ASSERT_TRUE(run(upload(remote().string(), false)));
    ASSERT_NE(stored, nullptr);
    // The stop is set before the second run starts. That run still clears the plan left by the
    // first one, so a cancelled job leaves nothing behind that a resume could pick up by mistake.
    harness.cancel();
    auto r = run(upload(remote().string(), false));
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_cancelled(r.error()));
    EXPECT_EQ(stored, nullptr);
}

TEST_F(JobRunnerTest, ResumeAndDiscardWithNothingPending)
{
    // An empty slot is a success for both commands, but they report differently: resume sends no
    // progress at all, while discard sends a single Finished snapshot.
    EXPECT_TRUE(run(command::ResumeTransfer{}));
    EXPECT_THAT(snapshots(), IsEmpty());
    EXPECT_TRUE(run(command::DiscardResume{}));
    const auto sent = snapshots();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].state, TransferState::Finished);
}

TEST_F(JobRunnerTest, AnotherHostKeyRefusesResumeAndDiscardAndKeepsThePlan)
{
    // The plan is made under run()'s default key, SHA256:k, and both commands then arrive under
    // another. The second pass of the loop depends on the first having kept the plan.
    ASSERT_TRUE(run(upload(remote().string(), false)));
    for (SftpCommand command : {SftpCommand(command::ResumeTransfer{}), SftpCommand(command::DiscardResume{})}) {
        auto r = run(command, TransferDirection::Upload, "SHA256:other");
        ASSERT_FALSE(r);
        EXPECT_EQ(error_text(r.error()), "服务器主机指纹已改变，已停止续传");
        EXPECT_NE(stored, nullptr);
    }
}

TEST_F(JobRunnerTest, DiscardingAnUploadUndoesItsProgress)
{
    write_all(local() / "b.txt", "local b");
    ASSERT_TRUE(run(upload(remote().string(), false, {local() / "a.txt", local() / "b.txt"})));
    ASSERT_NE(stored_upload(*stored), nullptr);
    // a.txt was stopped while writing; b.txt's record dates from before the server's new key.
    auto a = ResumeRecord::create(endpoint(), "SHA256:k", local() / "a.txt", remote().string() + "/a.txt", std::nullopt);
    ASSERT_TRUE(a && journal::save_record(worker.upload_journal, *a));
    write_all(remote() / "a.txt.filepart", "loc");
    auto b = ResumeRecord::create(endpoint(), "SHA256:old", local() / "b.txt", remote().string() + "/b.txt", std::nullopt);
    ASSERT_TRUE(b && journal::save_record(worker.upload_journal, *b));
    write_all(remote() / "b.txt.filepart", "lo");
    // Drops the snapshots sent while planning, so that the count of one below covers the discard
    // alone.
    snapshots();

    ASSERT_TRUE(run(command::DiscardResume{}));
    EXPECT_EQ(stored, nullptr);
    EXPECT_FALSE(fs::exists(remote() / "a.txt.filepart"));
    EXPECT_TRUE(fs::exists(remote() / "b.txt.filepart")) << "nothing is removed on the word of another server's record";
    // Both records go, including the one for b.txt whose partial file was left in place.
    EXPECT_TRUE(fs::is_empty(worker.upload_journal));
    const auto sent = snapshots();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].state, TransferState::Finished);
}

TEST_F(JobRunnerTest, DiscardingADownloadRefusesAnotherServersRecord)
{
    fs::create_directories(local() / "in");
    ASSERT_TRUE(run(download(local() / "in", false), TransferDirection::Download));
    const fs::path target = local() / "in" / "r.txt";
    const std::string source = (remote() / "r.txt").string();
    DownloadRecord record;
    record.endpoint = endpoint();
    // The endpoint matches and only the host key differs, which is enough to refuse. Unlike the
    // upload case, where a foreign record is dropped and the discard goes on, here the whole
    // discard fails and the plan, like the partial file, stays.
    record.host_key = "SHA256:elsewhere";
    record.source = source;
    record.source_metadata.kind = FileKind::File;
    record.target = target;
    record.temporary = download::temporary_path(target);
    ASSERT_TRUE(journal::save_download_record(worker.download_journal, record));
    write_all(record.temporary, "rem");

    auto r = run(command::DiscardResume{}, TransferDirection::Download);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "续传记录与当前来源或服务器不匹配");
    EXPECT_NE(stored, nullptr);
    EXPECT_TRUE(fs::exists(record.temporary));

    // Same target with the plan's own key: this record has to take the place of the refused one,
    // since the journal folder must be empty after the discard.
    record.host_key = "SHA256:k";
    ASSERT_TRUE(journal::save_download_record(worker.download_journal, record));
    ASSERT_TRUE(run(command::DiscardResume{}, TransferDirection::Download));
    EXPECT_EQ(stored, nullptr);
    EXPECT_FALSE(fs::exists(record.temporary));
    EXPECT_TRUE(fs::is_empty(worker.download_journal));

    // The discard above emptied the slot, so a new plan is needed before the next one. With the
    // partial file already removed, the discard still succeeds and clears the record.
    ASSERT_TRUE(run(download(local() / "in", false), TransferDirection::Download));
    ASSERT_TRUE(journal::save_download_record(worker.download_journal, record)); // its temporary is gone already
    ASSERT_TRUE(run(command::DiscardResume{}, TransferDirection::Download));
    EXPECT_TRUE(fs::is_empty(worker.download_journal));
}

} // namespace
} // namespace quorvex::sftp
