// Servers configured as real sites configure them, each an sshd started by
// the case: restricted algorithm sets, keyboard-interactive through PAM, a
// login banner, hosts that run no commands.

#include "connection_support.h"
#include "ssh/exec.h"
#include "ssh_fixtures.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::ssh {
namespace {

using namespace testing;
using testing_support::TempDir;

host::ConnectionProfile key_profile(const SshdFixture& sshd)
{
    host::ConnectionProfile p = make_profile(sshd.port(), SshdFixture::user(), host::LoginMethod::Key);
    p.key_path = sshd.client_key();
    return p;
}

struct AlgorithmCase {
    const char* name;
    std::vector<std::string> sshd_lines;
    const char* want_error;  // nullptr: logs in and runs a command
};

// The only algorithm each server offers of one kind; the first six are
// OpenSSH client defaults that libssh can do, the rest are what OpenSSH
// itself leaves off (and a MAC nobody should use).
const AlgorithmCase kAlgorithmCases[] = {
    {"kex_ecdh_nistp256", {"KexAlgorithms ecdh-sha2-nistp256"}, nullptr},
    {"kex_ecdh_nistp384", {"KexAlgorithms ecdh-sha2-nistp384"}, nullptr},
    {"kex_ecdh_nistp521", {"KexAlgorithms ecdh-sha2-nistp521"}, nullptr},
    {"cipher_aes128_gcm", {"Ciphers aes128-gcm@openssh.com"}, nullptr},
    {"mac_hmac_sha1", {"Ciphers aes128-ctr", "MACs hmac-sha1"}, nullptr},
    {"mac_hmac_sha1_etm", {"Ciphers aes128-ctr", "MACs hmac-sha1-etm@openssh.com"}, nullptr},
    {"cipher_cbc_only", {"Ciphers aes128-cbc,aes256-cbc"},
     "无法建立 SSH 连接：服务器与 Quorvex 没有共同的加密算法（服务器提供：aes128-cbc, aes256-cbc）"},
    {"kex_sha1_only", {"KexAlgorithms diffie-hellman-group14-sha1"},
     "无法建立 SSH 连接：服务器与 Quorvex 没有共同的密钥交换算法（服务器提供：diffie-hellman-group14-sha1）"},
    {"mac_md5_only", {"Ciphers aes128-ctr", "MACs hmac-md5"},
     "无法建立 SSH 连接：服务器与 Quorvex 没有共同的消息认证（MAC）算法（服务器提供：hmac-md5）"},
};

class Algorithms : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(Algorithms, ServerOfferingOnlyOne)
{
    const AlgorithmCase& k = GetParam();
    TempDir dir("algorithms");
    auto sshd = start_sshd(dir / "sshd", k.sshd_lines);
    const SshEnvironment env = trusting_environment(*sshd, dir.path());
    const host::ConnectionProfile profile = key_profile(*sshd);

    QuestionLog log;
    auto [cancel_tx, cancel_rx] = make_watch(false);
    std::shared_ptr<ClientHandler> handler;
    handler = ClientHandler::create(log.callback(&handler), cancel_rx);
    auto outcome = connect_once(env, profile, handler);
    if (!k.want_error) {
        ASSERT_TRUE(outcome.result) << outcome.result.error().chain_text() << "\n" << sshd->log();
        EXPECT_EQ(outcome.output, "ok\n");
        return;
    }
    ASSERT_FALSE(outcome.result) << "logged in";
    EXPECT_EQ(outcome.result.error().user_message(), k.want_error) << outcome.result.error().chain_text();

    // The console program's error says the same.
    auto exec = run_exec(env, profile, "true", [](int, std::string_view) { return true; });
    ASSERT_FALSE(exec);
    EXPECT_EQ(exec.error().message, k.want_error);
    EXPECT_EQ(exec.error().kind, UnattendedErrorKind::ConnectFailed);
}

INSTANTIATE_TEST_SUITE_P(All, Algorithms, ::testing::ValuesIn(kAlgorithmCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::ssh
