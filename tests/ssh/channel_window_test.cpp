// Channel receive windows against sshd on loopback: a window held at our
// size lets the server send that much and no more while nobody reads, and
// what it carries arrives whole and in order, on a channel whose data waits
// in libssh (a forward's) and on a subsystem's byte stream (SFTP's). A read
// of that stream that waits (on its channel's events, with no tick) wakes
// for what comes later, for the stream's close and for the session's end.

#include "connection_support.h"
#include "ssh_fixtures.h"
#include "test_runtime.h"

#include "ssh/channel_stream.h"
#include "ssh/channel_window.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace quorvex::ssh::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

// What `seq 1 N` prints: many MiB that show a lost, doubled or moved byte.
std::string seq_output(int n)
{
    std::string out;
    out.reserve(std::size_t(n) * 8);
    for (int i = 1; i <= n; ++i) {
        out += std::to_string(i);
        out += '\n';
    }
    return out;
}

constexpr int kLines = 2'500'000; // about 19 MB

asio::awaitable<void> pause(std::chrono::milliseconds time)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(asio::use_awaitable);
}

// What libssh buffers for the channel once the server has stopped sending,
// with nobody reading: the driver takes input meanwhile.
asio::awaitable<int> settled_buffer(ssh_channel channel)
{
    int last = -1;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
        co_await pause(300ms);
        const int now = ssh_channel_poll(channel, 0);
        if (now == last)
            break;
        last = now;
    }
    co_return last;
}

struct Carried {
    std::string error;
    int first_read = 0;      // what the first (widening) read found
    int held_at_start = 0;   // what libssh held once the server stopped, unread
    int held_later = 0;      // the same after several windows, read to empty
    std::string bytes;
};

asio::awaitable<Carried> carry_through_window(std::shared_ptr<SshSession> session, std::uint32_t size,
                                              std::uint32_t step)
{
    Carried carried;
    StartedCommand command = co_await start_command(session, "seq 1 " + std::to_string(kLines));
    if (!command.error.empty()) {
        carried.error = command.error;
        co_return carried;
    }
    ssh_channel channel = command.channel.get();
    ChannelWindow window(channel, size, step);
    auto buffer = std::make_unique<char[]>(size);
    carried.first_read = window.read(buffer.get());
    session->note_activity();
    if (carried.first_read > 0)
        carried.bytes.append(buffer.get(), std::size_t(carried.first_read));
    carried.held_at_start = co_await settled_buffer(channel);
    bool paused = false;
    for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
        const int n = window.read(buffer.get());
        session->note_activity();
        if (n == SSH_EOF)
            co_return carried;
        if (n == SSH_ERROR) {
            carried.error = "read failed";
            co_return carried;
        }
        if (n > 0) {
            carried.bytes.append(buffer.get(), std::size_t(n));
            continue;
        }
        // Read empty after several windows: the window is still wide.
        if (!paused && carried.bytes.size() >= 2 * std::size_t(size)) {
            paused = true;
            carried.held_later = co_await settled_buffer(channel);
            continue;
        }
        co_await session->wait_io();
    }
    carried.error = "the stream did not end in time";
    co_return carried;
}

asio::awaitable<std::string> read_subsystem(std::shared_ptr<SshSession> session, std::string name)
{
    auto opened = co_await ChannelStream::open_subsystem(session, std::move(name));
    if (!opened)
        co_return "open failed: " + opened.error().chain_text();
    std::string bytes;
    for (;;) {
        auto chunk = co_await (*opened)->read();
        if (!chunk)
            co_return bytes;
        bytes += *chunk;
    }
}

class ChannelWindowTest : public ::testing::Test {
protected:
    std::shared_ptr<SshSession> connect()
    {
        auto connected = run_coroutine(io, connection::connect(env, scratch_account_profile(*sshd, host::LoginMethod::Key),
                                                               handler));
        if (!connected) {
            ADD_FAILURE() << connected.error().chain_text();
            return nullptr;
        }
        return connected->session;
    }

    bool user_ready = (ensure_test_user(), true);
    TempDir dir{"channel-window"};
    bool dir_open = (std::filesystem::permissions(dir.path(), std::filesystem::perms(0755)), true);
    std::unique_ptr<SshdFixture> sshd =
        start_sshd(dir / "sshd", {"Subsystem seqbulk /usr/bin/seq 1 " + std::to_string(kLines),
                                  "Subsystem late /bin/sleep 1; echo late", "Subsystem quiet /bin/sleep 600"});
    SshEnvironment env = trusting_environment(*sshd, dir.path());
    QuestionLog log{accept_keys()};
    std::shared_ptr<ClientHandler> handler = ClientHandler::create(log.callback(&handler), CancelToken{});
    asio::io_context io;
};

TEST_F(ChannelWindowTest, ServerFillsTheWindowAndNoMoreWhileUnreadThenEverythingArrives)
{
    std::shared_ptr<SshSession> session = connect();
    ASSERT_TRUE(session);
    constexpr std::uint32_t kSize = 6u << 20; // well above libssh's own 1,280,000
    const Carried carried = run_coroutine(io, carry_through_window(session, kSize, kSize / 4));
    ASSERT_EQ(carried.error, "");
    ASSERT_GE(carried.first_read, 0);
    const int open_after_first = int(kSize) - carried.first_read;
    // The server sends full packets up to the window's end.
    EXPECT_GT(carried.held_at_start, open_after_first - 64 * 1024) << "the window did not widen to its size";
    EXPECT_LE(carried.held_at_start, open_after_first) << "the server sent beyond the window";
    // Widened again each time a quarter was used: at least three quarters open.
    EXPECT_GT(carried.held_later, int(kSize) * 3 / 4 - 64 * 1024) << "the window shrank back";
    EXPECT_LE(carried.held_later, int(kSize)) << "the server sent beyond the window";
    const std::string expected = seq_output(kLines);
    ASSERT_EQ(carried.bytes.size(), expected.size());
    EXPECT_TRUE(carried.bytes == expected) << "bytes arrived changed or out of order";
}

TEST_F(ChannelWindowTest, ASmallerStepKeepsTheWindowFuller)
{
    std::shared_ptr<SshSession> session = connect();
    ASSERT_TRUE(session);
    constexpr std::uint32_t kSize = 4u << 20;
    constexpr std::uint32_t kStep = 256u << 10;
    const Carried carried = run_coroutine(io, carry_through_window(session, kSize, kStep));
    ASSERT_EQ(carried.error, "");
    // Widened each time a step was used: all but a step open, beyond the
    // three quarters a quarter's step guarantees.
    EXPECT_GT(carried.held_later, int(kSize - kStep) - 64 * 1024) << "the window was topped up late";
    EXPECT_LE(carried.held_later, int(kSize)) << "the server sent beyond the window";
    EXPECT_EQ(carried.bytes.size(), seq_output(kLines).size());
}

TEST_F(ChannelWindowTest, SubsystemStreamCarriesManyWindowsWhole)
{
    std::shared_ptr<SshSession> session = connect();
    ASSERT_TRUE(session);
    const std::string got = run_coroutine(io, read_subsystem(session, "seqbulk"));
    const std::string expected = seq_output(kLines);
    ASSERT_EQ(got.size(), expected.size()) << got.substr(0, 200);
    EXPECT_TRUE(got == expected) << "bytes arrived changed or out of order";
}

// What a read of a waiting stream returns, once `end` (none, close() or the
// session's end, by the server's side going away) has come after a pause.
enum class End : std::uint8_t { None, Close, SessionEnd };

asio::awaitable<std::string> read_once_after(std::shared_ptr<SshSession> session, std::string name, End end,
                                             int sshd_pid)
{
    auto opened = co_await ChannelStream::open_subsystem(session, std::move(name));
    if (!opened)
        co_return "open failed: " + opened.error().chain_text();
    std::shared_ptr<ChannelStream> stream = std::move(*opened);
    if (end != End::None) {
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](std::shared_ptr<ChannelStream> stream, End end, int sshd_pid) -> asio::awaitable<void> {
                co_await pause(300ms);
                if (end == End::Close)
                    stream->close();
                else
                    testing_support::kill_descendants(sshd_pid); // the server's side of the session
            }(stream, end, sshd_pid),
            asio::detached);
    }
    auto chunk = co_await stream->read();
    co_return chunk ? "data: " + *chunk : "end: " + chunk.error();
}

TEST_F(ChannelWindowTest, AWaitingReadWakesForLaterDataItsCloseAndTheSessionsEnd)
{
    const struct {
        const char* subsystem;
        End end;
        const char* starts;
    } cases[] = {
        {"late", End::None, "data: late"},
        {"quiet", End::Close, "end: "},
        {"quiet", End::SessionEnd, "end: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subsystem + std::string(" ") + std::to_string(int(c.end)));
        std::shared_ptr<SshSession> session = connect();
        ASSERT_TRUE(session);
        const std::string got = run_coroutine(io, read_once_after(session, c.subsystem, c.end, sshd->pid()));
        EXPECT_TRUE(got.starts_with(c.starts)) << got;
    }
}

} // namespace
} // namespace quorvex::ssh::testing
