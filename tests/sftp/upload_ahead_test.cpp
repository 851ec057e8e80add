// A batch of small files against OpenSSH's sftp-server (which logs every
// request): the entries after the current one are prepared while it goes
// out, so that each file's look-ups, open and data ride on the round trips
// of the file before it. Every file still arrives whole and alone in its
// turn; what was prepared is settled before any question, and a stop leaves
// what a stopped upload leaves, which a resume finishes and a discard
// removes.

#include "sftp/upload.h"

#include "core/runtime.h"
#include "sftp/batch.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/job_runner.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/worker.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <map>
#include <regex>
#include <sstream>

namespace quorvex::sftp {
namespace {

using namespace peers;
using testing::IsEmpty;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

std::size_t records_in(const fs::path& folder)
{
    std::size_t count = 0;
    if (!fs::exists(folder))
        return 0;
    for (const auto& item : fs::directory_iterator(folder))
        count += item.path().extension() == ".json" ? 1 : 0;
    return count;
}

// The order in which the server took the requests on `target`'s temporary
// ("open", "write", "rename"), by the position of each in the log.
struct TemporaryRequests {
    std::size_t open = 0;
    std::size_t first_write = 0;
    std::size_t rename = 0;
};

std::map<std::string, TemporaryRequests> requests_by_temporary(const std::string& log)
{
    // "open "/x.filepart" flags ...", "request 13: write "/x.filepart" (handle 0) off 0 len 9",
    // "rename old "/x.filepart" new "/x"".
    static const std::regex line(R"re(\b(open|write|rename) (?:old )?"([^"]*)")re");
    std::map<std::string, TemporaryRequests> found;
    std::istringstream in(log);
    std::size_t position = 0;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        ++position;
        TemporaryRequests& at = found[m[2].str()];
        if (m[1] == "open")
            at.open = position;
        else if (m[1] == "rename")
            at.rename = position;
        else if (at.first_write == 0)
            at.first_write = position;
    }
    return found;
}

// Does `action` once the batch has seen its n-th rename done (the publish's
// hook has no context of its own).
struct AtRename {
    static inline int left = 0;
    static inline std::function<void()> action;
    static void after_step(PublishStep step)
    {
        if (step == PublishStep::TemporaryRenamed && --left == 0)
            action();
    }
    static void arm(UploadJob& job, int n, std::function<void()> what)
    {
        left = n;
        action = std::move(what);
        job.after_publish_step = after_step;
    }
};

// A local tree of small files and the folder that sftp-server serves, on one
// disk; the job planned, run and discarded as the worker does it.
class UploadAheadTest : public testing::Test
{
protected:
    UploadAheadTest()
    {
        fs::create_directories(local() / "tree");
        fs::create_directories(remote());
        worker.profile.user = "u";
        worker.profile.address = "127.0.0.1";
        worker.profile.port = 22;
        worker.upload_journal = journal();
        worker.download_journal = dir.path() / "download-resume";
    }

    fs::path local() const { return dir.path() / "local"; }
    fs::path remote() const { return dir.path() / "remote"; }
    fs::path journal() const { return dir.path() / "upload-resume"; }
    fs::path log() const { return dir.path() / "sftp.log"; }
    UploadJob& job() { return *stored_upload(*stored); }

    // `sizes.size()` files "tree/<folder>/<n>" of those sizes, each of other bytes.
    void make_files(const std::string& folder, const std::vector<std::size_t>& sizes)
    {
        fs::create_directories(local() / "tree" / folder);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = std::to_string(i);
            write_file(local() / "tree" / folder / name, random_bytes(sizes[i], static_cast<std::uint32_t>(i + 1)));
        }
    }

    // The tree planned into the worker's stored job, as an upload request makes it.
    void plan()
    {
        UploadRequest request;
        request.sources = {local() / "tree"};
        request.remote_directory = remote().string();
        ASSERT_TRUE(run_job(command::Upload{std::move(request)}));
        ASSERT_NE(stored, nullptr);
    }

    SftpResult<void> run_job(SftpCommand command)
    {
        ControlHarness jobs;
        return on_server([&](std::shared_ptr<SftpClient> client) -> Task<SftpResult<void>> {
            co_return co_await worker::run_transfer_job(std::move(command), stored, jobs.control, client, worker,
                                                        TransferDirection::Upload);
        });
    }

    // One batch of the stored job, its questions answered with `choices`.
    SftpResult<void> run_batch(std::vector<std::uint8_t> choices = {},
                               std::function<void(TransferControl&)> before = {})
    {
        harness.emplace();
        responder = Responder{};
        responder.choices = std::move(choices);
        responder.on_question = [this](const event::Question&) { remote_at_question.push_back(files_below(remote())); };
        if (before)
            before(harness->control);
        return on_server([&](std::shared_ptr<SftpClient> client) -> Task<SftpResult<void>> {
            asio::co_spawn(co_await asio::this_coro::executor, responder.serve(*harness), asio::detached);
            auto ran = co_await stored->transfer_batch(client, harness->control);
            co_await finish(*harness, responder);
            co_return ran;
        });
    }

    // `step` on a fresh sftp-server, which has taken everything sent before
    // it is stopped.
    SftpResult<void> on_server(std::function<Task<SftpResult<void>>(std::shared_ptr<SftpClient>)> step)
    {
        SftpServerProcess server(log());
        SftpResult<void> result;
        block_on([&]() -> Task<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await SftpClient::open(server.stream(executor), "SHA256:k", {});
            QV_CO_ASSERT(client, client.error().own_text());
            result = co_await step(*client);
            (void)co_await (*client)->lstat("/"); // the server runs requests in order
        }());
        return result;
    }

    void expect_tree_arrived(const std::vector<std::string>& except = {})
    {
        expect_same_files(local(), remote(), except);
    }

    TempDir dir;
    SftpWorker worker;
    std::unique_ptr<StoredTransfer> stored;
    std::optional<ControlHarness> harness;
    Responder responder;
    std::vector<std::vector<std::string>> remote_at_question;
};

TEST_F(UploadAheadTest, SmallFilesRideOnTheRoundTripsOfTheFileBefore)
{
    // Sizes around the edges: empty, one byte, one block, the largest file
    // sent whole, one byte more (which goes out on its own).
    std::vector<std::size_t> sizes = {0, 1, 32 * 1024, 256 * 1024, 256 * 1024 + 1, 1000};
    for (std::size_t i = 0; i < 20; ++i)
        sizes.push_back(500 + 97 * i);
    make_files("a", sizes);
    make_files("b", {10, 20, 30});
    plan();

    ASSERT_TRUE(run_batch()) << "the batch ended early";
    EXPECT_THAT(responder.questions, IsEmpty());
    expect_tree_arrived();
    EXPECT_EQ(records_in(journal()), 0u);
    EXPECT_EQ(job().progress.shown.files_done, job().entries.size());
    EXPECT_THAT(job().unconfirmed_temporaries, IsEmpty());

    // A file whose data rode on the round trip before it: its temporary was
    // opened before the previous file's rename, and its first write comes
    // right behind that rename.
    const auto taken = requests_by_temporary(read_file(log()));
    const fs::path folder = remote() / "tree" / "a";
    std::size_t ridden = 0;
    for (std::size_t i = 6; i + 1 < sizes.size(); ++i) {
        const TemporaryRequests& before = taken.at((folder / (std::to_string(i) + ".filepart")).string());
        const TemporaryRequests& after = taken.at((folder / (std::to_string(i + 1) + ".filepart")).string());
        ASSERT_GT(after.rename, after.first_write);
        if (after.open < before.rename && after.first_write == before.rename + 1)
            ++ridden;
    }
    // A file waits for the one before it only where its read of the local
    // disk came late.
    EXPECT_GE(ridden, (sizes.size() - 7) / 4);
}

// The first file's target is there already: its question comes with nothing
// of it or of the files after it on the server, and skipping it keeps it.
TEST_F(UploadAheadTest, AQuestionFindsNothingPreparedOnTheServer)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800});
    fs::create_directories(remote() / "tree" / "a");
    write_file(remote() / "tree" / "a" / "4", "old");
    plan();

    ASSERT_TRUE(run_batch({question::kSkip}));
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kConflict);
    EXPECT_EQ(responder.questions[0].title, (remote() / "tree" / "a" / "4").string());
    ASSERT_EQ(remote_at_question.size(), 1u);
    for (const std::string& name : remote_at_question[0])
        EXPECT_FALSE(name.ends_with(".filepart")) << name;
    EXPECT_EQ(read_file(remote() / "tree" / "a" / "4"), "old");
    expect_tree_arrived({"tree/a/4"});
    EXPECT_EQ(records_in(journal()), 0u);
}

// A failure is asked about (its retry and skip come later): what was
// prepared behind the failed file is settled first, and the files after it
// still arrive.
TEST_F(UploadAheadTest, AFailedFileIsAskedAboutWithTheFilesAfterItSettled)
{
    make_files("a", {100, 200, 300, 400, 500, 600});
    plan();
    // The record of file 3 cannot be saved: a folder stands where its
    // temporary record goes.
    const fs::path source = local() / "tree" / "a" / "3";
    const std::string target = (remote() / "tree" / "a" / "3").string();
    fs::path pending = journal::record_path(journal(), job().endpoint, source.string(), target);
    pending.replace_extension(".pending");
    fs::create_directories(pending);

    ASSERT_TRUE(run_batch({question::kSkip}));
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kEntryFailed);
    EXPECT_EQ(responder.questions[0].title, target);
    ASSERT_EQ(remote_at_question.size(), 1u);
    for (const std::string& name : remote_at_question[0])
        EXPECT_FALSE(name.ends_with(".filepart")) << name;
    EXPECT_EQ(job().progress.shown.files_failed, 1u);
    expect_tree_arrived({"tree/a/3"});
    EXPECT_FALSE(fs::exists(remote() / "tree" / "a" / "3"));
    fs::remove(pending);
    EXPECT_EQ(records_in(journal()), 0u);
}

// Another transfer of the process writes one of the targets: the file
// before it does not open it ahead, and its own turn is refused as before.
TEST_F(UploadAheadTest, ATargetClaimedElsewhereIsNeitherOpenedAheadNorUploaded)
{
    make_files("a", {100, 200, 300, 400, 500, 600});
    plan();
    const std::string held = (remote() / "tree" / "a" / "3").string();
    auto claim = TargetClaim::acquire(upload_claim_key(job().endpoint, held), "held");
    ASSERT_TRUE(claim);

    ASSERT_TRUE(run_batch({question::kSkip}));
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].title, held);
    EXPECT_EQ(responder.questions[0].message, "无法上传：另一个传输正在上传同一目标，请稍后继续上传");
    EXPECT_THAT(requests_by_temporary(read_file(log())),
                testing::Not(testing::Contains(testing::Key(held + ".filepart"))));
    expect_tree_arrived({"tree/a/3"});
    EXPECT_EQ(records_in(journal()), 0u);
}

// A question of another transfer makes what was read ahead old: the files
// prepared then settle what they sent and take their turn afresh.
TEST_F(UploadAheadTest, AQuestionElsewhereMakesPreparedFilesStartAfresh)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800});
    plan();
    AtRename::arm(job(), 2, [] { (void)next_question_id(); });

    ASSERT_TRUE(run_batch());
    EXPECT_THAT(responder.questions, IsEmpty());
    expect_tree_arrived();
    EXPECT_EQ(records_in(journal()), 0u);
    EXPECT_THAT(job().unconfirmed_temporaries, IsEmpty());
    // The file sent ahead went out a second time in its own turn.
    const std::string again = (remote() / "tree" / "a" / "2.filepart").string();
    std::size_t writes = 0;
    for (const std::string& line : logged_requests(read_file(log()), "write"))
        writes += line.find('"' + again + '"') != std::string::npos ? 1 : 0;
    EXPECT_EQ(writes, 2u);
}

// A stop right after a rename: the next file went out ahead and its record
// is saved, so a resume continues it without a question; the one after had
// only been opened, and no empty temporary of it is left.
TEST_F(UploadAheadTest, AStopLeavesAStoppedUploadThatResumesWithoutAQuestion)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000});
    plan();
    auto stopped = run_batch(
        {}, [this](TransferControl& control) { AtRename::arm(job(), 3, [&control] { control.cancel.set(true); }); });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(is_cancelled(stopped.error()));
    EXPECT_THAT(responder.questions, IsEmpty());
    // Left: a temporary with its record, or an empty one the plan knows as its own.
    const fs::path folder = remote() / "tree" / "a";
    for (const std::string& name : files_below(remote())) {
        if (!name.ends_with(".filepart"))
            continue;
        const std::string relative = name.substr(0, name.size() - std::string_view(".filepart").size());
        const std::string target = (remote() / relative).string();
        auto record = journal::load_record(journal(), job().endpoint, local() / relative, target);
        ASSERT_TRUE(record);
        if (!*record) {
            EXPECT_TRUE(job().unconfirmed_temporaries.contains(target)) << name;
            EXPECT_EQ(fs::file_size(remote() / name), 0u) << name;
        }
    }
    EXPECT_TRUE(fs::exists(folder / "2"));
    EXPECT_TRUE(fs::exists(folder / "3.filepart")) << "sent ahead of its turn";

    job().after_publish_step = nullptr;
    ASSERT_TRUE(run_job(command::ResumeTransfer{}));
    auto resumed = run_batch();
    ASSERT_TRUE(resumed) << error_text(resumed.error());
    EXPECT_THAT(responder.questions, IsEmpty());
    expect_tree_arrived();
    EXPECT_EQ(records_in(journal()), 0u);
}

TEST_F(UploadAheadTest, ADiscardAfterAStopLeavesNothingOnTheServer)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800});
    plan();
    auto stopped = run_batch(
        {}, [this](TransferControl& control) { AtRename::arm(job(), 2, [&control] { control.cancel.set(true); }); });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(fs::exists(remote() / "tree" / "a" / "2.filepart")) << "sent ahead of its turn";

    auto discarded = run_job(command::DiscardResume{});
    ASSERT_TRUE(discarded) << error_text(discarded.error());
    EXPECT_EQ(stored, nullptr);
    for (const std::string& name : files_below(remote()))
        EXPECT_FALSE(name.ends_with(".filepart")) << name;
    EXPECT_EQ(records_in(journal()), 0u);
}

// The empty temporaries that an open of the plan may have made without a
// record go with its discard; one with bytes in it is not the plan's.
TEST_F(UploadAheadTest, ADiscardRemovesOnlyEmptyTemporariesThePlanMayHaveMade)
{
    make_files("a", {100, 200});
    plan();
    const fs::path folder = remote() / "tree" / "a";
    fs::create_directories(folder);
    write_file(folder / "0.filepart", "");
    write_file(folder / "1.filepart", "someone's");
    job().unconfirmed_temporaries = {(folder / "0").string(), (folder / "1").string()};

    auto discarded = run_job(command::DiscardResume{});
    ASSERT_TRUE(discarded) << error_text(discarded.error());
    EXPECT_FALSE(fs::exists(folder / "0.filepart"));
    EXPECT_EQ(read_file(folder / "1.filepart"), "someone's");
}

} // namespace
} // namespace quorvex::sftp
