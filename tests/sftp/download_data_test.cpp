// The download read pipeline against OpenSSH's sftp-server over pipes and
// against scripted servers that answer late, out of order, short or not at all.

#include "sftp/download.h"

#include "core/runtime.h"
#include "sftp/client.h"
#include "sftp/local_files.h"
#include "sftp/wire.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Five seconds is far beyond the 100 ms that scripted servers hold replies back, and beyond the
// 100 ms before a stop is requested, so a reply timeout does not decide those tests.
const ClientOptions kPatient{.reply_timeout = 5s, .start_budget = 5s};

// Success becomes "ok", so a single string comparison checks the outcome and a failed check prints
// the error's own text.
std::string text_of(const SftpResult<void>& r)
{
    return r ? std::string("ok") : r.error().own_text();
}

// Runs the pipeline into `temporary` over `client` and returns its result.
struct PipelineRun {
    // Scripted servers do not look at the handle, so those runs pass "h"; runs against sftp-server
    // need the one open_read returned.
    std::string handle;
    // The planned size, which need not be what the server holds: one test plans 2^63 bytes for a
    // file of 100,000.
    std::uint64_t expected_size = 0;
    std::uint64_t start_offset = 0;
};

// `run` is taken by value and so lives in the coroutine frame. The other parameters are
// references, and their objects must outlive the awaited task.
Task<SftpResult<void>> run_pipeline(SftpClient& client, const fs::path& temporary, PipelineRun run,
                                    ControlHarness& harness, TransferProgress& progress)
{
    LocalFiles files;
    auto opened = download::open_temporary(temporary);
    // A refused temporary ends the run before any READ goes out, and its message is carried
    // unchanged into the result that the tests compare.
    if (!opened)
        co_return fail_connect(ConnectError::message(opened.error().message));
    // The descriptor is shared, so it stays open until the last holder lets go; the const keeps a
    // holder from moving it out of the others' hands.
    auto fd = std::make_shared<const UniqueFd>(std::move(*opened));
    co_return co_await download::download_file_data(client, run.handle, run.expected_size, harness.control, progress,
                                                    files, fd, run.start_offset);
}

// ---------------------------------------------------------------- sftp-server

struct ResumeCase {
    const char* name;
    std::size_t size;           // of the remote file
    std::size_t existing;       // bytes of the temporary before the run (garbage)
    std::uint64_t start;        // resume offset
    std::vector<std::string> reads; // "off len" of the READ requests, in order
    bool server_limits = false; // the server announces its limits (261,120-byte reads)
};

// Splits [offset, end) into the reads expected of the client, the last one cut to fit. For 0 to
// 300,000 that is ten reads: nine full ones up to 294,912, then "294912 5088". When offset equals
// end the list is empty.
std::vector<std::string> reads_from(std::uint64_t offset, std::uint64_t end, std::uint64_t block = 32768)
{
    std::vector<std::string> reads;
    for (; offset < end; offset += block)
        reads.push_back(std::to_string(offset) + " " + std::to_string(std::min<std::uint64_t>(block, end - offset)));
    return reads;
}

// Where `existing` exceeds `start`, the surplus must be cut off: the complete file reads nothing
// yet loses 20,000 bytes, and the empty one loses all 10. With announced limits, 600,000 bytes
// take three reads, at 0, 261,120 and 522,240, the last of 77,760 bytes.
const ResumeCase kResumeCases[] = {
    {"fresh_not_a_multiple_of_the_block", 300'000, 0, 0, reads_from(0, 300'000)},
    {"resume_cuts_what_lies_beyond", 300'000, 200'000, 100'000, reads_from(100'000, 300'000)},
    {"complete_temporary_reads_nothing", 70'000, 90'000, 70'000, {}},
    {"empty_file_reads_nothing", 0, 10, 0, {}},
    // Long enough that written ranges go to the disk, and are waited for,
    // while the download runs; from an offset that is no multiple of anything.
    {"long_resume_written_back_while_it_runs", (45 << 20) + 123, (3 << 20) + 5, (3 << 20) + 5,
     reads_from((3 << 20) + 5, (45 << 20) + 123)},
    // A server that announces its limits gets reads of its read length.
    {"fresh_in_the_servers_blocks", 600'000, 0, 0, reads_from(0, 600'000, 261'120), true},
    {"long_resume_in_the_servers_blocks", (45 << 20) + 123, (3 << 20) + 5, (3 << 20) + 5,
     reads_from((3 << 20) + 5, (45 << 20) + 123, 261'120), true},
};

// Instantiated tests are named "All/DownloadFromSftpServer", so the plain TEST further down may
// use the same suite name without clashing over the fixture class.
class DownloadFromSftpServer : public testing::TestWithParam<ResumeCase> {};

TEST_P(DownloadFromSftpServer, TemporaryEndsAsTheRemoteFileWithOnlyTheMissingBytesRead)
{
    const ResumeCase& c = GetParam();
    TempDir dir("qv-download-data");
    const std::string content = random_bytes(c.size);
    write_file(dir / "remote", content);
    const fs::path temporary = dir / "local.filepart";
    // The temporary gets the right bytes up to the resume offset and garbage after it, so garbage
    // that survives shows in the comparison at the end. A case with existing bytes needs `start`
    // no larger than `existing`, because copy_n does not check the room in `before`.
    if (c.existing > 0) {
        std::string before = random_bytes(c.existing, 99);
        std::copy_n(content.begin(), std::min<std::size_t>(c.start, c.size), before.begin());
        write_file(temporary, before);
    }
    // The optional lets one of two constructors build the process in place. Without announced
    // limits the table expects 32,768-byte reads, with them 261,120-byte ones.
    std::optional<SftpServerProcess> started;
    if (c.server_limits)
        started.emplace(dir / "sftp.log");
    else
        started.emplace(SftpServerProcess::WithoutLimits{}, dir / "sftp.log");
    SftpServerProcess& server = *started;
    ControlHarness harness;
    TransferProgress progress(TransferDirection::Download, 1, c.size);
    // The coroutine reads its captures from the lambda object, not from its own frame. The object
    // is a temporary that lives to the end of this full expression, which covers the whole of
    // block_on.
    block_on([&]() -> Task<void> {
        auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "k", kPatient);
        // The ASSERT macros of gtest leave with a plain return, which a coroutine may not contain,
        // so checks that must stop the body use this macro instead.
        QV_CO_ASSERT(client, client.error().own_text());
        auto handle = co_await (*client)->open_read((dir / "remote").string());
        QV_CO_ASSERT(handle, handle.error().own_text());
        PipelineRun run{*handle, c.size, c.start}; // named: no aggregate temporary beside a co_await (GCC 12)
        auto done = co_await run_pipeline(**client, temporary, std::move(run), harness, progress);
        EXPECT_EQ(text_of(done), "ok");
        (void)co_await (*client)->close(*handle);
    }());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a failure, here up
    // to 45 MiB of random bytes.
    EXPECT_TRUE(read_file(temporary) == content);
    std::vector<std::string> reads;
    for (const std::string& line : logged_requests(read_file(dir / "sftp.log"), "read")) {
        // Both markers are five characters long, hence the two offsets of 5. A line ending in "
        // off 294912 len 5088" becomes "294912 5088", the form reads_from produces.
        const std::size_t off = line.find(" off ");
        const std::size_t len = line.find(" len ");
        reads.push_back(line.substr(off + 5, len - off - 5) + " " + line.substr(len + 5));
    }
    // The order counts as well as the set: each missing range is asked for once, by rising offset,
    // and nothing below the resume offset is read again.
    EXPECT_EQ(reads, c.reads);
    // Complete data does not finish the transfer: the pipeline leaves the state at Running.
    EXPECT_EQ(progress.state(), TransferState::Running);
    // The count includes the bytes that were already there, so a run resumed at 100,000 of 300,000
    // also ends at the full size.
    EXPECT_EQ(progress.shown.current_file_bytes_done, c.size);
    struct stat st {};
    ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
    // Only the owner may read or write the temporary. This holds for the cases where the file
    // existed before the run as well as for those where the pipeline created it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(All, DownloadFromSftpServer, testing::ValuesIn(kResumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadFromSftpServer, AFailedLocalWriteStopsWithTheSystemTextAndOnlyBytesInOrderWritten)
{
    TempDir dir("qv-download-data");
    const std::string content = random_bytes((12 << 20) + 77);
    // Written before the limit is in force, since this file of over 12 MiB is itself larger than
    // the limit.
    write_file(dir / "remote", content);
    const fs::path temporary = dir / "local.filepart";
    SftpServerProcess server(dir / "sftp.log");
    ControlHarness harness;
    TransferProgress progress(TransferDirection::Download, 1, content.size());
    // 5,244,114 bytes, which is a multiple of no block size used here, so the write that crosses
    // the limit has to end partway through its data.
    constexpr std::size_t kLimit = (5 << 20) + 1234; // inside a run, with runs queued behind it
    {
        // The inner block bounds the limit's lifetime: it covers the whole download and is over
        // before the results are read back.
        FileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.set());
        block_on([&]() -> Task<void> {
            auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "k", kPatient);
            QV_CO_ASSERT(client, client.error().own_text());
            auto handle = co_await (*client)->open_read((dir / "remote").string());
            QV_CO_ASSERT(handle, handle.error().own_text());
            PipelineRun run{*handle, content.size(), 0};
            auto done = co_await run_pipeline(**client, temporary, std::move(run), harness, progress);
            // 27 is EFBIG on Linux. The system's error has to reach the caller instead of a
            // general failure text.
            EXPECT_THAT(text_of(done), testing::HasSubstr("(os error 27)"));
            (void)co_await (*client)->close(*handle);
        }());
    }
    const std::string written = read_file(temporary);
    // The size shows that everything up to the limit was written, and the comparison below shows
    // that no later run landed after a gap or in the wrong place.
    EXPECT_EQ(written.size(), kLimit);
    EXPECT_TRUE(written == content.substr(0, written.size()));
}

// ---------------------------------------------------------------- scripted servers

// Serves READs of `content` through `answer`, which decides when and how
// much; requests are recorded.
class FileServer
{
public:
    // (server, the read, the bytes it asks for) -> called on the server's thread.
    using Answer = std::function<void(ScriptedServer&, std::uint32_t id, const ReadRequest&, std::string_view)>;

    // With `limits`, the server announces "limits@openssh.com" and answers
    // it with that packet (built for the request's id).
    using Limits = std::function<std::string(std::uint32_t id)>;

    // The handler captures `this`, so the object must stay where it is; the mutex member already
    // rules out copying and moving.
    FileServer(std::string content, Answer answer, Limits limits = {})
        : m_content(std::move(content)),
          m_server([this, answer = std::move(answer), limits = std::move(limits)](ScriptedServer& s,
                                                                                   const ReceivedPacket& p) {
              if (p.type == wire::kInit) {
                  s.send(limits ? version_packet(3, {{"limits@openssh.com", "1"}}) : version_packet(3, {}));
                  return;
              }
              if (p.type == wire::kExtended && limits) {
                  s.send(limits(p.id));
                  return;
              }
              // Requests other than READ, such as the lstat in download_from, get status 4, the
              // protocol's general failure. For that call it is enough that an answer comes.
              auto read = parse_read(p.body);
              if (p.type != wire::kRead || !read) {
                  s.send(status_packet(p.id, 4, "unexpected"));
                  return;
              }
              {
                  // The lock covers only the recording and is released before `answer` runs, so a
                  // slow answer does not block reads(). A request is recorded even when it is
                  // never answered.
                  std::lock_guard lock(m_mutex);
                  m_reads.push_back(*read);
              }
              std::string_view bytes;
              // The test keeps substr from throwing for an offset past the end; `bytes` then stays
              // empty. Near the end substr shortens by itself: of 100,000 bytes, a read at 98,304
              // gets the last 1,696.
              if (read->offset < m_content.size())
                  bytes = std::string_view(m_content).substr(read->offset, read->length);
              answer(s, p.id, *read, bytes);
          })
    {
    }

    ScriptedServer& server() { return m_server; }
    std::vector<ReadRequest> reads() const
    {
        std::lock_guard lock(m_mutex);
        // A copy made under the lock, because the server's thread may still be adding requests.
        return m_reads;
    }

    // DATA with the bytes, or EOF past the end.
    static void reply(ScriptedServer& s, std::uint32_t id, std::string_view bytes)
    {
        s.send(bytes.empty() ? status_packet(id, 1, "EOF") : data_packet(id, bytes));
    }

private:
    std::string m_content;
    mutable std::mutex m_mutex;
    std::vector<ReadRequest> m_reads;
    // Declared last, so it is built after the content, mutex and list that its handler uses and
    // destroyed before them.
    ScriptedServer m_server;
};

struct ScriptedRun {
    SftpResult<void> result;
    std::string temporary;
    std::vector<SftpEvent> events;
};

// Runs one whole download from offset 0 and gathers what the tests look at. The temporary is read
// back before returning, since its folder goes with `dir`.
ScriptedRun download_from(FileServer& files, std::uint64_t expected_size,
                          const std::function<void(ControlHarness&)>& during = {})
{
    TempDir dir("qv-download-scripted");
    ControlHarness harness;
    TransferProgress progress(TransferDirection::Download, 1, expected_size);
    ScriptedRun out{SftpResult<void>{}, {}, {}};
    block_on([&]() -> Task<void> {
        auto client =
            co_await SftpClient::open(files.server().stream(co_await asio::this_coro::executor), "k", kPatient);
        QV_CO_ASSERT(client, client.error().own_text());
        // A request answered before the data, as a real download's open is:
        // the server's limits, where it announces them, are in by then.
        (void)co_await (*client)->lstat("/");
        // The extra coroutine runs beside the pipeline. Its 100 ms let the first reads go out and
        // the answered ones be written before `during` steps in. It refers to `harness` and
        // `during`, both of which belong to the enclosing call.
        if (during) {
            asio::co_spawn(co_await asio::this_coro::executor,
                           [&]() -> Task<void> {
                               co_await sleep_for(100ms);
                               during(harness);
                           },
                           asio::detached);
        }
        PipelineRun run{"h", expected_size, 0};
        out.result = co_await run_pipeline(**client, dir / "t.filepart", std::move(run), harness, progress);
    }());
    out.temporary = read_file(dir / "t.filepart");
    out.events = harness.take_events();
    return out;
}

TEST(DownloadFromScriptedServer, RepliesInReverseOrderStillWriteTheFileInOrder)
{
    const std::string content = random_bytes(40 * 32768 + 123);
    // Used only on the server's thread while the download runs, and declared before `files` so
    // that it outlives the server.
    std::vector<std::pair<std::uint32_t, std::string>> waiting;
    FileServer files(content, [&](ScriptedServer& s, std::uint32_t id, const ReadRequest&, std::string_view bytes) {
        waiting.emplace_back(id, std::string(bytes));
        // Replies are held until the client has all the requests out that it may have. The 41st
        // read brings only 123 bytes and releases the rest, as no further request would come to
        // fill the batch.
        if (waiting.size() < kTransferRequestsInFlight && bytes.size() == 32768)
            return;
        for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
            FileServer::reply(s, it->first, it->second);
        waiting.clear();
    });
    ScriptedRun run = download_from(files, content.size());
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(run.temporary == content);
}

struct LimitsCase {
    const char* name;
    FileServer::Limits limits;
    std::uint32_t block; // every read but the last asks for this much
};

// Announced values are bounded both ways. Absurdly large ones are cut to 255 * 1024 = 261,120, a
// packet limit of 5,000 leaves reads of 3,976, and zeros, a refusal or a reply with two numbers
// instead of four fall back to 32,768.
const LimitsCase kLimitsCases[] = {
    {"openssh", [](std::uint32_t id) { return limits_packet(id, 262'144, 261'120, 261'120, 100); }, 261'120},
    {"tiny", [](std::uint32_t id) { return limits_packet(id, 262'144, 1000, 1000, 100); }, 1000},
    {"absurd", [](std::uint32_t id) { return limits_packet(id, ~0ull, ~0ull, ~0ull, ~0ull); }, 255 * 1024},
    // Reads must leave room in the packet for the reply's other fields.
    {"packet_smaller_than_reads", [](std::uint32_t id) { return limits_packet(id, 5000, 261'120, 261'120, 0); },
     5000 - 1024},
    {"no_limits_set", [](std::uint32_t id) { return limits_packet(id, 0, 0, 0, 0); }, 32768},
    {"refused", [](std::uint32_t id) { return status_packet(id, 8, "Operation unsupported"); }, 32768},
    {"too_short",
     [](std::uint32_t id) { return wire::PacketWriter(wire::kExtendedReply).u32(id).u64(1).u64(2).finish(); }, 32768},
};

class DownloadWithLimits : public testing::TestWithParam<LimitsCase> {};

TEST_P(DownloadWithLimits, ReadsInTheAnnouncedBlocksAndWritesTheFileWhole)
{
    const LimitsCase& c = GetParam();
    // One byte over a round number, so the last read is shorter for every block in the table: 1
    // byte with blocks of 1,000, 177,761 bytes with 261,120.
    const std::string content = random_bytes(700'001);
    FileServer files(
        content, [](ScriptedServer& s, std::uint32_t id, const ReadRequest&, std::string_view bytes) {
            FileServer::reply(s, id, bytes);
        },
        c.limits);
    ScriptedRun run = download_from(files, content.size());
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(run.temporary == content);
    const auto reads = files.reads();
    ASSERT_FALSE(reads.empty());
    // Stops before the last read, which may be shorter and is checked on its own below.
    for (std::size_t i = 0; i + 1 < reads.size(); ++i)
        EXPECT_EQ(reads[i].length, c.block) << "read " << i;
    EXPECT_LE(reads.back().length, c.block);
}

INSTANTIATE_TEST_SUITE_P(All, DownloadWithLimits, testing::ValuesIn(kLimitsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadFromScriptedServer, ShortRepliesAreAskedAgainBeforeNewBlocks)
{
    const std::string content = random_bytes(3 * 32768);
    FileServer files(content, [](ScriptedServer& s, std::uint32_t id, const ReadRequest&, std::string_view bytes) {
        // Each block takes several rounds: the first is asked for at 0, then at 10,000 for 22,768
        // bytes, at 20,000 for 12,768 and at 30,000 for 2,768.
        FileServer::reply(s, id, bytes.substr(0, 10'000));
    });
    ScriptedRun run = download_from(files, content.size());
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(run.temporary == content);
    const auto reads = files.reads();
    // Three blocks go out first; the tail of the first short reply comes next.
    ASSERT_GE(reads.size(), 4u);
    EXPECT_EQ(reads[3].offset, 10'000u);
    EXPECT_EQ(reads[3].length, 32768u - 10'000u);
}

TEST(DownloadFromScriptedServer, AFileShorterThanPlannedStopsWithTheBytesBelowTheCursor)
{
    const std::string content = random_bytes(100'000);
    FileServer files(content, [](ScriptedServer& s, std::uint32_t id, const ReadRequest&, std::string_view bytes) {
        FileServer::reply(s, id, bytes);
    });
    // A size of 2^63 for 100,000 bytes: the reads stay within the window past
    // the cursor, so nothing piles up before the end shows.
    ScriptedRun run = download_from(files, std::uint64_t{1} << 63);
    // The end shows when a read at or past 100,000 is answered with EOF although the plan promises
    // more. What arrived before it is kept and stays in the temporary.
    EXPECT_EQ(text_of(run.result), "远程文件在下载期间变短，已停止");
    EXPECT_TRUE(run.temporary == content);
    for (const ReadRequest& read : files.reads())
        EXPECT_LT(read.offset, content.size() + kTransferWindow);
}

TEST(DownloadFromScriptedServer, ALateReplyHoldsBackNewRequestsBeyondTheWindow)
{
    const std::string content = random_bytes(64 * 32768);
    // Atomic because the server's thread writes it and the test reads it; `late_id` is touched by
    // the server's thread alone.
    std::atomic<std::uint64_t> furthest_while_late{0};
    std::optional<std::uint32_t> late_id;
    FileServer files(content, [&](ScriptedServer& s, std::uint32_t id, const ReadRequest& read, std::string_view bytes) {
        if (read.offset == 0) {
            late_id = id;
            return;
        }
        // Counts only while block 0 is outstanding. In that time the cursor cannot leave 0, so the
        // offsets seen here measure the window itself.
        if (late_id)
            furthest_while_late = std::max<std::uint64_t>(furthest_while_late, read.offset);
        FileServer::reply(s, id, bytes);
        // The read at 491,520, the sixteenth block, releases the first. If the client stopped
        // short of it, block 0 would stay unanswered and the download could not complete.
        if (late_id && read.offset == 15 * 32768) {
            // Everything else of the window is answered: now the late one.
            FileServer::reply(s, *late_id, std::string_view(content).substr(0, 32768));
            late_id.reset();
        }
    });
    ScriptedRun run = download_from(files, content.size());
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(run.temporary == content);
    EXPECT_LT(furthest_while_late.load(), kTransferWindow);
}

TEST(DownloadFromScriptedServer, AReadsOwnCarryingDoesNotGrowTheWindowWhereSmallRequestsAnswerAtOnce)
{
    // Small requests answer at once, every read 100 ms after it came: the
    // link is short, and what a read takes is its own carrying (a large
    // block on a fast short link). Taken for the link's round trip, that
    // would grow the window to megabytes that only wait in the link's
    // buffers; the window stays where it started.
    const std::string content = random_bytes(4 << 20);
    struct Held {
        std::uint32_t id;
        std::string bytes;
        std::chrono::steady_clock::time_point arrived;
    };
    // Guards the queue and the count, which the server's thread fills and the link thread empties.
    std::mutex mutex;
    std::deque<Held> held;
    std::size_t most_waiting = 0;
    FileServer files(content, [&](ScriptedServer&, std::uint32_t id, const ReadRequest&, std::string_view bytes) {
        std::lock_guard lock(mutex);
        held.push_back({id, std::string(bytes), std::chrono::steady_clock::now()});
        most_waiting = std::max(most_waiting, held.size());
    });
    // Plays the link: the answer function only queues, and this thread replies. It is declared
    // after `files` and the queue, so on any way out it is stopped and joined while they still
    // exist.
    std::jthread link([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(2ms);
            std::lock_guard lock(mutex);
            // Reads are queued as they arrive, so the front is the oldest, and once it is too
            // young none behind it can be due. With a look every 2 ms, a reply leaves a little
            // over 100 ms after its read.
            while (!held.empty() && held.front().arrived <= std::chrono::steady_clock::now() - 100ms) {
                FileServer::reply(files.server(), held.front().id, held.front().bytes);
                held.pop_front();
            }
        }
    });
    ScriptedRun run = download_from(files, content.size());
    link.request_stop();
    link.join();
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(run.temporary == content);
    std::lock_guard lock(mutex); // the server's thread wrote it
    // The most reads that ever waited together. A window that had grown would have put more of
    // them in the queue at once.
    EXPECT_LE(most_waiting, kTransferRequestsInFlight);
}

TEST(DownloadFromScriptedServer, StopWhileReadsWaitKeepsExactlyTheBytesBelowTheCursor)
{
    const std::string content = random_bytes(64 * 32768);
    std::atomic<int> answered{0};
    FileServer files(content, [&](ScriptedServer& s, std::uint32_t id, const ReadRequest&, std::string_view bytes) {
        // Reads arrive by rising offset, so the five answered ones are the first 163,840 bytes.
        // The others are left open, and the stop has to end the run without their replies.
        if (answered++ < 5)
            FileServer::reply(s, id, bytes);
    });
    ScriptedRun run = download_from(files, content.size(), [](ControlHarness& h) { h.cancel(); });
    EXPECT_EQ(text_of(run.result), "传输已停止，进度已保留");
    EXPECT_TRUE(run.temporary == content.substr(0, 5 * 32768));
}

TEST(DownloadFromScriptedServer, AStopBeforeTheStartSendsNoReadButPreparesTheTemporary)
{
    FileServer files("abc", [](ScriptedServer& s, std::uint32_t id, const ReadRequest&, std::string_view bytes) {
        FileServer::reply(s, id, bytes);
    });
    TempDir dir("qv-download-stopped");
    write_file(dir / "t.filepart", "leftover");
    ControlHarness harness;
    harness.cancel();
    TransferProgress progress(TransferDirection::Download, 1, 3);
    const auto result = block_on([&]() -> Task<SftpResult<void>> {
        auto client =
            co_await SftpClient::open(files.server().stream(co_await asio::this_coro::executor), "k", kPatient);
        if (!client)
            co_return std::unexpected(std::move(client).error());
        // Resumes at 2 in a temporary of 8 bytes. Cutting "leftover" to "le" comes before the stop
        // takes effect, so the file holds just the bytes the progress counts.
        PipelineRun run{"h", 3, 2};
        co_return co_await run_pipeline(**client, dir / "t.filepart", std::move(run), harness, progress);
    }());
    EXPECT_EQ(text_of(result), "传输已停止，进度已保留");
    EXPECT_TRUE(files.reads().empty());
    EXPECT_EQ(read_file(dir / "t.filepart"), "le");
    EXPECT_EQ(progress.state(), TransferState::Running);
    EXPECT_EQ(progress.shown.current_file_bytes_done, 2u);
}

TEST(DownloadTemporary, IsOpenedOnlyAsARegularFileOfItsOwn)
{
    TempDir dir("qv-download-temporary");
    write_file(dir / "outside", "precious");
    fs::create_symlink(dir / "outside", dir / "link.filepart");
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so an open
    // that could block would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.filepart").c_str(), 0600), 0);
    fs::create_directory(dir / "dir.filepart");
    for (const char* name : {"link.filepart", "fifo.filepart", "dir.filepart"}) {
        auto opened = download::open_temporary(dir / name);
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error().message, "临时文件 " + (dir / name).native() + " 不是普通文件");
    }
    // Following the link could have truncated or overwritten this file, so the error alone is not
    // proof enough.
    EXPECT_EQ(read_file(dir / "outside"), "precious");
    // The suffix goes after the whole name, extension included, so "report.pdf" and "report.txt"
    // do not share a temporary.
    EXPECT_EQ(download::temporary_path("/t/report.pdf"), fs::path("/t/report.pdf.filepart"));
}

} // namespace
} // namespace quorvex::sftp
