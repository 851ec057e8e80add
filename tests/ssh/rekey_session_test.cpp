// A session that stays up for 30 s, running a command every few seconds,
// exchanges keys once: the re-key period is an hour. Its own program, since
// it waits out the 30 s.

#include "ssh/connection.h"

#include "connection_support.h"
#include "rekey_support.h"
#include "ssh_fixtures.h"
#include "support/temp_dir.h"
#include "test_runtime.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace quorvex::ssh {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Gives the number of commands that printed "ok\n", or -1 as soon as the connect or one command
// fails. A negative count also fails the caller's check for at least 5, so a session that dropped
// halfway cannot pass for one that exchanged keys once.
asio::awaitable<int> keep_busy(SshEnvironment env, host::ConnectionProfile profile,
                               std::shared_ptr<ClientHandler> handler, std::chrono::seconds length)
{
    auto connected = co_await connection::connect(std::move(env), std::move(profile), std::move(handler));
    if (!connected)
        co_return -1;
    auto session = connected->session;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    const auto end = std::chrono::steady_clock::now() + length;
    int commands = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string output = co_await run_command(session, "echo ok");
        if (output != "ok\n")
            co_return -1;
        ++commands;
        // With quick commands the 3 s pause gives about ten rounds in 30 s (at 0 s, 3 s, 6 s and
        // so on); the 5 that the test asks for leave room for a slow machine.
        pause.expires_after(3s);
        co_await pause.async_wait(asio::use_awaitable);
    }
    co_return commands;
}

TEST(RekeySession, ThirtySecondsOfUseExchangeKeysOnce)
{
    ensure_test_user();
    TempDir dir("rekey-session");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto target = start_sshd(dir / "target", kKexLogLines);
    SshEnvironment env;
    env.known_hosts_path = dir / "known_hosts";
    env.vault = std::make_shared<MemoryVault>();
    auto profile = make_profile(target->port(), kTestUser, host::LoginMethod::Key);
    profile.key_path = target->client_key();

    QuestionLog log(accept_keys());
    CancelToken rx;
    std::shared_ptr<ClientHandler> handler;
    // The callback is built from the address of handler before create fills it, so the variable is
    // declared on its own first and has to stay in scope while the connection runs.
    handler = ClientHandler::create(log.callback(&handler), rx);
    asio::io_context io;
    const int commands = run_coroutine(io, keep_busy(env, profile, handler, 30s));
    io.run(); // the released session says goodbye
    ASSERT_GE(commands, 5);
    // Checked after io.run(), since key_exchanges first looks for the client's disconnect in
    // sshd's log.
    EXPECT_EQ(key_exchanges(*target), 1u) << target->log();
}

}  // namespace
}  // namespace quorvex::ssh
