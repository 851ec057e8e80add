// SftpClient against a scripted server: what a broken, lying or slow
// server makes of the session.

#include "sftp/client.h"

#include "core/runtime.h"
#include "sftp/wire.h"
#include "sftp_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::HasSubstr;

// Folds a result into one string so that a single EXPECT_EQ covers both outcomes: a success reads
// "ok", and a failure shows its own error text in the test output instead of a bare false.
template <typename T> std::string text_of(const SftpResult<T>& r)
{
    return r ? std::string("ok") : r.error().own_text();
}

// The tests derive their waits from this limit, for instance a third of it (100 ms) between
// requests or four times it (1200 ms) for a late reply. Changing it scales them together, but the
// gaps must stay clear of scheduling jitter.
const ClientOptions kQuick{.reply_timeout = 300ms, .start_budget = 2s};

// Opens a client on `server` and runs `body` with it.
template <typename F> void with_client(ScriptedServer& server, F body, ClientOptions options = kQuick)
{
    // The coroutine captures `server`, `body` and `options` by reference. That holds because
    // block_on returns only once the coroutine is done, while the arguments and the closure itself
    // still exist.
    block_on([&]() -> Task<void> {
        auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "key", options);
        QV_CO_ASSERT(client, client.error().own_text());
        // The first star takes the value out of the result, the second reaches the client it
        // points to. The client is a local of this coroutine, so `body` must not keep the
        // reference after it returns.
        co_await body(**client);
    }());
}

// Runs just the handshake and gives back its error text. An open that succeeds comes back as "ok",
// so a test expecting a refusal fails with that word rather than crashing on a missing error.
std::string open_error(ScriptedServer& server)
{
    return block_on([&]() -> Task<std::string> {
        auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "key", kQuick);
        co_return text_of(client);
    }());
}

// The parameter is the version number the scripted server claims in its answer.
class WrongVersion : public testing::TestWithParam<std::uint32_t> {};

TEST_P(WrongVersion, IsRefused)
{
    const std::uint32_t version = GetParam();
    // Whatever arrives gets the VERSION reply, which is enough here because the client is expected
    // to give up during the handshake. `version` is captured by value so the script does not
    // depend on the test's locals.
    ScriptedServer server([version](ScriptedServer& s, const ReceivedPacket&) { s.send(version_packet(version, {})); });
    EXPECT_EQ(open_error(server), "服务器未提供 SFTP v3");
}

// 3 is left out because it is the accepted version; the values lie on both sides of it, so neither
// an older nor a newer server may slip through.
INSTANTIATE_TEST_SUITE_P(All, WrongVersion, testing::Values(2u, 4u, 5u, 6u));

// `extensions` are the name and data pairs the server announces in its VERSION reply; the two
// flags are what the client must conclude from them.
struct ExtensionCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extensions;
    bool posix_rename;
    bool fsync;
};

// An extension counts only with the data "1": "2" and empty data both leave the flag false. The
// `empty_data` row pairs one bad entry with one good one, which shows that the flags are decided
// independently, and `others_only` shows that a foreign name sets neither.
const ExtensionCase kExtensionCases[] = {
    {"both_at_one", {{"posix-rename@openssh.com", "1"}, {"fsync@openssh.com", "1"}}, true, true},
    {"version_two", {{"posix-rename@openssh.com", "2"}, {"fsync@openssh.com", "2"}}, false, false},
    {"empty_data", {{"posix-rename@openssh.com", ""}, {"fsync@openssh.com", "1"}}, false, true},
    {"none", {}, false, false},
    {"others_only", {{"statvfs@openssh.com", "2"}}, false, false},
};

class ExtensionFlags : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionFlags, NeedDataOne)
{
    const auto extensions = GetParam().extensions;
    ScriptedServer server([extensions](ScriptedServer& s, const ReceivedPacket& p) {
        if (p.type == wire::kInit)
            s.send(version_packet(3, extensions));
    });
    // The flags are settled by the time open returns, so the body reads them without sending a
    // request; the script accordingly answers nothing but INIT.
    with_client(server, [&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(client.has_posix_rename(), GetParam().posix_rename);
        EXPECT_EQ(client.has_fsync(), GetParam().fsync);
        co_return;
    });
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(All, ExtensionFlags, testing::ValuesIn(kExtensionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Handshake, UnansweredInitTimesOut)
{
    ScriptedServer server([](ScriptedServer&, const ReceivedPacket&) {});
    // Taken before the open, so the measured time covers the whole wait and the lower bound below
    // cannot fail because of a late start.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open_error(server), "Timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, kQuick.reply_timeout);
    // Exactly one packet also shows that INIT is not sent again while the client waits.
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].type, wire::kInit);
    // The version is a big-endian 32-bit number. The `s` suffix matters: a plain C string would
    // end at the first zero byte and compare as empty.
    EXPECT_EQ(server.received()[0].body, "\x00\x00\x00\x03"s) << "version 3, no extensions";
}

TEST(Handshake, OtherPacketBeforeVersionIsUnexpected)
{
    // The STATUS is well formed and even reports success, so it is refused for its type alone:
    // nothing but VERSION may answer INIT.
    ScriptedServer server([](ScriptedServer& s, const ReceivedPacket&) { s.send(status_packet(0, 0, "hi")); });
    EXPECT_EQ(open_error(server), "Unexpected packet");
}

// Replies that break our bounds end the session at once, before anything
// of the announced size is read or allocated.
struct ViolationCase {
    const char* name;
    std::string reply; // raw bytes sent for the first request (id 1)
    // Expected twice: from the request that met the bad reply and from the one made after it.
    const char* want;
};

// The length rows are raw big-endian heads: 00 04 00 01 is 4 * 65536 + 1 = 262145, one more than
// 262144. A length of 0 leaves no room for the type byte, and in `no_id` a length of 2 leaves one
// byte after the type where an id takes four. The PacketWriter rows have a correct outer length
// and lie further in: a count or a string length larger than the bytes that follow, or a missing
// status code.
const ViolationCase kViolationCases[] = {
    {"huge_packet_length", "\xFF\xFF\xFF\xF0"s, "Limit exceeded: packet length 4294967280"},
    {"just_over_limit", "\x00\x04\x00\x01"s, "Limit exceeded: packet length 262145"},
    {"zero_length", "\x00\x00\x00\x00"s, "Unexpected packet"},
    {"name_count_2_31", wire::PacketWriter(wire::kName).u32(1).u32(0x80000000u).u32(0).finish(), "Unexpected packet"},
    {"string_past_end", wire::PacketWriter(wire::kName).u32(1).u32(1).u32(0x7FFFFFFF).finish(), "Unexpected packet"},
    {"status_without_code", wire::PacketWriter(wire::kStatus).u32(1).finish(), "Unexpected packet"},
    {"no_id", "\x00\x00\x00\x02\x65\x00"s, "Unexpected packet"},
};

class ProtocolViolation : public testing::TestWithParam<ViolationCase> {};

TEST_P(ProtocolViolation, EndsTheSession)
{
    const std::string reply = GetParam().reply;
    // Requests with another id get an empty string, meaning no reply. If the later stat really
    // went out and waited, it would end as "Timeout"; getting the first error's text shows that
    // the closed session itself refuses it.
    ScriptedServer server(version3_then([reply](const ReceivedPacket& p) { return p.id == 1 ? reply : ""s; }));
    with_client(server, [&](SftpClient& client) -> Task<void> {
        auto name = co_await client.canonicalize(".");
        EXPECT_EQ(text_of(name), GetParam().want);
        EXPECT_TRUE(client.is_closed());
        // Code that watches the signal instead of polling is_closed() must learn of the end as
        // well.
        EXPECT_TRUE(client.closed_signal().is_cancelled());
        auto later = co_await client.stat("/x");
        EXPECT_EQ(text_of(later), GetParam().want) << "every later request fails the same way";
    });
}

INSTANTIATE_TEST_SUITE_P(All, ProtocolViolation, testing::ValuesIn(kViolationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two bounds a reply can break although its packet is well formed: the length of a handle, and the
// amount of data compared with what the request asked for.
TEST(ProtocolViolation, LongHandleAndLongDataEndTheSession)
{
    ScriptedServer server(version3_then([](const ReceivedPacket& p) {
        if (p.type == wire::kOpen)
            return handle_packet(p.id, std::string(300, 'h'));
        if (p.type == wire::kRead)
            return data_packet(p.id, std::string(101, 'd'));
        return ""s;
    }));
    with_client(server, [&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(text_of(co_await client.open_read("/f")), "Limit exceeded: handle length 300");
    });
    // A fresh server and session, so the DATA check does not depend on what the oversized handle
    // left of the first one.
    ScriptedServer second(version3_then([](const ReceivedPacket& p) {
        return p.type == wire::kRead ? data_packet(p.id, std::string(101, 'd')) : ""s;
    }));
    with_client(second, [&](SftpClient& client) -> Task<void> {
        // The reply has 101 bytes for a request of 100. The bound comes from the request, not from
        // a fixed maximum, so a single byte too many is enough.
        EXPECT_EQ(text_of(co_await client.read("h", 0, 100)), "Limit exceeded: DATA longer than the 100 bytes asked for");
        EXPECT_TRUE(client.is_closed());
    });
}

TEST(ReplyTimeout, CountsFromTheLastByteReceived)
{
    // "/slow" is answered after four time limits; replies to other requests
    // keep arriving meanwhile, so it must not time out. "/never" is not
    // answered at all while nothing else arrives: it times out.
    ScriptedServer server(version3_then([](const ReceivedPacket& p) -> std::string {
        if (p.type == wire::kMkdir)
            return status_packet(p.id, 0, "");
        return ""s;
    }));
    // Each thread uses the server by reference and must be joined before the server goes out of
    // scope; destroying a vector that still holds a joinable thread would also terminate the
    // program.
    std::vector<std::thread> late_senders;
    server.on_stat([&](ScriptedServer& s, const ReceivedPacket& p, std::string_view path) {
        if (path != "/slow")
            return;
        // The delay runs on its own thread so that the handler returns at once and the mkdir
        // replies can keep flowing. The id is copied because `p` belongs to the handler's call.
        late_senders.emplace_back([&s, id = p.id] {
            std::this_thread::sleep_for(4 * kQuick.reply_timeout);
            s.send(attrs_packet(id, 0100644, 9));
        });
    });
    with_client(server, [&](SftpClient& client) -> Task<void> {
        using namespace asio::experimental::awaitable_operators;
        auto traffic = [&]() -> Task<int> {
            int answered = 0;
            // Sixteen rounds of at least 100 ms make 1600 ms or more, which outlasts the 1200 ms
            // that "/slow" takes. The gap between replies stays near 100 ms, well under the 300 ms
            // limit.
            for (int i = 0; i < 16; ++i) {
                co_await sleep_for(kQuick.reply_timeout / 3);
                answered += (co_await client.mkdir("/m")).has_value();
            }
            co_return answered;
        };
        // The operator runs both at once and completes when both have finished, giving their
        // results as a tuple. Awaiting them one after the other would leave the stat without the
        // traffic that keeps it alive.
        auto [slow, answered] = co_await (client.stat("/slow") && traffic());
        EXPECT_EQ(text_of(slow), "ok");
        EXPECT_EQ(answered, 16);
        // By now the traffic has ended, so nothing else arrives and the full limit has to pass
        // before "/never" fails.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(text_of(co_await client.stat("/never")), "Timeout");
        EXPECT_GE(std::chrono::steady_clock::now() - start, kQuick.reply_timeout);
    });
    for (auto& t : late_senders)
        t.join();
}

// The connection under the stream, as the request layer sees it: whether
// it answers, and how often it was asked.
class FakeLink final : public LinkCheck
{
public:
    // The client takes ownership of the link, so the count lives in a shared integer that the test
    // can still read once client and link are gone.
    FakeLink(bool answers, std::shared_ptr<int> asks) : m_answers(answers), m_asks(std::move(asks)) {}
    void ask() override { ++*m_asks; }
    // Stays false until ask() has been called, so a client that reads the answer without asking
    // sees a silent link even in the cases where it would answer.
    bool answered() const override { return m_answers && *m_asks > 0; }

private:
    bool m_answers;
    std::shared_ptr<int> m_asks;
};

// `link_answers` feeds the FakeLink; `text` is the error both waiting requests must end with, and
// `stalled` is whether that error counts as a stalled server rather than just a lost connection.
struct SilenceCase {
    const char* name;
    bool link_answers;
    const char* text;
    bool stalled;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of
// dumping the bytes of the struct.
void PrintTo(const SilenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class Silence : public testing::TestWithParam<SilenceCase> {};

// A request nobody answers while nothing at all arrives: the link is asked
// once, and the answer decides what the session died of. Every waiting
// request shares the verdict, and the session ends.
TEST_P(Silence, EndsTheSessionWithWhatTheLinkSays)
{
    const SilenceCase& c = GetParam();
    // Only the handshake is answered; the empty string leaves each later request waiting.
    ScriptedServer server(version3_then([](const ReceivedPacket&) { return ""s; }));
    auto asks = std::make_shared<int>(0);
    // Long enough to tell the limit from the limit and three quarters that
    // a check armed for the handshake's wait would take.
    const ClientOptions options{.reply_timeout = 1s, .start_budget = 2s};
    with_client(
        server,
        [&](SftpClient& client) -> Task<void> {
            using namespace asio::experimental::awaitable_operators;
            client.watch_link(std::make_unique<FakeLink>(c.link_answers, asks));
            const auto start = std::chrono::steady_clock::now();
            // Two different kinds of request wait together, so the test sees that the verdict
            // reaches both and not just the one whose time ran out first.
            auto [first, second] = co_await (client.stat("/never") && client.mkdir("/neither"));
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_GE(took, options.reply_timeout);
            // With a limit of 1000 ms the bound is 1300 ms, while a check that fires after one and
            // three quarter limits would come at 1750 ms and fail here.
            EXPECT_LT(took, options.reply_timeout * 13 / 10) << "the link was asked early in the silence";
            EXPECT_EQ(text_of(first), c.text);
            EXPECT_EQ(text_of(second), c.text);
            // Reading error() below needs a result that failed, so a success has to stop the body
            // here.
            QV_CO_ASSERT(!first);
            EXPECT_EQ(ssh::is_server_stalled(first.error()), c.stalled);
            // The two questions are independent: with an answering link the error is both stalled
            // and lost, with a silent one it is lost but not stalled.
            EXPECT_TRUE(ssh::is_connection_lost(first.error())) << "the session is gone either way";
            EXPECT_TRUE(client.is_closed());
        },
        options);
    // Two requests were waiting, yet one question to the link served both.
    EXPECT_EQ(*asks, 1);
}

INSTANTIATE_TEST_SUITE_P(All, Silence,
                         testing::Values(SilenceCase{"LinkAnswers", true, "服务器已停止响应 SFTP 请求", true},
                                         SilenceCase{"LinkSilent", false, "Timeout", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Replies that each take longer than the limit, but come one after the
// other, keep every request alive: what counts is a silence of the whole
// stream, not the age of one request.
TEST(Silence, RepliesSlowerThanTheLimitOneAfterAnotherCutNothing)
{
    // Guards `waiting`, which the server's script fills and the answerer thread empties.
    std::mutex mutex;
    std::vector<std::uint32_t> waiting;
    ScriptedServer server(version3_then([&](const ReceivedPacket& p) {
        if (p.type == wire::kMkdir)
            return status_packet(p.id, 0, "");
        std::lock_guard lock(mutex);
        waiting.push_back(p.id);
        return ""s;
    }));
    std::atomic<bool> done{false};
    // Sends at most one reply per round of 200 ms, oldest request first. Each silence therefore
    // stays below the 300 ms limit, while the fifth request waits for about a second before its
    // turn comes.
    std::thread answerer([&] {
        while (!done) {
            // The sleep comes before the lock is taken; holding the lock through it would keep the
            // script from queueing new requests.
            std::this_thread::sleep_for(kQuick.reply_timeout * 2 / 3);
            std::lock_guard lock(mutex);
            if (!waiting.empty()) {
                server.send(attrs_packet(waiting.front(), 0100644, 1));
                waiting.erase(waiting.begin());
            }
        }
    });
    auto asks = std::make_shared<int>(0);
    with_client(server, [&](SftpClient& client) -> Task<void> {
        client.watch_link(std::make_unique<FakeLink>(true, asks));
        // One quick answer: the link's round trip is short beside the limit.
        EXPECT_EQ(text_of(co_await client.mkdir("/quick")), "ok");
        // All five requests are sent before the first is awaited, so their ages overlap. Sent one
        // by one, none would grow much older than a single round.
        std::vector<PendingReply> sent;
        for (int i = 0; i < 5; ++i)
            sent.push_back(client.submit_stat("/slow" + std::to_string(i)));
        for (auto& pending : sent)
            EXPECT_EQ(text_of(co_await client.finish_stat(std::move(pending))), "ok");
    });
    // The flag has to be set before the join, or the loop would never end. The join in turn must
    // come before the server, the mutex and the queue go out of scope, since the thread uses them
    // by reference.
    done = true;
    answerer.join();
    // A silence of 200 ms already leads to a question, so the link is asked before the limit has
    // run out, and the replies that follow keep the session open.
    EXPECT_GE(*asks, 1) << "the silences were long enough to ask the link";
}

// The limits a server offers are asked for and never waited for: a server
// that leaves that one request unanswered is not taken for a stalled one.
TEST(Silence, AnUnansweredRequestForTheServersLimitsEndsNothing)
{
    // The server offers its limits but has no branch for the request that asks for them, so that
    // request stays open for the whole session.
    ScriptedServer server([](ScriptedServer& s, const ReceivedPacket& p) {
        if (p.type == wire::kInit)
            s.send(version_packet(3, {{"limits@openssh.com", "1"}}));
        else if (p.type == wire::kStat)
            s.send(attrs_packet(p.id, 0100644, 1));
    });
    auto asks = std::make_shared<int>(0);
    with_client(server, [&](SftpClient& client) -> Task<void> {
        client.watch_link(std::make_unique<FakeLink>(true, asks));
        // Three full limits (900 ms) pass with only the limits request outstanding; a client that
        // counted it as waiting would have ended the session by then.
        co_await sleep_for(kQuick.reply_timeout * 3);
        EXPECT_FALSE(client.is_closed());
        EXPECT_EQ(text_of(co_await client.stat("/a")), "ok");
    });
    // The unanswered limits request must not even raise the question whether the link is alive.
    EXPECT_EQ(*asks, 0);
}

// The first three flags describe what the server owes and whether it pays; `answers` is the
// expected verdict.
struct AnswersCase {
    const char* name;
    bool asks_limits;    // the server offers them and leaves the request unanswered
    bool drops_a_stat;   // a STAT goes out and its waiter goes away
    bool answers_stat;
    bool answers;        // what answers_since() says, before the deadline when true
};

class AnswersSince : public testing::TestWithParam<AnswersCase>
{
};

// After a stop the worker asks whether the server still answers: one that
// owes nothing, or sends what it owes, does; one that leaves a given-up
// request unanswered to the deadline does not. The limits request, which a
// server may leave unanswered, counts for nothing.
TEST_P(AnswersSince, TellsAServerThatAnswersFromOneThatLeavesItsRepliesDue)
{
    const AnswersCase c = GetParam();
    ScriptedServer server([c](ScriptedServer& s, const ReceivedPacket& p) {
        if (p.type == wire::kInit)
            s.send(c.asks_limits ? version_packet(3, {{"limits@openssh.com", "1"}}) : version_packet(3, {}));
        else if (p.type == wire::kStat && c.answers_stat)
            s.send(attrs_packet(p.id, 0100644, 1));
    });
    // Twice the 300 ms reply limit of the default options. If a given-up request still ran into
    // that limit, the session would end within the wait and the is_closed() check below would
    // catch it.
    constexpr auto kWait = 600ms;
    with_client(server, [&](SftpClient& client) -> Task<void> {
        const auto since = std::chrono::steady_clock::now();
        // The returned PendingReply is destroyed at the end of this statement, so the request is
        // on its way while nobody waits for its reply.
        if (c.drops_a_stat)
            (void)client.submit_stat("/a");
        const bool answers = co_await client.answers_since(since, since + kWait);
        const auto waited = std::chrono::steady_clock::now() - since;
        EXPECT_EQ(answers, c.answers);
        // A yes has to come before the deadline, as soon as nothing is owed; a no may be given
        // only after the whole wait, because the reply could still arrive until then.
        if (c.answers)
            EXPECT_LT(waited, kWait);
        else
            EXPECT_GE(waited, kWait);
        EXPECT_FALSE(client.is_closed()) << "the question ends nothing";
    });
}

// `OnlyTheLimitsOwed` must answer yes, so the no in `AGivenUpRequestLeftDue`, which has the limits
// request open too, comes from the dropped STAT.
INSTANTIATE_TEST_SUITE_P(All, AnswersSince,
                         testing::Values(AnswersCase{"NothingOwed", false, false, false, true},
                                         AnswersCase{"OnlyTheLimitsOwed", true, false, false, true},
                                         AnswersCase{"AGivenUpRequestAnswered", false, true, true, true},
                                         AnswersCase{"AGivenUpRequestLeftDue", true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Requests, AbandonedReplyIsDroppedAndLaterRequestsWork)
{
    ScriptedServer server(version3_then([](const ReceivedPacket& p) {
        return p.type == wire::kStat ? attrs_packet(p.id, 0100644, 3) : status_packet(p.id, 0, "ok");
    }));
    with_client(server, [&](SftpClient& client) -> Task<void> {
        {
            // Leaves scope at the closing brace without being finished, which gives up the reply
            // but does not take back the request.
            auto abandoned = client.submit_stat("/a");
        }
        auto r = co_await client.stat("/b");
        // Both levels need a check: the call can succeed and still hold no attributes.
        QV_CO_ASSERT(r && *r, text_of(r));
        EXPECT_EQ((*r)->size, 3u);
        EXPECT_EQ(text_of(co_await client.mkdir("/c")), "ok");
    });
    auto received = server.received();
    // INIT, the abandoned stat, the second stat and the mkdir. The ids start at 1 after INIT, and
    // the abandoned request keeps its own: reusing 1 while its reply is still due would hand that
    // reply to the wrong caller.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].id, 1u);
    EXPECT_EQ(received[2].id, 2u);
    EXPECT_EQ(received[3].id, 3u);
}

// Replies reach the client in pieces of any size, a packet's head split
// anywhere: each is framed whole, and a DATA reply nobody waits for any more
// is skipped without taking anything of the next one.
TEST(Framing, RepliesSplitAnywhereArriveWhole)
{
    // The pattern avoids a plain repeat every 256 bytes: byte 0 is 0, while byte 256 is 1792 + 1,
    // which is 1 modulo 256. Data shifted or lost by a whole 256 would therefore still show up as
    // a mismatch.
    std::string content(5000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    // The small sizes cut through the length, the type and the id. 13 is the full head of a DATA
    // packet (length 4, type 1, id 4, data length 4), so there the content starts exactly at a new
    // piece; 4096 cuts inside the content.
    for (const std::size_t piece : {1u, 2u, 3u, 5u, 8u, 13u, 4096u}) {
        SCOPED_TRACE(piece);
        // The ids follow the order of the calls below: 1 is the abandoned read, 2 the read that is
        // checked, 3 the stat and 4 the one-byte read. Adding a request before the last read means
        // changing the id tested here.
        ScriptedServer server([&content, piece](ScriptedServer& s, const ReceivedPacket& p) {
            std::string answer;
            if (p.type == wire::kInit)
                answer = version_packet(3, {{"fsync@openssh.com", "1"}});
            else if (p.type == wire::kRead && p.id == 4) // the last read: the shortest DATA but an empty one
                answer = data_packet(p.id, content.substr(0, 1));
            else if (p.type == wire::kRead)
                answer = data_packet(p.id, content);
            else if (p.type == wire::kStat)
                answer = attrs_packet(p.id, 0100600, 7);
            // substr shortens the last piece by itself, so the size need not divide the packet's
            // length.
            for (std::size_t at = 0; at < answer.size(); at += piece)
                s.send(std::string_view(answer).substr(at, piece));
        });
        with_client(server, [&](SftpClient& client) -> Task<void> {
            {
                // Its reply of 5000 bytes arrives ahead of the one for the next read. Skipping one
                // byte too few or too many would put every later packet out of step.
                auto abandoned = client.submit_read("h", 0, 5000);
            }
            auto data = co_await client.read("h", 0, 5000);
            QV_CO_ASSERT(data && *data, text_of(data));
            // Compared inside EXPECT_TRUE, so a mismatch does not print two blocks of 5000 binary
            // bytes.
            EXPECT_TRUE(**data == content);
            auto status = co_await client.stat("/x");
            QV_CO_ASSERT(status && *status, text_of(status));
            EXPECT_EQ((*status)->size, 7u);
            EXPECT_EQ((*status)->permissions, 0100600u);
            // One byte for a request of 5000 is a valid short read, not an error.
            auto one_byte = co_await client.read("h", 0, 5000);
            QV_CO_ASSERT(one_byte && *one_byte, text_of(one_byte));
            EXPECT_EQ(**one_byte, content.substr(0, 1));
        });
    }
}

TEST(Requests, OddRepliesHaveTheirOwnTexts)
{
    ScriptedServer server(version3_then([](const ReceivedPacket& p) -> std::string {
        switch (p.type) {
        case wire::kRealpath:
            // The first REALPATH, id 1, gets a NAME reply without names; the second gets a name
            // holding the byte FF, which cannot occur in UTF-8. The two canonicalize calls below
            // must stay first and in this order.
            return p.id == 1 ? name_packet(p.id, {}) : name_packet(p.id, {{"bad\xFF", "", {}}});
        case wire::kReadlink:
            return name_packet(p.id, {{"first", "", {}}, {"second", "", {}}});
        case wire::kExtended:
            return wire::PacketWriter(wire::kExtendedReply).u32(p.id).finish();
        case wire::kStat:
            return attrs_packet(p.id, std::nullopt, std::nullopt);
        default:
            return status_packet(p.id, 7, "gone");
        }
    }));
    with_client(server, [&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(text_of(co_await client.canonicalize(".")), "服务器未返回目录路径");
        EXPECT_EQ(text_of(co_await client.canonicalize(".")), "远端名称包含无法可靠表示的字符，已停止操作");
        // A READLINK reply with two names is accepted and the first one wins. An error would show
        // up as "?".
        EXPECT_EQ((co_await client.readlink("/l")).value_or("?"), "first");
        // The rename goes out as an extended request, and the EXTENDED_REPLY it gets here is
        // turned into a text of its own, unlike the "Unexpected packet" other requests give for a
        // stray reply.
        EXPECT_EQ(text_of(co_await client.rename("/a", "/b", true)), "服务器返回了无效的重命名响应");
        auto bare = co_await client.stat("/s");
        QV_CO_ASSERT(bare && *bare);
        // A reply without size or permissions is still a success: the kind becomes Other and the
        // size 0, while the permissions stay empty instead of turning into 0.
        EXPECT_EQ((*bare)->kind, FileKind::Other);
        EXPECT_EQ((*bare)->size, 0u);
        EXPECT_EQ((*bare)->permissions, std::nullopt);
        EXPECT_EQ(text_of(co_await client.rmdir("/d")), "Connection lost: gone");
    });
}

// Every request reads its reply the same way: the server's STATUS becomes
// its error, a reply of a type it does not expect is "Unexpected packet"
// (the session goes on), and a STATUS it cannot parse ends the session.
TEST(Requests, EveryKindTurnsAStatusAStrayReplyAndABrokenStatusAlike)
{
    using Call = std::function<Task<std::string>(SftpClient&)>;
    // Each entry reduces a call to the text of its result, so calls with different result types
    // fit in one table. Rename is not among them because a stray reply gives it a different text.
    const std::pair<const char*, Call> calls[] = {
        {"open", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.open_read("/f")); }},
        {"read_dir", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.read_dir("/d")); }},
        {"realpath", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.canonicalize(".")); }},
        {"readlink", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.readlink("/l")); }},
        {"stat", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.stat("/s")); }},
        {"read", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.read("h", 0, 10)); }},
        {"write", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.write("h", 0, "x")); }},
        {"close", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.close("h")); }},
        {"mkdir", [](SftpClient& c) -> Task<std::string> { co_return text_of(co_await c.mkdir("/m")); }},
    };
    // Built through status_error itself, so the comparison is about every call treating the STATUS
    // alike and does not fix the wording here.
    const std::string denied = text_of(SftpResult<void>(fail_connect(status_error(wire::kPermissionDenied, "no"))));
    // The stray reply carries the right id and parses, so only its type is wrong and the session
    // can go on. The broken STATUS ends after the id, without a code, and the stream is no longer
    // believed.
    const struct {
        const char* name;
        std::function<std::string(std::uint32_t id)> reply;
        std::string want;
        bool ends_session;
    } replies[] = {
        {"status", [](std::uint32_t id) { return status_packet(id, wire::kPermissionDenied, "no"); }, denied, false},
        {"stray", [](std::uint32_t id) { return wire::PacketWriter(wire::kExtendedReply).u32(id).finish(); },
         "Unexpected packet", false},
        {"broken_status", [](std::uint32_t id) { return wire::PacketWriter(wire::kStatus).u32(id).finish(); },
         "Unexpected packet", true},
    };
    for (const auto& [call_name, call] : calls) {
        for (const auto& r : replies) {
            // A new server and session for each pair, 9 calls by 3 replies, because a broken
            // STATUS closes the session and would spoil the next pair.
            ScriptedServer server(version3_then([&](const ReceivedPacket& p) { return r.reply(p.id); }));
            with_client(server, [&](SftpClient& client) -> Task<void> {
                const std::string got = co_await call(client);
                EXPECT_EQ(got, r.want) << call_name << " " << r.name;
                EXPECT_EQ(client.is_closed(), r.ends_session) << call_name << " " << r.name;
                // An open that failed must not leave a handle counted as open.
                EXPECT_EQ(client.open_handles(), 0u) << call_name << " " << r.name;
            });
        }
    }
}

TEST(Requests, FsyncIsSentOnlyWhenOffered)
{
    ScriptedServer without(version3_then([](const ReceivedPacket& p) { return status_packet(p.id, 0, ""); }));
    with_client(without, [&](SftpClient& client) -> Task<void> {
        // Without the extension fsync reports success and sends nothing; the packet count below
        // tells that apart from a request the server happened to accept.
        EXPECT_EQ(text_of(co_await client.fsync("h")), "ok");
    });
    EXPECT_EQ(without.received().size(), 1u) << "INIT only";

    ScriptedServer with([](ScriptedServer& s, const ReceivedPacket& p) {
        if (p.type == wire::kInit)
            s.send(version_packet(3, {{"fsync@openssh.com", "1"}}));
        else
            s.send(status_packet(p.id, 0, ""));
    });
    with_client(with, [&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(text_of(co_await client.fsync("h1")), "ok");
    });
    auto received = with.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].type, wire::kExtended);
    // finish() puts a length of 4 bytes and a type byte in front, and substr(5) removes them. What
    // remains is the extension name followed by the handle, since the id is kept apart from the
    // body in the received packet.
    EXPECT_EQ(received[1].body, wire::PacketWriter(0).string("fsync@openssh.com").string("h1").finish().substr(5));
}

// A directory served in one NAME reply, then EOF; records what was asked.
ScriptedServer::Script directory_script(std::vector<FakeName> names, std::uint32_t close_status = 0)
{
    // Shared, so that copies of the script count on together. Even rounds deliver the names and
    // odd rounds the EOF, which lets one script serve several listings in a row.
    auto rounds = std::make_shared<int>(0);
    return version3_then([names, close_status, rounds](const ReceivedPacket& p) -> std::string {
        switch (p.type) {
        case wire::kOpendir:
            return handle_packet(p.id, "D");
        case wire::kReaddir:
            return (*rounds)++ % 2 == 0 ? name_packet(p.id, names) : status_packet(p.id, 1, "eof");
        case wire::kClose:
            return status_packet(p.id, close_status, close_status ? "close refused" : "");
        default:
            // A request the listing is not supposed to make gets a failure, so it surfaces in the
            // test instead of hanging.
            return status_packet(p.id, 4, "unexpected");
        }
    });
}

// Adds the comparison's result as 0 or 1 for each packet, the handshake's INIT included.
int count_type(const ScriptedServer& server, std::uint8_t type)
{
    int n = 0;
    for (const auto& p : server.received())
        n += p.type == type;
    return n;
}

TEST(Listing, RefusesTheWholeDirectoryForOneBadNameAndStillCloses)
{
    // A separator, an empty name, a byte that is not valid UTF-8, and the bytes EF BF BD. The last
    // are valid UTF-8 for U+FFFD, but that is the replacement character, so such a name could not
    // be told from a damaged one.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"a/b", "无效的文件名：a/b"},
        {"", "无效的文件名："},
        {"caf\xE9", "远端名称包含无法可靠表示的字符，已停止操作"},
        {"real\xEF\xBF\xBD", "远端名称包含无法可靠表示的字符，已停止操作"},
    };
    for (const auto& [name, want] : bad) {
        // The good name comes first, so an error also shows that entries already accepted are not
        // returned as a partial listing.
        ScriptedServer server(directory_script({{"ok", "", 0100644}, {name, "", 0100644}}));
        with_client(server, [&](SftpClient& client) -> Task<void> {
            EXPECT_EQ(text_of(co_await client.read_dir("/d")), want) << name;
            EXPECT_EQ(client.open_handles(), 0u);
        });
        EXPECT_EQ(count_type(server, wire::kClose), 1) << name;
    }
}

TEST(Listing, KeepsServerOrderSkipsDotsAndFallsBackToIds)
{
    // `zeta` has a long name to take owner and group from; the one of `alpha` has no such columns,
    // so the numeric ids stand in. "..." is an ordinary name despite its dots, and without
    // attributes it has neither owner nor kind.
    ScriptedServer server(directory_script({
        {"zeta", "-rw-r--r-- 1 alice staff 5 Jan 1 00:00 zeta", 0100644, 1000, 100},
        {".", "", 040755},
        {"alpha", "alpha", 040755, 1000, 100},
        {"..", "", 040755},
        {"...", "?", std::nullopt},
    }));
    with_client(server, [&](SftpClient& client) -> Task<void> {
        auto entries = co_await client.read_dir("/d");
        QV_CO_ASSERT(entries && entries->size() == 3, text_of(entries));
        EXPECT_EQ((*entries)[0].name, "zeta");
        EXPECT_EQ((*entries)[0].owner, "alice");
        EXPECT_EQ((*entries)[0].group, "staff");
        EXPECT_EQ((*entries)[1].name, "alpha");
        EXPECT_EQ((*entries)[1].owner, "1000");
        EXPECT_EQ((*entries)[1].group, "100");
        EXPECT_EQ((*entries)[1].kind, FileKind::Directory);
        EXPECT_EQ((*entries)[2].name, "...");
        EXPECT_EQ((*entries)[2].owner, std::nullopt);
        EXPECT_EQ((*entries)[2].kind, FileKind::Other);
        EXPECT_EQ((*entries)[2].link_target_kind, std::nullopt);
    });
}

TEST(Listing, AFailedCloseDiscardsTheEntries)
{
    // The status 4 is given to the CLOSE alone; opening and reading succeed, so the error can come
    // only from the last step.
    ScriptedServer server(directory_script({{"a", "", 0100644}}, 4));
    with_client(server, [&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(text_of(co_await client.read_dir("/d")), "Failure: close refused");
    });
}

TEST(Listing, StopsAtAMillionNames)
{
    // 1000 names per reply, forever.
    std::vector<FakeName> thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.push_back({"n" + std::to_string(i), "", 0100644});
    ScriptedServer server(version3_then([&](const ReceivedPacket& p) -> std::string {
        if (p.type == wire::kOpendir)
            return handle_packet(p.id, "D");
        if (p.type == wire::kReaddir)
            return name_packet(p.id, thousand);
        return status_packet(p.id, 0, "");
    }));
    with_client(server, [&](SftpClient& client) -> Task<void> {
        EXPECT_EQ(text_of(co_await client.read_dir("/d")), "目录中的条目超过 1000000 个，已停止读取");
    });
    // A thousand replies make exactly 1000000 names, which is still allowed; the 1001st goes past
    // the limit and stops the reading.
    EXPECT_EQ(count_type(server, wire::kReaddir), 1001);
    // Hitting the limit still returns the directory handle to the server.
    EXPECT_EQ(count_type(server, wire::kClose), 1);
}

TEST(Listing, LinkLookupsKeepSixteenInFlightAndListOrder)
{
    // 40 links, each followed by two files. STATs are held until 16 wait
    // (or the rest of them), then answered newest first.
    std::vector<FakeName> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back({"l" + std::to_string(i), "", 0120777});
        names.push_back({"f" + std::to_string(i), "", 0100644});
        names.push_back({"g" + std::to_string(i), "", 0100644});
    }
    std::mutex mutex;
    std::vector<ReceivedPacket> held;
    int max_in_flight = 0;
    int stats_seen = 0;
    // Takes over whatever is neither a STAT nor a REALPATH, so opening, reading and closing the
    // directory work as in the tests above.
    auto listing = directory_script(names);
    ScriptedServer server([&](ScriptedServer& s, const ReceivedPacket& p) {
        if (p.type != wire::kStat && p.type != wire::kRealpath) {
            listing(s, p);
            return;
        }
        if (p.type == wire::kRealpath) {
            // The listed paths are therefore "/d/l0", "/d/l1" and so on, which the parsing of the
            // STAT body below relies on.
            s.send(name_packet(p.id, {{"/d", "", {}}}));
            return;
        }
        std::lock_guard lock(mutex);
        held.push_back(p);
        ++stats_seen;
        max_in_flight = std::max<int>(max_in_flight, static_cast<int>(held.size()));
        // The 40 lookups are released as 16, 16 and 8; the second condition frees the last 8,
        // which could never fill a batch. A client that kept fewer than 16 in flight would get no
        // replies at all and time out.
        if (held.size() < 16 && stats_seen < 40)
            return;
        // Answering in reverse means that results stored in order of arrival would land on the
        // wrong links; they have to be matched by request.
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            // The body starts with the path's length in 4 bytes, then come the 4 characters
            // "/d/l"; what follows is the link's number, so "/d/l12" gives 12.
            const int index = std::stoi(std::string(it->body.substr(4 + 4)));
            // Even links point at directories, odd ones dangle.
            s.send(index % 2 == 0 ? attrs_packet(it->id, 040755, 0) : status_packet(it->id, 2, "no"));
        }
        held.clear();
    });
    with_client(server, [&](SftpClient& client) -> Task<void> {
        auto result = co_await client.list_directory("/d");
        QV_CO_ASSERT(result && result->entries.size() == 120, text_of(result));
        for (int i = 0; i < 40; ++i) {
            // Three names were pushed for each link, so link i sits at 3 * i with its two plain
            // files right behind it: link 5 is entry 15.
            const auto link = static_cast<std::size_t>(3 * i);
            EXPECT_EQ(result->entries[link].name, "l" + std::to_string(i));
            // A dangling link is no reason to fail the listing; its entry stays and simply has no
            // target kind.
            EXPECT_EQ(result->entries[link].link_target_kind,
                      i % 2 == 0 ? std::optional(FileKind::Directory) : std::nullopt);
            EXPECT_EQ(result->entries[link + 1].link_target_kind, std::nullopt);
        }
    });
    EXPECT_EQ(max_in_flight, 16);
    // One lookup for each link and none for the 80 plain files.
    EXPECT_EQ(stats_seen, 40);
}

} // namespace
} // namespace quorvex::sftp
