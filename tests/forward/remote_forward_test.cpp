// Remote forwards against a real sshd: where the server listens, bytes
// through it, a local target that is down, the port going away on stop,
// and a server that refuses to forward.

#include "forward_fixtures.h"

#include "ssh_fixtures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

namespace quorvex::forward::testing {
namespace {

using ssh::testing::SshdFixture;
using testing_support::TempDir;

// `bind` and `port` are where the server listens; `target` is a port on this machine's loopback.
// Callers declare the server before the run, so the run is destroyed first.
std::unique_ptr<WorkerRun> run_remote(SshServer& server, const std::string& bind, std::uint16_t port,
                                      std::uint16_t target)
{
    return std::make_unique<WorkerRun>(server.environment, server.profile,
                                       forward_record(host::ForwardKind::Remote, bind, port,
                                                      host::ForwardTarget{"127.0.0.1", target}));
}

// Polls every 20 ms, because the listening sockets belong to sshd and change without any event
// here. The comparison is exact, including the order of the addresses, and an empty `want` waits
// until nobody listens on the port.
bool wait_for_listeners(std::uint16_t port, const std::vector<std::string>& want, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (listening_addresses(port) == want)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(RemoteForward, WildcardBindListensWhereTheServerConfigSays)
{
    struct Case {
        const char* gateway_ports;
        std::vector<std::string> want;
    };
    // Both cases ask for 0.0.0.0. With "no" sshd ignores the requested address and binds loopback
    // for IPv4 and IPv6; with "clientspecified" it takes the address as asked.
    const Case cases[] = {
        {"GatewayPorts no", {"127.0.0.1", "[::1]"}},
        {"GatewayPorts clientspecified", {"0.0.0.0"}},
    };
    for (const Case& c : cases) {
        // sshd gets its configuration when it starts, so each case needs a server of its own.
        SshServer server({c.gateway_ports});
        TcpServer target(echo);
        const std::uint16_t port = ssh::testing::free_port();
        auto run = run_remote(server, "0.0.0.0", port, target.port());
        ASSERT_TRUE(run->wait_for<worker_event::Running>()) << c.gateway_ports;
        EXPECT_TRUE(wait_for_listeners(port, c.want, 30s))
            << c.gateway_ports << ": " << ::testing::PrintToString(listening_addresses(port));
    }
}

TEST(RemoteForward, CarriesBytesStopsAndNamesADownTarget)
{
    SshServer server;
    TcpServer target(echo);
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_remote(server, "127.0.0.1", port, target.port());
    ASSERT_TRUE(run->wait_for<worker_event::Running>());
    ASSERT_TRUE(wait_for_listeners(port, {"127.0.0.1"}, 30s));
    {
        UniqueFd client = connect_to("127.0.0.1", port);
        ASSERT_TRUE(client);
        const std::string bytes = pattern(4 << 20, 9);
        // Writing needs its own thread: the target echoes while the 4 MiB are still being sent,
        // and with nobody reading, the buffers in both directions could fill and block everything.
        // SHUT_WR then tells the echo that the input is over, so that read_to_end can finish.
        std::thread writer([&] {
            send_all(client.get(), bytes);
            ::shutdown(client.get(), SHUT_WR);
        });
        const std::string back = read_to_end(client.get());
        writer.join();
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 4 MiB strings on a
        // mismatch.
        EXPECT_TRUE(back == bytes) << back.size() << " bytes back";
    }

    run->stop();
    const auto stopped = std::chrono::steady_clock::now();
    // No text means that the run ended because it was stopped and not through an error.
    EXPECT_FALSE(run->ended_text(30s)) << run->describe();
    // The cancel request and the disconnect have 2 s together.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2500ms);
    EXPECT_TRUE(wait_for_listeners(port, {}, 30s)) << "the server still listens";
}

TEST(RemoteForward, DownTargetRefusesTheChannelWithANotice)
{
    SshServer server;
    const std::uint16_t target = ssh::testing::free_port();  // nobody listens there
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_remote(server, "127.0.0.1", port, target);
    ASSERT_TRUE(run->wait_for<worker_event::Running>());
    ASSERT_TRUE(wait_for_listeners(port, {"127.0.0.1"}, 30s));
    // The connection itself succeeds, because sshd accepts it before the worker tries the target.
    // The failure shows only as the close that follows, and the notice tells why.
    UniqueFd client = connect_to("127.0.0.1", port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(closed_within(client.get(), 30s));
    auto notice = run->wait_for<worker_event::Notice>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "无法连接本机目标 127.0.0.1:" + std::to_string(target) + "：连接被拒绝，该端口上没有服务在监听");
}

TEST(RemoteForward, RefusedListeningEndsTheRunAndDisconnects)
{
    // "local" permits local forwards only, so the login succeeds and the request to listen is what
    // the server turns down.
    SshServer server({"AllowTcpForwarding local"});
    // The log is searched from this offset, so only lines written after this point count as the
    // disconnect.
    const std::size_t log_from = server.sshd->log().size();
    const std::uint16_t port = ssh::testing::free_port();
    auto run = run_remote(server, "127.0.0.1", port, 9);
    EXPECT_EQ(run->ended_text(), "服务器拒绝在 127.0.0.1:" + std::to_string(port) +
                                     " 上监听：端口可能已被占用、1024 以下的端口需要 root，或服务器禁用了端口转发（AllowTcpForwarding）");
    EXPECT_TRUE(server.sshd->wait_for_log("Received disconnect", log_from, 30s)) << server.sshd->log().substr(log_from);
}

}  // namespace
}  // namespace quorvex::forward::testing
