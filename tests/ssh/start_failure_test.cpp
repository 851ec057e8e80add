// A runtime or a bridge thread that the system cannot give: each owner
// returns its own sentence, attempts no connection and ends nothing but the
// call. Real refusals (descriptor limit, unmappable thread stacks), real sshd.

#include "core/os_error.h"
#include "ssh/exec.h"
#include "ssh/tester.h"
#include "ssh/transport.h"
#include "ssh_fixtures.h"
#include "support/refused_resources.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace quorvex::ssh {
namespace {

using terminal::TransportEvent;
using terminal::TransportMessage;
using testing_support::DescriptorsRefused;
using testing_support::TempDir;
using testing_support::ThreadsRefused;

enum class Refusal { Descriptors, Threads };

// What one attempt gave: its failure text, or empty on success.
using Attempt = std::function<std::string(const SshEnvironment&, const host::ConnectionProfile&)>;

std::string terminal_session(const SshEnvironment& env, const host::ConnectionProfile& profile)
{
    auto [to_transport, from_engine] = make_channel<TransportMessage>();
    auto [to_engine, from_transport] = make_channel<TransportEvent>();
    auto transport = terminal_target(env, profile)->into_transport();
    // Both start-up failures come before any thread or connection, on this thread.
    const Result<void> result = transport->run(terminal::TerminalSize{}, std::move(from_engine), std::move(to_engine));
    // The engine's receiver went with the failure: its sends are refused.
    EXPECT_FALSE(to_transport.send(terminal::message::Write{"ls\n"}));
    return result ? std::string() : result.error().message;
}

std::string exec_true(const SshEnvironment& env, const host::ConnectionProfile& profile)
{
    auto outcome = run_exec(env, profile, "true", [](int, std::string_view) { return true; });
    if (!outcome) {
        EXPECT_EQ(outcome.error().kind, UnattendedErrorKind::ConnectFailed);
        return outcome.error().message;
    }
    EXPECT_EQ(std::get<ExecExited>(*outcome).status, 0u);
    return {};
}

std::string connection_test(const SshEnvironment& env, const host::ConnectionProfile& profile)
{
    const ConnectionTestVerdict verdict = ConnectionTester(env).test({profile, {}, {}, {}}, {});
    EXPECT_EQ(verdict.success, verdict.message.empty());
    return verdict.message;
}

struct StartCase {
    const char* name;
    Refusal refusal;
    Attempt attempt;
    std::string refused_text;
    bool retried; // the same attempt succeeds once the system gives again
};

class StartFailure : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir("start-failure");
        s_sshd = testing::start_sshd(s_dir->path() / "sshd").release();
    }
    static void TearDownTestSuite()
    {
        delete s_sshd;
        delete s_dir;
    }

    static inline TempDir* s_dir = nullptr;
    static inline testing_support::SshdFixture* s_sshd = nullptr;
};

TEST_F(StartFailure, EachOwnerSaysItsOwnSentenceAndConnectsNowhere)
{
    const std::string no_descriptors = os_error_text(EMFILE);
    const StartCase cases[] = {
        {"terminal runtime", Refusal::Descriptors, terminal_session, "无法启动 SSH 运行时", false},
        {"terminal bridge thread", Refusal::Threads, terminal_session, "无法启动 SSH 命令桥接线程", false},
        {"exec runtime", Refusal::Descriptors, exec_true, "无法启动连接：" + no_descriptors, true},
        {"connection test runtime", Refusal::Descriptors, connection_test, "无法启动连接测试：" + no_descriptors,
         true},
    };
    TempDir dir("start-failure-case");
    const SshEnvironment env = testing::trusting_environment(*s_sshd, dir.path());
    host::ConnectionProfile profile;
    profile.address = "127.0.0.1";
    profile.port = s_sshd->port();
    profile.user = "root";
    profile.login = host::LoginMethod::Key;
    profile.key_path = s_sshd->client_key();

    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t log_before = s_sshd->log().size();
        std::string refused;
        if (c.refusal == Refusal::Descriptors) {
            DescriptorsRefused held;
            refused = c.attempt(env, profile);
        } else {
            ThreadsRefused held;
            refused = c.attempt(env, profile);
        }
        EXPECT_EQ(refused, c.refused_text);
        if (!c.retried)
            continue;
        EXPECT_EQ(c.attempt(env, profile), "");
        // sshd logs each login; the refused attempt made none.
        ASSERT_TRUE(s_sshd->wait_for_log("Accepted publickey", log_before, std::chrono::seconds(5)));
        const std::string log = s_sshd->log().substr(log_before);
        EXPECT_EQ(log.find("Accepted publickey"), log.rfind("Accepted publickey")) << log;
    }
}

} // namespace
} // namespace quorvex::ssh
