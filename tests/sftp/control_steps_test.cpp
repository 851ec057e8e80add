// Transfer steps against a scripted server and the user's side of the
// worker's channels: what a stop does to a step that waits for the server,
// and how questions find their answers.

#include "sftp/control.h"

#include "sftp/client.h"
#include "sftp/wire.h"
#include "sftp_test_support.h"
#include "transfer_test_support.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;

// The reply timeout is far longer than these tests should run, so a step that ends while its reply
// is held was ended by the cancel flag, not by the client giving up.
const ClientOptions kPatient{.reply_timeout = 60s, .start_budget = 10s};

template <typename T> std::string text_of(const SftpResult<T>& r)
{
    return r ? std::string("ok") : r.error().own_text();
}

std::size_t count_of(const ScriptedServer& server, std::uint8_t type)
{
    std::size_t n = 0;
    for (const auto& packet : server.received())
        n += packet.type == type ? 1 : 0;
    return n;
}

// Runs `body` with a client on `server`.
template <typename F> void with_client(ScriptedServer& server, F body)
{
    block_on([&]() -> Task<void> {
        auto client = co_await SftpClient::open(server.stream(co_await asio::this_coro::executor), "key", kPatient);
        QV_CO_ASSERT(client, client.error().own_text());
        co_await body(**client);
    }());
}

// Raises `cancel` once the server holds a request of `type`, from another
// thread, as the worker's command task would.
Task<void> raise_once_held(Watch<bool> cancel, const ScriptedServer& server, std::uint8_t type)
{
    // Each sleep suspends this task and lets the step it is paired with run; a loop that never
    // suspended could keep the request from being sent at all.
    while (count_of(server, type) == 0)
        co_await sleep_for(2ms);
    cancel.set(true);
}

TEST(CancellableStep, ARaisedFlagSendsNothing)
{
    ScriptedServer server(version3_then([](const ReceivedPacket& p) { return attrs_packet(p.id, 0100644, 1); }));
    Watch<bool> cancel(true);
    with_client(server, [&](SftpClient& client) -> Task<void> {
        // A coroutine task does its work only once awaited, so client.lstat("/a") is here just a
        // step not yet begun, and cancellable can drop it before a packet goes out.
        auto r = co_await cancellable(cancel, client.lstat("/a"));
        QV_CO_ASSERT(!r);
        EXPECT_TRUE(is_cancelled(r.error()));
        EXPECT_EQ(text_of(r), "传输已停止，进度已保留");
        cancel.set(false); // the next job
        auto next = co_await cancellable(cancel, client.lstat("/b"));
        EXPECT_TRUE(next && *next) << text_of(next);
    });
    EXPECT_EQ(count_of(server, wire::kLstat), 1u) << "only the second job's look-up reaches the server";
}

TEST(CancellableStep, AStopEndsAStepWhoseReplyTheServerHolds)
{
    // An empty string sends no reply. The first request, id 1, is left waiting, while later ones
    // are answered with size 2, which the last check looks for.
    ScriptedServer server(version3_then([&](const ReceivedPacket& p) -> std::string {
        if (p.type == wire::kLstat && p.id == 1)
            return {}; // held until the end of the test
        return attrs_packet(p.id, 0100644, 2);
    }));
    Watch<bool> cancel(false);
    with_client(server, [&](SftpClient& client) -> Task<void> {
        using namespace asio::experimental::awaitable_operators;
        // && waits for both sides. The flag goes up only once the server has the lstat, so the
        // stop meets a step that is already waiting, not one that was never sent.
        auto both = co_await (cancellable(cancel, client.lstat("/held")) && raise_once_held(cancel, server, wire::kLstat));
        QV_CO_ASSERT(!both);
        EXPECT_TRUE(is_cancelled(both.error()));

        // The same client goes on with the reply to id 1 still owed: dropping one step must leave
        // the connection usable for the next.
        cancel.set(false);
        auto next = co_await cancellable(cancel, client.lstat("/next"));
        QV_CO_ASSERT(next && *next, text_of(next));
        EXPECT_EQ((*next)->size, 2u) << "the abandoned reply is not mistaken for this one";
    });
}

TEST(CancellableStep, AStepsOwnErrorIsNotMadeAStop)
{
    // A name reply with no names in it gives readlink nothing to return, so the client fails on
    // its own account.
    ScriptedServer server(version3_then([](const ReceivedPacket& p) -> std::string {
        if (p.type == wire::kReadlink)
            return name_packet(p.id, {});
        return status_packet(p.id, 2, "no such file");
    }));
    Watch<bool> cancel(false);
    with_client(server, [&](SftpClient& client) -> Task<void> {
        auto r = co_await cancellable(cancel, client.readlink("/l"));
        cancel.set(true);
        EXPECT_EQ(text_of(r), "无法读取链接目标");
        QV_CO_ASSERT(!r);
        EXPECT_FALSE(is_cancelled(r.error()));
    });
}

TEST(CancellableStep, AClosedFlagEndsTheWait)
{
    ScriptedServer server(version3_then([](const ReceivedPacket&) { return std::string(); }));
    Watch<bool> cancel(false);
    with_client(server, [&](SftpClient& client) -> Task<void> {
        using namespace asio::experimental::awaitable_operators;
        auto close = [&]() -> Task<void> {
            while (count_of(server, wire::kLstat) == 0)
                co_await sleep_for(2ms);
            cancel.close(); // the worker is gone
        };
        auto both = co_await (cancellable(cancel, client.lstat("/held")) && close());
        // Nobody can raise a closed flag any more, so cancellable treats closing as a stop instead
        // of waiting for a reply that never comes.
        QV_CO_ASSERT(!both);
        EXPECT_TRUE(is_cancelled(both.error()));
    });
}

// ---------------------------------------------------------------- questions

TEST(AskQuestion, AStopBeforeAskingSendsNoQuestion)
{
    ControlHarness ch;
    ch.cancel();
    auto r = block_on(ask_question(ch.control, "t", "m", question::kConflict));
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_cancelled(r.error()));
    // Empty and not closed: the channel still works, and no question was put into it.
    EXPECT_EQ(ch.events.try_recv().error(), RecvError::Empty);
}

TEST(AskQuestion, ClosedChannelsHaveTheirOwnTexts)
{
    {
        ControlHarness ch;
        // Assigning a default receiver destroys the one in the harness, which closes the event
        // channel from its reading end.
        ch.events = Receiver<SftpEvent>(); // the explorer is gone
        auto r = block_on(ask_question(ch.control, "t", "m", question::kConflict));
        EXPECT_EQ(text_of(r), "sending into a closed channel");
    }
    {
        ControlHarness ch;
        ch.answers = Sender<command::Answer>(); // the worker's router ended
        auto r = block_on(ask_question(ch.control, "t", "m", question::kConflict));
        // The question itself went out here, as the event channel is open; it is the wait for the
        // answer that fails, hence a text about receiving.
        EXPECT_EQ(text_of(r), "receiving from an empty and closed channel");
    }
}

} // namespace
} // namespace quorvex::sftp
