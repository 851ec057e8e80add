// A forward's reconnection after a lost session: back on the same port,
// the schedule when the server stays away, and the attempts that end the
// run (a changed host key, a password that would have to be typed), and a
// stop while it waits.

#include "forward_fixtures.h"

#include "ssh_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace quorvex::forward::testing {
namespace {

using ssh::testing::SshdFixture;
using testing_support::TempDir;

host::ForwardRecord local_to(std::uint16_t port, std::uint16_t target)
{
    return forward_record(host::ForwardKind::Local, "127.0.0.1", port, host::ForwardTarget{"127.0.0.1", target});
}

bool echoes(std::uint16_t port)
{
    UniqueFd client = connect_to("127.0.0.1", port);
    return client && send_all(client.get(), "hi") && read_exactly(client.get(), 2, 30s) == "hi";
}

TEST(Reconnect, LostSessionComesBackOnTheSamePort)
{
    SshServer server;
    TcpServer target(echo);
    const std::uint16_t port = ssh::testing::free_port();
    WorkerRun run(server.environment, server.profile, local_to(port, target.port()), default_reconnect_delays());
    ASSERT_TRUE(run.wait_for<worker_event::Running>());
    ASSERT_TRUE(echoes(port));

    kill_descendants(server.sshd->pid());
    auto lost = run.wait_for<worker_event::Reconnecting>(30s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->attempt, 1u);
    EXPECT_EQ(lost->attempts, 3u);
    EXPECT_EQ(lost->delay, std::chrono::seconds(1));
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.wait_for<worker_event::Running>(30s));
    // 1 s of waiting and one connection (about 2.5 s in all on an idle machine).
    EXPECT_GE(std::chrono::steady_clock::now() - since, 900ms);
    EXPECT_LT(std::chrono::steady_clock::now() - since, 15s);
    EXPECT_TRUE(echoes(port));
}

TEST(Reconnect, ServerThatStaysAwayUsesEveryDelayThenGivesUp)
{
    SshServer server;
    const std::uint16_t port = ssh::testing::free_port();
    // The first wait leaves time to take the server away.
    const auto delays = std::make_shared<const std::vector<Duration>>(std::vector<Duration>{3s, 200ms, 300ms});
    WorkerRun run(server.environment, server.profile, local_to(port, 9), delays);
    ASSERT_TRUE(run.wait_for<worker_event::Running>());
    kill_descendants(server.sshd->pid());
    auto first = run.wait_for<worker_event::Reconnecting>(30s);
    ASSERT_TRUE(first) << run.describe();
    server.sshd.reset();  // nothing listens any more
    std::vector<std::pair<std::uint64_t, Duration>> attempts{{first->attempt, first->delay}};
    while (auto event = run.next(30s)) {
        if (auto* r = std::get_if<worker_event::Reconnecting>(&*event))
            attempts.emplace_back(r->attempt, r->delay);
        if (std::holds_alternative<worker_event::Ended>(*event))
            break;
    }
    ASSERT_EQ(attempts.size(), 3u) << run.describe();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(attempts[i].first, i + 1);
        EXPECT_EQ(attempts[i].second, (*delays)[i]);
    }
    ASSERT_TRUE(std::holds_alternative<worker_event::Ended>(run.seen.back()));
    EXPECT_EQ(std::get<worker_event::Ended>(run.seen.back()).text, "连接中断，重连 3 次均未成功");
}

TEST(Reconnect, ChangedHostKeyEndsTheRun)
{
    SshServer server;
    const std::uint16_t ssh_port = server.sshd->port();
    const std::uint16_t port = ssh::testing::free_port();
    // Attempts keep coming while the other server starts.
    WorkerRun run(server.environment, server.profile, local_to(port, 9),
                  std::make_shared<const std::vector<Duration>>(std::vector<Duration>(240, 250ms)));
    ASSERT_TRUE(run.wait_for<worker_event::Running>());
    // Another server (other host keys) takes over the address. The listener
    // is held still while its connection processes go, so that no attempt
    // meanwhile reaches the old keys.
    ::kill(server.sshd->pid(), SIGSTOP);
    kill_descendants(server.sshd->pid());
    ::kill(server.sshd->pid(), SIGKILL);
    server.sshd->stop();
    SshServer impostor({}, host::LoginMethod::Key, ssh_port);
    EXPECT_EQ(run.ended_text(120s), "连接中断，自动重连失败：主机密钥与已保存的不一致，已阻止连接。请先核实服务器身份");
}

TEST(Reconnect, PasswordLoginAsksOnlyTheFirstTime)
{
    SshServer server({"PasswordAuthentication yes"}, host::LoginMethod::Password);
    const std::uint16_t port = ssh::testing::free_port();
    WorkerRun run(server.environment, server.profile, local_to(port, 9));
    auto asked = run.wait_for<worker_event::Prompt>();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(std::holds_alternative<ssh::Prompts>(asked->question));
    ssh::Responses typed;
    typed.texts.emplace_back(SecretString(ssh::testing::kTestPassword));
    run.answer(asked->token, std::move(typed));
    ASSERT_TRUE(run.wait_for<worker_event::Running>());

    kill_descendants(server.sshd->pid());
    EXPECT_EQ(run.ended_text(), "连接中断，自动重连失败：需要输入密码，请手动启动");
    int prompts = 0;
    for (const auto& event : run.seen)
        prompts += std::holds_alternative<worker_event::Prompt>(event) ? 1 : 0;
    EXPECT_EQ(prompts, 1);
}

TEST(Reconnect, StopDuringTheWaitEndsWithoutAnotherAttempt)
{
    SshServer server;
    const std::uint16_t port = ssh::testing::free_port();
    WorkerRun run(server.environment, server.profile, local_to(port, 9),
                  std::make_shared<const std::vector<Duration>>(std::vector<Duration>{30s}));
    ASSERT_TRUE(run.wait_for<worker_event::Running>());
    const std::size_t log_from = server.sshd->log().size();
    kill_descendants(server.sshd->pid());
    ASSERT_TRUE(run.wait_for<worker_event::Reconnecting>(30s));
    // Connections that arrive meanwhile are closed at once.
    UniqueFd early = connect_to("127.0.0.1", port);
    ASSERT_TRUE(early);
    EXPECT_TRUE(closed_within(early.get(), 30s));
    run.stop();
    auto finished = run.wait_for<worker_event::Finished>(30s);
    EXPECT_TRUE(finished);
    EXPECT_EQ(server.sshd->log().find("Connection from", log_from), std::string::npos);
}

}  // namespace
}  // namespace quorvex::forward::testing
