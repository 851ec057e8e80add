// The upload of one planned entry against OpenSSH's sftp-server (which
// logs every request): folders, links, fresh and resumed files, leftover
// temporaries, sources edited between runs and records of another host key.

#include "sftp/upload.h"

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/upload_ahead.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <sys/stat.h>

#include <fstream>

namespace quorvex::sftp {
namespace {

using namespace peers;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kUnfinished =
    "/srv | 发现未完成的 .filepart 文件。续传会按它的现有大小跳过本地文件前缀，请确认本地文件仍是同一版本。";

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "true", "false" or the error's text.
std::string outcome(const SftpResult<bool>& r)
{
    return r ? (*r ? "true" : "false") : error_text(r.error());
}

std::size_t files_in(const fs::path& folder)
{
    if (!fs::exists(folder))
        return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A local folder and a "remote" one that sftp-server serves from the same disk.
class UploadEntryTest : public testing::Test
{
protected:
    UploadEntryTest()
    {
        fs::create_directories(local());
        fs::create_directories(remote());
        job.endpoint = "u@127.0.0.1:22";
        job.host_key = "SHA256:now";
        job.journal_folder = dir.path() / "upload-resume";
        job.files = std::make_shared<LocalFiles>();
    }

    fs::path local() const { return dir.path() / "local"; }
    fs::path remote() const { return dir.path() / "remote"; }
    std::string remote_path(std::string_view name) const { return (remote() / name).string(); }

    UploadEntry entry(std::string_view name, FileKind kind) const
    {
        FileMetadata metadata;
        metadata.kind = kind;
        return UploadEntry{local() / name, remote_path(name), std::nullopt, metadata};
    }

    // Runs the entry on a fresh sftp-server, answering its questions with `choices`.
    SftpResult<bool> run(const UploadEntry& e, std::vector<std::uint8_t> choices = {})
    {
        harness.emplace(); // each run has channels of its own, as each job has
        responder = Responder{};
        responder.choices = std::move(choices);
        responder.on_question = [this](const event::Question&) {
            log_at_question.push_back(read_all(log()));
            const fs::path temporary = remote() / "f.filepart";
            temporary_at_question.push_back(fs::exists(temporary) ? std::optional(read_all(temporary)) : std::nullopt);
        };
        SftpServerProcess server(log());
        SftpResult<bool> result = false;
        block_on([&]() -> Task<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await SftpClient::open(server.stream(executor), "k", {});
            QV_CO_ASSERT(client, client.error().own_text());
            asio::co_spawn(executor, responder.serve(*harness), asio::detached);
            result = co_await upload::upload_entry(job, **client, e, harness->control);
            co_await finish(*harness, responder);
        }());
        return result;
    }

    fs::path log() const { return dir.path() / "sftp.log"; }
    std::vector<std::string> requests(std::string_view kind) const { return logged_requests(read_all(log()), kind); }

    // A record as an earlier, stopped run of `e` left it.
    ResumeRecord stopped_record(const UploadEntry& e)
    {
        auto created = ResumeRecord::create(job.endpoint, job.host_key, e.local_path, e.remote_path, std::nullopt);
        EXPECT_TRUE(created);
        created->source_metadata = journal::read_source_metadata(e.local_path).value();
        EXPECT_TRUE(journal::save_record(job.journal_folder, *created));
        return *created;
    }

    std::optional<ResumeRecord> record_of(const UploadEntry& e) const
    {
        return journal::load_record(job.journal_folder, job.endpoint, e.local_path, e.remote_path).value();
    }

    TempDir dir;
    UploadJob job;
    std::optional<ControlHarness> harness;
    Responder responder;
    std::vector<std::string> log_at_question;
    // What "f.filepart" held when each question came, if it was there.
    std::vector<std::optional<std::string>> temporary_at_question;
};

TEST_F(UploadEntryTest, AnExistingFolderIsKeptWithoutAMkdir)
{
    fs::create_directories(local() / "d");
    fs::create_directories(remote() / "d");
    EXPECT_EQ(outcome(run(entry("d", FileKind::Directory))), "true");
    EXPECT_THAT(requests("mkdir"), IsEmpty());

    fs::create_directories(local() / "new");
    EXPECT_EQ(outcome(run(entry("new", FileKind::Directory))), "true");
    EXPECT_TRUE(fs::is_directory(remote() / "new"));
    EXPECT_EQ(files_in(job.journal_folder), 0u) << "folders keep no record";
}

TEST_F(UploadEntryTest, AFolderIsNeverMadeThroughALinkOrOverAFile)
{
    fs::create_directories(local() / "d");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", remote() / "d");
    auto r = run(entry("d", FileKind::Directory));
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "目标已存在且不是目录，不会跟随或替换链接");
    EXPECT_THAT(requests("mkdir"), IsEmpty());
}

TEST_F(UploadEntryTest, AFolderWhoseNameHasAFileRecordAsksAndGoAheadSkips)
{
    write_all(local() / "d", "file");
    const auto e = entry("d", FileKind::File);
    stopped_record(e);
    fs::remove(local() / "d");
    fs::create_directories(local() / "d");

    EXPECT_EQ(outcome(run(entry("d", FileKind::Directory), {question::kGoAhead})), "false");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].message, "来源已变为目录，请丢弃旧文件进度后重新上传，或跳过。");
    EXPECT_EQ(responder.questions[0].kind, question::kCannotResume);
    EXPECT_TRUE(record_of(e)) << "the record stays for a later restart or discard";
}

TEST_F(UploadEntryTest, SpecialFilesAreRefusedAfterTheRecordIsRead)
{
    const auto e = entry("fifo", FileKind::Other);
    ASSERT_EQ(::mkfifo(e.local_path.c_str(), 0600), 0);
    auto r = run(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "不支持上传设备、套接字或其他特殊文件");

    fs::create_directories(job.journal_folder);
    write_all(journal::record_path(job.journal_folder, job.endpoint, e.local_path.native(), e.remote_path), "{");
    r = run(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "续传记录损坏，原文件和临时文件均已保留");
}

TEST_F(UploadEntryTest, ALinkArrivesWithItsOwnText)
{
    fs::create_symlink("../some where/目标.txt", local() / "l");
    EXPECT_EQ(outcome(run(entry("l", FileKind::Symlink))), "true");
    EXPECT_EQ(fs::read_symlink(remote() / "l"), "../some where/目标.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote() / "l.filepart")));
    EXPECT_EQ(files_in(job.journal_folder), 0u);
}

TEST_F(UploadEntryTest, AFileBegunUnderThisPlanResumesWithoutAQuestion)
{
    const std::string bytes = random_bytes(3 * 1024 * 1024 + 17);
    write_all(local() / "f", bytes);
    const auto e = entry("f", FileKind::File);
    stopped_record(e);
    write_all(remote() / "f.filepart", std::string_view(bytes).substr(0, 2'700'000));
    job.started_targets.insert(e.remote_path);

    EXPECT_EQ(outcome(run(e)), "true");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    EXPECT_FALSE(record_of(e));
    EXPECT_FALSE(requests("write").empty());
    EXPECT_THAT(requests("write")[0], testing::Not(HasSubstr("off 0 "))) << "the prefix is not sent again";
}

// Every look-up a new file needs, and none twice: the target and the
// temporary before the data, then the temporary, the backup and the target
// again (behind the close) before the rename.
TEST_F(UploadEntryTest, ANewFileLooksAtEachPathOnceBeforeItsDataAndOnceBeforeItsRename)
{
    const std::string bytes = random_bytes(100'000);
    write_all(local() / "f", bytes);
    EXPECT_EQ(outcome(run(entry("f", FileKind::File))), "true");
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    const std::string target = remote_path("f");
    const std::string temporary = target + ".filepart";
    auto looked = logged_path_requests(read_all(log()));
    std::erase_if(looked, [](const std::string& r) { return r.starts_with("setstat "); }); // the attributes
    EXPECT_THAT(looked,
                ElementsAre("lstat " + target, "lstat " + temporary, "open " + temporary, "lstat " + temporary,
                            testing::StartsWith("lstat " + remote_path(".quorvex-")), "lstat " + target,
                            "rename " + temporary));
    EXPECT_EQ(files_in(job.journal_folder), 0u);
}

// A new file's temporary is opened right behind the first look-ups; where
// the target then needs a question, a refusal or a skip, what the early open
// made is gone again before anything is asked or the entry ends.
TEST_F(UploadEntryTest, AnEarlyOpenLeavesNoTemporaryWhereTheTargetNeedsAWord)
{
    struct Case {
        const char* name;
        bool target_is_folder;
        std::uint8_t remembered;
        std::vector<std::uint8_t> answers;
        const char* result;
        std::size_t questions;
    };
    const Case cases[] = {
        {"asked, skipped", false, kNoRememberedAnswer, {question::kSkip}, "false", 1},
        {"asked, replaced", false, kNoRememberedAnswer, {question::kGoAhead}, "true", 1},
        {"skipped as remembered", false, question::kSkip, {}, "false", 0},
        {"replaced as remembered", false, question::kGoAhead, {}, "true", 0},
        {"a folder", true, kNoRememberedAnswer, {}, "目录与文件类型冲突，不会删除远程目录", 0},
    };
    const std::string bytes = random_bytes(5000);
    write_all(local() / "f", bytes);
    const fs::path temporary = remote() / "f.filepart";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(remote() / "f");
        fs::remove(log());
        if (c.target_is_folder)
            fs::create_directory(remote() / "f");
        else
            write_all(remote() / "f", "old");
        job.remembered_answer = c.remembered;
        EXPECT_EQ(outcome(run(entry("f", FileKind::File), c.answers)), c.result);
        EXPECT_EQ(responder.questions.size(), c.questions);
        for (const auto& found : temporary_at_question)
            EXPECT_EQ(found, std::nullopt) << "the early temporary went before the question";
        temporary_at_question.clear();
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(files_in(job.journal_folder), 0u);
        if (std::string_view(c.result) == "true") {
            EXPECT_TRUE(read_all(remote() / "f") == bytes);
        } else if (!c.target_is_folder) {
            EXPECT_EQ(read_all(remote() / "f"), "old");
        }
        // One open went out with the look-ups; a replace after a question
        // opens the temporary again.
        const auto opens = requests("open");
        EXPECT_EQ(opens.size(), std::string_view(c.result) == "true" && c.questions > 0 ? 2u : 1u);
    }
}

// An empty temporary of the exclusive open's mode and without a record
// holds nobody's bytes: this plan's early open made it (its reply never
// came), or an earlier run that ended before its record was saved did. It
// is written without a question. An empty file of another mode is
// somebody's own, and stays.
TEST_F(UploadEntryTest, AnEmptyTemporaryWithoutARecordIsWrittenWithoutAQuestion)
{
    const std::string bytes = random_bytes(70'000);
    write_all(local() / "f", bytes);
    const auto e = entry("f", FileKind::File);
    const auto leave_empty = [&](fs::perms mode) {
        write_all(remote() / "f.filepart", "");
        fs::permissions(remote() / "f.filepart", mode);
    };

    job.unconfirmed_temporaries.insert(e.remote_path);
    leave_empty(fs::perms(0600));
    EXPECT_EQ(outcome(run(e)), "true");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    EXPECT_FALSE(job.unconfirmed_temporaries.contains(e.remote_path));

    fs::remove(remote() / "f");
    leave_empty(fs::perms(0600));
    EXPECT_EQ(outcome(run(e)), "true") << "an earlier run's";
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    EXPECT_FALSE(fs::exists(remote() / "f.filepart"));

    fs::remove(remote() / "f");
    leave_empty(fs::perms(0644));
    EXPECT_EQ(outcome(run(e)), "true");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    EXPECT_EQ(fs::file_size(remote() / "f.filepart"), 0u) << "somebody's own empty file stays";
    EXPECT_FALSE(fs::exists(remote() / "f~1.filepart"));
}

// Two uploads to one target at once (two programs): the other has just
// made the temporary, empty, and holds it open. This one takes the name by
// making it anew, exclusively, so that the two never write into one file;
// the other's bytes go nowhere, and its publish says that nothing of it was
// kept, and lets its record go.
TEST_F(UploadEntryTest, TwoUploadsToOneTargetNeverShareATemporaryAndTheLoserSaysNothingWasKept)
{
    const std::string ours = random_bytes(700'000, 1);
    const std::string theirs = random_bytes(30'000, 2);
    write_all(local() / "f", ours);
    const auto e = entry("f", FileKind::File);
    const std::string temporary = remote_path("f.filepart");

    UploadJob other;
    other.endpoint = job.endpoint;
    other.host_key = job.host_key;
    other.journal_folder = dir.path() / "other-upload-resume";
    other.files = std::make_shared<LocalFiles>();
    ResumeRecord record = ResumeRecord::create(other.endpoint, other.host_key, dir.path() / "theirs", e.remote_path,
                                               std::nullopt)
                              .value();
    record.source_metadata = SourceMetadata{theirs.size(), 0};
    record.phase = ResumePhase::Ready;
    ASSERT_TRUE(journal::save_record(other.journal_folder, record));

    SftpServerProcess their_server;
    SftpServerProcess our_server(log());
    harness.emplace();
    block_on([&]() -> Task<void> {
        auto executor = co_await asio::this_coro::executor;
        auto their_client = co_await SftpClient::open(their_server.stream(executor), "k", {});
        QV_CO_ASSERT(their_client, their_client.error().own_text());
        auto opened = co_await (*their_client)->open_write(temporary, true, 0600);
        QV_CO_ASSERT(opened, opened.error().own_text());

        // Meanwhile this upload, on its own session.
        auto our_client = co_await SftpClient::open(our_server.stream(executor), "k", {});
        QV_CO_ASSERT(our_client, our_client.error().own_text());
        asio::co_spawn(executor, responder.serve(*harness), asio::detached);
        auto uploaded = co_await upload::upload_entry(job, **our_client, e, harness->control);
        co_await finish(*harness, responder);
        EXPECT_EQ(outcome(uploaded), "true");
        EXPECT_THAT(responder.questions, IsEmpty());

        // The other writes and closes its handle, then publishes.
        EXPECT_TRUE(co_await (*their_client)->write(*opened, 0, theirs));
        EXPECT_TRUE(co_await (*their_client)->close(*opened));
        ControlHarness control;
        auto published = co_await upload::publish_temporary(other, **their_client, record, control.control);
        QV_CO_ASSERT(!published, "the loser published");
        EXPECT_EQ(error_text(published.error()),
                  "上传的临时文件已被其他操作移走或发布，此文件未发布，也未保留续传进度；请检查远端目录");
    }());
    EXPECT_TRUE(read_all(remote() / "f") == ours) << "whole, and only ours";
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(files_in(other.journal_folder), 0u) << "the loser's record could resume nothing";
    EXPECT_EQ(files_in(job.journal_folder), 0u);
}

// A new file's record is saved while its data goes out: when the save
// fails, the entry fails with the save's error and the temporary it made is
// gone, so that the next run finds nothing to ask about.
TEST_F(UploadEntryTest, ANewFileWhoseRecordCannotBeSavedLeavesNothing)
{
    const std::string bytes = random_bytes(300'000);
    write_all(local() / "f", bytes);
    write_all(remote() / "f", "old");
    job.remembered_answer = question::kGoAhead;
    const auto e = entry("f", FileKind::File);
    // A folder where the record's temporary file goes makes its write fail.
    fs::path pending = journal::record_path(job.journal_folder, job.endpoint, e.local_path.string(), e.remote_path);
    pending.replace_extension(".pending");
    fs::create_directories(pending);

    auto r = run(e);
    ASSERT_FALSE(r);
    EXPECT_THAT(error_text(r.error()), testing::Not(IsEmpty()));
    EXPECT_FALSE(fs::exists(remote() / "f.filepart"));
    EXPECT_EQ(read_all(remote() / "f"), "old");
    EXPECT_FALSE(record_of(e));
    EXPECT_THAT(requests("rename"), IsEmpty());

    fs::remove(pending);
    EXPECT_EQ(outcome(run(e)), "true");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
}

// The question about an unfinished upload is about its temporary on the
// server: a record whose temporary is gone there asks nothing, and the
// file goes up whole.
TEST_F(UploadEntryTest, ARecordWhoseTemporaryIsGoneFromTheServerAsksNothing)
{
    const std::string bytes = random_bytes(1024 * 1024);
    write_all(local() / "f", bytes);
    const auto e = entry("f", FileKind::File);
    stopped_record(e);
    ASSERT_FALSE(fs::exists(remote() / "f.filepart"));

    EXPECT_EQ(outcome(run(e)), "true");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    EXPECT_FALSE(fs::exists(remote() / "f.filepart"));
    EXPECT_EQ(files_in(job.journal_folder), 0u);

    // One that is there is asked about.
    write_all(remote() / "f.filepart", bytes.substr(0, 300'000));
    fs::remove(remote() / "f");
    stopped_record(e);
    job.started_targets.clear(); // a later plan's
    EXPECT_EQ(outcome(run(e, {question::kGoAhead})), "true");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kUnfinished);
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
}

// A file of somebody's named like the temporary, with no record of ours:
// it is neither continued nor replaced, nor asked about; the upload goes
// through the next free numbered name, which its record names, so that a
// stopped upload continues from there.
TEST_F(UploadEntryTest, SomebodysOwnTemporaryIsLeftAloneAndTheUploadUsesAnotherName)
{
    const std::string bytes = random_bytes(3 * 1024 * 1024);
    const std::string theirs = "somebody's own bytes";
    write_all(local() / "f", bytes);
    const auto e = entry("f", FileKind::File);

    write_all(remote() / "f.filepart", theirs);
    ::chmod((remote() / "f.filepart").c_str(), 0644);
    EXPECT_EQ(outcome(run(e)), "true");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    EXPECT_EQ(read_all(remote() / "f.filepart"), theirs);
    EXPECT_EQ(fs::status(remote() / "f.filepart").permissions(), fs::perms(0644));
    EXPECT_FALSE(fs::exists(remote() / "f~1.filepart"));
    EXPECT_EQ(files_in(job.journal_folder), 0u);

    // The first numbered name taken too: the next one. A stop leaves the
    // record naming it; the next run continues from its bytes (foreign
    // ones here, so that what was kept shows at the target).
    fs::remove(remote() / "f");
    write_all(remote() / "f~1.filepart", theirs);
    ResumeRecord stopped = stopped_record(e);
    stopped.temporary = remote_path("f~2.filepart");
    ASSERT_TRUE(journal::save_record(job.journal_folder, stopped));
    const std::string partial(2'600'000, 'x');
    write_all(remote() / "f~2.filepart", partial);
    job.started_targets.clear(); // a later plan's
    EXPECT_EQ(outcome(run(e, {question::kGoAhead})), "true");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kUnfinished);
    const std::string published = read_all(remote() / "f");
    ASSERT_EQ(published.size(), bytes.size());
    const std::size_t kept = upload::resume_offset(partial.size());
    EXPECT_GT(kept, 0u);
    EXPECT_TRUE(published.substr(0, kept) == partial.substr(0, kept)) << "continued from its own temporary";
    EXPECT_TRUE(published.substr(kept) == bytes.substr(kept));
    EXPECT_EQ(read_all(remote() / "f.filepart"), theirs);
    EXPECT_EQ(read_all(remote() / "f~1.filepart"), theirs);
    EXPECT_FALSE(fs::exists(remote() / "f~2.filepart"));
    EXPECT_EQ(files_in(job.journal_folder), 0u);

    // A link goes the same way.
    fs::create_symlink("elsewhere", local() / "l");
    write_all(remote() / "l.filepart", theirs);
    EXPECT_EQ(outcome(run(entry("l", FileKind::Symlink))), "true");
    EXPECT_EQ(fs::read_symlink(remote() / "l"), "elsewhere");
    EXPECT_EQ(read_all(remote() / "l.filepart"), theirs);
}

// While a file's data goes out, the next entry's record and metadata are
// read ahead; a question asked since (its answer lets time pass) makes the
// next entry read them again.
TEST_F(UploadEntryTest, TheNextEntryIsReadAgainWhenAQuestionCameInBetween)
{
    write_all(local() / "a", random_bytes(1000, 1));
    const std::string before = random_bytes(3 * 1024 * 1024, 2);
    write_all(local() / "f", before);
    const auto a = entry("a", FileKind::File);
    const auto f = entry("f", FileKind::File);
    job.entries = {a, f};

    job.cursor = 0;
    EXPECT_EQ(outcome(run(a)), "true");
    ASSERT_TRUE(job.ahead && job.ahead->is_prepared(1)) << "f was read ahead";
    job.cursor = 1;
    EXPECT_EQ(outcome(run(f)), "true") << "taken as read";
    EXPECT_TRUE(!job.ahead || job.ahead->empty());
    EXPECT_TRUE(read_all(remote() / "f") == before);

    fs::remove(remote() / "a");
    fs::remove(remote() / "f");
    job.cursor = 0;
    EXPECT_EQ(outcome(run(a)), "true");
    ASSERT_TRUE(job.ahead && job.ahead->is_prepared(1));
    // Meanwhile a question, and f's record of a stopped run of an older f.
    (void)next_question_id();
    stopped_record(f);
    write_all(remote() / "f.filepart", std::string_view(before).substr(0, 2'600'000));
    write_all(local() / "f", random_bytes(3 * 1024 * 1024 + 5, 3));
    job.cursor = 1;
    EXPECT_EQ(outcome(run(f, {question::kSkip})), "false");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].message, "本地文件在上次上传后已变化，无法续传。");
}

TEST_F(UploadEntryTest, ASourceEditedSinceTheStopIsNotContinued)
{
    const std::string before = random_bytes(3 * 1024 * 1024, 1);
    write_all(local() / "f", before);
    const auto e = entry("f", FileKind::File);
    stopped_record(e);
    write_all(remote() / "f.filepart", std::string_view(before).substr(0, 2'600'000));

    const std::string after = random_bytes(3 * 1024 * 1024 + 5, 2);
    write_all(local() / "f", after); // same prefix length or longer: the letter would splice them

    EXPECT_EQ(outcome(run(e, {question::kSkip})), "false");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].message, "本地文件在上次上传后已变化，无法续传。");
    EXPECT_EQ(responder.questions[0].kind, question::kCannotResume);
    EXPECT_TRUE(record_of(e)) << "a skip keeps the record";
    EXPECT_FALSE(fs::exists(remote() / "f"));

    EXPECT_EQ(outcome(run(e, {question::kRestart})), "true");
    EXPECT_TRUE(read_all(remote() / "f") == after);
    EXPECT_FALSE(record_of(e));
}

TEST_F(UploadEntryTest, ARecordOfAnotherHostKeyIsDroppedWithoutTouchingTheServer)
{
    const std::string bytes = random_bytes(1024 * 1024);
    write_all(local() / "f", bytes);
    const auto e = entry("f", FileKind::File);
    job.host_key = "SHA256:before";
    stopped_record(e);
    job.host_key = "SHA256:now"; // the server was given a new key since
    write_all(remote() / "f.filepart", "partial");

    EXPECT_EQ(outcome(run(e, {question::kRestart})), "true");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kCannotResume);
    ASSERT_EQ(log_at_question.size(), 1u);
    for (const char* kind : {"remove", "rename", "mkdir", "symlink", "setstat"})
        EXPECT_THAT(logged_requests(log_at_question[0], kind), IsEmpty()) << kind;
    // An exclusive open may have gone out with the first look-ups: refused,
    // it changed nothing.
    for (const std::string& open : logged_requests(log_at_question[0], "open"))
        EXPECT_THAT(open, testing::EndsWith("open flags 42"));
    EXPECT_EQ(temporary_at_question[0], "partial");
    EXPECT_TRUE(read_all(remote() / "f") == bytes);
    // With its record dropped, the temporary is nobody's this program knows
    // of: it stays, and the upload went through another name.
    EXPECT_EQ(read_all(remote() / "f.filepart"), "partial");
    EXPECT_EQ(files_in(job.journal_folder), 0u);
}

} // namespace
} // namespace quorvex::sftp
