// Sockets on Windows: waits on a SOCKET that its owner goes on
// using, the loopback socket pair, the runtime's TCP connect.

#include "core/runtime.h"
#include "core/waker.h"
#include "platform/sockets.h"
#include "support/result_matchers.h"
#include "windows_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quorvex::platform {
namespace {

using namespace std::chrono_literals;

// Checks waits on a Windows socket that stays in its owner's hands, then the socket pair, the
// waker and the TCP connect. Most waiter tests put a WaitableSocket on one end of a connected
// pair, start a wait and run the io_context in short slices until the handler sets a flag. The
// waiter only borrows the handle, so the tests go on using the same socket directly, to show that
// it is still open and that its data was not taken.
struct Pair {
    UniqueSocket ours;
    UniqueSocket theirs;
};

Pair open_pair()
{
    Pair pair;
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the caller still gets the pair.
    EXPECT_TRUE(open_socket_pair(pair.ours, pair.theirs)) << socket_error_text(last_socket_error());
    return pair;
}

// Whether `socket` becomes readable within the time given (WSAPoll waits).
bool readable_within(NativeSocket socket, std::chrono::milliseconds limit)
{
    // WSAPoll returns how many sockets have an event, 0 on a timeout and -1 on an error; only 1
    // counts as readable here. The end of the stream counts as well, since it is an event too.
    WSAPOLLFD probe{};
    probe.fd = socket;
    probe.events = POLLIN;
    return ::WSAPoll(&probe, 1, static_cast<int>(limit.count())) == 1;
}

// One byte each way over the pair: both handles still name the connection.
void expect_bytes_pass(const Pair& pair)
{
    ASSERT_EQ(send_some(pair.ours.get(), "a", 1), 1) << socket_error_text(last_socket_error());
    // The pair is non-blocking, so the byte is awaited first: a receive that came too early would
    // fail instead of waiting.
    ASSERT_TRUE(readable_within(pair.theirs.get(), 5000ms));
    char byte = 0;
    ASSERT_EQ(receive_some(pair.theirs.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'a');
    ASSERT_EQ(send_some(pair.theirs.get(), "b", 1), 1);
    ASSERT_TRUE(readable_within(pair.ours.get(), 5000ms));
    ASSERT_EQ(receive_some(pair.ours.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'b');
}

// Runs the context until `done` holds, for at most `limit`.
template <typename Done> bool run_until(asio::io_context& context, Done done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // A context that ran out of work is stopped and would return at once until restarted. The
        // 50 ms slice bounds how long the condition and the deadline go unchecked, so the limit
        // can be overrun by about one slice.
        context.restart();
        context.run_one_for(50ms);
    }
    // Asked once more, so that a condition met in the last slice still counts.
    return done();
}

// A read wait on `waiter`, then one byte from the other end: whether the
// wait ends within the limit.
bool wakes_for_a_byte(asio::io_context& context, WaitableSocket& waiter, NativeSocket other_end)
{
    bool woken = false;
    // The wait is started before the byte is sent, so it has to notice data that arrives later.
    waiter.async_wait(WaitableSocket::wait_read, [&](const std::error_code&) { woken = true; });
    if (send_some(other_end, "z", 1) != 1)
        return false;
    return run_until(context, [&] { return woken; }, 10'000ms);
}

TEST(WindowsWaitableSocket, AReadWaitEndsWhenThePeerSends)
{
    Pair pair = open_pair();
    asio::io_context context;
    WaitableSocket waiter(context.get_executor(), pair.ours.get());
    bool woken = false;
    std::error_code result;
    waiter.async_wait(WaitableSocket::wait_read, [&](const std::error_code& ec) {
        woken = true;
        result = ec;
    });
    // poll runs what is ready and does not block, so a wait that ended without data would show up
    // here.
    context.poll();
    EXPECT_FALSE(woken) << "nothing was sent yet";
    ASSERT_EQ(send_some(pair.theirs.get(), "x", 1), 1);
    ASSERT_TRUE(run_until(context, [&] { return woken; }, 10'000ms));
    EXPECT_FALSE(result) << result.message();
    // The wait took nothing: the byte is still there for the owner.
    char byte = 0;
    ASSERT_EQ(receive_some(pair.ours.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

TEST(WindowsWaitableSocket, AWriteWaitEndsOnAConnectedSocket)
{
    Pair pair = open_pair();
    asio::io_context context;
    WaitableSocket waiter(context.get_executor(), pair.ours.get());
    bool woken = false;
    // Nothing needs to be sent: a connected socket with room in its send buffer is already
    // writable, so the wait must end on a state that held before it began.
    waiter.async_wait(WaitableSocket::wait_write, [&](const std::error_code&) { woken = true; });
    EXPECT_TRUE(run_until(context, [&] { return woken; }, 10'000ms));
}

TEST(WindowsWaitableSocket, ReleasingItEndsTheWaitAndLeavesTheOriginalOpen)
{
    Pair pair = open_pair();
    asio::io_context context;
    WaitableSocket waiter(context.get_executor(), pair.ours.get());
    bool aborted = false;
    waiter.async_wait(WaitableSocket::wait_read,
                      [&](const std::error_code& ec) { aborted = ec == asio::error::operation_aborted; });
    // The same handle comes back, still open. The pending handler is not dropped: it gets
    // operation_aborted once the context runs, which is why the flag is checked after run_until.
    EXPECT_EQ(waiter.release(), pair.ours.get());
    EXPECT_FALSE(waiter.is_open());
    EXPECT_TRUE(run_until(context, [&] { return aborted; }, 10'000ms)) << "the pending wait ends as aborted";
    expect_bytes_pass(pair);
}

TEST(WindowsWaitableSocket, DestroyingItLeavesTheOriginalOpen)
{
    Pair pair = open_pair();
    asio::io_context context;
    {
        WaitableSocket waiter(context.get_executor(), pair.ours.get());
        // The waiter goes out of scope with this wait pending. The handler captures nothing, so it
        // may still be called after the block.
        waiter.async_wait(WaitableSocket::wait_read, [](const std::error_code&) {});
    }
    // Lets the context finish what the destroyed waiter left behind before the pair is used again.
    context.poll();
    expect_bytes_pass(pair);
}

TEST(WindowsWaitableSocket, ASocketCanBeWaitedOnAgainAfterARelease)
{
    Pair pair = open_pair();
    asio::io_context context;
    {
        WaitableSocket first(context.get_executor(), pair.ours.get());
        first.async_wait(WaitableSocket::wait_read, [](const std::error_code&) {});
    }
    // Same handle, same context: whatever the first waiter registered must not stand in the way of
    // this one.
    WaitableSocket second(context.get_executor(), pair.ours.get());
    EXPECT_TRUE(wakes_for_a_byte(context, second, pair.theirs.get()));
}

// As a connection's steps (connect, handshake, session) wait on one socket
// in turn, each reading what its wait announced.
TEST(WindowsWaitableSocket, WaitersOneAfterTheOtherEachWakeForData)
{
    Pair pair = open_pair();
    asio::io_context context;
    for (const char* byte : {"1", "2", "3"}) {
        WaitableSocket waiter(context.get_executor(), pair.ours.get());
        bool woken = false;
        std::error_code result;
        waiter.async_wait(WaitableSocket::wait_read, [&](const std::error_code& ec) {
            woken = true;
            result = ec;
        });
        // The round before may have left the context stopped. Without the restart, poll would
        // return at once and the check for an early wake would prove nothing.
        context.restart();
        context.poll();
        EXPECT_FALSE(woken) << "waiter " << byte << " woke before any data";
        ASSERT_EQ(send_some(pair.theirs.get(), byte, 1), 1);
        ASSERT_TRUE(run_until(context, [&] { return woken; }, 10'000ms)) << "waiter " << byte;
        EXPECT_FALSE(result) << result.message();
        char got = 0;
        // The byte has to be taken out: left in the buffer, it would end the next round's wait
        // before anything was sent.
        ASSERT_EQ(receive_some(pair.ours.get(), &got, 1), 1);
        EXPECT_EQ(got, byte[0]);
        EXPECT_EQ(waiter.release(), pair.ours.get());
    }
}

// A read and a write wait on one socket: the event that wakes one must not
// be lost to the other.
TEST(WindowsWaitableSocket, AReadAndAWriteWaitTogetherBothEnd)
{
    Pair pair = open_pair();
    asio::io_context context;
    WaitableSocket waiter(context.get_executor(), pair.ours.get());
    bool read_done = false;
    bool write_done = false;
    waiter.async_wait(WaitableSocket::wait_read, [&](const std::error_code&) { read_done = true; });
    waiter.async_wait(WaitableSocket::wait_write, [&](const std::error_code&) { write_done = true; });
    // The socket is writable from the start, so this wait ends first. The read wait has to stay
    // pending through it and end only after the byte below.
    ASSERT_TRUE(run_until(context, [&] { return write_done; }, 10'000ms));
    EXPECT_FALSE(read_done);
    ASSERT_EQ(send_some(pair.theirs.get(), "r", 1), 1);
    EXPECT_TRUE(run_until(context, [&] { return read_done; }, 10'000ms));
}

// libssh sets its socket to blocking mode once connected, which selected
// network events forbid: they are selected only while a wait is pending.
TEST(WindowsWaitableSocket, BetweenWaitsTheOwnerMaySetBlockingMode)
{
    Pair pair = open_pair();
    asio::io_context context;
    WaitableSocket waiter(context.get_executor(), pair.ours.get());
    bool woken = false;
    waiter.async_wait(WaitableSocket::wait_write, [&](const std::error_code&) { woken = true; });
    // Once this wait has ended none is pending, which is the state the mode change needs.
    ASSERT_TRUE(run_until(context, [&] { return woken; }, 10'000ms));
    // Zero asks for blocking mode. Winsock fails the call with WSAEINVAL while network events are
    // selected on the socket.
    u_long blocking = 0;
    EXPECT_EQ(::ioctlsocket(pair.ours.get(), FIONBIO, &blocking), 0) << socket_error_text(last_socket_error());
    // The next wait has to work although the owner has just changed the mode.
    EXPECT_TRUE(wakes_for_a_byte(context, waiter, pair.theirs.get()));
}

TEST(WindowsWaitableSocket, AWriteWaitOnAConnectToAClosedPortEndsWithTheRefusal)
{
    start_sockets();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        // The port in the address is 0, so bind picks a free one and getsockname writes it back
        // into the address. When the block ends the socket is closed, which leaves a port number
        // with no listener.
        UniqueSocket gone(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        int length = sizeof address;
        ASSERT_EQ(::bind(gone.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(gone.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    }
    UniqueSocket socket(open_tcp_socket(AF_INET));
    ASSERT_TRUE(socket);
    asio::io_context context;
    WaitableSocket waiter(context.get_executor(), socket.get());
    const int rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ASSERT_NE(rc, 0) << "a loopback connect to a closed port does not succeed";
    const int error = last_socket_error();
    // The refusal can come at once or later. At once, there is nothing left to wait for and the
    // test ends here; otherwise the write wait below has to report it.
    if (!connect_in_progress(error)) {
        EXPECT_EQ(socket_errno(error), ECONNREFUSED) << "refused at once";
        return;
    }
    bool done = false;
    std::error_code result;
    waiter.async_wait(WaitableSocket::wait_write, [&](const std::error_code& ec) {
        done = true;
        result = ec;
    });
    ASSERT_TRUE(run_until(context, [&] { return done; }, 10'000ms));
    // A failed connect ends the write wait too, with the reason as its result. socket_errno turns
    // the system's code into the errno value compared here.
    EXPECT_EQ(socket_errno(result.value()), ECONNREFUSED) << result.message();
}

TEST(WindowsWaitableSocket, CancelEndsAPendingWaitAndTheNextOneStillWakes)
{
    Pair pair = open_pair();
    asio::io_context context;
    WaitableSocket waiter(context.get_executor(), pair.ours.get());
    std::error_code first;
    bool first_done = false;
    waiter.async_wait(WaitableSocket::wait_read, [&](const std::error_code& ec) {
        first = ec;
        first_done = true;
    });
    // Unlike release, cancel leaves the waiter on its socket, so the same object can start the
    // next wait.
    waiter.cancel();
    ASSERT_TRUE(run_until(context, [&] { return first_done; }, 10'000ms));
    EXPECT_EQ(first, asio::error::operation_aborted);
    EXPECT_TRUE(wakes_for_a_byte(context, waiter, pair.theirs.get()));
}

TEST(WindowsSockets, ThePairCarriesTheEndOfTheStream)
{
    Pair pair = open_pair();
    expect_bytes_pass(pair);
    EXPECT_EQ(poll_socket(pair.ours.get(), POLLIN), 0) << "nothing to read";
    // The result is a set of event bits, so the one asked for is masked out.
    EXPECT_NE(poll_socket(pair.ours.get(), POLLOUT) & POLLOUT, 0);
    // Ends only the direction towards ours. There a receive gives 0, the end of the stream, while
    // the other direction stays open and gives -1 with would-block when it is empty.
    shutdown_send(pair.theirs.get());
    ASSERT_TRUE(readable_within(pair.ours.get(), 5000ms));
    char byte = 0;
    EXPECT_EQ(receive_some(pair.ours.get(), &byte, 1), 0);
    // Nothing waits on an empty non-blocking socket.
    EXPECT_EQ(receive_some(pair.theirs.get(), &byte, 1), -1);
    EXPECT_TRUE(would_block(last_socket_error()));
}

TEST(WindowsSockets, AWakerWakesAPollOnce)
{
    auto waker = Waker::create();
    ASSERT_THAT(waker, Succeeded());
    EXPECT_FALSE(waker->consume());
    // Two wakes before a consume count as one: the first consume returns true and clears both, the
    // second returns false, and the handle is no longer readable.
    waker->wake();
    waker->wake();
    EXPECT_TRUE(readable_within(waker->fd(), 5000ms));
    EXPECT_TRUE(waker->consume());
    EXPECT_FALSE(waker->consume());
    EXPECT_FALSE(readable_within(waker->fd(), 0ms));
}

// A listener on 127.0.0.1 with the port the system chose.
struct Listener {
    Listener()
    {
        // Winsock has to be started before the first socket call.
        start_sockets();
        socket.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(socket.get(), 4), 0);
        // bind was given port 0, so the chosen port is known only now, in network byte order.
        EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
    }
    // Closed together with the Listener; the test for a refused connect relies on that to free the
    // port.
    UniqueSocket socket;
    std::uint16_t port = 0;
};

TEST(WindowsConnect, ReachesALoopbackListenerWithNoDelaySet)
{
    Listener listener;
    // No accept is needed: the system completes the connection from the listen queue, so one
    // thread can do both ends.
    auto connected = block_on(connect_tcp("127.0.0.1", listener.port, 10s));
    ASSERT_THAT(connected, Succeeded());
    // Starts as FALSE, so a true value below can only come from getsockopt.
    BOOL no_delay = FALSE;
    int length = sizeof no_delay;
    ASSERT_EQ(::getsockopt(connected->get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&no_delay), &length),
              0);
    EXPECT_TRUE(no_delay);
    ASSERT_TRUE(readable_within(listener.socket.get(), 5000ms)) << "the listener sees the connection";
}

TEST(WindowsConnect, AClosedPortIsRefusedWithTheErrnoInTheDetail)
{
    std::uint16_t closed = 0;
    {
        // Lives just long enough to learn a free port; after the block nothing listens on it.
        Listener gone;
        closed = gone.port;
    }
    auto connected = block_on(connect_tcp("127.0.0.1", closed, 10s));
    EXPECT_THAT(connected, FailsWith(ErrorKind::Network, "连接被拒绝，该端口上没有服务在监听"));
    // error() may be read only when there is no value, so this has to stop the test first.
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(error_errno(connected.error()), ECONNREFUSED);
}

} // namespace
} // namespace quorvex::platform
