// The SSH agent step against a real ssh-agent and against stub agents that
// take the connection and then fall silent, stay busy or refuse to sign.

#include "connection_support.h"
#include "ssh/trust_file.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_runtime.h"

#include "core/thread_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quorvex::ssh {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// The public blob of an OpenSSH ".pub" line.
std::string public_blob(const std::filesystem::path& pub)
{
    const std::string line = read_file(pub);
    const auto from = line.find(' ') + 1;
    std::vector<std::uint8_t> blob;
    EXPECT_TRUE(base64_decode(line.substr(from, line.find(' ', from) - from), blob));
    return std::string(blob.begin(), blob.end());
}

void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(v >> shift);
}

// A stub agent on a Unix socket, SSH_AUTH_SOCK pointing at it for its life.
class StubAgent {
public:
    enum class Mode {
        Silent,      // takes the connection and never answers
        Busy,        // never takes a connection: its queue stays full
        NeverSigns,  // lists the identities, never answers a signature request
        Refuses,     // lists the identities, refuses every signature
    };
    StubAgent(const std::filesystem::path& dir, Mode mode, std::vector<std::string> blobs = {})
        : m_path((dir / "stub-agent.sock").string()), m_mode(mode), m_blobs(std::move(blobs)),
          m_env("SSH_AUTH_SOCK", m_path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_listener, 0), 0);
        if (mode == Mode::Busy) {
            // Fill the queue: further connects find it full (EAGAIN).
            for (int i = 0; i < 4; ++i) {
                int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                    m_fillers.push_back(c);
                else
                    ::close(c);
            }
            return;
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~StubAgent()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    int sign_requests() const { return m_sign_requests; }
    int connections() const { return m_connections; }

private:
    bool wait_readable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void serve()
    {
        while (wait_readable(m_listener)) {
            const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++m_connections;
            converse(c);
            ::close(c);
        }
    }
    void converse(int c)
    {
        for (;;) {
            unsigned char head[4];
            if (!wait_readable(c) || ::recv(c, head, 4, MSG_WAITALL) != 4)
                return;
            const std::uint32_t len = (head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
            std::string body(len, '\0');
            if (::recv(c, body.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len))
                return;
            if (m_mode == Mode::Silent)
                continue;
            std::string reply;
            if (body[0] == 11) {
                std::string answer(1, '\x0c');
                put32(answer, static_cast<std::uint32_t>(m_blobs.size()));
                for (const std::string& blob : m_blobs) {
                    put32(answer, static_cast<std::uint32_t>(blob.size()));
                    answer += blob;
                    put32(answer, 4);
                    answer += "stub";
                }
                put32(reply, static_cast<std::uint32_t>(answer.size()));
                reply += answer;
            } else {
                if (body[0] == 13)
                    ++m_sign_requests;
                if (m_mode == Mode::NeverSigns)
                    continue;
                reply = std::string("\0\0\0\1\5", 5);
            }
            (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

    std::string m_path;
    Mode m_mode;
    std::vector<std::string> m_blobs;
    ScopedEnv m_env;
    int m_listener = -1;
    std::vector<int> m_fillers;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sign_requests{0};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

class AgentStep : public ::testing::Test {
protected:
    AgentStep()
    {
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
        m_sshd = start_sshd(m_dir / "sshd");
        m_env = trusting_environment(*m_sshd, m_dir.path());
        m_env.agent_open_limit = 300ms;  // instead of 5 s
        m_profile = make_profile(m_sshd->port(), SshdFixture::user(), host::LoginMethod::Agent);
    }
    std::filesystem::path make_key(const std::string& name)
    {
        const auto path = m_dir / name;
        EXPECT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", path.string()}).exit_code,
                  0);
        return path;
    }
    // Connects; the error's text, or "" when it logged in.
    std::string outcome()
    {
        QuestionLog log;
        CancelToken cancel_rx;
        std::shared_ptr<ClientHandler> handler;
        handler = ClientHandler::create(log.callback(&handler), cancel_rx);
        auto r = connect_once(m_env, m_profile, handler);
        return r.result ? std::string() : r.result.error().user_message();
    }

    TempDir m_dir{"agent"};
    std::unique_ptr<SshdFixture> m_sshd;
    SshEnvironment m_env;
    host::ConnectionProfile m_profile;
};

TEST_F(AgentStep, SilentOrBusyAgentDoesNotRespondWithinTheLimit)
{
    for (auto mode : {StubAgent::Mode::Silent, StubAgent::Mode::Busy}) {
        m_env.silent_agents = std::make_shared<SilentAgents>();  // each stub waited for afresh
        StubAgent stub(m_dir.path(), mode);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(), "无法连接 SSH Agent：没有响应");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the open limit bounds the wait";
    }
}

TEST_F(AgentStep, NoPasswordGoesOnToTheKeyFilesPastASilentAgent)
{
    StubAgent stub(m_dir.path(), StubAgent::Mode::Silent);
    std::filesystem::create_directories(m_dir / "home" / ".ssh");
    std::filesystem::copy_file(m_sshd->client_key(), m_dir / "home" / ".ssh" / "id_ed25519");
    ScopedEnv home("HOME", (m_dir / "home").string());
    m_profile.login = host::LoginMethod::NoPassword;
    EXPECT_EQ(outcome(), "");
}

// A silent agent on a host without password says so, and the next
// connection of the same environment does not wait for it again; an
// environment whose memory has lapsed asks the agent once more.
TEST_F(AgentStep, SilentAgentIsNamedAndNotWaitedForAgain)
{
    StubAgent stub(m_dir.path(), StubAgent::Mode::Silent);
    ScopedEnv home("HOME", (m_dir / "empty-home").string());
    m_profile.login = host::LoginMethod::NoPassword;
    const std::string want = "SSH Agent 没有响应，服务器也未接受 ~/.ssh 中的任何私钥";
    EXPECT_EQ(outcome(), want);
    EXPECT_EQ(stub.connections(), 1);
    EXPECT_EQ(outcome(), want);
    EXPECT_EQ(stub.connections(), 1) << "the remembered silent agent was opened again";

    m_profile.login = host::LoginMethod::Agent;
    EXPECT_EQ(outcome(), "无法连接 SSH Agent：没有响应");
    EXPECT_EQ(stub.connections(), 1);

    m_env.silent_agents = std::make_shared<SilentAgents>(std::chrono::seconds(0));
    EXPECT_EQ(outcome(), "无法连接 SSH Agent：没有响应");
    // The stub takes a connection only once it has seen the last one close.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (stub.connections() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stub.connections(), 2);
}

TEST(SilentAgentMemory, HoldsOneSocketForAWhile)
{
    SilentAgents memory(std::chrono::hours(1));
    EXPECT_FALSE(memory.is_silent("/a"));
    memory.remember("/a");
    EXPECT_TRUE(memory.is_silent("/a"));
    EXPECT_FALSE(memory.is_silent("/b")) << "another SSH_AUTH_SOCK is another agent";
    memory.remember("/b");
    EXPECT_FALSE(memory.is_silent("/a"));
    EXPECT_TRUE(memory.is_silent("/b"));
    SilentAgents lapsed(std::chrono::seconds(0));
    lapsed.remember("/a");
    EXPECT_FALSE(lapsed.is_silent("/a"));
}

TEST_F(AgentStep, EachIdentityByItsRules)
{
    const std::string stranger = public_blob(make_key("stranger").string() + ".pub");
    const std::string authorised = public_blob(m_sshd->client_key().string() + ".pub");
    {
        // The server refuses the first; the agent will not sign the second.
        StubAgent stub(m_dir.path(), StubAgent::Mode::Refuses, {stranger, authorised});
        EXPECT_EQ(outcome(), "服务器未接受 SSH Agent 中的密钥");
        EXPECT_EQ(stub.sign_requests(), 1);
    }
    {
        StubAgent stub(m_dir.path(), StubAgent::Mode::Refuses, {authorised});
        EXPECT_EQ(outcome(), "SSH Agent 拒绝了签名请求");
    }
    {
        // A certificate is offered as the key it certifies: the server (which
        // trusts no certificate authority) takes that key and asks for a signature.
        const auto ca = make_key("ca");
        const auto pub = m_dir / "client.pub";
        std::filesystem::copy_file(m_sshd->client_key().string() + ".pub", pub);
        ASSERT_EQ(run_process({"ssh-keygen", "-q", "-s", ca.string(), "-I", "cert", "-n", SshdFixture::user(), pub.string()})
                      .exit_code,
                  0);
        StubAgent stub(m_dir.path(), StubAgent::Mode::Refuses, {public_blob(m_dir / "client-cert.pub")});
        EXPECT_EQ(outcome(), "SSH Agent 拒绝了签名请求");
        EXPECT_EQ(stub.sign_requests(), 1);
    }
    {
        // A real agent: a key the server does not know, then the right one.
        testing::Agent agent(m_dir.path());
        agent.add(m_dir / "stranger");
        agent.add(m_sshd->client_key());
        EXPECT_EQ(outcome(), "");
    }
}

// An agent that lists a key and never signs holds the step only until the
// connection is cancelled.
TEST_F(AgentStep, CancelEndsASignatureThatNeverComes)
{
    StubAgent stub(m_dir.path(), StubAgent::Mode::NeverSigns, {public_blob(m_sshd->client_key().string() + ".pub")});
    CancelToken rx;
    QuestionLog log;
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), rx);
    std::promise<std::string> result;
    auto done = result.get_future();
    {
        NamedThread worker("quorvex-ssh-test", [&](std::stop_token) {
            asio::io_context io;
            auto r = run_coroutine(io, connection::connect(m_env, m_profile, handler));
            io.run();
            result.set_value(r ? std::string("connected") : r.error().user_message());
        });
        for (int i = 0; i < 200 && stub.sign_requests() == 0; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(stub.sign_requests(), 1);
        rx.cancel();
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(done.get(), "连接已取消");
    }
    EXPECT_EQ(count_threads_named("quorvex-ssh-agent-relay"), 0u);
}

}  // namespace
}  // namespace quorvex::ssh
