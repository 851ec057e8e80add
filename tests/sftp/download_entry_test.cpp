// The download of one entry against OpenSSH's sftp-server over pipes, on
// real local files and real resume records: questions before anything is
// replaced or continued, modes and times of the published file, and what a
// hostile or odd remote item gets.

#include "sftp/download.h"

#include "sftp/batch.h"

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
#include <utime.h>

namespace quorvex::sftp {
namespace {

using namespace peers;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// The job and the records saved by the tests share this value. It is part of what record_path
// takes, so a different one would lead to another record.
constexpr const char* kEndpoint = "u@h:22";
constexpr const char* kHostKey = "SHA256:k";

// The three outcomes of an entry become one string, with the error's own text for a failure.
std::string text_of(const SftpResult<bool>& r)
{
    return r ? (*r ? "done" : "skipped") : r.error().own_text();
}

mode_t mode_of(const fs::path& path)
{
    // Zeroed first, so a path that lstat cannot find yields mode 0 and fails the comparison
    // instead of giving a random value. For a link, lstat reports the link itself.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class FetchEntry : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(remote);
        fs::create_directories(local);
        job.endpoint = kEndpoint;
        job.host_key = kHostKey;
        job.journal_folder = dir / "download-resume";
        // One job serves all the fetches of a test, so its remembered answer and started targets
        // carry over from one fetch to the next, as within a real batch.
        job.files = std::make_shared<LocalFiles>();
        content = random_bytes(300'000, 7);
        write_file(remote / "f", content);
        ::chmod((remote / "f").c_str(), 0600);
        // A fixed time in the past, set after the content because writing would move it. A
        // published file that merely kept its time of writing could not match it.
        const utimbuf times{1'600'000'000, 1'600'000'000};
        ::utime((remote / "f").c_str(), &times);
    }

    // The remote item as planning would have seen it.
    DownloadEntry entry_for(const std::string& name, const fs::path& target)
    {
        // Uses a connection of its own and records the item as it is at this moment. The lstat
        // does not follow links, so a link is planned as a link. Tests must create the remote item
        // before calling this.
        SftpServerProcess server;
        auto metadata = block_on([&]() -> Task<std::optional<FileMetadata>> {
            auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "k", {});
            auto found = co_await (*client)->lstat((remote / name).native());
            co_return *found;
        }());
        return DownloadEntry{(remote / name).native(), target, std::nullopt, metadata.value_or(FileMetadata{})};
    }

    // Each call has a fresh server and client but the same job, which is how the tests play
    // several attempts of one job.
    SftpResult<bool> fetch(const DownloadEntry& entry)
    {
        SftpServerProcess server;
        SftpResult<bool> out = false;
        block_on([&]() -> Task<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await SftpClient::open(server.stream(executor), "k", {});
            QV_CO_ASSERT(client, client.error().own_text());
            // The responder has to be running before fetch_entry starts, because the entry waits
            // for the answer to any question it asks.
            asio::co_spawn(executor, responder.serve(harness), asio::detached);
            out = co_await download::fetch_entry(job, **client, entry, harness.control);
            co_await finish(harness, responder);
        }());
        // The harness and the responder's end mark are reset so that the next fetch can be served.
        // The recorded questions stay, which is why tests clear them between fetches.
        harness = ControlHarness();
        responder.ended = false;
        return out;
    }

    std::vector<std::uint8_t> kinds() const
    {
        // Kept in the order asked, so a test can check the sequence and not just which questions
        // came up.
        std::vector<std::uint8_t> out;
        for (const auto& q : responder.questions)
            out.push_back(q.kind);
        return out;
    }
    // The record a stopped download of `entry` through `temporary` left;
    // `changed` when it was of another version of the remote file.
    void save_own_record(const DownloadEntry& entry, const fs::path& temporary, bool changed = false)
    {
        DownloadRecord record;
        record.endpoint = kEndpoint;
        record.host_key = kHostKey;
        record.source = entry.remote_path;
        record.source_metadata = entry.metadata;
        // One byte more is enough to make the record another version: 300,001 against the 300,000
        // that the entry was planned with.
        record.source_metadata.size += changed ? 1 : 0;
        record.target = entry.local_path;
        record.temporary = temporary;
        // A failed ASSERT leaves only this helper; the test is marked as failed but its body goes
        // on.
        ASSERT_TRUE(journal::save_download_record(job.journal_folder, record));
    }
    bool has_record(const DownloadEntry& entry) const
    {
        // Looks for the file under the name made from endpoint, source and target, without reading
        // what the record says.
        return fs::exists(journal::record_path(job.journal_folder, kEndpoint, entry.remote_path,
                                               entry.local_path.native()));
    }

    // Declared first because the two paths below are built from it; being destroyed last, the
    // folder outlasts the other members.
    TempDir dir{"qv-fetch"};
    fs::path remote = dir / "remote";
    fs::path local = dir / "local";
    std::string content;
    DownloadJob job;
    ControlHarness harness;
    Responder responder;
};

TEST_F(FetchEntry, AFreshFileArrivesWholeWithTheRemoteTimeAndAPrivateModeStaysPrivate)
{
    const DownloadEntry entry = entry_for("f", local / "f");
    auto done = fetch(entry);
    ASSERT_EQ(text_of(done), "done");
    EXPECT_EQ(read_file(local / "f"), content);
    // Once published, neither the temporary nor its record may remain, since a leftover would
    // raise a question about an unfinished download next time.
    EXPECT_FALSE(fs::exists(local / "f.filepart"));
    EXPECT_FALSE(has_record(entry));
    EXPECT_EQ(mode_of(local / "f"), 0600u);
    struct stat st {};
    ::stat((local / "f").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1'600'000'000);
    EXPECT_THAT(responder.questions, IsEmpty());
    // The target is noted as started by this job, which later lets a repeated attempt continue
    // without asking.
    EXPECT_TRUE(job.started_targets.contains(local / "f"));
}

TEST_F(FetchEntry, AnExistingFileIsReplacedOnlyWhenConfirmedAndKeepsItsMode)
{
    write_file(local / "f", "mine");
    ::chmod((local / "f").c_str(), 0640);
    const DownloadEntry entry = entry_for("f", local / "f");
    responder.choices = {question::kSkip};
    EXPECT_EQ(text_of(fetch(entry)), "skipped");
    EXPECT_EQ(read_file(local / "f"), "mine");
    // After a skip not even a temporary exists: the question comes before any data is fetched.
    EXPECT_FALSE(fs::exists(local / "f.filepart"));
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kConflict);
    // "mine" is 4 bytes long. The modification time varies from run to run, so only the text
    // around it is compared.
    EXPECT_THAT(responder.questions[0].message, testing::StartsWith("本地已有同名项目（4 字节，修改时间 "));
    EXPECT_THAT(responder.questions[0].message, testing::EndsWith("）。覆盖会替换它。"));

    // Confirmed for all: this and later replacements go ahead unasked.
    responder.questions.clear();
    responder.choices = {question::kGoAhead};
    responder.apply_to_all = true;
    EXPECT_EQ(text_of(fetch(entry)), "done");
    EXPECT_EQ(read_file(local / "f"), content);
    EXPECT_EQ(mode_of(local / "f"), 0640u);
    // The answer for all is stored in the job, not in the responder, and so it reaches the fetch
    // of "g" below.
    EXPECT_EQ(job.remembered_answer, question::kGoAhead);
    write_file(local / "g", "other");
    write_file(remote / "g", "remote g");
    // Cleared so that the check below covers "g" alone. That target exists too and would raise a
    // conflict without the remembered answer.
    responder.questions.clear();
    EXPECT_EQ(text_of(fetch(entry_for("g", local / "g"))), "done");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_EQ(read_file(local / "g"), "remote g");
}

struct Partial {
    const char* name;
    std::size_t partial_size;   // bytes of the remote prefix (or garbage past it) in the ".filepart"
    bool foreign_record;        // the record is of another version of the remote file
    std::uint8_t choice;
    std::uint8_t expected_kind;
    const char* expected;       // "done" or "skipped"
};

// Joins the folders, job and fetch helpers of FetchEntry with one row of the table as the
// parameter.
class PartialFile : public FetchEntry, public testing::WithParamInterface<Partial>
{
};

TEST_P(PartialFile, IsContinuedOrRestartedAsTheUserSays)
{
    const Partial& c = GetParam();
    const DownloadEntry entry = entry_for("f", local / "f");
    // Up to 300,000 bytes the partial is a true prefix of the remote file. The 400,000-byte case
    // is the whole content followed by 100,000 times 'x', so it is too long to be continued.
    std::string partial = c.partial_size <= content.size() ? content.substr(0, c.partial_size)
                                                             : content + std::string(c.partial_size - content.size(), 'x');
    write_file(local / "f.filepart", partial);
    save_own_record(entry, local / "f.filepart", c.foreign_record);
    responder.choices = {c.choice};
    EXPECT_EQ(text_of(fetch(entry)), c.expected);
    // One question in every case: whichever way it goes, the leftover is asked about once and
    // publishing asks nothing more, as no target exists.
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, c.expected_kind);
    // A question about a leftover bears the remote path as its title, whereas one about a changed
    // target bears the local path.
    EXPECT_EQ(responder.questions[0].title, entry.remote_path);
    // Made into a string first, because comparing two const char pointers would compare addresses.
    if (std::string(c.expected) == "done") {
        EXPECT_EQ(read_file(local / "f"), content);
        EXPECT_FALSE(fs::exists(local / "f.filepart"));
    } else {
        EXPECT_FALSE(fs::exists(local / "f"));
        // Skipping must cost nothing: the partial keeps every byte, so it can still be continued
        // later.
        EXPECT_EQ(read_file(local / "f.filepart"), partial);
    }
}

// A leftover counts as unfinished when its record matches the remote file and it is no longer than
// it, even at 0 bytes. With 400,000 bytes against 300,000, or a record of another version,
// continuing is not possible and the question is about restarting or skipping.
INSTANTIATE_TEST_SUITE_P(
    Questions, PartialFile,
    testing::Values(Partial{"ContinuedAtItsSize", 100'000, false, question::kGoAhead, question::kUnfinished, "done"},
                    Partial{"EmptyContinuedAtZero", 0, false, question::kGoAhead, question::kUnfinished, "done"},
                    Partial{"Restarted", 100'000, false, question::kRestart, question::kUnfinished, "done"},
                    Partial{"Skipped", 100'000, false, question::kSkip, question::kUnfinished, "skipped"},
                    Partial{"LongerThanTheRemoteRestarted", 400'000, false, question::kRestart,
                            question::kCannotResume, "done"},
                    Partial{"LongerThanTheRemoteSkipped", 400'000, false, question::kSkip, question::kCannotResume,
                            "skipped"},
                    Partial{"RemoteChangedSinceRestarted", 100'000, true, question::kRestart,
                            question::kCannotResume, "done"}),
    [](const testing::TestParamInfo<Partial>& info) { return std::string(info.param.name); });

TEST_F(FetchEntry, TheSameFileAgainInTheSameJobContinuesWithoutAQuestion)
{
    const DownloadEntry entry = entry_for("f", local / "f");
    write_file(local / "f.filepart", content.substr(0, 65'536));
    save_own_record(entry, local / "f.filepart");
    // Puts the job in the state an earlier attempt at this file would leave. Without it, the same
    // partial and record raise the question seen in the cases above.
    job.started_targets.insert(local / "f");
    EXPECT_EQ(text_of(fetch(entry)), "done");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_EQ(read_file(local / "f"), content);
}

TEST_F(FetchEntry, ATargetThatAppearedDuringTheDownloadIsReplacedOnlyWhenConfirmedAgain)
{
    // Another program writes the target while the transfer waits on the
    // question about the leftover temporary; an earlier "replace all" does
    // not cover a target that changed under the download.
    const DownloadEntry entry = entry_for("f", local / "f");
    write_file(local / "f.filepart", content.substr(0, 100'000));
    save_own_record(entry, local / "f.filepart");
    // Stands for an earlier "replace all". It would settle an ordinary conflict unasked, so the
    // second question below can come only from the change during the download.
    job.remembered_answer = question::kGoAhead;
    responder.choices = {question::kGoAhead, question::kSkip};
    responder.apply_to_all = true;
    // Runs when a question arrives, so the target appears after the download has begun but before
    // it is published.
    responder.on_question = [&](const event::Question& asked) {
        if (asked.kind == question::kUnfinished)
            write_file(local / "f", "written meanwhile");
    };
    EXPECT_EQ(text_of(fetch(entry)), "skipped");
    EXPECT_THAT(kinds(), ElementsAre(question::kUnfinished, question::kConflict));
    EXPECT_EQ(responder.questions[1].title, (local / "f").native());
    // "written meanwhile" is 17 bytes, which shows that the message describes the file as it is
    // now and not as it was at the start.
    EXPECT_THAT(responder.questions[1].message, testing::StartsWith("目标在下载期间发生变化。本地已有同名项目（17 字节"));
    EXPECT_EQ(read_file(local / "f"), "written meanwhile");
    // The data is complete and stays for the next attempt, with its record.
    EXPECT_EQ(read_file(local / "f.filepart"), content);
    EXPECT_TRUE(has_record(entry));
    // Both answers were given with "apply to all", yet the later skip has not replaced the
    // remembered one.
    EXPECT_EQ(job.remembered_answer, question::kGoAhead); // the answer about a change is never kept

    // The next attempt of the job finds nothing new and publishes unasked.
    responder.questions.clear();
    // This attempt continues unasked because the job has already started the target, and the
    // existing file now falls under the remembered "replace all".
    responder.on_question = {};
    EXPECT_EQ(text_of(fetch(entry)), "done");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_EQ(read_file(local / "f"), content);
    EXPECT_FALSE(fs::exists(local / "f.filepart"));
    EXPECT_FALSE(has_record(entry));
}

TEST_F(FetchEntry, ATemporaryThatIsALinkIsRefusedAndWhatItPointsToStaysUntouched)
{
    write_file(dir / "outside", "precious");
    fs::create_symlink(dir / "outside", local / "f.filepart");
    const DownloadEntry entry = entry_for("f", local / "f");
    // The record names the link as our own temporary. Even so the name is not trusted: what lies
    // there must be a regular file, or the fetch fails with the reason.
    save_own_record(entry, local / "f.filepart");
    EXPECT_EQ(text_of(fetch(entry)), "临时文件 " + (local / "f.filepart").native() + " 不是普通文件");
    EXPECT_EQ(read_file(dir / "outside"), "precious");
    EXPECT_FALSE(fs::exists(local / "f"));

    // Without a record of ours, the link is somebody's own: it stays, and
    // the download goes through another name.
    fs::remove(journal::record_path(job.journal_folder, kEndpoint, entry.remote_path, entry.local_path.native()));
    EXPECT_EQ(text_of(fetch(entry)), "done");
    EXPECT_EQ(read_file(local / "f"), content);
    // The link still points where it did, so it was neither followed nor replaced by a file.
    EXPECT_EQ(fs::read_symlink(local / "f.filepart"), dir / "outside");
    EXPECT_EQ(read_file(dir / "outside"), "precious");
}

// A file of the user's named like the temporary, with no record of ours, is
// neither continued nor replaced, nor asked about: the download goes
// through the first free numbered name, which its record names, so that a
// stopped download continues from there.
TEST_F(FetchEntry, TheUsersOwnFilepartIsLeftAloneAndTheDownloadUsesAnotherName)
{
    const DownloadEntry entry = entry_for("f", local / "f");
    // Begins with the true first 1,000 bytes, so a check that looked only at the content could
    // take it for a partial download. The missing record is what tells them apart.
    const std::string theirs = content.substr(0, 1'000) + "the user's own";
    write_file(local / "f.filepart", theirs);
    EXPECT_EQ(text_of(fetch(entry)), "done");
    EXPECT_THAT(responder.questions, IsEmpty());
    EXPECT_EQ(read_file(local / "f"), content);
    EXPECT_EQ(read_file(local / "f.filepart"), theirs);
    EXPECT_FALSE(fs::exists(local / "f~1.filepart"));
    EXPECT_FALSE(has_record(entry));

    // An empty one is left alone too: the download never makes one without its record.
    fs::remove(local / "f");
    write_file(local / "f~1.filepart", "");
    std::string partial(100'000, 'x'); // not the remote bytes: what was kept shows at the target
    write_file(local / "f~2.filepart", partial);
    save_own_record(entry, local / "f~2.filepart");
    // If the target still counted as started, the fetch would continue without the question this
    // part expects.
    job.started_targets.clear(); // a later job's
    responder.choices = {question::kGoAhead};
    EXPECT_EQ(text_of(fetch(entry)), "done");
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kUnfinished);
    // The first 100,000 bytes are still 'x' and the rest is remote content. This proves that the
    // download continued at 100,000 in "f~2.filepart" and did not start over.
    EXPECT_EQ(read_file(local / "f"), partial + content.substr(partial.size()));
    EXPECT_EQ(read_file(local / "f.filepart"), theirs);
    EXPECT_EQ(read_file(local / "f~1.filepart"), "");
    EXPECT_FALSE(fs::exists(local / "f~2.filepart"));
    EXPECT_FALSE(has_record(entry));
}

TEST_F(FetchEntry, FoldersLinksAndSpecialFilesGetWhatTheyMayHave)
{
    fs::create_directories(remote / "dir");
    fs::create_symlink("f", remote / "link");
    ASSERT_EQ(::mkfifo((remote / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(text_of(fetch(entry_for("dir", local / "dir"))), "done");
    EXPECT_TRUE(fs::is_directory(local / "dir"));
    // Folders are merged and not replaced, so the second fetch succeeds without a conflict
    // question.
    EXPECT_EQ(text_of(fetch(entry_for("dir", local / "dir"))), "done") << "an existing folder is reused";
    write_file(local / "file-in-the-way", "x");
    EXPECT_EQ(text_of(fetch(entry_for("dir", local / "file-in-the-way"))), "本地已有同名文件，不会替换为目录");

    EXPECT_EQ(text_of(fetch(entry_for("link", local / "link"))), "skipped");
    EXPECT_EQ(job.skip_note, "已跳过符号链接：link → f");
    // symlink_status looks at the link itself. A plain exists would follow it to "f", which is
    // missing from the local folder, and so would report false even if the link had been created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(local / "link")));
    write_file(local / "link", "mine");
    EXPECT_EQ(text_of(fetch(entry_for("link", local / "link"))), "skipped");
    EXPECT_TRUE(responder.questions.empty()) << "nothing is replaced, so nothing is asked";
    EXPECT_EQ(read_file(local / "link"), "mine");
    // Reading a FIFO could wait forever for a writer, so it is refused by its type, with an error
    // and not as a skip.
    EXPECT_EQ(text_of(fetch(entry_for("fifo", local / "fifo"))), "不支持下载设备、套接字或其他特殊文件");
    // A local folder is never replaced by a file.
    fs::create_directories(local / "taken");
    // A file meeting a folder is an error with no question, so no answer, remembered or new, can
    // lead to the folder's removal.
    EXPECT_EQ(text_of(fetch(entry_for("f", local / "taken"))), "本地已有同名目录，不会删除它");
}

TEST_F(FetchEntry, AFolderComesDownWholeThroughTheBatchAndNothingIsLeftBehind)
{
    fs::create_directories(remote / "tree" / "sub" / "deeper");
    // 3,145,745 bytes, so the tree has a file of many blocks with an odd end beside one of 5 bytes
    // and one of none.
    const std::string big = random_bytes(3 * 1024 * 1024 + 17, 3);
    write_file(remote / "tree" / "big", big);
    write_file(remote / "tree" / "sub" / "small", "small");
    write_file(remote / "tree" / "sub" / "deeper" / "empty", "");
    fs::create_symlink("big", remote / "tree" / "link");
    SftpServerProcess server;
    SftpResult<void> ran{};
    block_on([&]() -> Task<void> {
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await SftpClient::open(server.stream(executor), "k", {});
        QV_CO_ASSERT(client, client.error().own_text());
        // Serves questions although none are expected. One that did come would be recorded and
        // fail the check below.
        asio::co_spawn(executor, responder.serve(harness), asio::detached);
        DownloadRequest request;
        request.sources = {(remote / "tree").native()};
        request.target = local;
        // Planning walks the remote tree and builds the job. It gets the fixture's journal folder,
        // so the check for leftover records looks in the right place.
        auto planned = co_await download::plan_download(**client, request, kEndpoint, kHostKey, job.journal_folder,
                                                        harness.control, job.files, nullptr);
        QV_CO_ASSERT(planned, planned.error().own_text());
        // The planned job takes the place of the fixture's own, so that the checks after block_on
        // see its progress.
        job = std::move(*planned);
        ran = co_await transfer_batch(job, *client, harness.control, download::fetch_entry);
        co_await finish(harness, responder);
    }());
    ASSERT_TRUE(ran) << ran.error().own_text();
    EXPECT_EQ(read_file(local / "tree" / "big"), big);
    EXPECT_EQ(read_file(local / "tree" / "sub" / "small"), "small");
    EXPECT_EQ(read_file(local / "tree" / "sub" / "deeper" / "empty"), "");
    // The link is skipped without a question; nothing else is left.
    EXPECT_TRUE(responder.question_lines().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(local / "tree" / "link")));
    for (const auto& item : fs::recursive_directory_iterator(local))
        EXPECT_FALSE(item.path().native().ends_with(".filepart")) << item.path();
    // The folder itself remains, but every record written during the batch must have been removed
    // once its file was published.
    EXPECT_TRUE(fs::is_empty(job.journal_folder));
    const TransferSnapshot& shown = job.progress.shown;
    // Three folders (tree, sub, deeper) and three files (big, small, empty) make six. The link is
    // the one item counted as skipped.
    EXPECT_EQ(shown.files_done, 6u);
    EXPECT_EQ(shown.files_failed, 0u);
    EXPECT_EQ(shown.files_skipped, 1u);
    // The 5 is the length of "small"; the empty file adds nothing, and neither do the folders or
    // the skipped link.
    EXPECT_EQ(shown.bytes_done, big.size() + 5);
    EXPECT_EQ(shown.state, TransferState::Finished);
}

} // namespace
} // namespace quorvex::sftp
