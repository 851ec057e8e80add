// The transfer batch with stand-in per-entry steps: order, claims, the
// failed-directory rule, failure questions and retries, counters, and the
// errors that end a batch with the entry kept at the cursor. The session is
// OpenSSH's sftp-server over pipes (re-planning a download lists it).

#include "sftp/batch.h"

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/local_files.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cerrno>
#include <functional>
#include <map>

namespace quorvex::sftp {
namespace {

using namespace peers;
using testing::ElementsAre;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Only kind and size are set; the other fields keep their defaults.
FileMetadata file_of(std::uint64_t size)
{
    FileMetadata m;
    m.kind = FileKind::File;
    m.size = size;
    return m;
}

// A folder counts as one entry in the file totals but adds no bytes to them.
FileMetadata folder()
{
    FileMetadata m;
    m.kind = FileKind::Directory;
    return m;
}

// Builds the job a planner would hand over, with the totals taken from the entries. The endpoint
// is part of each upload's claim key, so tests that hold a claim themselves must use the same
// "u@h:22".
UploadJob upload_job(std::vector<UploadEntry> entries)
{
    UploadJob job;
    job.endpoint = "u@h:22";
    job.host_key = "SHA256:k";
    job.files = std::make_shared<LocalFiles>();
    std::uint64_t bytes = 0;
    for (const UploadEntry& e : entries)
        bytes += counted_size(e.metadata);
    // The count is read here, before the entries are moved into the job.
    job.progress = TransferProgress(TransferDirection::Upload, entries.size(), bytes);
    job.entries = std::move(entries);
    return job;
}

UploadEntry up(std::string remote, FileMetadata metadata, std::optional<std::string> error = std::nullopt)
{
    // The leading slash is dropped because joining an absolute path would replace "/local":
    // "/srv/a" becomes "/local/srv/a". Braces evaluate from left to right, so remote is read
    // before it is moved from.
    return UploadEntry{fs::path("/local") / remote.substr(1), std::move(remote), std::move(error), metadata};
}

ConnectError lost_connection()
{
    return ConnectError::io(ssh::IoError::from_errno(ECONNRESET));
}

// Runs the batch on a session to a fresh sftp-server with an answerer beside it.
template <typename Job, typename Step>
SftpResult<void> run_batch(Job& job, Step step, Responder& answerer, ControlHarness& harness)
{
    // Each call starts its own server, so running the same job twice is like resuming it on a new
    // connection.
    SftpServerProcess server;
    SftpResult<void> result{};
    block_on([&]() -> Task<void> {
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await SftpClient::open(server.stream(executor), "k", {});
        QV_CO_ASSERT(client, client.error().own_text());
        // Started before the batch, since a question from the batch waits until somebody answers
        // it.
        asio::co_spawn(executor, answerer.serve(harness), asio::detached);
        // The job is passed by reference: its cursor, progress and failed directories stay with
        // the caller to be checked or resumed.
        result = co_await transfer_batch(job, std::move(*client), harness.control, std::move(step));
        // Awaited inside the block, because the detached answerer works on the caller's harness
        // and answerer.
        co_await finish(harness, answerer);
    }());
    return result;
}

// A stand-in for the per-entry upload: the outcomes by remote path (true
// when absent), and the paths it was called for.
struct FakeUpload {
    // The outcomes are functions, not values, so one path can fail on its first call and succeed
    // on the next.
    std::map<std::string, std::function<SftpResult<bool>()>> outcomes;
    std::vector<std::string> calls;

    UploadEntryStep step()
    {
        // The step keeps a pointer to this object, which therefore has to outlive the batch. One
        // fake used for several runs gathers the calls of all of them.
        return [this](UploadJob&, SftpClient&, UploadEntry entry, TransferControl&) -> Task<SftpResult<bool>> {
            // Noted before the outcome is looked up, so attempts that fail are in the list too.
            calls.push_back(entry.remote_path);
            auto found = outcomes.find(entry.remote_path);
            if (found == outcomes.end())
                co_return true;
            // True counts as done, false as skipped, and an error as a failure that the batch asks
            // about or ends with.
            co_return found->second();
        };
    }
};

// Turns each result into one line for comparison, such as "/srv/a Done", with the message at the
// end if there is one.
std::vector<std::string> item_lines(const TransferSnapshot& shown)
{
    std::vector<std::string> lines;
    for (const TransferItem& item : shown.items) {
        // Indexed by the enum's numeric value, so the names must stand in the order in which
        // TransferOutcome declares them.
        static const char* names[] = {"Done", "Skipped", "Failed"};
        std::string line = item.path + " " + names[static_cast<int>(item.outcome)];
        if (item.message)
            line += " " + *item.message;
        lines.push_back(line);
    }
    return lines;
}

TEST(TransferBatch, AnEmptyOrFinishedJobGoesStraightToFinished)
{
    ControlHarness harness;
    Responder answerer;
    FakeUpload fake;
    UploadJob empty = upload_job({});
    ASSERT_TRUE(run_batch(empty, fake.step(), answerer, harness));
    EXPECT_THAT(answerer.states, ElementsAre(TransferState::Running, TransferState::Finished));

    ControlHarness again;
    Responder second;
    UploadJob done = upload_job({up("/srv/a", file_of(1))});
    // One entry and a cursor of 1 means nothing is left, so the step is not called although the
    // job has an entry.
    done.cursor = 1;
    ASSERT_TRUE(run_batch(done, fake.step(), second, again));
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(done.progress.state(), TransferState::Finished);
}

// Six entries go through each kind of result: a step that fails, two entries below the failed
// folder, a success, a skip, and an entry that already carries an error from planning.
TEST(TransferBatch, OutcomesAreCountedAndAFailedFolderRefusesOnlyWhatLiesBelowIt)
{
    ControlHarness harness;
    Responder answerer; // every question: skip
    FakeUpload fake;
    fake.outcomes["/srv/logs"] = [] {
        return SftpResult<bool>(fail_connect(ConnectError::message("无法创建目录", ConnectError::message("Permission denied: denied"))));
    };
    fake.outcomes["/srv/skipped"] = [] { return SftpResult<bool>(false); };
    UploadJob job = upload_job({up("/srv/logs", folder()), up("/srv/logs/a", file_of(10)),
                                up("/srv/logs/sub", folder()), up("/srv/logs2", file_of(20)),
                                up("/srv/skipped", file_of(30)), up("/srv/broken", {}, "No such file or directory")});
    ASSERT_TRUE(run_batch(job, fake.step(), answerer, harness));

    // Only three of the six reach the step. The two below /srv/logs are refused before it, and
    // /srv/broken has its own error. /srv/logs2 shares the letters of the failed folder but does
    // not lie below it, so it runs.
    EXPECT_THAT(fake.calls, ElementsAre("/srv/logs", "/srv/logs2", "/srv/skipped"));
    // A wrapped error is shown as the outer text, a colon and its cause. The question puts a
    // prefix before that text, while the item's message further down goes without it.
    EXPECT_THAT(answerer.question_lines(),
                ElementsAre("/srv/logs | 无法上传：无法创建目录: Permission denied: denied",
                            "/srv/logs/a | 无法上传：父目录未创建，无法上传",
                            "/srv/logs/sub | 无法上传：父目录未创建，无法上传",
                            "/srv/broken | 无法上传：No such file or directory"));
    for (const event::Question& q : answerer.questions)
        EXPECT_EQ(q.kind, question::kEntryFailed);
    // The results went out with the reports; the job keeps none of them.
    EXPECT_TRUE(job.progress.shown.items.empty());
    ASSERT_TRUE(answerer.last_snapshot);
    const TransferSnapshot& shown = *answerer.last_snapshot;
    EXPECT_THAT(item_lines(shown),
                ElementsAre("/srv/logs Failed 无法创建目录: Permission denied: denied",
                            "/srv/logs/a Failed 父目录未创建，无法上传", "/srv/logs/sub Failed 父目录未创建，无法上传",
                            "/srv/logs2 Done", "/srv/skipped Skipped", "/srv/broken Failed No such file or directory"));
    EXPECT_EQ(shown.files_done, 1u);
    EXPECT_EQ(shown.files_skipped, 1u);
    // The failed folder, the two entries below it and the one that could not be planned.
    EXPECT_EQ(shown.files_failed, 4u);
    // The 10 bytes refused below the folder and the 30 skipped. With the 20 bytes done this makes
    // 60, the job's whole total, so skipped and failed bytes are accounted for too.
    EXPECT_EQ(shown.bytes_not_transferred, 10u + 30u);
    EXPECT_EQ(shown.bytes_done, 20u);
    // The cursor ends one past the last entry, whatever the results were.
    EXPECT_EQ(job.cursor, 6u);
    // The folder below the failed one is covered by it already.
    EXPECT_THAT(job.failed_directories, ElementsAre("/srv/logs"));
    EXPECT_EQ(shown.state, TransferState::Finished);
    EXPECT_THAT(answerer.states, testing::Contains(TransferState::Asking));
}

// What a server says of each failed entry is its own to size: the job keeps
// a bounded text for its first kMaxFailureTexts failures and counts the rest.
TEST(TransferBatch, FailureTextsAreCutAndOnlyTheFirstOnesAreKept)
{
    ControlHarness harness;
    Responder answerer; // every question: skip
    FakeUpload fake;
    std::vector<UploadEntry> entries;
    // Five more than the limit, so both sides of it are tested.
    const std::size_t count = kMaxFailureTexts + 5;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = "/srv/f" + std::to_string(i);
        entries.push_back(up(path, file_of(1)));
        fake.outcomes[path] = [] { return SftpResult<bool>(fail_connect(ConnectError::message(std::string(200'000, 'x')))); };
    }
    UploadJob job = upload_job(std::move(entries));
    ASSERT_TRUE(run_batch(job, fake.step(), answerer, harness));
    ASSERT_TRUE(answerer.last_snapshot);
    const TransferSnapshot& shown = *answerer.last_snapshot;
    EXPECT_EQ(shown.files_failed, count);
    // Past the limit only the text is dropped; the entry still has its item and is still counted
    // as failed.
    ASSERT_EQ(shown.items.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const TransferItem& item = shown.items[i];
        EXPECT_EQ(item.outcome, TransferOutcome::Failed);
        if (i < kMaxFailureTexts) {
            ASSERT_TRUE(item.message) << i;
            // The limit is in bytes and includes the ellipsis, which takes three bytes in UTF-8.
            EXPECT_LE(item.message->size(), kMaxFailureTextBytes);
            EXPECT_TRUE(item.message->ends_with("x…")) << i;
        } else {
            EXPECT_FALSE(item.message) << i << ": counted, without its text";
        }
    }
}

TEST(TransferBatch, AClaimedTargetIsRefusedUntilItsHolderLetsGoThenARetryWorks)
{
    ControlHarness harness;
    // The test itself holds the key that the job will ask for, made from the same endpoint and
    // remote path.
    std::optional<TargetClaim> other =
        *TargetClaim::acquire(upload_claim_key("u@h:22", "/srv/a"), "held elsewhere");
    Responder answerer;
    answerer.choices = {question::kRetry};
    // The claim is let go while the question is open, so the retry finds the target free.
    answerer.on_question = [&](const event::Question&) { other.reset(); }; // the other transfer ends meanwhile
    FakeUpload fake;
    UploadJob job = upload_job({up("/srv/a", file_of(5))});
    ASSERT_TRUE(run_batch(job, fake.step(), answerer, harness));
    EXPECT_THAT(answerer.question_lines(), ElementsAre("/srv/a | 无法上传：另一个传输正在上传同一目标，请稍后继续上传"));
    // One call only: the refused attempt was turned away before it reached the step.
    EXPECT_THAT(fake.calls, ElementsAre("/srv/a"));
    ASSERT_TRUE(answerer.last_snapshot);
    EXPECT_THAT(item_lines(*answerer.last_snapshot), ElementsAre("/srv/a Done"));

    // Another server's same path is another target; a download key ignores the server.
    auto first = TargetClaim::acquire(upload_claim_key("u@h:22", "/srv/b"), "x");
    // This claim is a temporary and ends with the statement, whereas the one before it has a name
    // and is still held while this one is tried.
    EXPECT_TRUE(TargetClaim::acquire(upload_claim_key("u@other:22", "/srv/b"), "x"));
    auto local = TargetClaim::acquire(download_claim_key("/t/f"), "x");
    auto again = TargetClaim::acquire(download_claim_key("/t/f"), "refused");
    ASSERT_FALSE(again);
    // The text passed to acquire is what the caller gets back when refused, not a label left by
    // the holder.
    EXPECT_EQ(again.error().message, "refused");
}

TEST(TransferBatch, ALostConnectionOrAStopKeepsTheEntryAtTheCursorAndReleasesItsClaim)
{
    ControlHarness harness;
    Responder answerer;
    FakeUpload fake;
    bool lose = true;
    fake.outcomes["/srv/3"] = [&] {
        // exchange returns the old value and stores false, so the connection is lost on the first
        // call only.
        if (std::exchange(lose, false))
            return SftpResult<bool>(fail_connect(ConnectError::message("写入失败", lost_connection())));
        return SftpResult<bool>(true);
    };
    UploadJob job = upload_job({up("/srv/1", file_of(1)), up("/srv/2", file_of(1)), up("/srv/3", file_of(1)),
                                up("/srv/4", file_of(1))});
    auto first = run_batch(job, fake.step(), answerer, harness);
    ASSERT_FALSE(first);
    // The lost connection is recognised although it is wrapped in another message.
    EXPECT_TRUE(ssh::is_connection_lost(first.error()));
    // Entries 0 and 1 are done; 2 is the index of /srv/3, the one that was interrupted.
    EXPECT_EQ(job.cursor, 2u);
    // Other failures raise a question, but a lost connection ends the batch without one, since no
    // choice could carry on over that session.
    EXPECT_TRUE(answerer.questions.empty());
    EXPECT_TRUE(TargetClaim::acquire(upload_claim_key("u@h:22", "/srv/3"), "x")) << "the claim was let go";

    // The next call continues with the interrupted entry.
    ControlHarness second;
    Responder answers;
    ASSERT_TRUE(run_batch(job, fake.step(), answers, second));
    // /srv/3 appears twice, once for each run, and the two finished entries are not sent again.
    EXPECT_THAT(fake.calls, ElementsAre("/srv/1", "/srv/2", "/srv/3", "/srv/3", "/srv/4"));
    // Two from each run: progress lives in the job and carries on, and the interrupted attempt was
    // not counted.
    EXPECT_EQ(job.progress.shown.files_done, 4u);

    // A raised cancel signal stops before the next entry; the cursor stays.
    UploadJob stopped = upload_job({up("/srv/x", file_of(1))});
    ControlHarness third;
    third.cancel();
    Responder none;
    auto result = run_batch(stopped, fake.step(), none, third);
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_cancelled(result.error()));
    EXPECT_EQ(stopped.cursor, 0u);
}

TEST(TransferBatch, RetryingAnEntryThatCouldNotBePlannedPlansItsSourceAgain)
{
    TempDir dir("qv-batch-replan");
    fs::create_directories(dir / "data");
    write_file(dir / "data" / "a", "aaaa");
    write_file(dir / "data" / "b", "bbbbbb");
    ControlHarness harness;
    Responder answerer;
    answerer.choices = {question::kRetry};
    FakeUpload fake;
    // Planned under another remote name than the local one (a target name).
    UploadEntry unreadable{dir / "data", "/srv/renamed", "Permission denied (os error 13)", {}};
    UploadJob job = upload_job({up("/srv/first", file_of(3)), unreadable, up("/srv/last", file_of(7))});
    // 3 + 7 for the two readable entries; the size of the unreadable one is not known yet.
    job.progress.shown.total_bytes = 10;
    ASSERT_TRUE(run_batch(job, fake.step(), answerer, harness));
    // The children are placed under the planned name /srv/renamed, not under the local name
    // "data". The entry enters the step once, after the retry, because its error kept the first
    // attempt from it.
    EXPECT_THAT(fake.calls, ElementsAre("/srv/first", "/srv/renamed", "/srv/renamed/a", "/srv/renamed/b", "/srv/last"));
    const TransferSnapshot& shown = job.progress.shown;
    // Three planned entries, less the one replaced, plus the folder and its two files: 3 - 1 + 3 =
    // 5.
    EXPECT_EQ(shown.total_files, 5u);
    EXPECT_EQ(shown.total_bytes, 3u + 4u + 6u + 7u);
    EXPECT_EQ(shown.files_done, 5u);
    EXPECT_EQ(shown.bytes_done, 20u);
}

TEST(TransferBatch, DownloadsRefuseWhatLiesBelowAFailedLocalFolderComponentWise)
{
    ControlHarness harness;
    Responder answerer;
    DownloadJob job;
    job.files = std::make_shared<LocalFiles>();
    auto entry = [](std::string local, FileMetadata metadata, std::optional<std::string> error = std::nullopt) {
        return DownloadEntry{"/r" + local, local, std::move(error), metadata};
    };
    // The last entry has the same path as the failed folder. It is not below it, so it must still
    // run, as must /t/ab.txt, which shares only the beginning of the name.
    job.entries = {entry("/t/a", folder(), "No such file"), entry("/t/a/b.txt", file_of(1)),
                   entry("/t/ab.txt", file_of(1)), entry("/t/a", file_of(1))};
    job.progress = TransferProgress(TransferDirection::Download, 4, 3);
    std::vector<std::string> calls;
    DownloadEntryStep step = [&](DownloadJob&, SftpClient&, DownloadEntry e, TransferControl&) -> Task<SftpResult<bool>> {
        calls.push_back(e.local_path.native());
        co_return true;
    };
    ASSERT_TRUE(run_batch(job, step, answerer, harness));
    // The first question comes from the entry's own planning error, the second from the rule about
    // a failed parent.
    EXPECT_THAT(answerer.question_lines(), ElementsAre("/r/t/a | 无法下载：No such file",
                                                "/r/t/a/b.txt | 无法下载：父目录未创建，无法下载"));
    EXPECT_THAT(calls, ElementsAre("/t/ab.txt", "/t/a"));
}

TEST(TransferBatch, RetryingADownloadEntryListsItAgainUnderItsOwnName)
{
    TempDir remote("qv-batch-remote");
    fs::create_directories(remote / "srv" / "dir");
    write_file(remote / "srv" / "dir" / "x", "xyz");
    ControlHarness harness;
    Responder answerer;
    answerer.choices = {question::kRetry};
    DownloadJob job;
    job.files = std::make_shared<LocalFiles>();
    // Planned under another local name than the remote one (a CLI target name).
    job.entries = {DownloadEntry{(remote / "srv" / "dir").native(), "/t/renamed", "Failure", folder()}};
    // One entry and no bytes, because a folder's contents are unknown until it is listed.
    job.progress = TransferProgress(TransferDirection::Download, 1, 0);
    std::vector<std::string> calls;
    DownloadEntryStep step = [&](DownloadJob&, SftpClient&, DownloadEntry e, TransferControl&) -> Task<SftpResult<bool>> {
        calls.push_back(e.local_path.native());
        co_return true;
    };
    ASSERT_TRUE(run_batch(job, step, answerer, harness));
    // The real server lists the folder at its remote path, while the local paths keep the planned
    // name, so x lands below /t/renamed.
    EXPECT_THAT(calls, ElementsAre("/t/renamed", "/t/renamed/x"));
    // The folder and x; the 3 bytes are the length of "xyz".
    EXPECT_EQ(job.progress.shown.total_files, 2u);
    EXPECT_EQ(job.progress.shown.total_bytes, 3u);
}

// The new plan is longer than the one entry it replaces, so what follows moves back. The entries
// are linked to their parents by number, and those links have to survive the move.
TEST(TransferBatch, ARetriedFolderInTheMiddleOfATreeTakesItsPlaceAndTheEntriesBehindItKeepTheirPaths)
{
    TempDir remote("qv-batch-remote");
    fs::create_directories(remote / "srv" / "dir" / "sub");
    write_file(remote / "srv" / "dir" / "sub" / "x", "xyz");
    ControlHarness harness;
    Responder answerer;
    answerer.choices = {question::kRetry};
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 20);
    DownloadJob job;
    job.files = std::make_shared<LocalFiles>();
    job.memory = MemoryShare(budget);
    // As the planner keeps a tree: the folder, and its entries by name.
    const std::uint32_t root = job.entries.add_whole((remote / "srv").native(), "/t/srv", std::nullopt, folder());
    // Only this folder failed in planning. A child is stored by name under its parent, so its full
    // paths come from the chain above it.
    job.entries.add_child(root, "dir", "Failure", folder());
    const std::uint32_t after = job.entries.add_child(root, "after", std::nullopt, folder());
    job.entries.add_child(after, "y", std::nullopt, file_of(2));
    // Takes from the budget what the entries hold, so the accounting is right before the batch
    // changes the plan.
    ASSERT_TRUE(job.memory.grow(job.entries.held_bytes()));
    const std::uint64_t planned_share = job.memory.bytes();
    job.progress = TransferProgress(TransferDirection::Download, 4, 2);
    std::vector<std::string> calls;
    DownloadEntryStep step = [&](DownloadJob&, SftpClient&, DownloadEntry e, TransferControl&) -> Task<SftpResult<bool>> {
        // Cuts off the temporary directory, which differs from run to run, so the paths can be
        // compared as constants.
        calls.push_back(e.remote_path.substr(remote.path().native().size()) + " -> " + e.local_path.native());
        co_return true;
    };
    ASSERT_TRUE(run_batch(job, step, answerer, harness));
    // The folder's new entries come before /srv/after, in the place of the failed one, and y is
    // still found below "after".
    EXPECT_THAT(calls, ElementsAre("/srv -> /t/srv", "/srv/dir -> /t/srv/dir", "/srv/dir/sub -> /t/srv/dir/sub",
                                   "/srv/dir/sub/x -> /t/srv/dir/sub/x", "/srv/after -> /t/srv/after",
                                   "/srv/after/y -> /t/srv/after/y"));
    // 4 - 1 + 3 = 6 entries, and 2 + 3 = 5 bytes.
    EXPECT_EQ(job.progress.shown.total_files, 6u);
    EXPECT_EQ(job.progress.shown.total_bytes, 5u);
    // The job's share took over what the new plan holds; nothing else is left taken.
    EXPECT_GT(job.memory.bytes(), planned_share);
    // Equal only if whatever was taken while listing again was either handed to the job or given
    // back.
    EXPECT_EQ(budget->in_use(), job.memory.bytes());
}

} // namespace
} // namespace quorvex::sftp

namespace quorvex::sftp {
namespace {

using namespace peers;

TEST(TransferQuestion, TakesOnlyItsOwnAnswerAndEndsWithAStop)
{
    ControlHarness harness;
    block_on([&]() -> Task<void> {
        // An answer to an earlier question waits in the channel; it is dropped.
        harness.answers.send(command::Answer{0, question::kGoAhead, false});
        // The lambda has a name because its coroutine uses the captured references after it has
        // been suspended. They live in the lambda object, which must therefore last until the
        // coroutine ends.
        auto answer_when_asked = [&]() -> Task<void> {
            auto event = co_await async_recv(harness.events);
            QV_CO_ASSERT(event && std::holds_alternative<event::Question>(*event));
            const auto& asked = std::get<event::Question>(*event);
            EXPECT_EQ(asked.title, "t");
            EXPECT_EQ(asked.message, "m");
            EXPECT_EQ(asked.kind, question::kUnfinished);
            // Sent with the id of the question just received; the earlier answer carried 0 and
            // does not match.
            harness.answers.send(command::Answer{asked.id, question::kRestart, true});
        };
        // Started before the question is asked, as ask_question does not return until an answer or
        // a stop arrives.
        asio::co_spawn(co_await asio::this_coro::executor, answer_when_asked(), asio::detached);
        auto answer = co_await ask_question(harness.control, "t", "m", question::kUnfinished);
        QV_CO_ASSERT(answer, answer.error().own_text());
        // kRestart, not the kGoAhead that was waiting first, shows that the old answer was passed
        // over.
        EXPECT_EQ(answer->choice, question::kRestart);
        EXPECT_TRUE(answer->apply_to_all);

        // The choice "cancel", and a stop while the question is open.
        auto cancel_when_asked = [&]() -> Task<void> {
            auto event = co_await async_recv(harness.events);
            harness.answers.send(command::Answer{std::get<event::Question>(*event).id, 2, false});
        };
        asio::co_spawn(co_await asio::this_coro::executor, cancel_when_asked(), asio::detached);
        auto cancelled_by_choice = co_await ask_question(harness.control, "t", "m", question::kConflict);
        QV_CO_ASSERT(!cancelled_by_choice);
        // Choosing cancel gives the same error as a stop, so callers have a single case to handle.
        EXPECT_TRUE(is_cancelled(cancelled_by_choice.error()));

        auto stop_when_asked = [&]() -> Task<void> {
            (void)co_await async_recv(harness.events);
            // No answer is sent here, so the stop alone has to end the wait.
            harness.cancel();
        };
        asio::co_spawn(co_await asio::this_coro::executor, stop_when_asked(), asio::detached);
        auto stopped = co_await ask_question(harness.control, "t", "m", question::kConflict);
        QV_CO_ASSERT(!stopped);
        EXPECT_TRUE(is_cancelled(stopped.error()));

        // Already stopped: nothing is asked.
        auto not_asked = co_await ask_question(harness.control, "t", "m", question::kConflict);
        // The harness is still cancelled from the step before, so this part depends on coming
        // last.
        QV_CO_ASSERT(!not_asked);
        EXPECT_TRUE(is_cancelled(not_asked.error()));
        // The channel is empty, so no question reached the user side.
        EXPECT_FALSE(harness.events.try_recv());
    }());
    const std::uint64_t first = next_question_id();
    // Ids rise by one with each call, which is how an answer is matched to its question.
    EXPECT_EQ(next_question_id(), first + 1);
}

} // namespace
} // namespace quorvex::sftp
