/*
 * Exercises coroutines on a Runtime thread or under block_on: channels, timers, cancellation, TCP
 * connects and descriptor waits. A test typically spawns a task, keeps the receiver of its result,
 * and acts from outside by sending, cancelling or writing. A short recv_for that times out first
 * shows that the task is really waiting, and a longer one then collects the outcome. The socket
 * helpers give the connect tests a port that accepts, one that refuses and one that never answers,
 * all on loopback.
 */
#include "core/runtime.h"

#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvex;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

// A loopback TCP listener on an ephemeral port.
struct Listener {
    // The backlog limits how many finished connections the kernel holds before anyone accepts;
    // FullListener passes 0 to make that limit easy to reach.
    explicit Listener(int backlog = 16)
    {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        // The port was left at zero for bind, so the kernel chose one; getsockname has written it
        // back in network byte order.
        port = ntohs(address.sin_port);
    }
    // Polls first so that a missing connection cannot block the test in accept. A timeout or a
    // poll error gives an empty UniqueFd, which callers test as false.
    UniqueFd accept_within(std::chrono::milliseconds timeout) const
    {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return {};
        return UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    UniqueFd fd;
    std::uint16_t port = 0;
};

// A loopback port with nothing listening on it.
std::uint16_t closed_port()
{
    // Bound to learn a free port number but never put into listening, and closed on return, so a
    // connect to that port is refused.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A listener whose accept queue is full, so that a further connect stays in
// SYN-SENT: the kernel drops its SYNs until the queue has room.
struct FullListener {
    FullListener() : listener(0)
    {
        // The queue may hold a few connections even with a backlog of 0, so clients are added
        // until one fails to connect within 300 ms. That one shows that the queue is full.
        for (int i = 0; i < 16; ++i) {
            // Non-blocking, so that connect returns at once and the poll below can put a limit on
            // the wait.
            UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(listener.port);
            ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{client.get(), POLLOUT, 0};
            bool connected = ::poll(&p, 1, 300) == 1;
            // Stored before the check so that the unfinished client stays open too. Closing the
            // clients is left to the end of the FullListener, which must outlive the connect under
            // test.
            fillers.push_back(std::move(client));
            if (!connected)
                return;
        }
        ADD_FAILURE() << "the accept queue never filled up";
    }
    Listener listener;
    std::vector<UniqueFd> fillers;
};

// A failed getsockopt counts as not set, so a bad descriptor fails the expectation too.
bool has_nodelay(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

// The delay decides whether the value or the caller's time limit comes first.
Task<int> answer_after(std::chrono::milliseconds delay, int value)
{
    co_await sleep_for(delay);
    co_return value;
}

Task<Result<int>> failing_task()
{
    co_return fail(ErrorKind::Protocol, "坏数据");
}

} // namespace

TEST(Runtime, CoroutineReceivesMessagesFromOtherThreadsThenTheEnd)
{
    auto [sender, receiver] = make_channel<int>();
    Runtime runtime("quorvex-test-runtime");
    // The lambda captures nothing and gets the receiver as a parameter, which is moved into the
    // coroutine frame. Captures would live in the temporary closure, which is gone before the
    // coroutine finishes.
    auto result = runtime.spawn_with_result([](Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> got;
        while (auto message = co_await async_recv(rx))
            got.push_back(*message);
        co_return got;
    }(std::move(receiver)));
    // The only sender moves into the thread, so its end closes the channel. That makes async_recv
    // return empty and lets the loop above finish with all 1000 values.
    std::jthread producer([s = std::move(sender)] {
        for (int i = 0; i < 1000; ++i)
            s.send(i);
    });
    auto got = result.recv_for(10s);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ((*got)[i], i);
}

TEST(Runtime, PostedFunctionsRunOnTheRuntimeThread)
{
    Runtime runtime("quorvex-test-runtime");
    auto [sender, receiver] = make_oneshot<std::optional<std::string>>();
    // The shared_ptr keeps the closure copyable and lets the non-mutable lambda call send on a
    // non-const sender.
    runtime.post([s = std::make_shared<OneshotSender<std::optional<std::string>>>(std::move(sender))] {
        s->send(current_thread_name());
    });
    auto name = receiver.recv_for(10s);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "quorvex-test-runtime");
}

TEST(Runtime, DestroyedWhileACoroutineWaitsForeverJoinsAndReleasesIt)
{
    auto [sender, receiver] = make_channel<int>();
    auto sentinel = std::make_shared<int>(0);
    // The only strong reference moves into the coroutine frame below, so an expired watch proves
    // that the frame was destroyed and not just abandoned.
    std::weak_ptr<int> watch = sentinel;
    {
        auto [ready_tx, ready_rx] = make_oneshot<bool>();
        Runtime runtime("quorvex-test-forever");
        runtime.spawn([](Receiver<int> rx, std::shared_ptr<int> held, OneshotSender<bool> ready) -> Task<void> {
            // Tells the test that the coroutine has started, so the Runtime is not destroyed
            // before there is a running coroutine to release.
            ready.send(true);
            (void)co_await async_recv(rx); // the sender is never dropped
            (void)held;
        }(std::move(receiver), std::move(sentinel), std::move(ready_tx)));
        // A second coroutine waits on a timer, so the destructor meets both kinds of pending wait
        // and must not sit out the hour.
        runtime.spawn([]() -> Task<void> { co_await sleep_for(std::chrono::hours(1)); }());
        ASSERT_TRUE(ready_rx.recv_for(10s).has_value());
        EXPECT_EQ(count_threads_named("quorvex-test-forever"), 1u);
    }
    EXPECT_EQ(count_threads_named("quorvex-test-forever"), 0u);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(sender.send(1)); // the receiver went with the coroutine
}

TEST(Runtime, SendsRacingTheDestructionDoNotTouchTheDeadLoop)
{
    // Repeated because each round lets the destruction fall at a different point among the sends.
    for (int round = 0; round < 50; ++round) {
        auto [sender, receiver] = make_channel<int>();
        std::atomic<bool> stop{false};
        // Declared outside the Runtime's scope with its own copy of the sender, so it goes on
        // sending during and after the destruction.
        std::jthread hammer([&stop, s = sender] {
            while (!stop.load())
                s.send(1);
        });
        {
            Runtime runtime("quorvex-test-race");
            runtime.spawn([](Receiver<int> rx) -> Task<void> {
                while (co_await async_recv(rx)) {
                }
            }(std::move(receiver)));
            std::this_thread::yield();
        }
        // Needed before the round ends: the jthread joins in its destructor, and its loop watches
        // this flag alone.
        stop = true;
    }
    SUCCEED();
}

TEST(Runtime, RunBlockingRunsOnANamedThreadOfItsOwn)
{
    // The name is read inside the blocking function, so it is that of the thread which ran it.
    auto name = block_on(run_blocking("quorvex-test-blocking", [] { return current_thread_name().value_or(""); }));
    EXPECT_THAT(name, HasValue(std::string("quorvex-test-blocking")));
}

TEST(Timers, WithTimeoutGivesTheValueOrTheTimeOut)
{
    EXPECT_THAT(block_on(with_timeout(answer_after(1ms, 5), 10s)), HasValue(5));

    auto start = std::chrono::steady_clock::now();
    // The task needs a minute and the limit is 50 ms, so a return within 5 s shows that the wait
    // was given up.
    auto late = block_on(with_timeout(answer_after(std::chrono::milliseconds(60'000), 5), 50ms));
    EXPECT_THAT(late, FailsWith(ErrorKind::TimedOut, HasSubstr("超时")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A task that returns a Result gives that Result, not a nested one.
    EXPECT_THAT(block_on(with_timeout(failing_task(), 10s)), FailsWith(ErrorKind::Protocol, HasSubstr("坏数据")));
    EXPECT_THAT(block_on(with_timeout(sleep_for(1ms), 10s)), Succeeded());
}

TEST(Timers, SleepWaitsAtLeastItsDuration)
{
    // The clock starts before the sleep is set up, so any overhead can only lengthen the measured
    // time.
    auto start = std::chrono::steady_clock::now();
    block_on(sleep_for(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Cancellation, CancelFromAnotherThreadEndsAPendingReceive)
{
    CancelToken token;
    auto [sender, receiver] = make_channel<int>();
    Runtime runtime("quorvex-test-runtime");
    // The token and the receiver are parameters so that the coroutine frame owns them. The Result
    // tells a cancel from a closed channel, which would be a success holding an empty optional.
    auto result = runtime.spawn_with_result([](CancelToken t, Receiver<int> rx) -> Task<Result<std::optional<int>>> {
        co_return co_await with_cancel(t, async_recv(rx));
    }(token, std::move(receiver)));
    // Nothing after 50 ms means that the receive is pending when the cancel comes. A timed-out
    // recv_for leaves the result to be collected later.
    EXPECT_EQ(result.recv_for(50ms), std::unexpected(RecvError::TimedOut));
    std::jthread([token] { token.cancel(); }).join();
    auto outcome = result.recv_for(10s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_THAT(*outcome, FailsWith(ErrorKind::Cancelled, HasSubstr("取消")));
    EXPECT_FALSE(sender.send(1)); // the abandoned receive released its receiver
}

TEST(Cancellation, AnAlreadyCancelledTokenStopsBeforeTheTaskRuns)
{
    CancelToken token;
    token.cancel();
    bool ran = false;
    // The flag can be passed by reference because block_on returns before ran goes out of scope.
    auto outcome = block_on(with_cancel(token, [](bool& flag) -> Task<int> {
        flag = true;
        co_return 1;
    }(ran)));
    EXPECT_THAT(outcome, FailsWith(ErrorKind::Cancelled, HasSubstr("取消")));
    EXPECT_FALSE(ran);
}

TEST(Cancellation, CancelFromAnotherThreadEndsAPendingConnect)
{
    FullListener full;
    CancelToken token;
    Runtime runtime("quorvex-test-runtime");
    // With an hour as its budget and a listener that cannot answer, the connect can end within the
    // test's limits only through the token.
    auto result = runtime.spawn_with_result(connect_tcp("127.0.0.1", full.listener.port, std::chrono::hours(1), token));
    EXPECT_EQ(result.recv_for(100ms), std::unexpected(RecvError::TimedOut));
    auto start = std::chrono::steady_clock::now();
    token.cancel();
    auto outcome = result.recv_for(10s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_THAT(*outcome, FailsWith(ErrorKind::Cancelled, "连接已取消"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Connect, SucceedsToALoopbackListenerWithNoDelaySet)
{
    Listener listener;
    auto fd = block_on(connect_tcp("127.0.0.1", listener.port, 10s));
    ASSERT_THAT(fd, Succeeded());
    EXPECT_TRUE(has_nodelay(fd->get()));
    // The kernel completes the connection from the backlog, so connect_tcp could succeed before
    // anything was accepted.
    auto accepted = listener.accept_within(5000ms);
    ASSERT_TRUE(accepted);
    // One byte sent across shows that the accepted socket is the other end of this very
    // connection.
    ASSERT_EQ(::write(fd->get(), "x", 1), 1);
    char byte = 0;
    pollfd p{accepted.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::read(accepted.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

TEST(Connect, ResolvesLocalhostAndFallsBackAcrossAddresses)
{
    // "localhost" may list ::1 first; nothing listens there, so the
    // IPv4 address that follows must be tried.
    Listener listener;
    auto fd = block_on(connect_tcp("localhost", listener.port, 10s));
    ASSERT_THAT(fd, Succeeded());
    EXPECT_TRUE(listener.accept_within(5000ms));
}

TEST(Connect, BracketedIpv6LiteralIsUsedWithoutLookup)
{
    // The error here depends on the machine's IPv6 setup, so the test checks what the failure is
    // not.
    auto fd = block_on(connect_tcp("[::1]", closed_port(), 10s));
    // Either refused (IPv6 loopback present) or unreachable/unsupported: never a lookup failure.
    ASSERT_FALSE(fd.has_value());
    EXPECT_THAT(fd.error().detail, testing::Not(HasSubstr("getaddrinfo")));
}

TEST(Connect, ClosedPortIsRefusedWithErrnoInDetail)
{
    auto fd = block_on(connect_tcp("127.0.0.1", closed_port(), 10s));
    EXPECT_THAT(fd, FailsWith(ErrorKind::Network, "连接被拒绝，该端口上没有服务在监听"));
    ASSERT_FALSE(fd.has_value());
    // The number is read back out of the detail text, so this also checks that connect_tcp writes
    // it in the form error_errno reads.
    EXPECT_EQ(error_errno(fd.error()), ECONNREFUSED);
    EXPECT_THAT(fd.error().detail, HasSubstr("127.0.0.1"));
}

TEST(Connect, UnknownNameFailsAtResolution)
{
    // The .invalid domain is reserved and never resolves, so the failure comes before any connect
    // and the port does not matter.
    auto fd = block_on(connect_tcp("no-such-host.invalid", 22, 30s));
    EXPECT_THAT(fd, FailsWith(ErrorKind::Network, HasSubstr("no-such-host.invalid")));
    ASSERT_FALSE(fd.has_value());
    EXPECT_THAT(fd.error().detail, HasSubstr("getaddrinfo"));
}

TEST(Connect, BudgetEndsAConnectThatNeverCompletes)
{
    FullListener full;
    auto start = std::chrono::steady_clock::now();
    // The listener drops the attempt silently, so the 200 ms budget has to end it; the 5 s bound
    // below leaves room for a slow machine.
    auto fd = block_on(connect_tcp("127.0.0.1", full.listener.port, 200ms));
    EXPECT_THAT(fd, FailsWith(ErrorKind::TimedOut, "连接超时"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FdWait, ReadableWaitOnASocketpairCompletesWhenTheOtherEndWrites)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    Runtime runtime("quorvex-test-runtime");
    // Nothing has been written yet, so the wait must still be pending at the first recv_for and
    // finish after the write.
    auto result = runtime.spawn_with_result(wait_readable(a.get()));
    EXPECT_EQ(result.recv_for(50ms), std::unexpected(RecvError::TimedOut));
    ASSERT_EQ(::write(b.get(), "z", 1), 1);
    auto outcome = result.recv_for(10s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_THAT(*outcome, Succeeded());
    // The wait does not own the descriptor.
    char byte = 0;
    EXPECT_EQ(::read(a.get(), &byte, 1), 1);
}

TEST(FdWait, DataAlreadyBufferedIsReportedOnEveryWait)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    ASSERT_EQ(::write(b.get(), "zz", 2), 2);
    auto outcome = block_on([](int fd) -> Task<Result<int>> {
        // One waiter serves all the waits, built on the executor of the coroutine that uses it.
        FdWaiter waiter(co_await asio::this_coro::executor, fd);
        int ready = 0;
        // Nothing is read between the rounds, so no new data arrives to signal. A waiter that
        // reported only changes would hang on a later round, and the 5 s limit turns that into a
        // failure.
        for (int i = 0; i < 3; ++i) {
            auto r = co_await with_timeout(waiter.readable(), 5s);
            if (!r)
                co_return fail(r.error());
            ++ready;
        }
        // Nothing has been sent from this end, so its buffer has room and the wait finishes at
        // once.
        auto w = co_await waiter.writable();
        if (!w)
            co_return fail(w.error());
        co_return ready;
    }(a.get()));
    EXPECT_THAT(outcome, HasValue(3));
}

TEST(FdWait, TimeoutStopsAWaitThatNeverCompletes)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    auto outcome = block_on(with_timeout(wait_readable(a.get()), 30ms));
    EXPECT_THAT(outcome, FailsWith(ErrorKind::TimedOut, HasSubstr("超时")));
    // The descriptor is still usable afterwards.
    ASSERT_EQ(::write(b.get(), "z", 1), 1);
    // A second wait on the same descriptor shows that the timed-out one left no registration in
    // the way.
    EXPECT_THAT(block_on(with_timeout(wait_readable(a.get()), 5s)), Succeeded());
}

TEST(Errno, ReadFromDetail)
{
    EXPECT_EQ(error_errno(Error{ErrorKind::Network, "x", "connect: refused [errno 111]"}), 111);
    EXPECT_EQ(error_errno(Error{ErrorKind::Network, "x", "no number"}), std::nullopt);
    // Without the closing bracket the number may be cut short, so it is not accepted.
    EXPECT_EQ(error_errno(Error{ErrorKind::Network, "x", "[errno 12"}), std::nullopt);
}
