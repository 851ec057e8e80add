// A key loaded through the key library logs in to a real sshd on loopback:
// a passphrase-protected PuTTY v3 key (Argon2), OpenSSL's Ed25519 PKCS#8
// key, and the fixture's own OpenSSH key as a control.

#include "ssh/key_library.h"
#include "ssh/libssh_handles.h"

#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>

namespace quorvex::ssh {
namespace {

using namespace quorvex::testing_support;

// Connects without host-key checks (the fixture's key is throwaway) and
// tries one public key; returns libssh's auth result.
int authenticate(const SshdFixture& sshd, const PrivateKey& key)
{
    UniqueSshSession session(ssh_new());
    const int port = sshd.port();
    const int zero = 0;
    const std::string user = SshdFixture::user();
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &zero);
    if (ssh_connect(session.get()) != SSH_OK) {
        ADD_FAILURE() << "connect: " << ssh_get_error(session.get());
        return SSH_AUTH_ERROR;
    }
    const int rc = ssh_userauth_publickey(session.get(), nullptr, key.handle());
    ssh_disconnect(session.get());
    return rc;
}

class KeyAuthentication : public testing::Test {
protected:
    void SetUp() override
    {
        auto started = SshdFixture::start(m_dir / "sshd");
        ASSERT_TRUE(started.has_value()) << started.error();
        m_sshd = std::move(*started);
    }

    TempDir m_dir{"qv-keyauth"};
    std::unique_ptr<SshdFixture> m_sshd;
};

TEST_F(KeyAuthentication, EncryptedPuttyV3KeyLogsIn)
{
    const auto id = m_dir / "id";
    write_file(m_dir / "pass", "ppk-pass-123");
    const auto made = run_shell("set -e; ssh-keygen -q -t ed25519 -N '' -C ppk -f '" + id.string() +
                                "'; puttygen '" + id.string() + "' -O private -o '" + id.string() +
                                ".ppk' --new-passphrase '" + (m_dir / "pass").string() + "'");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_NE(read_file(id.string() + ".ppk").find("Key-Derivation: Argon2id"), std::string::npos);
    m_sshd->authorize(read_file(id.string() + ".pub"));

    const SecretString passphrase("ppk-pass-123");
    auto key = load_private_key_file(id.string() + ".ppk", &passphrase);
    ASSERT_TRUE(key.has_value()) << key.error().detail;
    EXPECT_EQ(authenticate(*m_sshd, *key), SSH_AUTH_SUCCESS) << m_sshd->log();
}

// OpenSSL's Ed25519 PKCS#8 key: libssh alone would take it without its
// public half and fail every signature.
TEST_F(KeyAuthentication, Pkcs8Ed25519KeyLogsIn)
{
    const auto id = m_dir / "id_p8";
    const auto made = run_process({"openssl", "genpkey", "-algorithm", "ED25519", "-out", id.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto inspected = inspect_private_key(read_file(id));
    ASSERT_TRUE(inspected.has_value());
    ASSERT_TRUE(inspected->public_key.has_value());
    EXPECT_EQ(inspected->public_key->algorithm, "ssh-ed25519");
    m_sshd->authorize(public_key_line(*inspected->public_key));

    auto key = load_private_key_file(id, nullptr);
    ASSERT_TRUE(key.has_value()) << key.error().detail;
    EXPECT_EQ(key->public_key().blob, inspected->public_key->blob);
    EXPECT_EQ(authenticate(*m_sshd, *key), SSH_AUTH_SUCCESS) << m_sshd->log();
}

TEST_F(KeyAuthentication, UnauthorisedKeyIsDenied)
{
    auto other = generate_key(KeyAlgorithm::Ed25519);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(authenticate(*m_sshd, *other), SSH_AUTH_DENIED);
    auto own = load_private_key_file(m_sshd->client_key(), nullptr);
    ASSERT_TRUE(own.has_value()) << own.error().detail;
    EXPECT_EQ(authenticate(*m_sshd, *own), SSH_AUTH_SUCCESS) << m_sshd->log();
}

}  // namespace
}  // namespace quorvex::ssh
