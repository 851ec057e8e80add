// The connection test's session against sshd on loopback: its questions,
// its verdict, its thread, and what happens when the session goes first.

#include "host/connection_test_session.h"

#include "core/thread_name.h"
#include "support/memory_vault.h"
#include "support/qt_wait.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvex::host {
namespace {

using testing_support::SshdFixture;
using testing_support::TempDir;
using testing_support::wait_until;

// Has to match the name the session gives its thread; otherwise the count stays 0 and the check
// for exactly one thread fails.
constexpr char kThreadName[] = "quorvex-connection-test";

// Keeps what the session showed; answers each question as told.
class RecordingView final : public ConnectionTestView
{
public:
    // Each question's answer, in order; a question past the list is kept unanswered.
    std::vector<bool> answers;
    std::vector<ssh::UnknownHostKey> questions;
    std::vector<std::function<void(bool)>> unanswered;
    std::vector<ssh::ConnectionTestVerdict> verdicts;

    // The index is taken before the question is stored, so the first question uses answers[0].
    // With a list of one answer, a second question would be kept in `unanswered`, and the session
    // would go on waiting for it.
    void host_key_question(const ssh::UnknownHostKey& key, std::function<void(bool)> answer) override
    {
        const std::size_t index = questions.size();
        questions.push_back(key);
        if (index >= answers.size())
            return unanswered.push_back(std::move(answer));
        answer(answers[index]);
        answer(!answers[index]); // only the first answer counts
    }
    void connection_test_finished(const ssh::ConnectionTestVerdict& verdict) override { verdicts.push_back(verdict); }
};

// The directory is declared first and so destroyed last, after the server and the tester whose
// files lie in it. Both are made in SetUp because ASSERT cannot be used in a constructor.
class ConnectionTestSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto started = SshdFixture::start(m_dir.path() / "sshd");
        ASSERT_TRUE(started) << started.error();
        m_sshd = std::move(*started);
        ssh::SshEnvironment env;
        // A new path for each test, so the first connection meets an unknown key. The tester is
        // shared by the sessions of one test, which is how a key accepted in one is known to the
        // next.
        env.known_hosts_path = m_dir.path() / "known_hosts";
        env.vault = std::make_shared<testing_support::MemoryVault>();
        m_tester = std::make_shared<ssh::ConnectionTester>(env);
    }

    ssh::ConnectionTestRequest key_login() const
    {
        ssh::ConnectionTestRequest request;
        ConnectionProfile& profile = request.profile;
        profile.address = "127.0.0.1";
        profile.port = m_sshd->port();
        profile.user = SshdFixture::user();
        profile.login = LoginMethod::Key;
        profile.key_path = m_sshd->client_key();
        // Built from the user, address and port set above, so it has to come after them.
        profile.secret = SecretKey::host_password(profile.user, profile.address, profile.port);
        return request;
    }

    // Runs one test to its verdict.
    std::optional<ssh::ConnectionTestVerdict> run(RecordingView& view)
    {
        ConnectionTestSession session(m_tester, view);
        EXPECT_TRUE(session.start(key_login()));
        EXPECT_TRUE(session.running());
        EXPECT_TRUE(session.start(key_login())); // a second start while one runs starts nothing
        // The verdict arrives while this waits. A timeout gives nullopt, which callers must check
        // before they read the verdict.
        if (!wait_until([&] { return !view.verdicts.empty(); }, std::chrono::seconds(40)))
            return std::nullopt;
        // By the time the view has its verdict the session must count as finished.
        EXPECT_FALSE(session.running());
        EXPECT_EQ(view.verdicts.size(), 1u);
        return view.verdicts.front();
    }

    TempDir m_dir{"connection-test-session"};
    std::unique_ptr<SshdFixture> m_sshd;
    std::shared_ptr<const ssh::ConnectionTester> m_tester;
};

TEST_F(ConnectionTestSessionTest, TrustedKeySucceedsAndIsNotAskedAgain)
{
    RecordingView view;
    view.answers = {true};
    std::optional<ssh::ConnectionTestVerdict> verdict = run(view);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, (ssh::ConnectionTestVerdict{true, {}}));
    ASSERT_EQ(view.questions.size(), 1u); // one question, whatever the second answer said
    EXPECT_EQ(view.questions[0].port, m_sshd->port());
    EXPECT_EQ(view.questions[0].fingerprint, m_sshd->host_fingerprint());

    // This view has no answers. If the key were asked about again, the question would stay open
    // and run() would time out without a verdict.
    RecordingView again;
    verdict = run(again);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->success) << verdict->message;
    EXPECT_TRUE(again.questions.empty());
}

TEST_F(ConnectionTestSessionTest, RefusedOrDroppedAnswerFailsTheTest)
{
    RecordingView refused;
    refused.answers = {false};
    std::optional<ssh::ConnectionTestVerdict> verdict = run(refused);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, (ssh::ConnectionTestVerdict{false, "未信任该主机的密钥"}));

    // An answer whose every copy is gone refuses the key as well.
    RecordingView dropping;
    ConnectionTestSession session(m_tester, dropping);
    ASSERT_TRUE(session.start(key_login()));
    // The question comes up again because the refusal above did not save the key.
    ASSERT_TRUE(wait_until([&] { return !dropping.unanswered.empty(); }));
    EXPECT_TRUE(dropping.verdicts.empty());
    // Destroys the only copy of the answer without calling it. Until then the session waits, as
    // the check for no verdict before this line shows.
    dropping.unanswered.clear();
    ASSERT_TRUE(wait_until([&] { return !dropping.verdicts.empty(); }));
    EXPECT_EQ(dropping.verdicts.front(), (ssh::ConnectionTestVerdict{false, "未信任该主机的密钥"}));
}

TEST_F(ConnectionTestSessionTest, SessionGoneWhileAskingEndsTheThreadWithoutTellingTheView)
{
    // Threads are counted by name, and one from an earlier test may still be ending, so the count
    // has to reach 0 first.
    ASSERT_TRUE(wait_until([] { return count_threads_named(kThreadName) == 0; }));
    RecordingView view;
    auto session = std::make_unique<ConnectionTestSession>(m_tester, view);
    ASSERT_TRUE(session->start(key_login()));
    ASSERT_TRUE(wait_until([&] { return !view.unanswered.empty(); }));
    EXPECT_EQ(count_threads_named(kThreadName), 1u);
    // The session goes while its thread still waits for the answer held by the view. Its
    // destructor therefore must not wait for the thread: the answer is released only on the next
    // line, so the two would block each other.
    session.reset();
    view.unanswered.clear(); // the thread's question is refused; its verdict goes nowhere
    EXPECT_TRUE(wait_until([] { return count_threads_named(kThreadName) == 0; }));
    EXPECT_TRUE(view.verdicts.empty());
}

// Needs no server, hence a plain TEST. A missing tester is reported as an error from start()
// itself, not as a verdict to the view, and the session stays idle.
TEST(ConnectionTestSessionWithoutTester, RefusesToStart)
{
    RecordingView view;
    ConnectionTestSession session(nullptr, view);
    Result<void> started = session.start({});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "无法启动连接测试：没有可用的连接测试器");
    EXPECT_FALSE(session.running());
}

} // namespace
} // namespace quorvex::host
