// Publishing an upload and rolling it back, against OpenSSH's sftp-server
// over pipes (with and without posix-rename), on real files and real
// resume records: the requests sent, what is left in the remote folder, and
// how a publish interrupted after each phase is finished.

#include "sftp/upload.h"

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

namespace quorvex::sftp {
namespace {

using namespace peers;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// A resume record belongs to one endpoint and host key; job and record are both built from these
// two, so the records here match their job.
constexpr const char* kEndpoint = "u@h:22";
constexpr const char* kHostKey = "SHA256:k";

// Folds the three outcomes into one string, so a test can compare success, refusal by the user and
// an error in a single expectation and see the real error text when it fails.
std::string text_of(const SftpResult<bool>& r)
{
    return r ? (*r ? "published" : "declined") : r.error().own_text();
}

std::string text_of(const SftpResult<void>& r)
{
    return r ? "ok" : r.error().own_text();
}

// A remote folder (the sftp-server's local disk), a journal folder and the
// uploaded bytes sitting in the temporary of `target`.
class Publish : public testing::Test
{
protected:
    // The uploaded file holds the same 11 bytes that stage_temporary() writes, so a staged
    // temporary looks like a finished upload of it. The remote folder has to exist first because
    // tests write into it directly, without the server.
    void SetUp() override
    {
        fs::create_directories(remote);
        write_file(source, "new content");
        job.endpoint = kEndpoint;
        job.host_key = kHostKey;
        job.journal_folder = dir / "upload-resume";
        job.files = std::make_shared<LocalFiles>();
    }

    // A record as the per-entry upload makes it, after its data went out.
    ResumeRecord record_for(std::optional<FileMetadata> original, ResumePhase phase = ResumePhase::Ready)
    {
        // `original` is the target as it was before the upload, or nullopt if there was none; the
        // publish compares it with what it finds later. The record is saved as well as returned,
        // so a test can tell whether the publish removed it from the journal.
        auto made = ResumeRecord::create(kEndpoint, kHostKey, source, target.native(), original);
        EXPECT_TRUE(made);
        made->source_metadata = *journal::read_source_metadata(source);
        made->phase = phase;
        EXPECT_TRUE(journal::save_record(job.journal_folder, *made));
        return *made;
    }

    void stage_temporary() { write_file(temporary(), "new content"); }
    fs::path temporary() const { return fs::path(target.native() + ".filepart"); }
    // The name comes from the record, so a test has to create the record before it can place a
    // backup.
    fs::path backup_of(const ResumeRecord& record) const { return fs::path(record.backup); }

    // The target as the server reports it.
    std::optional<FileMetadata> remote_lstat(const fs::path& path)
    {
        // A separate server started without the log, so this lookup does not appear among the
        // requests a test counts. Asking over SFTP gives the metadata in the form the publish will
        // see, which a local stat might not.
        SftpServerProcess server;
        return block_on([&]() -> Task<std::optional<FileMetadata>> {
            auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "k", {});
            auto found = co_await (*client)->lstat(path.native());
            co_return *found;
        }());
    }

    // Runs `step` on a session to sftp-server (logging to `log`), answering
    // questions with `responder`.
    template <typename Step> auto run(Step step, bool posix_rename = true)
    {
        // Each call starts its own server and session. A second call therefore knows nothing of
        // the first beyond the files, the journal and the record it is given.
        std::optional<SftpServerProcess> server;
        if (posix_rename)
            server.emplace(log);
        else
            server.emplace(SftpServerProcess::WithoutPosixRename{}, log);
        using R = decltype(block_on(step(std::declval<SftpClient&>())));
        std::optional<R> out;
        block_on([&]() -> Task<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await SftpClient::open(server->stream(executor), "k", {});
            QV_CO_ASSERT(client, client.error().own_text());
            // Makes sure the server really offers, or really lacks, the extension; otherwise a
            // test could pass on the wrong path.
            EXPECT_EQ((*client)->has_posix_rename(), posix_rename);
            // Started before the step and run beside it, because a step that asks a question waits
            // for the answer on this same executor.
            asio::co_spawn(executor, responder.serve(harness), asio::detached);
            out.emplace(co_await step(**client));
            co_await finish(harness, responder);
        }());
        return std::move(*out);
    }

    SftpResult<bool> publish(ResumeRecord& record, bool posix_rename = true)
    {
        return run([&](SftpClient& s) { return upload::publish_temporary(job, s, record, harness.control); },
                   posix_rename);
    }

    // sftp-server's log lines of renames ("rename", "posix-rename") and removals ("remove").
    std::vector<std::string> requests(std::string_view kind) const
    {
        std::vector<std::string> lines;
        std::istringstream in(fs::exists(log) ? read_file(log) : "");
        // Matched at the start of the line, so "rename old " does not also count the lines that
        // begin with "posix-rename old ".
        const std::string marker = std::string(kind) + (kind == "remove" ? " name " : " old ");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(marker))
                lines.push_back(line);
        }
        return lines;
    }
    bool record_saved(const ResumeRecord& record) const
    {
        return fs::exists(journal::record_path(job.journal_folder, kEndpoint, source.native(), record.target));
    }
    std::optional<ResumePhase> saved_phase(const ResumeRecord& record) const
    {
        auto loaded = journal::load_record(job.journal_folder, kEndpoint, source, record.target);
        if (!loaded || !*loaded)
            return std::nullopt;
        return (*loaded)->phase;
    }
    // Lists hidden files too, so a leftover .filepart or .quorvex- backup makes the comparison
    // fail. Sorted because directory iteration has no fixed order.
    std::vector<std::string> remote_names() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(remote))
            names.push_back(item.path().filename().native());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are initialised in this order: dir must come before the paths built from it, and
    // remote before target.
    TempDir dir{"qv-publish"};
    fs::path remote = dir / "srv";
    fs::path target = remote / "index.html";
    fs::path source = dir / "local.html";
    fs::path log = dir / "sftp.log";
    UploadJob job;
    ControlHarness harness;
    Responder responder;
};

// With nothing at the target there is nothing to replace, so a plain rename is enough even on a
// server that offers posix-rename.
TEST_F(Publish, ANewTargetIsOnePlainRenameAndTheRecordGoes)
{
    stage_temporary();
    ResumeRecord record = record_for(std::nullopt);
    auto published = publish(record);
    ASSERT_TRUE(published && *published) << text_of(published);
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_THAT(remote_names(), ElementsAre("index.html"));
    EXPECT_FALSE(record_saved(record));
    EXPECT_EQ(requests("rename").size(), 1u);
    EXPECT_THAT(requests("posix-rename"), IsEmpty());
    EXPECT_THAT(responder.questions, IsEmpty());
}

// posix-rename puts the new file over the old one in a single request. The target is never
// missing, so no backup is made and nothing has to be removed afterwards.
TEST_F(Publish, AnUnchangedTargetIsReplacedInOneStepWherePosixRenameIsOffered)
{
    write_file(target, "old");
    stage_temporary();
    ResumeRecord record = record_for(remote_lstat(target));
    auto published = publish(record);
    ASSERT_TRUE(published && *published) << text_of(published);
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_THAT(remote_names(), ElementsAre("index.html"));
    EXPECT_EQ(requests("posix-rename").size(), 1u);
    EXPECT_THAT(requests("remove"), IsEmpty());
    EXPECT_FALSE(record_saved(record));
}

// A plain SFTP rename does not replace an existing file, so the old target has to step aside
// first: target to backup, temporary to target, then the backup is removed.
TEST_F(Publish, WithoutPosixRenameTheOldTargetWaitsInABackupUntilTheNewOneIsInPlace)
{
    write_file(target, "old");
    stage_temporary();
    ResumeRecord record = record_for(remote_lstat(target));
    auto published = publish(record, false);
    ASSERT_TRUE(published && *published) << text_of(published);
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_THAT(remote_names(), ElementsAre("index.html"));
    // The order matters: if the session ends between the two renames, the old content still exists
    // under the backup's name.
    const auto renames = requests("rename");
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_THAT(renames[0], HasSubstr(".quorvex-")); // target to backup first
    EXPECT_THAT(requests("remove"), ElementsAre(HasSubstr(".backup")));
    EXPECT_FALSE(record_saved(record));
}

TEST_F(Publish, ATargetChangedDuringTheUploadIsAskedAboutAndDecliningRollsBack)
{
    write_file(target, "old");
    ResumeRecord record = record_for(remote_lstat(target));
    // Written after the record was made, so the 3 bytes remembered as the original no longer match
    // the 22 bytes now on the server.
    write_file(target, "edited by someone else");
    stage_temporary();
    responder.choices = {question::kSkip};
    auto declined = publish(record);
    ASSERT_TRUE(declined) << text_of(declined);
    EXPECT_FALSE(*declined);
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kConflict);
    EXPECT_EQ(responder.questions[0].title, target.native());
    // Only the start is compared, because the modification time that follows differs from run to
    // run.
    EXPECT_THAT(responder.questions[0].message,
                testing::StartsWith("目标在上传期间发生变化。远程项目已存在（22 字节，修改时间 "));
    EXPECT_EQ(read_file(target), "edited by someone else");
    // Declining removes the uploaded temporary and the record, but leaves the other person's file
    // as it is.
    EXPECT_THAT(remote_names(), ElementsAre("index.html"));
    EXPECT_FALSE(record_saved(record));
}

// Three modes are in play: 0640 in the record, 0600 on the target now and 0644 on the temporary.
// The published file must end with 0600, the mode the user was asked about, not the one remembered
// from before the upload.
TEST_F(Publish, ConfirmingOverAChangedTargetGivesTheTemporaryTheTargetsModeAgain)
{
    write_file(target, "old");
    ::chmod(target.c_str(), 0640);
    ResumeRecord record = record_for(remote_lstat(target));
    ::chmod(target.c_str(), 0600);
    stage_temporary();
    ::chmod(temporary().c_str(), 0644);
    responder.choices = {question::kGoAhead};
    auto published = publish(record, false);
    ASSERT_TRUE(published && *published) << text_of(published);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_THAT(remote_names(), ElementsAre("index.html"));
}

// The record remembers a target that no longer exists. That counts as a change, so the user is
// asked once; after a yes there is nothing to move aside, which leaves one rename even without
// posix-rename.
TEST_F(Publish, ADeletedTargetIsAskedAboutThenPublishedWithoutABackup)
{
    write_file(target, "old");
    ResumeRecord record = record_for(remote_lstat(target));
    fs::remove(target);
    stage_temporary();
    responder.choices = {question::kGoAhead};
    auto published = publish(record, false);
    ASSERT_TRUE(published && *published) << text_of(published);
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].message, "原目标在上传期间已被删除或移走。是否继续发布此文件？");
    EXPECT_EQ(requests("rename").size(), 1u);
    EXPECT_EQ(read_file(target), "new content");
}

// Where an earlier publish stopped, recreated on the server; the next call
// must finish it (or refuse) from what it finds.
// What the upload that lost its temporary to another (two uploads to one
// target at once, say) is told when nothing of it is left on the server.
constexpr const char* kNothingLeft =
    "上传的临时文件已被其他操作移走或发布，此文件未发布，也未保留续传进度；请检查远端目录";

// The phase is what the record claims, the next three fields are what the server shows. They may
// differ by one step, since a publish can stop between saving a phase and carrying it out:
// BackingUp occurs below both with and without a backup.
struct Interrupted {
    const char* name;
    ResumePhase phase;
    bool temporary;       // the uploaded bytes still in the temporary
    bool backup;          // the old target moved aside
    const char* target;   // content at the target path, or nullptr
    const char* expected; // "published" or the error text
    const char* after;    // the target's content afterwards
};

// Publish is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class InterruptedPublish : public Publish, public testing::WithParamInterface<Interrupted>
{
};

TEST_P(InterruptedPublish, IsFinishedOrRefusedFromWhatTheServerShows)
{
    const Interrupted& c = GetParam();
    // The old target is always created first, so that the record holds real metadata for it; only
    // then are the files arranged as the row says.
    write_file(target, "old");
    ResumeRecord record = record_for(remote_lstat(target), c.phase);
    // A rename keeps size and modification time, so the backup still matches the original in the
    // record. Writing a new file there would make it look changed.
    if (c.backup)
        fs::rename(target, backup_of(record));
    // The old target stays untouched where it is to be found as it was.
    if (c.target && (c.backup || std::string(c.target) != "old"))
        write_file(target, c.target);
    else if (!c.target && !c.backup)
        fs::remove(target);
    if (c.temporary)
        stage_temporary();
    // Without posix-rename, because that is the path on which a backup is made.
    auto outcome = publish(record, false);
    EXPECT_EQ(text_of(outcome), c.expected);
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(read_file(target), c.after);
    // What may remain depends on the outcome. After a publish, or when nothing of the upload is
    // left, the folder holds just the target and the record is gone. After the other errors the
    // record must stay, as it names the files still needed for recovery.
    if (std::string(c.expected) == "published") {
        EXPECT_THAT(remote_names(), ElementsAre("index.html"));
        EXPECT_FALSE(record_saved(record));
    } else if (std::string(c.expected) == kNothingLeft) {
        EXPECT_THAT(remote_names(), ElementsAre("index.html"));
        EXPECT_FALSE(record_saved(record)) << "it could resume nothing";
    } else {
        EXPECT_TRUE(record_saved(record));
    }
}

constexpr const char* kUnconfirmed = "无法确认文件发布结果，已保留恢复文件；请检查远端目录";

// With the temporary still there, the publish carries on from whichever step the files show. With
// it gone, the target decides: the uploaded content there counts as published, while "the
// winner's", 12 bytes against the upload's 11, cannot be taken for it. A backup is put back only
// if the target is missing; when temporary, backup and a foreign target all exist, the publish
// refuses and leaves the target alone.
const Interrupted kInterrupted[] = {
        Interrupted{"ReadyNothingMoved", ResumePhase::Ready, true, false, "old", "published", "new content"},
        Interrupted{"BackingUpBeforeTheMove", ResumePhase::BackingUp, true, false, "old", "published", "new content"},
        Interrupted{"BackingUpAfterTheMove", ResumePhase::BackingUp, true, true, nullptr, "published", "new content"},
        Interrupted{"BackedUp", ResumePhase::BackedUp, true, true, nullptr, "published", "new content"},
        Interrupted{"PublishingBeforeTheRename", ResumePhase::Publishing, true, true, nullptr, "published",
                    "new content"},
        Interrupted{"PublishingAfterTheRename", ResumePhase::Publishing, false, true, "new content", "published",
                    "new content"},
        Interrupted{"PublishedBackupLeft", ResumePhase::Published, false, true, "new content", "published",
                    "new content"},
        Interrupted{"PublishedBackupGone", ResumePhase::Published, false, false, "new content", "published",
                    "new content"},
        Interrupted{"TemporaryTakenTargetAnotherUploads", ResumePhase::Publishing, false, false, "the winner's",
                    kNothingLeft, "the winner's"},
        Interrupted{"TemporaryTakenBeforeTheRename", ResumePhase::Ready, false, false, "old", kNothingLeft, "old"},
        Interrupted{"TemporaryTakenBackupKept", ResumePhase::BackedUp, false, true, "the winner's", kUnconfirmed,
                    "the winner's"},
        Interrupted{"TemporaryGoneBackupPutBack", ResumePhase::BackedUp, false, true, nullptr, kUnconfirmed, "old"},
        Interrupted{"BackupAndTargetBoth", ResumePhase::BackedUp, true, true, "someone else's",
                    "替换期间目标被其他操作创建，已保留目标、备份和临时文件", "someone else's"}};

INSTANTIATE_TEST_SUITE_P(EveryPhase, InterruptedPublish, testing::ValuesIn(kInterrupted),
                         [](const testing::TestParamInfo<Interrupted>& info) { return std::string(info.param.name); });

// A server that renames a file by linking the new name and then removing
// the old one, ended in between, leaves both names on the upload: the
// publish finishes without asking.
TEST_F(Publish, ARenameStoppedBetweenItsTwoNamesIsFinishedWithoutAQuestion)
{
    struct Case {
        const char* name;
        bool replacing; // the old target moved aside before the rename
    };
    // Both cases share one fixture. The second can start afresh because the first ends with a
    // plain target, no leftovers and no record.
    for (const Case c : {Case{"a new target", false}, Case{"a replaced target", true}}) {
        SCOPED_TRACE(c.name);
        write_file(target, "old");
        // The metadata is read before the target is moved aside; afterwards there would be nothing
        // at that path to describe.
        ResumeRecord record = record_for(c.replacing ? remote_lstat(target) : std::nullopt, ResumePhase::Publishing);
        if (c.replacing)
            fs::rename(target, backup_of(record));
        else
            fs::remove(target);
        stage_temporary();
        // Both names now lead to one file, so they report the same size and modification time.
        // That is how this state differs from a foreign file of equal size, which the next test
        // covers.
        fs::create_hard_link(temporary(), target);
        EXPECT_EQ(text_of(publish(record, false)), "published");
        EXPECT_THAT(responder.questions, IsEmpty());
        EXPECT_THAT(remote_names(), ElementsAre("index.html"));
        EXPECT_EQ(read_file(target), "new content");
        EXPECT_FALSE(record_saved(record));
    }
}

TEST_F(Publish, ATargetOfTheUploadsSizeThatIsAnotherFileIsStillAskedAbout)
{
    ResumeRecord record = record_for(std::nullopt, ResumePhase::Publishing);
    stage_temporary();
    // "someone's!!" and "new content" are both 11 bytes, so size alone would take this file for
    // the upload; the older time set below tells them apart.
    write_file(target, "someone's!!"); // as long as the upload, a minute older
    // The first entry leaves the access time alone, the second sets the modification time 60
    // seconds back.
    const timespec older[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), older, 0), 0);
    // No choice is queued for the responder here, and the question ends as a decline.
    EXPECT_EQ(text_of(publish(record, false)), "declined");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_THAT(responder.questions[0].message, HasSubstr("目标在上传期间发生变化。"));
    EXPECT_EQ(read_file(target), "someone's!!");
}

// The backup is the last copy of the old target. If it no longer matches the record, it may not be
// what was moved aside, so the publish stops before the rename and later does not delete it
// either.
TEST_F(Publish, ABackupThatChangedIsNeitherPublishedOverNorCleanedUp)
{
    write_file(target, "old");
    stage_temporary();
    ResumeRecord record = record_for(remote_lstat(target), ResumePhase::BackedUp);
    fs::rename(target, backup_of(record));
    ::chmod(backup_of(record).c_str(), 0600);
    auto refused = publish(record, false);
    // Only the mode was changed, while content, size and modification time stayed the same; the
    // mode is therefore part of the comparison.
    EXPECT_EQ(text_of(refused), "恢复备份已变化，停止替换");
    EXPECT_TRUE(fs::exists(temporary()));

    // Published meanwhile by hand, the changed backup stays with the record.
    fs::rename(temporary(), target);
    // Set on the record in memory, as if the rename had been carried out and noted; finish_publish
    // then has just the cleanup left to do.
    record.phase = ResumePhase::Published;
    auto finished = run([&](SftpClient& s) { return upload::finish_publish(job, s, record); });
    // Reported as an error although the new target is in place, because the backup and its record
    // still need someone's attention.
    EXPECT_EQ(text_of(finished), "备份已变化，未清理；上传的目标文件已发布");
    EXPECT_TRUE(fs::exists(backup_of(record)));
    EXPECT_TRUE(record_saved(record));
}

// Walks through three states in one folder, each built on what the previous one left behind.
// Rolling back undoes a publish that has not happened yet, and stops where it would have to choose
// between two files.
TEST_F(Publish, RollingBackPutsABackupBackOnAMissingTargetAndNeverRemovesATarget)
{
    write_file(target, "old");
    stage_temporary();
    ResumeRecord record = record_for(remote_lstat(target), ResumePhase::BackedUp);
    fs::rename(target, backup_of(record));
    // The backup returns to the empty target path, and the temporary and the record are removed:
    // the folder is as it was before the upload.
    auto rolled = run([&](SftpClient& s) { return upload::recover_publish(job, s, record); });
    ASSERT_TRUE(rolled) << text_of(rolled);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_THAT(remote_names(), ElementsAre("index.html"));
    EXPECT_FALSE(record_saved(record));

    // A backup beside a target: nothing is touched.
    stage_temporary();
    // A new record is needed because the first was removed by the rollback. The target is again
    // the restored "old" file, so it matches this record too.
    ResumeRecord both = record_for(remote_lstat(target), ResumePhase::BackedUp);
    // Even a backup with the same content as the target is not thrown away.
    write_file(backup_of(both), "old");
    auto refused = run([&](SftpClient& s) { return upload::recover_publish(job, s, both); });
    EXPECT_EQ(text_of(refused), "存在恢复备份和目标文件，请先检查远端目录；未删除任何文件");
    EXPECT_TRUE(fs::exists(temporary()));
    EXPECT_TRUE(fs::exists(backup_of(both)));
    EXPECT_TRUE(record_saved(both));

    // Published, backup already gone: the uploaded target stays.
    fs::remove(backup_of(both));
    // The local rename replaces the old target, which gives the state after a finished publish
    // whose backup is already cleaned up.
    fs::rename(temporary(), target);
    both.phase = ResumePhase::Published;
    auto after_publish = run([&](SftpClient& s) { return upload::recover_publish(job, s, both); });
    ASSERT_TRUE(after_publish) << text_of(after_publish);
    // A published target is not undone: recovery only drops the record.
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_FALSE(record_saved(both));
}

// The publish renames and deletes the paths a record names, so a record must be checked before
// use: it has to belong to this upload, and its temporary and backup must have names this program
// makes, in the target's own folder. The check needs no server.
TEST(ResumeRecordCheck, OnlyTheProgramsOwnNamesInTheTargetsFolderAreAccepted)
{
    ResumeRecord good;
    good.endpoint = kEndpoint;
    good.host_key = kHostKey;
    good.source = "/home/u/index.html";
    good.target = "/srv/www/index.html";
    good.temporary = "/srv/www/index.html.filepart";
    good.backup = "/srv/www/.quorvex-0f8fad5b-d9cb-469f-a165-70867728950e.backup";
    // The source is passed with a doubled slash while the record holds a single one, so "ok" for
    // the unchanged record also shows that paths are compared in normalised form.
    auto check = [](const ResumeRecord& r) {
        auto checked = upload::validate_resume_record(r, kEndpoint, kHostKey, "/home/u//index.html",
                                                      "/srv/www/index.html");
        return checked ? std::string("ok") : checked.error().own_text();
    };
    EXPECT_EQ(check(good), "ok");
    struct Case {
        std::function<void(ResumeRecord&)> change;
        const char* expected;
    };
    // The cases come in three groups: a record of another version, host or source; a temporary or
    // backup with a foreign name or folder; and an original that is a directory. A numbered
    // temporary passes with ~1 but not with ~100, so the number is bounded. The backup's UUID may
    // be written in capitals, in braces and without hyphens, but it must be a UUID and end in
    // .backup.
    const Case cases[] = {
        {[](ResumeRecord& r) { r.version = 1; }, "续传记录与当前来源或服务器不匹配"},
        {[](ResumeRecord& r) { r.host_key = "SHA256:other"; }, "续传记录与当前来源或服务器不匹配"},
        {[](ResumeRecord& r) { r.source = "/home/u/other.html"; }, "续传记录与当前来源或服务器不匹配"},
        {[](ResumeRecord& r) { r.temporary = "/srv/www/index.html.part"; }, "无效的续传临时路径"},
        // A numbered temporary (the usual one was a file of somebody's) is the program's own too.
        {[](ResumeRecord& r) { r.temporary = "/srv/www/index.html~1.filepart"; }, "ok"},
        {[](ResumeRecord& r) { r.temporary = "/srv/www/index.html~100.filepart"; }, "无效的续传临时路径"},
        {[](ResumeRecord& r) { r.temporary = "/srv/www/other.html.filepart"; }, "无效的续传临时路径"},
        {[](ResumeRecord& r) { r.temporary = "/tmp/index.html~1.filepart"; }, "无效的续传临时路径"},
        {[](ResumeRecord& r) { r.backup = "/tmp/.quorvex-0f8fad5b-d9cb-469f-a165-70867728950e.backup"; },
         "无效的续传临时路径"},
        {[](ResumeRecord& r) { r.backup = "/srv/www/.quorvex-not-a-uuid-at-all-here.backup"; }, "无效的续传临时路径"},
        {[](ResumeRecord& r) { r.backup = "/srv/www/.quorvex-0f8fad5b-d9cb-469f-a165-70867728950e.bak"; },
         "无效的续传临时路径"},
        {[](ResumeRecord& r) { r.backup = "/srv/www/.quorvex-{0F8FAD5BD9CB469FA16570867728950E}.backup"; }, "ok"},
        {[](ResumeRecord& r) {
             // A directory cannot be replaced by the uploaded file, so such a record is refused
             // although its names are in order.
             r.original = FileMetadata{FileKind::Directory, 0, std::nullopt, std::nullopt};
         },
         "续传记录不能替换目录"},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh copy of the accepted record, so a refusal can come only from
        // the one field it altered.
        ResumeRecord changed = good;
        c.change(changed);
        EXPECT_EQ(check(changed), c.expected);
    }
}

} // namespace
} // namespace quorvex::sftp
