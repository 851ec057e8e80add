// Local forwards against a real sshd: bytes both ways with half-close, the
// originator the server sees, listen failures before any connection,
// refusals as notices, a loopback name on both families, bounded memory
// behind a slow reader, and many connections at once.

#include "forward_fixtures.h"

#include "ssh_fixtures.h"

#include "ssh/channel_relay.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace quorvex::forward::testing {
namespace {

using ssh::testing::SshdFixture;
using testing_support::TempDir;

// One sshd serves the whole suite, since starting a server for each test would be slow. The static
// pointers below are shared by the tests, so a test that needs other server options builds its own
// SshServer instead of changing this one, as the refusal test does.
class LocalForward : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The debug level matters: the line naming a channel's originator is a debug message of
        // sshd, and ServerSeesTheLocalClientAsOriginator waits for it in the log.
        s_server = new SshServer({"LogLevel DEBUG1"});
        // This pointer and the two after it only look into *s_server. They own nothing and dangle
        // once TearDownTestSuite has deleted the server.
        s_sshd = s_server->sshd.get();
        s_environment = &s_server->environment;
        s_profile = &s_server->profile;
    }
    static void TearDownTestSuite() { delete s_server; }

    // Returns once the forward reports Running, so callers can connect at once. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value; after a failure
    // the caller still gets a non-null run and goes on with it.
    static std::unique_ptr<WorkerRun> run_local(const std::string& bind, std::uint16_t port, std::uint16_t target,
                                                std::shared_ptr<RelayGauge> gauge = nullptr)
    {
        auto record = forward_record(host::ForwardKind::Local, bind, port, host::ForwardTarget{"127.0.0.1", target});
        auto run = std::make_unique<WorkerRun>(*s_environment, *s_profile, record, quick_delays(), ForwardTimings{},
                                               std::move(gauge));
        EXPECT_TRUE(run->wait_for<worker_event::Running>()) << "the forward did not come up: " << run->describe();
        return run;
    }

    static inline SshServer* s_server = nullptr;
    static inline SshdFixture* s_sshd = nullptr;
    static inline ssh::SshEnvironment* s_environment = nullptr;
    static inline host::ConnectionProfile* s_profile = nullptr;
};

// The target reads to the client's end of file, then answers with "OK n"
// and a payload of its own, and closes.
TEST_F(LocalForward, CarriesBothDirectionsAcrossHalfClose)
{
    // The benchmark carries a gibibyte each way; this checks the same path with less.
    constexpr std::size_t kUp = 24u << 20;
    // The two directions differ in size and in pattern, so bytes sent back the wrong way could not
    // pass for the expected ones.
    constexpr std::size_t kDown = 20u << 20;
    const std::string up = pattern(kUp, 1);
    const std::string down = pattern(kDown, 2);
    std::atomic<bool> target_got_all{false};
    TcpServer target([&](UniqueFd s) {
        // Returns only when the client's end of file has crossed the forward. If the half-close
        // got lost, this handler would wait on and the client would never see an answer.
        const std::string got = read_to_end(s.get());
        // Stored before the reply is sent, so a client that has read the whole reply finds the
        // final value here.
        target_got_all = got == up;
        send_all(s.get(), "OK " + std::to_string(got.size()) + "\n");
        send_all(s.get(), down);
    });
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_local("127.0.0.1", port, target.port());

    UniqueFd client = connect_to("127.0.0.1", port);
    ASSERT_TRUE(client);
    // The client sends on its own thread while the test thread reads, so both directions are in
    // use together. Only the write half is shut afterwards; a full close would cut off the reply
    // that the target starts after the end of file.
    std::thread writer([&] {
        send_all(client.get(), up);
        ::shutdown(client.get(), SHUT_WR);
    });
    const std::string reply = read_to_end(client.get());
    // Joined before the first ASSERT, which may return from the test: destroying a std::thread
    // that is still joinable terminates the process.
    writer.join();
    // For 24 MiB the head is "OK 25165824" and a newline, 12 bytes, so the reply must be 12 +
    // 20971520 = 20971532 bytes long.
    const std::string head = "OK " + std::to_string(kUp) + "\n";
    // The length is asserted first because compare() below throws when its start lies past the end
    // of a short reply.
    ASSERT_EQ(reply.size(), head.size() + kDown);
    EXPECT_EQ(reply.substr(0, head.size()), head);
    // Compared inside EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print
    // megabytes of payload.
    EXPECT_TRUE(reply.compare(head.size(), kDown, down) == 0) << "the target's bytes arrived changed";
    EXPECT_TRUE(target_got_all) << "the client's bytes arrived changed";
}

TEST_F(LocalForward, TargetThatWritesAndClosesIsReadToTheEnd)
{
    const std::string payload = pattern(3'000'000, 3);
    // The socket closes as soon as the last byte is handed over, while much of the payload may
    // still be under way. The end of file must therefore not overtake the data on its path to the
    // client.
    TcpServer target([&](UniqueFd s) { send_all(s.get(), payload); });
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_local("127.0.0.1", port, target.port());
    UniqueFd client = connect_to("127.0.0.1", port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(read_to_end(client.get()) == payload);
}

TEST_F(LocalForward, ServerSeesTheLocalClientAsOriginator)
{
    TcpServer target(echo);
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_local("127.0.0.1", port, target.port());
    // The suite shares one log, so the search starts at its present end and lines from earlier
    // tests cannot match.
    const std::size_t log_from = s_sshd->log().size();
    UniqueFd client = connect_to("127.0.0.1", port);
    ASSERT_TRUE(client);
    // The kernel picks the client's port at connect time; asking the socket for its own name is
    // how the test learns which port the server should report.
    sockaddr_in self{};
    socklen_t length = sizeof self;
    ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&self), &length);
    // The echo shows that the channel is open and carries data before the log is searched.
    ASSERT_TRUE(send_all(client.get(), "ping"));
    EXPECT_EQ(read_exactly(client.get(), 4), "ping");
    EXPECT_TRUE(s_sshd->wait_for_log("originator 127.0.0.1 port " + std::to_string(ntohs(self.sin_port)), log_from, 30s))
        << s_sshd->log().substr(log_from);
}

TEST_F(LocalForward, TakenPortEndsTheRunBeforeAnyConnection)
{
    TcpServer holder(echo);  // holds 127.0.0.1:port
    const std::size_t log_from = s_sshd->log().size();
    // The listen fails before the target plays any part, so the target's port is arbitrary.
    auto record = forward_record(host::ForwardKind::Local, "127.0.0.1", holder.port(), host::ForwardTarget{"127.0.0.1", 9});
    WorkerRun run(*s_environment, *s_profile, record);
    EXPECT_EQ(run.ended_text(), "本机端口 " + std::to_string(holder.port()) + " 已被占用");
    EXPECT_FALSE(run.saw_connecting());
    // Checked after the run has ended, from the log position taken before it began, so a contact
    // made by another test does not count.
    EXPECT_EQ(s_sshd->log().find("Connection from", log_from), std::string::npos) << "sshd was contacted";
}

TEST_F(LocalForward, ListenFailuresNameTheirCause)
{
    struct Case {
        host::ForwardKind kind;
        const char* bind;
        std::uint16_t port;
        std::string want;
    };
    // One free port can serve several cases, because none of them is expected to get as far as
    // holding it.
    const std::uint16_t free = ssh::testing::free_port();
    // The messages repeat the bind host unchanged: for the host of three blanks, the expected text
    // ends in four, one separator and the three themselves. The .invalid name is reserved and does
    // not resolve, while the numeric address in the fourth case comes from a range kept for
    // documentation, so it resolves but belongs to no local interface. Port 0 is refused for a
    // remote forward as well as a local one.
    const Case cases[] = {
        // An empty bind host would mean every interface to the resolver.
        {host::ForwardKind::Local, "", free, "无法解析监听地址 "},
        {host::ForwardKind::Dynamic, "   ", free, "无法解析监听地址    "},
        {host::ForwardKind::Local, "no-such-host.invalid", free, "无法解析监听地址 no-such-host.invalid"},
        {host::ForwardKind::Local, "192.0.2.77", free, "本机没有地址 192.0.2.77，无法监听"},
        {host::ForwardKind::Local, "127.0.0.1", 0, "监听端口应为 1–65535 的数字"},
        {host::ForwardKind::Remote, "127.0.0.1", 0, "监听端口应为 1–65535 的数字"},
    };
    for (const Case& c : cases) {
        auto record = forward_record(c.kind, c.bind, c.port, host::ForwardTarget{"127.0.0.1", 9});
        WorkerRun run(*s_environment, *s_profile, record);
        auto text = run.ended_text();
        // Asserted because the next check dereferences the optional, which is empty if the run did
        // not end.
        ASSERT_TRUE(text) << c.bind << " " << run.describe();
        EXPECT_EQ(*text, c.want) << c.bind;
        EXPECT_FALSE(run.saw_connecting()) << c.bind;
    }
}

TEST_F(LocalForward, LocalhostListensOnBothLoopbackAddresses)
{
    TcpServer target(echo);
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_local("localhost", port, target.port());
    for (const char* address : {"127.0.0.1", "::1"}) {
        UniqueFd client = connect_to(address, port);
        ASSERT_TRUE(client) << address;
        // Each client sends the address it dialled, 9 bytes for the IPv4 one and 3 for the IPv6
        // one, so the two echoes cannot be confused.
        ASSERT_TRUE(send_all(client.get(), address));
        EXPECT_EQ(read_exactly(client.get(), std::strlen(address)), address);
    }
    // Linux loops back the whole 127 block, so a listener on every interface would accept this
    // address too, while one bound to the usual loopback address does not.
    EXPECT_FALSE(is_listening("127.0.0.2", port)) << "listens wider than loopback";
}

TEST_F(LocalForward, RefusedChannelBecomesTheNoticeAndClosesTheClient)
{
    // This server permits port 1 only, so the target's port is refused. It is declared before the
    // run and so outlives it.
    SshServer permit({"PermitOpen 127.0.0.1:1"});
    TcpServer target(echo);
    const std::uint16_t port = ssh::testing::free_port();
    auto record = forward_record(host::ForwardKind::Local, "127.0.0.1", port, host::ForwardTarget{"127.0.0.1", target.port()});
    WorkerRun run(permit.environment, permit.profile, record);
    ASSERT_TRUE(run.wait_for<worker_event::Running>()) << run.describe();
    UniqueFd client = connect_to("127.0.0.1", port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(closed_within(client.get(), 30s));
    auto notice = run.wait_for<worker_event::Notice>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "服务器禁止转发到 127.0.0.1:" + std::to_string(target.port()) +
                                "（AllowTcpForwarding 或 PermitOpen 限制）");
    // The server refused before dialling, so the target never saw a connection.
    EXPECT_EQ(target.accepted(), 0);

    // A burst of refused connections gives the latest text once per report tick, not one notice each.
    constexpr int kBurst = 40;
    // The sockets stay open in this vector, so the close that is awaited below can only come from
    // the forward's side.
    std::vector<UniqueFd> burst;
    for (int i = 0; i < kBurst; ++i)
        burst.push_back(connect_to("127.0.0.1", port));
    for (auto& c : burst)
        EXPECT_TRUE(closed_within(c.get(), 30s));
    const std::size_t before = run.notices().size();
    // Drains the reports until 600 ms pass without one, so that a late notice is still counted.
    while (run.next(600ms)) {
    }
    const std::size_t burst_notices = run.notices().size() - before;
    EXPECT_GE(burst_notices, 1u);
    // With a burst of 40 the limit is 10, so at most 9 notices may arrive.
    EXPECT_LT(burst_notices, std::size_t{kBurst} / 4);
}

// The target could send 256 MiB; the reader takes 1 MiB a second. What the
// relay holds for the reader stays within the channel's receive window
// (buffered in libssh; on loopback, a short link's) and one read of it (in
// the relay's buffer): the rest waits at the server, behind the window.
TEST_F(LocalForward, SlowReaderKeepsMemoryFlat)
{
    // The window is computed for a round trip of 50 microseconds, standing in for loopback, so the
    // bounds below follow the relay's own sizing instead of a fixed number.
    const std::uint64_t kReceiveWindow = ssh::relay_receive_window(std::chrono::microseconds{50}).size;
    const std::string chunk = pattern(1 << 20, 4);
    // The pattern and this flag are declared before the target because its handler uses both by
    // reference and must not outlive them.
    std::atomic<bool> done{false};
    TcpServer target([&](UniqueFd s) {
        for (int i = 0; i < 256 && !done; ++i) {
            if (!send_all(s.get(), chunk))
                return;
        }
    });
    const std::uint16_t port = ssh::testing::free_port();
    auto gauge = std::make_shared<RelayGauge>();
    auto run = run_local("127.0.0.1", port, target.port(), gauge);
    UniqueFd client = connect_to("127.0.0.1", port);
    ASSERT_TRUE(client);
    // Four rounds take 4 of the 256 MiB, so the target has far more to send than the window can
    // hold.
    for (int second = 0; second < 4; ++second) {
        EXPECT_EQ(read_exactly(client.get(), chunk.size()), chunk) << "at MiB " << second;
        std::this_thread::sleep_for(1s);  // the slow reader itself, not a wait for the code under test
    }
    const std::uint64_t held = gauge->most_held.load();
    // Set before the client closes: a handler blocked in send_all is released by the close and
    // then finds the flag, or a failed send, and stops.
    done = true;
    client.reset();
    // The lower bound guards the upper one, which a gauge that measured nothing would pass as
    // well.
    EXPECT_GT(held, kReceiveWindow / 2) << "nothing waited for the slow reader: the gauge saw none of it";
    // Two windows are allowed: one buffered in libssh and one read of up to that size in the
    // relay's buffer.
    EXPECT_LE(held, 2 * kReceiveWindow) << "bytes held for a slow reader";
}

TEST_F(LocalForward, ManyConnectionsAtOnceAndTheCountReturnsToZero)
{
    TcpServer target(echo);
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_local("127.0.0.1", port, target.port());
    constexpr int kConnections = 200;
    // 200 connections of 256 KiB make 50 MiB in each direction.
    const int intact = concurrent_echoes(kConnections, 256 * 1024, [&] { return connect_to("127.0.0.1", port); });
    EXPECT_EQ(intact, kConnections) << run->describe();
    bool saw_many = false;
    bool back_to_zero = false;
    // Ends at the first count of 0, or when 30 seconds pass without a count, which leaves
    // back_to_zero false.
    while (auto counted = run->wait_for<worker_event::Connections>(30s)) {
        saw_many = saw_many || counted->count > 1;
        if (counted->count == 0) {
            back_to_zero = true;
            break;
        }
    }
    EXPECT_TRUE(back_to_zero);
    // The recorded events are searched too, so a count above 1 is found even if the loop above did
    // not return it.
    for (const auto& event : run->seen) {
        if (auto* c = std::get_if<worker_event::Connections>(&event))
            saw_many = saw_many || c->count > 1;
    }
    EXPECT_TRUE(saw_many);
}

}  // namespace
}  // namespace quorvex::forward::testing
