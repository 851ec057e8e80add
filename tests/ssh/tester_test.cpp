// The host dialog's connection test against sshd on loopback.

#include "support/memory_vault.h"
#include "ssh/tester.h"
#include "ssh_fixtures.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace quorvex::ssh {
namespace {

using namespace testing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// One sshd serves the whole suite, while each test gets its own directory, vault and environment.
// A test therefore starts with no known_hosts file, and hosts trusted in one test stay unknown in
// the next.
class ConnectionTest : public ::testing::Test
{
protected:
    // The account exists before sshd starts, and password logins are switched on explicitly
    // because one test depends on them. The raw pointers own their objects until TearDownTestSuite
    // deletes them.
    static void SetUpTestSuite()
    {
        ensure_test_user();
        s_dir = new TempDir("tester");
        s_sshd = start_sshd(s_dir->path() / "sshd", {"PasswordAuthentication yes"}).release();
    }
    static void TearDownTestSuite()
    {
        // The server goes before the directory that holds its files.
        delete s_sshd;
        delete s_dir;
    }

    ConnectionTest()
    {
        // The path lies in this test's own directory, so a key accepted during a test is written
        // there.
        m_env.known_hosts_path = m_dir.path() / "known_hosts";
        m_env.vault = m_vault;
    }

    void trust_fixture_key()
    {
        write_file(m_env.known_hosts_path, "[127.0.0.1]:" + std::to_string(s_sshd->port()) + " " +
                                               read_file(s_sshd->dir() / "host_ed25519.pub"));
    }

    static host::ConnectionProfile profile(host::LoginMethod login, std::string user)
    {
        host::ConnectionProfile p;
        p.address = "127.0.0.1";
        p.port = s_sshd->port();
        p.user = std::move(user);
        p.login = login;
        // Built from p.user, since the user parameter has already been moved from.
        p.secret = SecretKey::host_password(p.user, p.address, p.port);
        if (login == host::LoginMethod::Key)
            p.key_path = s_sshd->client_key();
        return p;
    }

    ConnectionTestVerdict run(ConnectionTestRequest request, HostKeyAsker asker = {})
    {
        // Each call makes a new tester, so what carries over between runs in a test travels
        // through m_env: the known_hosts file and the vault.
        return ConnectionTester(m_env).test(std::move(request), std::move(asker));
    }

    static inline TempDir* s_dir = nullptr;
    static inline SshdFixture* s_sshd = nullptr;
    TempDir m_dir{"tester-case"};
    std::shared_ptr<testing_support::MemoryVault> m_vault = std::make_shared<testing_support::MemoryVault>();
    SshEnvironment m_env;
};

TEST_F(ConnectionTest, KeyLoginSucceedsAndDisconnects)
{
    trust_fixture_key();
    // The log is shared by the suite, so matching starts at its present length; otherwise an
    // earlier test's disconnect could satisfy the wait.
    const auto log_before = s_sshd->log().size();
    EXPECT_EQ(run({profile(host::LoginMethod::Key, "root"), {}, {}, {}}), (ConnectionTestVerdict{true, {}}));
    // sshd writes its log from another process, so the line may arrive after the verdict; the wait
    // allows two seconds.
    EXPECT_TRUE(s_sshd->wait_for_log(":11: connection test", log_before, std::chrono::seconds(2)))
        << s_sshd->log().substr(log_before);
}

TEST_F(ConnectionTest, TypedPasswordIsUsedAndNeverSaved)
{
    trust_fixture_key();
    ConnectionTestRequest good{profile(host::LoginMethod::Password, kTestUser),
                               {},
                               HostSecretReplacement{SecretString(std::string(kTestPassword))},
                               {}};
    EXPECT_EQ(run(std::move(good)), (ConnectionTestVerdict{true, {}}));
    ConnectionTestRequest bad{profile(host::LoginMethod::Password, kTestUser),
                              {},
                              HostSecretReplacement{SecretString(std::string("wrong-pw"))},
                              {}};
    EXPECT_EQ(run(std::move(bad)), (ConnectionTestVerdict{false, "用户名或密码错误"}));
    // A replacement holding no password gets its own message, distinct from the one for a rejected
    // password.
    ConnectionTestRequest empty{profile(host::LoginMethod::Password, kTestUser), {}, HostSecretReplacement{}, {}};
    EXPECT_EQ(run(std::move(empty)), (ConnectionTestVerdict{false, "未填写密码"}));
    // Checked after all three runs, so it covers the successful login as well as both failures.
    EXPECT_EQ(m_vault->writes(), 0);
}

TEST_F(ConnectionTest, UnknownKeyIsPutToTheAsker)
{
    // Counts across all three runs: 1 after the refusal, 2 after the acceptance, and still 2 after
    // the last run.
    int asked = 0;
    auto refuse = [&](const UnknownHostKey& key) {
        ++asked;
        EXPECT_EQ(key.port, s_sshd->port());
        return false;
    };
    EXPECT_EQ(run({profile(host::LoginMethod::Key, "root"), {}, {}, {}}, refuse),
              (ConnectionTestVerdict{false, "未信任该主机的密钥"}));
    EXPECT_EQ(asked, 1);
    // Passes if the file is missing or empty; a refused key must leave no entry behind.
    EXPECT_FALSE(std::filesystem::exists(m_env.known_hosts_path) && !read_file(m_env.known_hosts_path).empty());

    auto accept = [&](const UnknownHostKey&) {
        ++asked;
        return true;
    };
    EXPECT_EQ(run({profile(host::LoginMethod::Key, "root"), {}, {}, {}}, accept), (ConnectionTestVerdict{true, {}}));
    EXPECT_EQ(asked, 2);
    // Saved by the connection: a second test asks nothing.
    EXPECT_EQ(run({profile(host::LoginMethod::Key, "root"), {}, {}, {}}, accept), (ConnectionTestVerdict{true, {}}));
    // The verdict alone would not show a repeated question, because this asker accepts again; only
    // the count would, by reaching 3.
    EXPECT_EQ(asked, 2);
}

TEST_F(ConnectionTest, RouteFailuresHaveTheirTexts)
{
    host::ConnectionProfile missing_jump = profile(host::LoginMethod::Key, "root");
    // The route has a single hop with no value, so the test must fail with a message that mentions
    // the jump host.
    missing_jump.route = host::JumpProfileRoute{{std::nullopt}};
    auto verdict = run({missing_jump, {}, {}, {}});
    EXPECT_FALSE(verdict.success);
    EXPECT_THAT(verdict.message, ::testing::HasSubstr("跳板"));

    host::ConnectionProfile unresolved = profile(host::LoginMethod::Key, "root");
    // The .invalid domain is reserved and never resolves, so this fails the same way on any
    // network, and the message repeats the host name.
    unresolved.address = "no-such-host.invalid";
    EXPECT_EQ(run({unresolved, {}, {}, {}}), (ConnectionTestVerdict{false, "无法解析主机 no-such-host.invalid"}));
}

} // namespace
} // namespace quorvex::ssh
