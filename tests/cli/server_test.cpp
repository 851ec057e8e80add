/*
 * Runs the real CLI server on a Unix socket inside the test process and talks to it as a client
 * would, mostly in raw frames. The fixture starts a server for each test, gives it three hosts and
 * a TestBackend that records calls and returns fixed results, and can start it again with other
 * limits. Requests go out through exchange, which reads frames until the server closes, or over a
 * connection driven by hand where timing matters. The tests cover the order of checks, streaming,
 * deadlines, limits on threads, connections and memory, and who may connect. A test that needs
 * more than activation sets enabled after the last start, because the flag belongs to that
 * server's state.
 */
#include "cli/server.h"
#include "main/data_dir.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <latch>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvex;
using namespace quorvex::cli;
using namespace quorvex::cli::protocol;
using quorvex::testing_support::TempDir;
using testing::Eq;
using testing::HasSubstr;

namespace {

// The longest a test waits for something that should happen soon; it is reached only when the test
// is about to fail.
constexpr auto kDeadline = std::chrono::seconds(10);

// Polls every 2 ms and gives false once the limit has passed. The predicate runs before the clock
// is read, so it is tried at least once. A test can also expect false, to show that something did
// not happen within the limit.
template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = std::chrono::milliseconds(kDeadline))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records what reached it and answers with fixed output; exec can be held
// until the test releases it.
class TestBackend final : public CliBackend
{
public:
    // The command picks the outcome: "fail" returns an error without output, "slow" takes 100 ms
    // first, and anything else sends one piece on each output channel and ends with code 3. Every
    // call is recorded before it can block, so a held exec already shows up in calls().
    std::expected<std::int32_t, CliError> exec(const CliHostEntry& entry, const std::string& command,
                                               const OutputSink& output) override
    {
        {
            // The lock ends with this block, before the sleep and the output. Holding it longer
            // would run parallel execs one after another and spoil the tests that count or time
            // them.
            std::unique_lock lock(m_mutex);
            m_calls.push_back("exec " + entry.info.id + " " + command);
            ++m_running;
            m_changed.notify_all();
            // Waiting gives up the mutex, so other execs can enter and the test can read the
            // counters while this one is held. With no hold set it passes straight through.
            m_changed.wait(lock, [&] { return !m_hold_exec; });
            --m_running;
        }
        if (command == "fail")
            return std::unexpected(CliError{ErrorCode::HostKeyUnknown, "主机密钥未被信任"});
        if (command == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)output(0, "out");
        (void)output(1, "err");
        // A code other than zero, so a reply that merely carried a default would not match.
        return 3;
    }
    // Reports progress twice and then a summary. The numbers are files done, files in all, bytes
    // done and bytes in all, so {1, 2, 5, 10} means one of two files and five of ten bytes.
    std::expected<TransferSummary, CliError> upload(const CliHostEntry& entry, const std::filesystem::path& source,
                                                    const std::string& destination, const ProgressSink& progress,
                                                    const PresenceCheck&) override
    {
        record("upload " + entry.info.id + " " + source.string() + " " + destination);
        (void)progress({0, 2, 0, 10});
        (void)progress({1, 2, 5, 10});
        return TransferSummary{2, 10, 0, 0, {}};
    }
    // Ends in an error whatever the source. The source "until-gone" first polls the presence check
    // and records a second call with what it found, so a test can tell the start of the transfer
    // from the moment its client is missed.
    std::expected<TransferSummary, CliError> download(const CliHostEntry& entry, const std::string& source,
                                                      const std::filesystem::path& destination, const ProgressSink&,
                                                      const PresenceCheck& present) override
    {
        record("download " + entry.info.id + " " + source + " " + destination.string());
        if (source == "until-gone") {
            // Writes nothing, as a transfer that is still planning.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The time limit keeps a server that never reports the client as gone from blocking
            // this thread for good; the record below then says "still there" and the test fails.
            while (present() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            record(present() ? "still there" : "gone");
        }
        return std::unexpected(CliError{ErrorCode::TransferFailed, "下载失败"});
    }

    // Returns a copy made under the lock, since server threads may add calls while the test looks
    // at them.
    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Releasing wakes every held exec at once. A test that sets a hold has to release it before
    // joining its client threads, or the join never returns.
    void hold_exec(bool hold)
    {
        std::lock_guard lock(m_mutex);
        m_hold_exec = hold;
        m_changed.notify_all();
    }
    // Has no time limit. Set the hold first: without it an exec can enter and leave before this
    // wait sees it, and the count may never be reached.
    void wait_for_running_exec(int count = 1)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_running >= count; });
    }
    int running()
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

private:
    void record(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    // Guards all the fields below; they are touched by the server's threads and by the test.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    bool m_hold_exec = false;
    // Counts the execs between entry and release of the hold, not those already sleeping or
    // sending output.
    int m_running = 0;
};

// Builds a directory entry on port 22 with no os. The last two members stay null, which is enough
// here because TestBackend reads nothing but info.
CliHostEntry entry(std::string id, std::string name, std::optional<std::string> group, std::string user,
                   std::string host)
{
    return CliHostEntry{
        HostInfo{std::move(id), std::move(name), std::move(group), std::move(user), std::move(host), 22, std::nullopt},
        nullptr, nullptr};
}

// Builds a frame by hand so that tests do not depend on the codec they exercise: the kind, the
// payload size in four bytes with the highest first, then the payload. A payload of 258 bytes gets
// the size bytes 0, 0, 1, 2.
std::string frame_bytes(char kind, std::string_view payload)
{
    std::string out(1, kind);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((n >> shift) & 0xff);
    return out + std::string(payload);
}

// The members are destroyed in reverse order, so the server stops before the data folder, declared
// first, is removed. The backend survives a second start, and its recorded calls with it.
class CliServerTest : public testing::Test
{
protected:
    void SetUp() override { start({}); }

    // Also called by tests that need other limits; it then replaces the server made by SetUp.
    void start(CliServerLimits limits)
    {
        // The old server must be gone first, because a second one on the same name is refused.
        m_server.reset();
        m_pipe = app::pipe_name(m_data.path());
        auto server = start_cli_server(m_pipe, m_backend, limits);
        ASSERT_THAT(server, Succeeded());
        m_server.emplace(std::move(*server));
        // Each server has its own activation queue, so the receiver is taken again after every
        // start.
        m_activations = m_server->state()->take_activations();
        // The list tests expect hosts in this order. The router has neither group nor user, which
        // covers both empty forms.
        m_server->state()->replace_hosts({
            entry("Xq7Lm2Pw9Rt4Vb8N", "web-01", "Prod/Web", "deploy", "192.0.2.10"),
            entry("Q8nB4yL0sD6fH2jK", "router", std::nullopt, "", "198.51.100.1"),
            entry("k3Vq9ZpR2mT7xW1c", "db", "Prod/Data", "postgres", "db.internal"),
        });
    }

    // Sends raw bytes, reads every frame until the server closes.
    std::vector<Frame> exchange(const std::string& wire)
    {
        auto connection = connect_to_server(m_pipe);
        // EXPECT with a plain return, since the ASSERT macros work only in functions that return
        // nothing.
        EXPECT_TRUE(connection.has_value());
        if (!connection)
            return {};
        EXPECT_THAT(connection->write_all(std::as_bytes(std::span(wire.data(), wire.size()))), Succeeded());
        connection->stream().shutdown_write(); // a cut request must end for the server too
        BufferedReader reader(*connection);
        std::vector<Frame> frames;
        for (;;) {
            auto frame = read_frame(reader);
            // An empty optional means the server closed between two frames and ends the loop
            // normally; an error, such as a frame cut in the middle, fails the test.
            EXPECT_THAT(frame, Succeeded());
            if (!frame || !*frame)
                return frames;
            frames.push_back(std::move(**frame));
        }
    }

    std::vector<Frame> request(const std::string& json) { return exchange(frame_bytes('J', json)); }

    // The one final reply of a request, as JSON text.
    std::string reply_to(const std::string& json)
    {
        // For an exec or a transfer this drops the output and progress frames and keeps the last
        // one. Without any answer it returns a marker text, so the comparison in the test fails
        // readably instead of calling back() on an empty vector.
        auto frames = request(json);
        if (frames.empty())
            return "<nothing>";
        return frames.back().payload;
    }

    // The activation requests that arrived since the last look.
    std::size_t activations()
    {
        // Empties the queue, so a second call counts only what came in between.
        std::size_t count = 0;
        while (m_activations.try_recv())
            ++count;
        return count;
    }

    TempDir m_data;
    std::string m_pipe;
    std::shared_ptr<TestBackend> m_backend = std::make_shared<TestBackend>();
    std::optional<CliServer> m_server;
    Receiver<ActivationRequest> m_activations;
};

// Defined ahead of kRefusals, which copies both texts while it is being initialised.
const std::string kNotEnabled =
    R"({"type":"error","code":"not_enabled","message":"Quorvex 未启用外部 CLI：请在 Quorvex 的 设置 → 外部 CLI 中打开「启用外部 CLI」"})";
const std::string kVersionMismatch =
    R"({"type":"error","code":"version_mismatch","message":"quorvex-cli 命令与正在运行的 Quorvex 版本不同：请重新启动 Quorvex，或在 设置 → 外部 CLI 中更新 CLI"})";

// The version is 7 where the other tests send 2, and nothing has set enabled, yet the request
// succeeds: activation is handled before either check.
TEST_F(CliServerTest, ActivateIsAnsweredBeforeVersionAndEnablement)
{
    EXPECT_EQ(reply_to(R"({"version":7,"request":{"type":"activate"}})"), R"({"type":"activated"})");
    EXPECT_EQ(activations(), 1u);
}

struct RefusalCase {
    const char* name;
    bool enabled;
    const char* request;
    std::string reply;
};

// Together the cases fix the order of checks: the request is decoded, then its version,
// enablement, host and local path are checked, and last the backend runs. Each case that breaks
// two rules must get the answer of the earlier one. For the unknown type, column 38 is the closing
// quote of "shell". A host that is not found is quoted with its blanks, although the lookup itself
// trims them.
const RefusalCase kRefusals[] = {
    {"version_checked_before_enablement", false, R"({"version":1,"request":{"type":"list"}})", kVersionMismatch},
    {"disabled_list", false, R"({"version":2,"request":{"type":"list"}})", kNotEnabled},
    {"enablement_before_host_lookup", false, R"({"version":2,"request":{"type":"exec","host":"nope","command":"ls"}})",
     kNotEnabled},
    {"unknown_type_is_bad_request_not_version", true, R"({"version":1,"request":{"type":"shell"}})",
     R"({"type":"error","code":"bad_request","message":"unknown variant `shell`, expected one of `list`, `exec`, `upload`, `download`, `activate` at line 1 column 38"})"},
    {"empty_payload", true, "",
     R"({"type":"error","code":"bad_request","message":"EOF while parsing a value at line 1 column 0"})"},
    {"id_in_other_case", true, R"({"version":2,"request":{"type":"exec","host":"xq7lm2pw9rt4vb8n","command":"ls"}})",
     R"({"type":"error","code":"host_not_found","message":"没有 ID 为 xq7lm2pw9rt4vb8n 的主机：请用 quorvex-cli list 查看"})"},
    {"host_looked_up_before_path_check", true,
     R"({"version":2,"request":{"type":"upload","host":" nope ","source":"rel","destination":"/srv"}})",
     R"({"type":"error","code":"host_not_found","message":"没有 ID 为  nope  的主机：请用 quorvex-cli list 查看"})"},
    {"relative_download_destination", true,
     R"({"version":2,"request":{"type":"download","host":"Xq7Lm2Pw9Rt4Vb8N","source":"/var/log","destination":"C:logs"}})",
     R"({"type":"error","code":"bad_request","message":"本地路径必须是绝对路径：C:logs"})"},
    {"backend_error_passed_on", true,
     R"({"version":2,"request":{"type":"exec","host":"Xq7Lm2Pw9Rt4Vb8N","command":"fail"}})",
     R"({"type":"error","code":"host_key_unknown","message":"主机密钥未被信任"})"},
    {"download_failure", true,
     R"({"version":2,"request":{"type":"download","host":"Xq7Lm2Pw9Rt4Vb8N","source":"/var/log","destination":"/tmp/logs"}})",
     R"({"type":"error","code":"transfer_failed","message":"下载失败"})"},
};

// Adds the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class CliServerRefusal : public CliServerTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(CliServerRefusal, AnswersOneErrorReply)
{
    m_server->state()->enabled = GetParam().enabled;
    auto frames = request(GetParam().request);
    // A refusal is a single frame, with no output or progress before it.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, FrameKind::Json);
    EXPECT_EQ(frames[0].payload, GetParam().reply);
    // None of these requests may bring the program's window request along by mistake.
    EXPECT_EQ(activations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, CliServerRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliServerTest, ExecFindsTrimmedIdAndStreamsOutputBeforeExit)
{
    m_server->state()->enabled = true;
    auto frames =
        request(R"({"version":2,"request":{"type":"exec","host":" Xq7Lm2Pw9Rt4Vb8N\u3000","command":"df -h"}})");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (Frame{FrameKind::Stdout, "out"}));
    EXPECT_EQ(frames[1], (Frame{FrameKind::Stderr, "err"}));
    EXPECT_EQ(frames[2], (Frame{FrameKind::Json, R"({"type":"exit","code":3})"}));
    // The backend gets the ID from the host directory, without the blanks the client sent.
    EXPECT_EQ(m_backend->calls(), std::vector<std::string>{"exec Xq7Lm2Pw9Rt4Vb8N df -h"});
}

// Both progress reports must arrive as frames of their own and in order, ahead of the summary.
TEST_F(CliServerTest, UploadSendsProgressThenSummary)
{
    m_server->state()->enabled = true;
    auto frames = request(
        R"({"version":2,"request":{"type":"upload","host":"Xq7Lm2Pw9Rt4Vb8N","source":"/tmp/site","destination":"www"}})");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, R"({"type":"progress","files":0,"total_files":2,"bytes":0,"total_bytes":10})");
    EXPECT_EQ(frames[1].payload, R"({"type":"progress","files":1,"total_files":2,"bytes":5,"total_bytes":10})");
    EXPECT_EQ(frames[2].payload,
              R"({"type":"transfer_done","files":2,"bytes":10,"skipped":0,"failed":0,"failures":[]})");
}

// The query is JSON source, quotes included, so that null can be told from a text.
struct ListCase {
    const char* name;
    const char* query_json;
    std::vector<std::string> ids;
};

// Name, group, user and address match on any part of the text, ignoring case, after blanks around
// the query are trimmed. The ID must match as a whole, also ignoring case, so "k3Vq9" finds
// nothing although one ID starts with it. A query that is null or blank lists everything.
const ListCase kListCases[] = {
    {"no_query", "null", {"Xq7Lm2Pw9Rt4Vb8N", "Q8nB4yL0sD6fH2jK", "k3Vq9ZpR2mT7xW1c"}},
    {"blank_query_matches_all", R"("   ")", {"Xq7Lm2Pw9Rt4Vb8N", "Q8nB4yL0sD6fH2jK", "k3Vq9ZpR2mT7xW1c"}},
    {"name_case_insensitive", R"("WEB")", {"Xq7Lm2Pw9Rt4Vb8N"}},
    {"group_path", R"("prod/w")", {"Xq7Lm2Pw9Rt4Vb8N"}},
    {"address", R"("198.51")", {"Q8nB4yL0sD6fH2jK"}},
    {"user", R"(" POSTGRES ")", {"k3Vq9ZpR2mT7xW1c"}},
    {"id_in_other_case_is_equal_not_contained", R"("K3VQ9ZPR2MT7XW1C")", {"k3Vq9ZpR2mT7xW1c"}},
    {"part_of_id_does_not_match", R"("k3Vq9")", {}},
};

class CliServerList : public CliServerTest, public testing::WithParamInterface<ListCase>
{
};

TEST_P(CliServerList, MatchesInDirectoryOrder)
{
    m_server->state()->enabled = true;
    auto frames =
        request(std::string(R"({"version":2,"request":{"type":"list","query":)") + GetParam().query_json + "}}");
    ASSERT_EQ(frames.size(), 1u);
    auto reply = decode_reply(frames[0].payload);
    ASSERT_THAT(reply, Succeeded());
    std::vector<std::string> ids;
    for (const HostInfo& host : std::get<Reply::Hosts>(reply->value).hosts)
        ids.push_back(host.id);
    // Compares the vectors as they are, so the order of the hosts counts too.
    EXPECT_EQ(ids, GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(All, CliServerList, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a complete JSON request the server closes without replying. The last case passes its
// length because the literal holds NUL bytes, and exchange then ends the sending side inside the
// five-byte header.
TEST_F(CliServerTest, NoAnswerWithoutAUsableRequestFrame)
{
    m_server->state()->enabled = true;
    EXPECT_TRUE(exchange(frame_bytes('1', "ls")).empty()) << "raw output frame as request";
    EXPECT_TRUE(exchange("X").empty()) << "unknown frame kind";
    EXPECT_TRUE(exchange(std::string("J\x00\x00", 3)).empty()) << "cut inside the header";
}

// A request whose error text quotes bytes that are not UTF-8 (cut from a
// full-width comma, or a Latin-1 host text) still gets its bad_request reply,
// with those bytes written as \xNN.
TEST_F(CliServerTest, BadRequestQuotingBytesThatAreNotUtf8IsAnswered)
{
    m_server->state()->enabled = true;
    // The full-width comma is the three bytes EF BC 8C, and the error quotes only the first, where
    // the parser stopped. The second case has a lone E9 inside a host text.
    const struct {
        const char* name;
        std::string request;
        const char* quoted;
    } cases[] = {
        {"full_width_comma", "{\"version\":2,\"request\":{\"type\":\"exec\"\xef\xbc\x8c\"host\":\"h\",\"command\":\"ls\"}}",
         "\\xEF"},
        {"latin1_host", "{\"version\":2,\"request\":{\"type\":\"exec\",\"host\":\"caf\xe9\",\"command\":\"ls\"}}",
         "caf\\xE9"},
    };
    for (const auto& c : cases) {
        // Names the case in every failure message of this round.
        SCOPED_TRACE(c.name);
        auto frames = request(c.request);
        ASSERT_EQ(frames.size(), 1u);
        // Decoding the reply also shows that its text is valid UTF-8. The quoted bytes have to be
        // escaped for that, since encode_reply refuses a reply holding broken text.
        auto reply = decode_reply(frames[0].payload);
        ASSERT_THAT(reply, Succeeded());
        const auto* error = std::get_if<Reply::Error>(&reply->value);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, ErrorCode::BadRequest);
        EXPECT_THAT(error->message, HasSubstr(c.quoted));
    }
}

// Linux keeps one entry per thread in this folder, so counting the entries counts the threads of
// the test process, server included.
std::size_t process_threads()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}

// Resident memory in KiB.
long resident_kib()
{
    // The line reads like "VmRSS:   1234 kB". Cutting six characters removes the label, and stol
    // skips the blanks and stops at the unit. The result is -1 if there is no such line.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

// 1,000 clients that connect and never write, and 20 that announce the
// largest payload and send nothing more, cost no thread and little memory,
// and a client with a real request is still answered at once.
TEST_F(CliServerTest, IdleAndStalledClientsHoldNoThreadAndLittleMemory)
{
    m_server->state()->enabled = true;
    // Both figures are taken before the clients connect. Server and clients share this process, so
    // the differences below include the clients' own connections.
    const std::size_t threads_before = process_threads();
    const long resident_before = resident_kib();
    // Keeps the connections open; letting them go out of scope would close them.
    std::vector<Connection> held;
    for (int i = 0; i < 1000; ++i) {
        auto connection = connect_to_server(m_pipe);
        ASSERT_TRUE(connection.has_value()) << i;
        held.push_back(std::move(*connection));
    }
    // The size bytes 1, 0, 0, 0 are 0x01000000, which is 16 MiB. The explicit length of 6 is
    // needed because the literal contains NUL bytes.
    const std::string header("J\x01\x00\x00\x00{", 6); // 16 MiB announced, one byte sent
    for (int i = 0; i < 20; ++i) {
        auto connection = connect_to_server(m_pipe);
        ASSERT_TRUE(connection.has_value()) << i;
        ASSERT_THAT(connection->write_all(std::as_bytes(std::span(header.data(), header.size()))), Succeeded());
        held.push_back(std::move(*connection));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(reply_to(R"({"version":2,"request":{"type":"list","query":"router"}})"), HasSubstr("Q8nB4yL0sD6fH2jK"));
    // Far below the 10 s that idle clients could hold a request thread for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A thread for each of the 1,020 clients would go far past this bound.
    EXPECT_LE(process_threads(), threads_before + 1);
    EXPECT_EQ(count_threads_named("quorvex-cli-request"), 0u);
    // The limit is 64 MiB, while 20 buffers of 16 MiB would need 320 MiB once touched.
    EXPECT_LT(resident_kib() - resident_before, 64 * 1024) << "KiB, against 320 MiB for payloads allocated ahead";
}

// The request frame must arrive within the deadline; answering takes as long as it needs.
TEST_F(CliServerTest, OnlyTheRequestFrameHasADeadline)
{
    start({.request_deadline = std::chrono::milliseconds(300)});
    m_server->state()->enabled = true;
    auto slow = connect_to_server(m_pipe);
    ASSERT_TRUE(slow.has_value());
    // Three of the five header bytes. Unlike in exchange, the sending side stays open, so only the
    // deadline can make the server give up.
    const std::string cut("J\x00\x00", 3);
    ASSERT_THAT(slow->write_all(std::as_bytes(std::span(cut.data(), cut.size()))), Succeeded());
    BufferedReader reader(*slow);
    auto nothing = read_frame(reader); // returns once the server has given up and closed
    ASSERT_THAT(nothing, Succeeded());
    // The server closes without a reply, which read_frame gives as success with no frame.
    EXPECT_FALSE(nothing->has_value());

    // Set before the client starts, so that the exec is certain to be held when the test waits for
    // it.
    m_backend->hold_exec(true);
    std::vector<Frame> exec_frames;
    std::thread long_exec([&] {
        exec_frames = request(R"({"version":2,"request":{"type":"exec","host":"Xq7Lm2Pw9Rt4Vb8N","command":"sleep"}})");
    });
    m_backend->wait_for_running_exec();
    // Twice the 300 ms deadline. If the deadline still applied after the request had arrived, the
    // connection would be closed here and the exit reply would be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past the deadline while the exec runs
    m_backend->hold_exec(false);
    // The client thread writes exec_frames, so it may be read only after the join.
    long_exec.join();
    ASSERT_FALSE(exec_frames.empty());
    EXPECT_EQ(exec_frames.back().payload, R"({"type":"exit","code":3})");
}

// Requests beyond the answering limit wait for a thread instead of each taking one.
TEST_F(CliServerTest, AnsweringThreadsAreCapped)
{
    start({.max_answering = 2});
    m_server->state()->enabled = true;
    m_backend->hold_exec(true);
    std::vector<std::thread> clients;
    // Sized before the threads start, because each of them keeps a reference to its own element.
    std::vector<std::vector<Frame>> replies(3);
    for (auto& frames : replies)
        clients.emplace_back([&] {
            frames = request(R"({"version":2,"request":{"type":"exec","host":"Xq7Lm2Pw9Rt4Vb8N","command":"x"}})");
        });
    m_backend->wait_for_running_exec(2);
    // Expects the wait to run out: during 300 ms the third exec must not begin while the other two
    // are held.
    EXPECT_FALSE(wait_until([&] { return m_backend->running() > 2; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(count_threads_named("quorvex-cli-request"), 2u);
    // Releases both held execs; the third request then gets a thread and finds no hold. All three
    // clients must end with the exit reply.
    m_backend->hold_exec(false);
    for (auto& client : clients)
        client.join();
    for (const auto& frames : replies) {
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().payload, R"({"type":"exit","code":3})");
    }
}

// A transfer that writes nothing for a while (planning) still learns that
// its client went away; one that only shut down its writing is still there.
TEST_F(CliServerTest, ABackEndSeesItsClientGo)
{
    m_server->state()->enabled = true;
    const std::string wire = frame_bytes(
        'J',
        R"({"version":2,"request":{"type":"download","host":"Xq7Lm2Pw9Rt4Vb8N","source":"until-gone","destination":"/tmp/x"}})");
    // Driven by hand instead of through exchange, which would not return until the server closed
    // and so could not close first.
    auto connection = connect_to_server(m_pipe);
    ASSERT_TRUE(connection.has_value());
    ASSERT_THAT(connection->write_all(std::as_bytes(std::span(wire.data(), wire.size()))), Succeeded());
    // Closes the sending side only. The server sees the end of the input, which must not be taken
    // for a client that has left.
    connection->stream().shutdown_write();
    // The first record means the download has started and is polling the presence check.
    ASSERT_TRUE(wait_until([&] { return m_backend->calls().size() == 1; }));
    // Long enough for up to 30 polls at 10 ms each; a false "gone" would add a second record in
    // that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_backend->calls().size(), 1u) << "half-closed is still there";
    connection->close();
    EXPECT_TRUE(wait_until([&] { return m_backend->calls().size() == 2; }));
    // The backend also makes a second record when it gives up after 10 s, so the text is checked
    // and not only the count.
    EXPECT_EQ(m_backend->calls().back(), "gone");
}

// Far more clients at once than answering threads and than the listen
// backlog holds: each waits for its turn and is answered, none is refused.
TEST_F(CliServerTest, ThreeHundredCallsAtOnceAreAllAnswered)
{
    start({.max_answering = 4}); // 300 calls of 100 ms take about 7.5 s, past the clients' 5 s of connect waits
    m_server->state()->enabled = true;
    constexpr int kClients = 300;
    const std::string wire =
        frame_bytes('J', R"({"version":2,"request":{"type":"exec","host":"Xq7Lm2Pw9Rt4Vb8N","command":"slow"}})");
    // Holds every client thread until all 300 exist, so that they connect together instead of one
    // by one as they are created.
    std::latch go(kClients);
    std::mutex mutex;
    std::vector<std::string> answers;
    std::vector<std::thread> clients;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            go.arrive_and_wait();
            std::string answer;
            auto connection = connect_to_server(m_pipe);
            // Failures are stored as answers too, so the printed list shows what went wrong and
            // how often.
            if (!connection) {
                answer = "connect: " + connection.error().error.message;
            } else if (!connection->write_all(std::as_bytes(std::span(wire.data(), wire.size())))) {
                answer = "write failed";
            } else {
                BufferedReader reader(*connection);
                for (;;) {
                    auto frame = read_frame(reader);
                    if (!frame || !*frame)
                        break;
                    // Overwritten by each frame, which leaves the last: "out", then "err", then
                    // the exit reply.
                    answer = (**frame).payload;
                }
            }
            std::lock_guard lock(mutex);
            answers.push_back(std::move(answer));
        });
    for (auto& client : clients)
        client.join();
    // Puts the time taken into the test report without making it a condition.
    RecordProperty(
        "answered_in_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    // One answer per client, whatever happened to it; the count below then demands the exit reply
    // from each.
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kClients));
    const auto answered = std::count(answers.begin(), answers.end(), std::string(R"({"type":"exit","code":3})"));
    EXPECT_EQ(answered, kClients) << testing::PrintToString(answers);
}

// When the connections waiting for their request are at the limit, a new
// one pushes out the oldest that sent nothing, never one whose request has
// begun to arrive.
TEST_F(CliServerTest, AConnectionWhoseRequestBytesArrivedIsNeverPushedOut)
{
    start({.max_waiting = 2});
    m_server->state()->enabled = true;
    const std::string wire = frame_bytes('J', R"({"version":2,"request":{"type":"list","query":"router"}})");
    auto begun = connect_to_server(m_pipe);
    ASSERT_TRUE(begun.has_value());
    // Only the kind byte is sent. One byte must be enough to protect the connection from being
    // pushed out.
    ASSERT_THAT(begun->write_all(std::as_bytes(std::span(wire.data(), 1))), Succeeded());
    std::vector<Connection> idle;
    // With a limit of two, the begun connection and the first idle one fill the places. The second
    // idle one pushes out the first, and so on up to the fifth, which stays with the begun one.
    for (int i = 0; i < 5; ++i) {
        auto connection = connect_to_server(m_pipe);
        ASSERT_TRUE(connection.has_value()) << i;
        idle.push_back(std::move(*connection));
    }
    // Each new idle one pushed out the idle one before it: all but the last are closed.
    for (std::size_t i = 0; i + 1 < idle.size(); ++i) {
        // A connection closed by the other side polls as readable, and these clients are sent
        // nothing else. Each gets up to 5 s, since the closing may lag behind the connecting.
        pollfd closed{idle[i].stream().native_handle(), POLLIN, 0};
        EXPECT_EQ(::poll(&closed, 1, 5000), 1) << i;
    }
    // Finishes the request from its second byte on; the answer proves that the server kept the
    // byte it already had.
    ASSERT_THAT(begun->write_all(std::as_bytes(std::span(wire.data() + 1, wire.size() - 1))), Succeeded());
    BufferedReader reader(*begun);
    auto frame = read_frame(reader);
    ASSERT_THAT(frame, Succeeded());
    ASSERT_TRUE(frame->has_value());
    EXPECT_THAT((**frame).payload, HasSubstr("Q8nB4yL0sD6fH2jK"));
}

// Request frames share the program's memory budget: one that does not fit
// is read to its end and answered with a clear error, while a request that
// holds its share goes on and its answer comes; the budget is whole again
// once both are over.
TEST_F(CliServerTest, AFrameOverTheMemoryBudgetGetsAnErrorReplyAndTheOneBeforeItIsAnswered)
{
    // 2 << 20 is 2 MiB, or 2048 KiB. Holding the first request twice takes about 1800 KiB and
    // fits. The second needs 1400 KiB on top of the 700 KiB already held, 2100 KiB in all, and
    // does not.
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{2} << 20);
    start({.memory_budget = budget});
    m_server->state()->enabled = true;
    // Padding in an ignored member makes requests of 900 KiB and 1.4 MiB;
    // decoding one holds its texts twice.
    auto padded = [](std::size_t size) {
        return R"({"version":2,"pad":")" + std::string(size, 'x') + R"(","request":{"type":"list","query":"router"}})";
    };
    const std::string big = frame_bytes('J', padded(900 * 1024));
    auto first = connect_to_server(m_pipe);
    ASSERT_TRUE(first.has_value());
    const std::size_t half = 700 * 1024; // held by the server
    ASSERT_THAT(first->write_all(std::as_bytes(std::span(big.data(), half))), Succeeded());
    // The five header bytes are not part of the payload, so they are taken off. The wait makes
    // sure the share is held before the second request arrives.
    ASSERT_TRUE(wait_until([&] { return budget->in_use() >= half - 5; }, std::chrono::seconds(5)))
        << budget->in_use();

    // The client writes its whole request before reading, so the server has to read the refused
    // payload to its end for the reply to come through.
    const std::string refused = reply_to(padded(1400 * 1024));
    EXPECT_EQ(refused, R"({"type":"error","code":"connect_failed","message":")" +
                           memory_spent_reply_text(*budget) + R"("})");
    // The size in the message comes from the budget given above, 2 MiB here.
    EXPECT_EQ(memory_spent_reply_text(*budget),
              "Quorvex 为外部请求预留的内存（2 MiB）已用尽，未处理这个请求：请等其他请求或传输完成后再试");

    ASSERT_THAT(first->write_all(std::as_bytes(std::span(big.data() + half, big.size() - half))), Succeeded());
    BufferedReader reader(*first);
    auto frame = read_frame(reader);
    ASSERT_THAT(frame, Succeeded());
    ASSERT_TRUE(frame->has_value());
    EXPECT_THAT((**frame).payload, HasSubstr("Q8nB4yL0sD6fH2jK")) << "the request that held its share is answered";
    // Waits instead of checking once, because the answer can reach the client before the server
    // has given the memory back.
    EXPECT_TRUE(wait_until([&] { return budget->in_use() == 0; }, std::chrono::seconds(5))) << budget->in_use();
    EXPECT_THAT(reply_to(R"({"version":2,"request":{"type":"list","query":"router"}})"), HasSubstr("Q8nB4yL0sD6fH2jK"));
}

// A client that closes without writing leaves nothing behind.
TEST_F(CliServerTest, ClientThatClosesWithoutWritingLeavesNoThread)
{
    // The count covers the whole process, so request threads left by earlier tests must be gone
    // before it says anything about this one.
    ASSERT_TRUE(wait_until([] { return count_threads_named("quorvex-cli-request") == 0; })) << "earlier requests";
    auto connection = connect_to_server(m_pipe);
    ASSERT_TRUE(connection.has_value());
    connection->close();
    // A complete exchange after the silent client shows that the server still accepts and answers.
    EXPECT_THAT(reply_to(R"({"version":2,"request":{"type":"activate"}})"), Eq(R"({"type":"activated"})"));
    EXPECT_TRUE(wait_until([] { return count_threads_named("quorvex-cli-request") == 0; }));
}

TEST_F(CliServerTest, OtherClientsAreServedWhileAnExecRuns)
{
    m_server->state()->enabled = true;
    m_backend->hold_exec(true);
    std::vector<Frame> exec_frames;
    std::thread long_exec([&] {
        exec_frames = request(R"({"version":2,"request":{"type":"exec","host":"Xq7Lm2Pw9Rt4Vb8N","command":"sleep"}})");
    });
    m_backend->wait_for_running_exec();
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_THAT(reply_to(R"({"version":2,"request":{"type":"list","query":"router"}})"), HasSubstr("Q8nB4yL0sD6fH2jK"));
    m_backend->hold_exec(false);
    long_exec.join();
    ASSERT_FALSE(exec_frames.empty());
    EXPECT_EQ(exec_frames.back().payload, R"({"type":"exit","code":3})");
}

// The refused start must also leave the first server's socket in place, which the activation
// afterwards proves.
TEST_F(CliServerTest, SecondServerOnTheSameNameIsRefused)
{
    auto second = start_cli_server(m_pipe, m_backend);
    EXPECT_THAT(second, FailsWith(ErrorKind::AlreadyExists, Eq("另一个 Quorvex 已在提供外部 CLI")));
    EXPECT_EQ(reply_to(R"({"version":2,"request":{"type":"activate"}})"), R"({"type":"activated"})")
        << "the first server is untouched";
}

TEST_F(CliServerTest, SocketIsPrivateAndRemovedWhenTheServerStops)
{
    struct stat st {
    };
    // lstat does not follow links, so the checks apply to the path itself and not to something it
    // points to.
    ASSERT_EQ(::lstat(m_server->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Read and write for the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Copied now, because m_server holds no server after the reset.
    const auto path = m_server->socket_path();
    m_server.reset();
    // symlink_status would also find a dangling link, which a plain exists would report as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(wait_until([] { return count_threads_named("quorvex-cli") == 0; }));
    auto refused = connect_to_server(m_pipe);
    ASSERT_FALSE(refused.has_value());
    // A missing socket must be told apart from other connection failures as "not running".
    EXPECT_EQ(refused.error().failure, ClientFailure::NotRunning);
}

// A process of another user reaches the socket (its file opened to all for
// the test): the server closes the connection unread and unanswered.
TEST_F(CliServerTest, PeerOfAnotherUserIsClosedUnanswered)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // A runtime folder of its own: the one this user's other programs (and
    // tests) share is never opened to others, not even for a moment.
    TempDir runtime("qv-cli-runtime");
    // Set before start, so that the new server puts its socket into this folder.
    testing_support::ScopedEnv private_runtime("XDG_RUNTIME_DIR", runtime.path().string());
    start({});
    // Has to hold before the permissions are changed, or the shared runtime folder would be the
    // one opened.
    ASSERT_EQ(m_server->socket_path().parent_path(), runtime.path());
    // Others may pass through the folder but not list it. With the socket opened as well, file
    // permissions no longer stop the client, and only the server's own check of its peer can.
    ASSERT_EQ(::chmod(m_server->socket_path().parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(m_server->socket_path().c_str(), 0666), 0);
    // The request and the address are prepared before the fork, as the child of a process with
    // several threads should make only simple system calls.
    const std::string request = frame_bytes('J', R"({"version":2,"request":{"type":"activate"}})");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field; the zeroed struct supplies the terminator.
    std::strncpy(address.sun_path, m_server->socket_path().c_str(), sizeof address.sun_path - 1);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(11);
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // The exit code tells the parent what happened: 10 for a failed change of user, 11 for a
        // failed connect, 12 for a byte received, and 0 for the expected close. _exit skips the
        // cleanup that belongs to the parent's test run.
        char byte;
        // End of stream, or a reset because the request was left unread: no byte either way.
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The request was for an activation, so an empty queue shows it was not acted on either.
    EXPECT_EQ(activations(), 0u);
    // The folder and the environment setting are local and go at the end of this test, before the
    // fixture would stop the server.
    m_server.reset(); // before its folder goes
}

} // namespace

namespace {

// Case is ignored for accented Latin and Greek letters in both directions: query and host text may
// each be the upper-case one. The blanks trimmed from a query include the ideographic and the
// no-break space. The ID matches as a whole, so 15 of its 16 letters are not enough.
TEST(HostMatchesQuery, LowerCasesBeyondAscii)
{
    const HostInfo host{"AbCdEfGhIjKlMnOp", "ÄRGER-Ωμέγα", "Büro/Straße", "Jörg", "example.org", 22, std::nullopt};
    EXPECT_TRUE(host_matches_query(host, "ärger"));
    EXPECT_TRUE(host_matches_query(host, "ΩΜΈΓΑ"));
    EXPECT_TRUE(host_matches_query(host, "büro/"));
    EXPECT_TRUE(host_matches_query(host, "\u3000JÖRG\u00a0"));
    EXPECT_TRUE(host_matches_query(host, "abcdefghijklmnop"));
    EXPECT_FALSE(host_matches_query(host, "abcdefghijklmno"));
    EXPECT_FALSE(host_matches_query(host, "zürich"));
}

} // namespace
