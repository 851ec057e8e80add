// The latency probe against sshd on loopback, reached through a relay that
// holds back what the server sends for a set time: the probe times the
// server's own answer, not whatever input comes next, gives nothing when no
// answer comes in time, and the time waited when the session ends.

#include "connection_support.h"
#include "ssh_fixtures.h"
#include "test_runtime.h"

#include "ssh/latency.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvex::ssh::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

// One TCP connection from a loopback port to `target`: the client's bytes go
// on at once, the server's after `delay` (in order), until close().
class DelayRelay {
public:
    // Port 0 in the address lets the kernel pick a free port, so parallel runs don't collide;
    // getsockname() then reads back which one it chose. The socket already listens when the
    // constructor returns, so a client may connect at once and wait in the backlog until serve()
    // accepts it. The thread starts last because serve() needs m_listener.
    explicit DelayRelay(std::uint16_t target) : m_target(target)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 1);
        socklen_t length = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { serve(); });
    }
    // The order matters: close() ends the waits in the threads, m_accept is joined before
    // m_threads is walked because serve() is what fills that vector, and the descriptors are
    // closed once no thread can use them any more.
    ~DelayRelay()
    {
        close();
        m_accept.join();
        for (std::thread& t : m_threads)
            t.join();
        for (int fd : {m_listener, m_client, m_server})
            if (fd >= 0)
                ::close(fd);
    }

    std::uint16_t port() const { return m_port; }
    // Applies to bytes read from the server from now on. Chunks already queued keep the due time
    // they got on arrival, and later ones wait behind them even with a delay of 0.
    void set_delay(std::chrono::milliseconds delay) { m_delay_ms = int(delay.count()); }
    // Ends both directions, as a dropped link would.
    void close()
    {
        {
            // Setting the flag under the mutex keeps hand_to_client() from missing the wake-up
            // between testing its condition and going to sleep.
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
        // shutdown() wakes a thread blocked in recv() and keeps the descriptor number reserved
        // until the destructor closes it. Repeated calls do no harm, which matters as the copying
        // threads, a test and the destructor may each call close().
        for (int fd : {m_client, m_server})
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
    }

private:
    // The due time is fixed when the bytes arrive and is the earliest moment they may go to the
    // client.
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };

    bool closed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    void serve()
    {
        pollfd p{m_listener, POLLIN, 0};
        // Waits in steps of 50 ms instead of blocking in accept(), so a relay that no client ever
        // reaches still notices close() and can be joined.
        while (!closed() && ::poll(&p, 1, 50) == 0) {
        }
        if (closed())
            return;
        m_client = ::accept(m_listener, nullptr, nullptr);
        m_server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_target);
        if (m_client < 0 || ::connect(m_server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        const int one = 1;
        // Without TCP_NODELAY small packets could be held back by the kernel, adding time of its
        // own to the delay the tests measure.
        for (int fd : {m_client, m_server})
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The server's direction takes two threads so that reading goes on while older bytes wait.
        // With a delay of 150 ms, chunks arriving at 0 and 10 ms leave at 150 and 160 ms; one
        // thread sleeping after each read would send the second at 300 ms.
        m_threads.emplace_back([this] { copy_now(m_client, m_server); });
        m_threads.emplace_back([this] { take_from_server(); });
        m_threads.emplace_back([this] { hand_to_client(); });
    }

    void copy_now(int from, int to)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(to, buffer, std::size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
        // End of input, an error or a short send in one direction ends the other as well, so the
        // remaining threads don't wait for a peer that has gone.
        close();
    }

    void take_from_server()
    {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(m_server, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            {
                std::lock_guard lock(m_mutex);
                m_pending.push_back({Clock::now() + std::chrono::milliseconds(m_delay_ms.load()),
                                     std::string(buffer, std::size_t(n))});
            }
            m_changed.notify_all();
        }
        close();
    }

    // Sends the queued chunks in order of arrival, each no earlier than its due time. What is
    // still queued when the relay closes is dropped, as on a broken link.
    void hand_to_client()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_closed || !m_pending.empty(); });
            if (m_closed)
                return;
            const Clock::time_point due = m_pending.front().due;
            // The chunk stays at the front while its time runs, and since no other thread pops, it
            // is still the front afterwards. A newly queued chunk wakes this wait, but the
            // condition is false and it goes on; true means the relay was closed.
            if (m_changed.wait_until(lock, due, [this] { return m_closed; }))
                return;
            const std::string bytes = std::move(m_pending.front().bytes);
            m_pending.pop_front();
            // The lock is released for the send, so a client that reads slowly holds up neither
            // take_from_server() nor close(), which both need the mutex.
            lock.unlock();
            const bool sent = ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
            lock.lock();
            if (!sent)
                return;
        }
    }

    std::uint16_t m_target;
    std::uint16_t m_port = 0;
    // -1 marks a socket not opened yet, which close() and the destructor skip.
    int m_listener = -1;
    int m_client = -1;
    int m_server = -1;
    // Atomic because a test changes it while take_from_server() reads it on another thread.
    std::atomic<int> m_delay_ms{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_pending;
    bool m_closed = false;
    std::thread m_accept;
    std::vector<std::thread> m_threads;
};

// Suspends the coroutine and not the thread, so the session's own work on the same executor goes
// on meanwhile.
asio::awaitable<void> pause(Clock::duration duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// `result` is what measure_latency() reports, empty when it has no figure; `took` is the whole
// call seen from outside, including any wait before the probe's own request.
struct Probe {
    std::optional<std::chrono::nanoseconds> result;
    Clock::duration took{};
};

asio::awaitable<Probe> probe(std::shared_ptr<SshSession> session, Clock::duration timeout = kLatencyTimeout)
{
    const auto start = Clock::now();
    auto result = co_await measure_latency(std::move(session), timeout);
    co_return Probe{result, Clock::now() - start};
}

// Probes with other input arriving all the time: a command that prints
// every 10 ms, while the relay holds the server's bytes back 150 ms.
asio::awaitable<std::vector<Probe>> probe_beside_output(std::shared_ptr<SshSession> session, DelayRelay& relay)
{
    std::vector<Probe> probes;
    relay.set_delay(150ms);
    // The first probe runs on a quiet session, before the command adds output to the stream.
    probes.push_back(co_await probe(session));
    StartedCommand ticker = co_await start_command(session, "while :; do echo tick; sleep 0.01; done");
    if (!ticker.error.empty())
        co_return std::vector<Probe>{};
    // Twice the relay's delay, so the first ticks have come through before the next probes start.
    co_await pause(300ms);
    for (int i = 0; i < 3; ++i)
        probes.push_back(co_await probe(session));
    co_return probes;
}

// A probe whose answer comes too late, the probe after it, one during which
// the link drops, and one on the ended session.
asio::awaitable<std::vector<Probe>> probe_late_and_lost(std::shared_ptr<SshSession> session, DelayRelay& relay)
{
    std::vector<Probe> probes;
    // The answer is held for 1500 ms but the probe gives up after 300 ms, so it is still in the
    // relay's queue when the next probe begins, about 1200 ms before it is due.
    relay.set_delay(1500ms);
    probes.push_back(co_await probe(session, 300ms));
    relay.set_delay(0ms);
    probes.push_back(co_await probe(session));
    // Far longer than the 400 ms until the drop, so the link ends before any answer can arrive.
    relay.set_delay(3s);
    asio::steady_timer drop(co_await asio::this_coro::executor, 400ms);
    drop.async_wait([&relay](const std::error_code&) { relay.close(); });
    probes.push_back(co_await probe(session));
    probes.push_back(co_await probe(session));
    co_return probes;
}

// The session's own keepalive in flight when the probe begins, on a link
// that holds every answer 250 ms: one probe, and a probe that must wait out
// most of its timeout for the keepalive.
asio::awaitable<std::vector<Probe>> probe_after_keepalive(std::shared_ptr<SshSession> session, DelayRelay& relay)
{
    std::vector<Probe> probes;
    relay.set_delay(250ms);
    // Returning early leaves the vector short, and the test's check of its size reports it.
    if (!session->send_keepalive())
        co_return probes;
    probes.push_back(co_await probe(session));
    if (!session->send_keepalive())
        co_return probes;
    probes.push_back(co_await probe(session, 400ms));
    co_return probes;
}

// Members are built in the order they are declared: the test user, the directory, then the sshd
// that lives in it. Destruction runs the other way, so `io` goes first and the directory outlives
// the server.
class LatencyProbe : public ::testing::Test {
protected:
    LatencyProbe()
    {
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        env.known_hosts_path = dir / "known_hosts";
        env.vault = std::make_shared<MemoryVault>();
        // The log gets the address of the member and not its value, because `handler` is still
        // empty while create() runs.
        handler = ClientHandler::create(log.callback(&handler), CancelToken{});
    }

    // A session through the relay, driven on `io`.
    std::shared_ptr<SshSession> connect_through(const DelayRelay& relay)
    {
        auto profile = make_profile(relay.port(), kTestUser, host::LoginMethod::Key);
        profile.key_path = sshd->client_key();
        auto connected = run_coroutine(io, connection::connect(env, profile, handler));
        if (!connected) {
            // ASSERT macros can't be used in a function that returns a value, so the failure is
            // recorded here and the null session stops the test at the caller's ASSERT_TRUE.
            ADD_FAILURE() << connected.error().chain_text();
            return nullptr;
        }
        return connected->session;
    }

    bool user_ready = (ensure_test_user(), true);
    TempDir dir{"latency"};
    std::unique_ptr<SshdFixture> sshd = start_sshd(dir / "sshd");
    SshEnvironment env;
    QuestionLog log{accept_keys()};
    std::shared_ptr<ClientHandler> handler;
    asio::io_context io;
};

TEST_F(LatencyProbe, TimesTheServersAnswerWhileOtherInputKeepsComing)
{
    DelayRelay relay(sshd->port());
    std::shared_ptr<SshSession> session = connect_through(relay);
    ASSERT_TRUE(session);
    const std::vector<Probe> measured = run_coroutine(io, probe_beside_output(session, relay));
    ASSERT_EQ(measured.size(), 4u) << "started the command";
    for (const Probe& p : measured) {
        ASSERT_TRUE(p.result);
        // Ticks arrive about every 10 ms, so a probe that took any input for its answer would
        // report far less than the relay's 150 ms.
        EXPECT_GE(*p.result, 150ms) << "the answer, not the next input";
        EXPECT_LT(*p.result, 2s);
        EXPECT_LE(*p.result, p.took) << "from the start of the probe to the answer";
    }
}

TEST_F(LatencyProbe, NoAnswerInTimeIsAbsentAndAnEndedSessionGivesTheTimeWaited)
{
    DelayRelay relay(sshd->port());
    std::shared_ptr<SshSession> session = connect_through(relay);
    ASSERT_TRUE(session);
    const std::vector<Probe> measured = run_coroutine(io, probe_late_and_lost(session, relay));
    ASSERT_EQ(measured.size(), 4u);
    EXPECT_FALSE(measured[0].result) << "no answer within the timeout";
    EXPECT_GE(measured[0].took, 300ms);
    // Below the 1500 ms hold, so the probe really stopped at its timeout and did not stay for the
    // late answer.
    EXPECT_LT(measured[0].took, 1s);

    ASSERT_TRUE(measured[1].result);
    // The late answer is due about 1500 ms after the first request, of which some 300 ms have
    // passed: roughly 1200 ms remain, and 900 leaves a margin.
    EXPECT_GE(measured[1].took, 900ms) << "the late answer to the earlier request is waited out first";
    EXPECT_LT(*measured[1].result, 600ms) << "but not timed: the link is fast again";

    ASSERT_TRUE(measured[2].result) << "a session that ends while the probe waits";
    EXPECT_GE(*measured[2].result, 400ms);
    EXPECT_LT(*measured[2].result, 2s);

    EXPECT_FALSE(measured[3].result) << "nothing is measured on an ended session";
    EXPECT_LT(measured[3].took, 100ms);
}

TEST_F(LatencyProbe, AKeepaliveInFlightIsWaitedOutButNotTimed)
{
    DelayRelay relay(sshd->port());
    std::shared_ptr<SshSession> session = connect_through(relay);
    ASSERT_TRUE(session);
    const std::vector<Probe> measured = run_coroutine(io, probe_after_keepalive(session, relay));
    ASSERT_EQ(measured.size(), 2u) << "the keepalives were sent";
    ASSERT_TRUE(measured[0].result);
    // Two answers, each held for 250 ms, one after the other.
    EXPECT_GE(measured[0].took, 500ms) << "the keepalive's answer, then the probe's own";
    EXPECT_GE(*measured[0].result, 250ms);
    // Nearly all of the keepalive's 250 ms must be left out of the result; 50 ms are allowed for
    // the time between sending it and starting the probe.
    EXPECT_LE(*measured[0].result, measured[0].took - 200ms) << "only the probe's own round trip";
    // The keepalive's wait counts against the timeout: 250 ms of 400 leave
    // too little for a round trip of 250 ms.
    EXPECT_FALSE(measured[1].result);
    EXPECT_LT(measured[1].took, 1s);
}

} // namespace
} // namespace quorvex::ssh::testing
