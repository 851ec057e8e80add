/*
 * Connects the SSH client to servers on the loopback address: directly, over one or two jump
 * hosts, through an HTTP or SOCKS5 proxy, and to a listener that says nothing. Most cases start
 * sshd fixtures, put a route into a profile and run a coroutine on a local io_context, while a
 * ClientHandler passes the connection's questions to a callback that answers them. What comes back
 * is then compared with the command's output, the questions asked, the error text or the servers'
 * logs. The later cases cover latency probes, the time budget, cancelling from another thread and
 * channels opened by the server.
 */
#include "ssh/connection.h"
#include "ssh/latency.h"

#include "connection_support.h"
#include "rekey_support.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_runtime.h"

#include "core/thread_name.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <random>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvex::ssh {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::run_shell;
using testing_support::TempDir;
using testing_support::write_file;

// A helper program in the background, stopped at scope end.
class Background {
public:
    Background(const std::string& command, const std::filesystem::path& log)
    {
        // The shell's `echo $!` prints the pid of the job it put in the background, and that is
        // the text parsed below. The program's own streams go to the log and /dev/null, so it does
        // not hold open the output that run_shell captures. The log path stands in single quotes
        // and must not contain one.
        auto r = run_shell("setsid " + command + " >'" + log.string() + "' 2>&1 </dev/null & echo $!");
        m_pid = std::atoi(r.out.c_str());
    }
    ~Background()
    {
        // atoi gives 0 when no pid was printed. Passing 0 to kill would signal the test's own
        // process group, and -1 every process it may signal, so both are kept out.
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }

private:
    pid_t m_pid = -1;
};

// Tries to connect up to 200 times, 25 ms apart, so it gives up after about 5 s. A successful try
// is a real connection, closed at once, which the service sees as a client that sent nothing.
bool wait_for_port(std::uint16_t port)
{
    for (int i = 0; i < 200; ++i) {
        // A new socket for each try, because the state of a socket whose connect failed is
        // unspecified.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok)
            return true;
        ::usleep(25000);
    }
    return false;
}

// Returns either the command's output or a text starting with "connect failed: ", so one
// comparison in the caller covers both and shows the reason. The parameters are taken by value:
// the coroutine keeps them in its own frame, where the caller's temporaries cannot dangle across a
// suspension.
asio::awaitable<std::string> connect_and_run(SshEnvironment env, host::ConnectionProfile profile,
                                             std::shared_ptr<ClientHandler> handler, std::string command)
{
    auto result = co_await connection::connect(std::move(env), std::move(profile), std::move(handler));
    if (!result)
        co_return "connect failed: " + result.error().chain_text();
    auto session = result->session;
    auto output = co_await run_command(session, std::move(command));
    co_return output;
}

struct Route : ::testing::Test {
    TempDir dir{"route"};
    SshEnvironment env;
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    Route()
    {
        // Other accounts must be able to enter the directory: in the two-hop case the remote
        // `cat`, running as kTestUser, opens a file in it.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        env.known_hosts_path = dir / "known_hosts";
        env.vault = vault;
    }
    host::ConnectionProfile key_profile(const SshdFixture& sshd)
    {
        auto p = make_profile(sshd.port(), kTestUser, host::LoginMethod::Key);
        p.key_path = sshd.client_key();
        return p;
    }
    // Each call makes its own handler and cancel token, but env and the caller's log carry over,
    // so several attempts in one case share a known_hosts path and add to one list of questions.
    ConnectOutcome connect(const host::ConnectionProfile& profile, QuestionLog& log)
    {
        CancelToken rx;
        std::shared_ptr<ClientHandler> handler;
        handler = ClientHandler::create(log.callback(&handler), rx);
        return connect_once(env, profile, handler);
    }
};

TEST_F(Route, JumpChainAsksForBothKeysAndReturnsTheTargetsFingerprint)
{
    auto target = start_sshd(dir / "target");
    // The jump host may forward to the target's port and nowhere else, so a request for another
    // address would be refused.
    auto jump = start_sshd(dir / "jump", {"PermitOpen 127.0.0.1:" + std::to_string(target->port())});
    auto profile = key_profile(*target);
    profile.route = host::JumpProfileRoute{{host::JumpHop{"跳板A", key_profile(*jump)}}};
    QuestionLog log(accept_keys());
    // Counted after both servers are up and before the client connects, so that the comparison at
    // the end covers just what the connection itself opened.
    const std::size_t sockets = open_sockets();
    auto outcome = connect(profile, log);
    ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text();
    EXPECT_EQ(outcome.output, "ok\n");
    EXPECT_EQ(outcome.result->server_fingerprint, target->host_fingerprint());
    ASSERT_EQ(log.count(), 2);
    // The jump host's key is asked about first and carries the hop's label. The target's question
    // has none, which is how the two are told apart.
    EXPECT_EQ(std::get<UnknownHostKey>(log.questions()[0].question).hop_label, "跳板A");
    EXPECT_FALSE(std::get<UnknownHostKey>(log.questions()[1].question).hop_label);
    EXPECT_EQ(std::get<UnknownHostKey>(log.questions()[1].question).fingerprint, target->host_fingerprint());
    // Released, the target's session says goodbye through the jump before the jump's own does.
    EXPECT_TRUE(target->wait_for_log("Received disconnect from 127.0.0.1", 0, std::chrono::seconds(2))) << target->log();
    EXPECT_TRUE(jump->wait_for_log("Received disconnect from 127.0.0.1", 0, std::chrono::seconds(2))) << jump->log();
    // Both sockets and the pair between them are closed.
    EXPECT_EQ(open_sockets(), sockets);
}

// One key exchange per connection, counted in sshd's log: a re-key period
// given in the wrong unit made libssh re-key again and again.
TEST_F(Route, DirectAndJumpLegsExchangeKeysOnce)
{
    auto direct = start_sshd(dir / "direct", kKexLogLines);
    QuestionLog direct_log(accept_keys());
    auto single = connect(key_profile(*direct), direct_log);
    ASSERT_TRUE(single.result) << single.result.error().chain_text();
    EXPECT_EQ(single.output, "ok\n");
    EXPECT_EQ(key_exchanges(*direct), 1u) << direct->log();

    auto target = start_sshd(dir / "target", kKexLogLines);
    // A copy, because kKexLogLines is const and shared, and the jump host needs one line more.
    auto lines = kKexLogLines;
    lines.push_back("PermitOpen 127.0.0.1:" + std::to_string(target->port()));
    auto jump = start_sshd(dir / "jump", lines);
    auto profile = key_profile(*target);
    profile.route = host::JumpProfileRoute{{host::JumpHop{"jump", key_profile(*jump)}}};
    QuestionLog log(accept_keys());
    auto jumped = connect(profile, log);
    ASSERT_TRUE(jumped.result) << jumped.result.error().chain_text();
    EXPECT_EQ(jumped.output, "ok\n");
    EXPECT_EQ(key_exchanges(*target), 1u) << target->log();
    EXPECT_EQ(key_exchanges(*jump), 1u) << jump->log();
}

// The second hop's session rides on the first hop's forwarded channel, and
// its pump answers input it sent nothing back for with ignore messages,
// which both servers must pass and drop: 8 MiB of output arrive whole.
TEST_F(Route, TwoJumpHopsCarryBulkOutputWhole)
{
    auto target = start_sshd(dir / "target");
    auto second = start_sshd(dir / "second", {"PermitOpen 127.0.0.1:" + std::to_string(target->port())});
    auto first = start_sshd(dir / "first", {"PermitOpen 127.0.0.1:" + std::to_string(second->port())});
    auto profile = key_profile(*target);
    profile.route = host::JumpProfileRoute{
        {host::JumpHop{"first", key_profile(*first)}, host::JumpHop{"second", key_profile(*second)}}};
    // 8u << 20 is 8,388,608 bytes. Random content makes a lost, repeated or swapped block show up
    // in the comparison, and the fixed seed gives the same bytes on each run.
    std::string content(8u << 20, '\0');
    std::mt19937 random(19);
    for (char& c : content)
        c = static_cast<char>(random());
    write_file(dir / "content", content);

    QuestionLog log(accept_keys());
    CancelToken rx;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), rx);
    asio::io_context io;
    const std::string output =
        run_coroutine(io, connect_and_run(env, profile, handler, "cat '" + (dir / "content").string() + "'"));
    io.run();
    // One host key question per server: first, second and target.
    EXPECT_EQ(log.count(), 3);
    // Where the connection failed, output holds the error text instead, and its first 200 bytes
    // are enough to show it.
    ASSERT_EQ(output.size(), content.size()) << output.substr(0, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary strings of 8 MiB.
    EXPECT_TRUE(output == content);
}

TEST_F(Route, JumpFailuresAreNamedOrRefusedBeforeTheNetwork)
{
    auto target = start_sshd(dir / "target");
    // Logging in to this jump host works; it is the forward to the target that it turns down,
    // which the third attempt below relies on.
    auto jump = start_sshd(dir / "jump", {"AllowTcpForwarding no"});
    auto profile = key_profile(*target);
    // Taken before the first attempt. Equal logs afterwards show that neither server saw a
    // connection, even though the first hop is a usable one: the empty second entry stops the
    // attempt early. The message counts hops from 1, so index 1 is reported as 第 2 台.
    const std::string jump_log = jump->log(), target_log = target->log();
    profile.route = host::JumpProfileRoute{{host::JumpHop{"a", key_profile(*jump)}, std::nullopt}};
    QuestionLog log(accept_keys());
    auto deleted = connect(profile, log);
    ASSERT_FALSE(deleted.result);
    EXPECT_EQ(deleted.result.error().user_message(), "第 2 台跳板主机已被删除，请编辑这台主机的连接方式");
    EXPECT_EQ(jump->log(), jump_log);
    EXPECT_EQ(target->log(), target_log);

    profile.route = host::JumpProfileRoute{};
    EXPECT_EQ(connect(profile, log).result.error().user_message(), "没有可用的跳板主机");

    profile.route = host::JumpProfileRoute{{host::JumpHop{"a", key_profile(*jump)}}};
    auto refused = connect(profile, log);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().user_message(),
              "跳板主机「a」无法连接到 127.0.0.1:" + std::to_string(target->port()) + "：服务器不允许端口转发");

    // Nothing listens on the free port, so the hop itself is refused, and the usual text for a
    // refused connection gets the hop's name in front.
    auto closed = make_profile(free_port(), kTestUser, host::LoginMethod::Key);
    profile.route = host::JumpProfileRoute{{host::JumpHop{"a", closed}}};
    EXPECT_EQ(connect(profile, log).result.error().user_message(), "跳板主机「a」：连接被拒绝，该端口上没有服务在监听");
}

TEST_F(Route, HttpConnectThroughTinyproxy)
{
    auto target = start_sshd(dir / "target");
    const std::uint16_t port = free_port();
    write_file(dir / "tp.conf", "Port " + std::to_string(port) +
                                    "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Connect\n");
    // With -d tinyproxy stays in the foreground, so the pid that Background recorded remains the
    // proxy's own and the destructor's SIGTERM reaches it.
    Background proxy("tinyproxy -d -c '" + (dir / "tp.conf").string() + "'", dir / "tp.log");
    ASSERT_TRUE(wait_for_port(port));
    auto profile = key_profile(*target);
    profile.route = host::ProxySettings{host::ProxyKind::Http, "127.0.0.1", port, std::nullopt};
    QuestionLog log(accept_keys());
    auto outcome = connect(profile, log);
    ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text();
    EXPECT_EQ(outcome.output, "ok\n");
}

TEST_F(Route, Socks5ThroughSshDynamicForward)
{
    auto target = start_sshd(dir / "target");
    auto relay = start_sshd(dir / "relay");
    const std::uint16_t port = free_port();
    write_file(dir / "ssh_config", "Host *\n User " + std::string(kTestUser) + "\n IdentityFile " +
                                       relay->client_key().string() +
                                       "\n IdentitiesOnly yes\n StrictHostKeyChecking no\n UserKnownHostsFile /dev/null\n"
                                       " BatchMode yes\n");
    // `ssh -N -D` runs no command and serves SOCKS on the given port, with the relay sshd making
    // the onward connection to the target. The file given with -F replaces the user's own
    // configuration, BatchMode keeps ssh from waiting for input, and ExitOnForwardFailure ends it
    // if the port cannot be bound.
    Background socks("ssh -F '" + (dir / "ssh_config").string() + "' -o ExitOnForwardFailure=yes -N -D 127.0.0.1:" +
                         std::to_string(port) + " -p " + std::to_string(relay->port()) + " 127.0.0.1",
                     dir / "socks.log");
    ASSERT_TRUE(wait_for_port(port)) << read_file(dir / "socks.log");
    auto profile = key_profile(*target);
    profile.route = host::ProxySettings{host::ProxyKind::Socks5, "127.0.0.1", port, std::nullopt};
    QuestionLog log(accept_keys());
    auto outcome = connect(profile, log);
    ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text();
    EXPECT_EQ(outcome.output, "ok\n");
}

// Yields the second round trip, or nullopt if any step went otherwise than expected. That includes
// a probe that still gives a time after disconnect(), so a value means that two probes worked on
// one session and a third found it closed.
asio::awaitable<std::optional<std::chrono::nanoseconds>> connect_and_probe(SshEnvironment env,
                                                                           host::ConnectionProfile profile,
                                                                           std::shared_ptr<ClientHandler> handler)
{
    auto r = co_await connection::connect(std::move(env), std::move(profile), std::move(handler));
    if (!r)
        co_return std::nullopt;
    auto session = r->session;
    auto first = co_await measure_latency(session);
    auto second = co_await measure_latency(session);
    if (!first || !second)
        co_return std::nullopt;
    session->disconnect();
    auto closed = co_await measure_latency(session);
    if (closed)
        co_return std::nullopt;
    co_return second;
}

TEST_F(Route, LatencyProbeMeasuresRoundTripsAndNothingAfterClose)
{
    auto target = start_sshd(dir / "target");
    QuestionLog log(accept_keys());
    CancelToken rx;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), rx);
    asio::io_context io;
    auto rtt = run_coroutine(io, connect_and_probe(env, key_profile(*target), handler));
    ASSERT_TRUE(rtt);
    EXPECT_LT(*rtt, 5s);
}

// Behaviour under the time budget: these wait for real.
TEST_F(Route, SilentListenerTimesOutAfterFifteenSeconds)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes TCP connections for a listening socket even though accept is never
    // called. The client therefore connects and then waits for an SSH greeting that does not come.
    // The port was left at 0 in bind, so getsockname has to tell which one was assigned.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    QuestionLog log;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = connect(make_profile(ntohs(a.sin_port), kTestUser, host::LoginMethod::Password), log);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(listener);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().user_message(), "连接超时");
    // The lower bound shows that the error came from waiting and not from a quick failure; the
    // upper one leaves room for a loaded machine.
    EXPECT_GE(waited, 14s);
    EXPECT_LT(waited, 30s);
}

TEST_F(Route, HostKeyQuestionOpenLongerThanTheBudget)
{
    auto target = start_sshd(dir / "target");
    asio::io_context io;
    std::shared_ptr<ClientHandler> handler;
    asio::steady_timer later(io);
    CancelToken rx;
    handler = ClientHandler::create(
        [&](const PromptRequest& request) {
            // The answer comes after 40 s, well past the 15 s that end a silent connection, so the
            // login succeeds only if time spent on a question is not charged to the budget. The
            // timer runs on the same io_context as the connection, and the id is copied because
            // request is just a reference.
            later.expires_after(40s);
            later.async_wait([&, id = request.id](std::error_code) { handler->answer(id, AcceptHostKey{}); });
            return true;
        },
        rx);
    auto r = run_coroutine(io, connection::connect(env, key_profile(*target), handler));
    ASSERT_TRUE(r) << r.error().chain_text();
    EXPECT_TRUE(r->session->is_alive());
}

TEST_F(Route, CancelDuringPasswordQuestion)
{
    ensure_test_user();
    auto target = start_sshd(dir / "target", {"PasswordAuthentication yes"});
    auto profile = make_profile(target->port(), kTestUser, host::LoginMethod::Password);
    CancelToken rx;
    std::promise<void> asked;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(
        [&](const PromptRequest& request) {
            // The host key is accepted at once. The password question is left open on purpose; it
            // wakes the main thread, which then cancels. A promise takes one value, so this
            // expects a single such question.
            if (std::holds_alternative<UnknownHostKey>(request.question))
                handler->answer(request.id, AcceptHostKey{});
            else
                asked.set_value();
            return true;
        },
        rx);
    std::promise<std::string> result;
    auto done = result.get_future();
    {
        // The connection gets its own thread and io_context, so the main thread can cancel it from
        // outside while it waits for the answer.
        NamedThread worker("quorvex-ssh-test", [&](std::stop_token) {
            asio::io_context io;
            auto r = run_coroutine(io, connection::connect(env, profile, handler));
            io.run();  // returns only when the connection left no task behind
            result.set_value(r ? std::string("connected") : r.error().user_message());
        });
        asked.get_future().wait();
        rx.cancel();
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(done.get(), "连接已取消");
    }
    // The inner scope has ended the worker by now, so a thread left under this name would be a
    // leak. The unanswered question must be gone from the handler too.
    EXPECT_EQ(count_threads_named("quorvex-ssh-test"), 0u);
    EXPECT_EQ(handler->pending_count(), 0u);
}

}  // namespace
}  // namespace quorvex::ssh

namespace quorvex::ssh {
namespace {

asio::awaitable<std::string> forward_once(SshEnvironment env, host::ConnectionProfile profile,
                                          std::shared_ptr<ClientHandler> handler)
{
    auto r = co_await connection::connect_unattended(std::move(env), std::move(profile), std::move(handler));
    if (!r)
        co_return "connect failed: " + r.error().user_message();
    auto session = r->connected.session;
    int bound = 0;
    for (;;) {
        // Port 0 lets the server choose, and bound receives its choice. Any result other than
        // SSH_OK or SSH_ERROR means that the reply is not there yet, so the same call is repeated
        // after the session's socket has something to do.
        const int rc = ssh_channel_listen_forward(session->raw(), "127.0.0.1", 0, &bound);
        session->note_activity();
        if (rc == SSH_OK)
            break;
        if (rc == SSH_ERROR)
            co_return "listen failed";
        co_await session->wait_io();
    }
    // Someone connects to the server-side listener: the channel reaches the queue.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(bound));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This connect blocks the coroutine's thread, but sshd's listener belongs to another process,
    // so it completes without the io_context running.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        co_return "local connect failed";
    auto channel = co_await r->forwarded_channels->next();
    ::close(s);
    if (!channel)
        co_return "queue closed";
    co_return std::to_string(channel->connected_port == static_cast<std::uint32_t>(bound)) + " " +
        channel->originator_address;
}

TEST_F(Route, UnattendedConnectionReceivesRemoteForwardChannels)
{
    auto target = start_sshd(dir / "target");
    QuestionLog log(accept_keys());
    CancelToken rx;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), rx);
    asio::io_context io;
    EXPECT_EQ(run_coroutine(io, forward_once(env, key_profile(*target), handler)), "1 127.0.0.1");
}

}  // namespace
}  // namespace quorvex::ssh
