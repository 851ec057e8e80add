// A batch of small files downloaded from OpenSSH's sftp-server (which logs
// every request): the files after the current one are opened and read
// before their turn, so that a file's turn finds its bytes there. Every
// file still arrives whole and in its turn; bytes read before a question
// are read again after it, and a file that changed on the way is read the
// way a file never asked for ahead is.

#include "sftp/download.h"
#include "sftp/download_ahead.h"

#include "core/runtime.h"
#include "sftp/batch.h"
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


namespace quorvex::sftp {
namespace {

using namespace peers;
using testing::IsEmpty;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// How many reads of `path` the server has taken, by its log.
std::size_t reads_of(const std::string& log, const fs::path& path)
{
    std::size_t count = 0;
    for (const std::string& line : logged_requests(log, "read"))
        count += line.find('"' + path.string() + '"') != std::string::npos ? 1 : 0;
    return count;
}

// A remote tree of small files that sftp-server serves, and the local
// folder it is downloaded into, on one disk.
class DownloadAheadTest : public testing::Test
{
protected:
    DownloadAheadTest()
    {
        fs::create_directories(remote() / "tree");
        fs::create_directories(local());
    }

    fs::path local() const { return dir.path() / "local"; }
    fs::path remote() const { return dir.path() / "remote"; }
    fs::path journal() const { return dir.path() / "download-resume"; }
    fs::path log() const { return dir.path() / "sftp.log"; }

    void make_files(const std::string& folder, const std::vector<std::size_t>& sizes)
    {
        fs::create_directories(remote() / "tree" / folder);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            write_file(remote() / "tree" / folder / std::to_string(i),
                      random_bytes(sizes[i], static_cast<std::uint32_t>(i + 1)));
    }

    // Plans the tree and runs its batch; `before_turn` sees each file
    // entry just before its turn, once the server has taken everything
    // asked of it so far.
    SftpResult<void> run(std::vector<std::uint8_t> choices = {},
                         std::function<void(const DownloadEntry&)> before_turn = {})
    {
        responder.choices = std::move(choices);
        SftpServerProcess server(log());
        SftpResult<void> ran;
        block_on([&]() -> Task<void> {
            auto executor = co_await asio::this_coro::executor;
            auto client = co_await SftpClient::open(server.stream(executor), "SHA256:k", {});
            QV_CO_ASSERT(client, client.error().own_text());
            DownloadRequest request;
            request.sources = sources.empty() ? std::vector<std::string>{(remote() / "tree").string()} : sources;
            request.target = local();
            auto planned = co_await download::plan_download(**client, request, "u@127.0.0.1:22", "SHA256:k", journal(),
                                                            harness.control, nullptr, nullptr);
            QV_CO_ASSERT(planned, error_text(planned.error()));
            job = std::move(*planned);
            asio::co_spawn(executor, responder.serve(harness), asio::detached);
            DownloadEntryStep step = [&](DownloadJob& j, SftpClient& s, DownloadEntry entry,
                                         TransferControl& c) -> Task<SftpResult<bool>> {
                if (before_turn && entry.metadata.kind == FileKind::File) {
                    (void)co_await s.lstat("/"); // the server runs requests in order
                    before_turn(entry);
                }
                co_return co_await download::fetch_entry(j, s, std::move(entry), c);
            };
            ran = co_await transfer_batch(job, *client, harness.control, step);
            co_await finish(harness, responder);
        }());
        return ran;
    }

    void expect_tree_arrived(const std::vector<std::string>& except = {})
    {
        expect_same_files(remote(), local(), except);
    }

    std::vector<std::string> sources; // the remote tree when empty
    TempDir dir;
    ControlHarness harness;
    Responder responder;
    DownloadJob job;
};

TEST_F(DownloadAheadTest, SmallFilesAreReadBeforeTheirTurn)
{
    std::vector<std::size_t> sizes = {0, 1, 32 * 1024, 256 * 1024, 256 * 1024 + 1, 1000};
    for (std::size_t i = 0; i < 14; ++i)
        sizes.push_back(700 + 131 * i);
    make_files("a", sizes);
    make_files("b", {5, 6, 7});

    std::size_t read_before = 0;
    std::size_t turns = 0;
    ASSERT_TRUE(run({}, [&](const DownloadEntry& entry) {
        ++turns;
        if (reads_of(read_file(log()), entry.remote_path) > 0)
            ++read_before;
    }));
    EXPECT_THAT(responder.questions, IsEmpty());
    expect_tree_arrived();
    EXPECT_TRUE(!fs::exists(journal()) || fs::is_empty(journal()));
    EXPECT_EQ(job.progress.shown.files_done, job.entries.size());
    ASSERT_EQ(turns, sizes.size() + 3);
    // The file over the size asked for whole is read in its own turn; a
    // file is read in its turn too where its open came back late.
    EXPECT_GE(read_before, turns / 4);
    // In the server's blocks of 261,120 bytes: 262,145 bytes take two.
    EXPECT_EQ(reads_of(read_file(log()), remote() / "tree" / "a" / "4"), 2u) << "read once, in its turn";
}

// The bytes of a file read before its replace question are read again after
// the answer: the remote file changed meanwhile, and the new bytes arrive.
TEST_F(DownloadAheadTest, BytesReadBeforeAQuestionAreReadAgainAfterIt)
{
    make_files("a", {100, 200, 300, 400, 500, 600});
    fs::create_directories(local() / "tree" / "a");
    write_file(local() / "tree" / "a" / "3", "old");
    const fs::path changing = remote() / "tree" / "a" / "3";
    const std::string changed = random_bytes(400, 99);
    responder.on_question = [&](const event::Question&) { write_file(changing, changed); };

    ASSERT_TRUE(run({question::kGoAhead}));
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kConflict);
    EXPECT_TRUE(read_file(local() / "tree" / "a" / "3") == changed);
    expect_tree_arrived();
}

// A file that got shorter after planning is read again in its turn, which
// stops it as it stops any file that shrinks while it comes.
TEST_F(DownloadAheadTest, AFileThatShrankSincePlanningFailsInItsTurn)
{
    // The shrinking file, "9", comes last in path order, further on than the
    // files asked for ahead of the first turns.
    std::vector<std::size_t> sizes(download::DownloadAhead::kDepth + 8, 300);
    const std::size_t shrinking = 9;
    sizes[shrinking] = 4000;
    make_files("a", sizes);
    const std::string name = "tree/a/" + std::to_string(shrinking);
    std::size_t turn = 0;
    ASSERT_TRUE(run({question::kSkip}, [&](const DownloadEntry&) {
        if (++turn == 3) // its bytes are not asked for yet
            fs::resize_file(remote() / name, 1000);
    }));
    ASSERT_EQ(responder.questions.size(), 1u);
    EXPECT_EQ(responder.questions[0].kind, question::kEntryFailed);
    EXPECT_EQ(responder.questions[0].message, "无法下载：远程文件在下载期间变短，已停止");
    EXPECT_FALSE(fs::exists(local() / name));
    expect_tree_arrived({name, name + ".filepart"});
}

// Two sources of one name land on one local file: the second finds what
// the first left there in its own turn, not the empty place that was there
// when it could have been read ahead (which its change check would then
// ask about as a target changed during the download).
TEST_F(DownloadAheadTest, ASecondSourceOfTheSameNameIsNotReadAhead)
{
    make_files("p", {10, 20});
    make_files("q", {30, 40});
    sources = {(remote() / "tree" / "p" / "0").string(), (remote() / "tree" / "p" / "1").string(),
               (remote() / "tree" / "q" / "0").string(), (remote() / "tree" / "q" / "1").string()};

    ASSERT_TRUE(run({question::kGoAhead, question::kGoAhead}));
    for (const event::Question& asked : responder.questions)
        EXPECT_THAT(asked.message, testing::Not(testing::StartsWith("目标在下载期间发生变化。")));
    EXPECT_EQ(reads_of(read_file(log()), remote() / "tree" / "q" / "0"), 1u);
    EXPECT_TRUE(read_file(local() / "0") == read_file(remote() / "tree" / "q" / "0"));
    EXPECT_TRUE(read_file(local() / "1") == read_file(remote() / "tree" / "q" / "1"));
}

// A stop leaves each file as a stop in its own turn would; the next batch
// finishes the rest.
TEST_F(DownloadAheadTest, AStoppedBatchResumesAndEveryFileArrives)
{
    make_files("a", {100, 200, 300, 400, 500, 600, 700, 800});
    std::size_t turn = 0;
    auto stopped = run({}, [&](const DownloadEntry&) {
        if (++turn == 4)
            harness.cancel();
    });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(is_cancelled(stopped.error()));
    for (const std::string& name : files_below(local()))
        EXPECT_FALSE(name.ends_with(".filepart")) << name;

    harness.control.cancel.set(false);
    SftpServerProcess server(log());
    SftpResult<void> resumed;
    block_on([&]() -> Task<void> {
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await SftpClient::open(server.stream(executor), "SHA256:k", {});
        QV_CO_ASSERT(client, client.error().own_text());
        resumed = co_await transfer_batch(job, *client, harness.control, download::fetch_entry);
    }());
    ASSERT_TRUE(resumed) << error_text(resumed.error());
    expect_tree_arrived();
    EXPECT_TRUE(!fs::exists(journal()) || fs::is_empty(journal()));
}

} // namespace
} // namespace quorvex::sftp
