// A batch of small files against OpenSSH's sftp-server (which logs every
// request): the entries after the current one are prepared while it goes
// out, so that the look-ups, opens, data and renames of many files share
// round trips. Every file still arrives whole, renamed in the batch's
// order; what was prepared is settled before any question, and a stop
// leaves what a stopped upload leaves, which a resume finishes and a
// discard removes.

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
#include "support/text_count.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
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

// Does `action` once the batch has passed a publish step for the n-th time
// (the publish's hook has no context of its own). The files pass each step
// in the batch's order.
struct AtStep {
    static inline PublishStep step = PublishStep::TemporaryRenamed;
    static inline int left = 0;
    static inline std::function<void()> action;
    static void after_step(PublishStep reached)
    {
        if (reached == step && --left == 0)
            action();
    }
    static void arm(UploadJob& job, PublishStep at, int n, std::function<void()> what)
    {
        step = at;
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
        responder.on_question = [this](const event::Question&) {
            remote_at_question.push_back(files_below(remote()));
            records_at_question.push_back(records_in(journal()));
        };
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

    // File `name` of folder "a" went out ahead of its turn: its temporary is
    // there, or its target with a record that says it was being published.
    bool went_out_ahead(const std::string& name)
    {
        const fs::path target = remote() / "tree" / "a" / name;
        if (fs::exists(target.string() + ".filepart"))
            return true;
        auto record = journal::load_record(journal(), job().endpoint, local() / "tree" / "a" / name, target.string());
        return fs::exists(target) && record && *record && (*record)->phase == ResumePhase::Publishing;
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
    std::vector<std::size_t> records_at_question;
};

TEST_F(UploadAheadTest, ManySmallFilesAreInFlightAtOnceAndRenamedInOrder)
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

    // Many files were in flight at once: at some point of the server's log
    // the temporaries of several files had been opened and written and none
    // of them renamed yet. The renames still came in the batch's order.
    const auto taken = requests_by_temporary(read_file(log()));
    const fs::path folder = remote() / "tree" / "a";
    std::vector<TemporaryRequests> files; // in the batch's order
    for (const UploadEntry& entry : job().entries) {
        if (entry.metadata.kind == FileKind::File && fs::path(entry.remote_path).parent_path() == folder)
            files.push_back(taken.at(entry.remote_path + ".filepart"));
    }
    ASSERT_EQ(files.size(), sizes.size());
    std::size_t most_in_flight = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_GT(files[i].rename, files[i].first_write);
        if (i > 0) {
            EXPECT_GT(files[i].rename, files[i - 1].rename) << "entry " << i << " was renamed before the one before it";
        }
        // Written, not yet renamed, when file i was renamed.
        const auto in_flight = std::count_if(files.begin(), files.end(), [&](const TemporaryRequests& other) {
            return other.first_write < files[i].rename && other.rename >= files[i].rename;
        });
        most_in_flight = std::max(most_in_flight, static_cast<std::size_t>(in_flight));
    }
    // Only where the reads of the local disk came late do fewer go together.
    EXPECT_GE(most_in_flight, 6u);
    RecordProperty("most_in_flight", static_cast<int>(most_in_flight));
}

// Folders go ahead as well, so that the files of one folder do not wait for
// the files of the one before: a missing folder is made ahead of its turn,
// one that is there is only looked at.
TEST_F(UploadAheadTest, FoldersAreMadeAheadOnlyWhereNothingIsThere)
{
    make_files("a", {100, 200, 300});
    make_files("b", {100, 200, 300});
    make_files("c", {100, 200});
    fs::create_directories(remote() / "tree" / "b");
    plan();

    ASSERT_TRUE(run_batch());
    EXPECT_THAT(responder.questions, IsEmpty());
    expect_tree_arrived();
    const std::string log_text = read_file(log());
    const auto made = [&](const std::string& folder) {
        return log_text.find("mkdir name \"" + (remote() / "tree" / folder).string() + '"');
    };
    EXPECT_EQ(made("b"), std::string::npos) << "a folder that is there gets no mkdir";
    ASSERT_NE(made("c"), std::string::npos);
    const std::size_t last_of_b =
        log_text.find("rename old \"" + (remote() / "tree" / "b" / "2").string() + ".filepart\"");
    ASSERT_NE(last_of_b, std::string::npos);
    EXPECT_LT(made("c"), last_of_b) << "folder c waited for the files before it";
}

// A file stands where a folder goes: the folder fails in its turn, without
// a mkdir, and so does what it holds; the folder after it still arrives.
TEST_F(UploadAheadTest, AFileWhereAFolderGoesFailsThatFolderAlone)
{
    make_files("a", {100, 200});
    make_files("b", {100, 200});
    make_files("c", {100, 200});
    fs::create_directories(remote() / "tree");
    write_file(remote() / "tree" / "b", "a file");
    plan();

    ASSERT_TRUE(run_batch({question::kSkip, question::kSkip, question::kSkip}));
    ASSERT_EQ(responder.questions.size(), 3u);
    EXPECT_EQ(responder.questions[0].title, (remote() / "tree" / "b").string());
    EXPECT_EQ(responder.questions[0].message, "无法上传：目标已存在且不是目录，不会跟随或替换链接");
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_EQ(responder.questions[i].message, "无法上传：父目录未创建，无法上传") << i;
    EXPECT_EQ(read_file(remote() / "tree" / "b"), "a file");
    EXPECT_EQ(read_file(log()).find("mkdir name \"" + (remote() / "tree" / "b").string() + '"'), std::string::npos);
    for (const char* name : {"a/0", "a/1", "c/0", "c/1"})
        EXPECT_EQ(read_file(remote() / "tree" / name), read_file(local() / "tree" / name)) << name;
    EXPECT_EQ(records_in(journal()), 0u);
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
// prepared behind the failed file is settled first, what went out of it
// left as stopped uploads (a temporary with its record), and the files
// after it still arrive.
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
    const auto temporaries = std::count_if(remote_at_question[0].begin(), remote_at_question[0].end(),
                                           [](const std::string& name) { return name.ends_with(".filepart"); });
    EXPECT_LE(static_cast<std::size_t>(temporaries), records_at_question[0]);
    EXPECT_THAT(remote_at_question[0], testing::Not(testing::Contains("tree/a/3.filepart")));
    EXPECT_EQ(job().progress.shown.files_failed, 1u);
    expect_tree_arrived({"tree/a/3"});
    EXPECT_FALSE(fs::exists(remote() / "tree" / "a" / "3"));
    fs::remove(pending);
    EXPECT_EQ(records_in(journal()), 0u);
}

// Something else puts a file at a target between its look-ups and its
// rename (which may go out ahead of its turn): only that file fails, in its
// turn, the other file is left alone, and the files around it arrive.
TEST_F(UploadAheadTest, ATargetMadeBeforeItsRenameFailsOnlyThatFile)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800});
    plan();
    const fs::path taken = remote() / "tree" / "a" / "4";
    AtStep::arm(job(), PublishStep::PublishingSaved, 5, [&] { write_file(taken, "someone's"); });

    ASSERT_TRUE(run_batch({question::kSkip}));
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kEntryFailed);
    EXPECT_EQ(responder.questions[0].title, taken.string());
    EXPECT_EQ(read_file(taken), "someone's");
    EXPECT_EQ(job().progress.shown.files_failed, 1u);
    EXPECT_EQ(job().progress.shown.files_done, job().entries.size() - 1);
    EXPECT_TRUE(fs::remove(taken.string() + ".filepart")) << "the upload is kept for a later try";
    expect_tree_arrived({"tree/a/4"});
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
// prepared then (none renamed yet at the first file's rename: a rename waits
// for the replies to what its file sent) settle what they sent and take
// their turn afresh.
TEST_F(UploadAheadTest, AQuestionElsewhereMakesPreparedFilesStartAfresh)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800});
    plan();
    AtStep::arm(job(), PublishStep::TemporaryRenamed, 1, [] { (void)next_question_id(); });

    ASSERT_TRUE(run_batch());
    EXPECT_THAT(responder.questions, IsEmpty());
    expect_tree_arrived();
    EXPECT_EQ(records_in(journal()), 0u);
    EXPECT_THAT(job().unconfirmed_temporaries, IsEmpty());
    // A file prepared ahead was opened a second time in its own turn; none
    // went out more than twice.
    const std::string log_text = read_file(log());
    std::size_t opened_again = 0;
    for (int i = 1; i < 8; ++i) {
        const std::string temporary = '"' + (remote() / "tree" / "a" / std::to_string(i)).string() + ".filepart\"";
        std::size_t writes = 0;
        for (const std::string& line : logged_requests(log_text, "write"))
            writes += line.find(temporary) != std::string::npos ? 1 : 0;
        EXPECT_LE(writes, 2u) << i;
        opened_again += testing_support::count_of(log_text, "open " + temporary) == 2 ? 1 : 0;
    }
    EXPECT_GE(opened_again, 1u);
}

// A stop right after a rename: the files after it that went out ahead have
// their records saved (the temporary's, or the target's when its rename went
// out too), so a resume finishes them without a question; one that had only
// been opened leaves no empty temporary.
TEST_F(UploadAheadTest, AStopLeavesAStoppedUploadThatResumesWithoutAQuestion)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000});
    plan();
    auto stopped = run_batch({}, [this](TransferControl& control) {
        AtStep::arm(job(), PublishStep::TemporaryRenamed, 3, [&control] { control.cancel.set(true); });
    });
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
    EXPECT_TRUE(went_out_ahead("3")) << "sent ahead of its turn";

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
    auto stopped = run_batch({}, [this](TransferControl& control) {
        AtStep::arm(job(), PublishStep::TemporaryRenamed, 2, [&control] { control.cancel.set(true); });
    });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(went_out_ahead("2")) << "sent ahead of its turn";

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
