// The vault against a real Secret Service (gnome-keyring in a private D-Bus
// session): round trips, what other tools see, failures other tools can
// cause, and that no secret reaches a file of ours.

#include "workspace/credentials.h"

#include "support/process.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvex::workspace {
namespace {

using testing::Eq;
using testing::HasSubstr;
using testing::Optional;
using namespace quorvex::testing_support;

// A failed read and a missing entry both come back as nullopt here, so the tests that care about
// the error match the raw Result with FailsWith instead.
std::optional<std::string> revealed(const Result<std::optional<SecretString>>& read)
{
    // The Result is tested before it is dereferenced; the second test is on the optional inside
    // it.
    if (!read || !*read)
        return std::nullopt;
    return std::string((*read)->reveal());
}

class VaultTest : public testing::Test {
protected:
    // An ASSERT that fails here also skips the test body, so no test runs against a vault without
    // a service. Nothing clears the keyring between tests, so an entry left behind may still be
    // there for the next test in the same session; for that reason each test uses account names of
    // its own.
    void SetUp() override
    {
        m_vault = workspace::open_secret_vault();
        ASSERT_TRUE(m_vault->is_available()) << "no Secret Service on the test bus";
    }
    std::shared_ptr<SecretVault> m_vault;
};

TEST_F(VaultTest, WriteReadDeleteRoundTrip)
{
    const auto key = SecretKey::host_password("root", "10.0.0.5", 2222);
    EXPECT_THAT(revealed(m_vault->read(key)), Eq(std::nullopt));
    EXPECT_THAT(m_vault->remove(key), Succeeded());  // missing counts as removed

    ASSERT_THAT(m_vault->write(key, SecretString("first pw")), Succeeded());
    // The second write must replace the first under the same key. Its spaces at both ends and its
    // non-ASCII text have to survive unchanged, so trimming or re-encoding would show in the reads
    // below.
    ASSERT_THAT(m_vault->write(key, SecretString(" 第二个 密码 ")), Succeeded());
    EXPECT_THAT(revealed(m_vault->read(key)), Optional(std::string(" 第二个 密码 ")));

    // Another client sees exactly one entry under the documented attributes.
    const auto seen = run_process({"secret-tool", "lookup", "service", "quorvex", "account", "password:root@10.0.0.5:2222"});
    EXPECT_EQ(seen.exit_code, 0) << seen.err;
    EXPECT_EQ(seen.out, " 第二个 密码 ");

    ASSERT_THAT(m_vault->remove(key), Succeeded());
    EXPECT_THAT(revealed(m_vault->read(key)), Eq(std::nullopt));
    // Empty output from the outside client shows that the entry left the service itself and not
    // just the vault's view of it.
    EXPECT_EQ(run_process({"secret-tool", "lookup", "service", "quorvex", "account", "password:root@10.0.0.5:2222"})
                  .out,
              "");
}

TEST_F(VaultTest, AccountNameSeparatesSecrets)
{
    const auto key = SecretKey::host_password("alice", "host", 22);
    ASSERT_THAT(m_vault->write(key, SecretString("pw-a")), Succeeded());
    // These reads change the port, then the user, then the kind of secret; a lookup that ignored
    // one of them would return "pw-a".
    EXPECT_THAT(revealed(m_vault->read(SecretKey::host_password("alice", "host", 2222))), Eq(std::nullopt));
    EXPECT_THAT(revealed(m_vault->read(SecretKey::host_password("bob", "host", 22))), Eq(std::nullopt));
    EXPECT_THAT(revealed(m_vault->read(SecretKey::key_passphrase("host"))), Eq(std::nullopt));
    // Shows the entry was there all along, so the empty reads above come from the names and not
    // from a failed write.
    EXPECT_THAT(revealed(m_vault->read(key)), Optional(std::string("pw-a")));
}

TEST_F(VaultTest, SecretWrittenByAnotherToolIsRead)
{
    // The entry shares just the service and account attributes with what the vault writes; its
    // label is arbitrary, so the read must not depend on the label. secret-tool takes the secret
    // from standard input.
    const auto stored = run_process({"secret-tool", "store", "--label=x", "service", "quorvex", "account",
                                     "credential:ABCDEFGHIJKLMNOP"},
                                    "from secret-tool");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_THAT(revealed(m_vault->read(SecretKey::credential_password("ABCDEFGHIJKLMNOP"))),
                Optional(std::string("from secret-tool")));
}

TEST_F(VaultTest, WriteReplacesAnEntryOfAnotherTool)
{
    const auto stored = run_process({"secret-tool", "store", "--label=x", "service", "quorvex", "account",
                                     "credential:FROMOTHERTOOL0001"},
                                    "old");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    const auto key = SecretKey::credential_password("FROMOTHERTOOL0001");
    ASSERT_THAT(m_vault->write(key, SecretString("new")), Succeeded());
    EXPECT_THAT(revealed(m_vault->read(key)), Optional(std::string("new")));  // one entry, not two
    ASSERT_THAT(m_vault->remove(key), Succeeded());
    // One remove must leave nothing to find. If the write had added a second entry beside the old
    // one, a leftover could still turn up here.
    EXPECT_EQ(run_process({"secret-tool", "lookup", "service", "quorvex", "account", "credential:FROMOTHERTOOL0001"})
                  .out,
              "");
}

TEST_F(VaultTest, InvalidUtf8EntryFailsToRead)
{
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, and 0x80 is a continuation byte with no lead
    // byte. The read has to report this as an error instead of handing the bytes on as text.
    const auto stored = run_process(
        {"secret-tool", "store", "--label=x", "service", "quorvex", "account", "passphrase:/bad"}, "\xff\xfe\x80");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_THAT(m_vault->read(SecretKey::key_passphrase("/bad")),
                FailsWith(ErrorKind::Vault, Eq("读取系统钥匙串条目失败：已保存的内容不是有效的 UTF-8 文本")));
}

TEST_F(VaultTest, SeveralMatchingEntriesFailToRead)
{
    // The differing "extra" attribute keeps the second store from replacing the first entry. Both
    // still match on service and account, which gives the count of 2 in the expected message.
    for (const char* extra : {"1", "2"}) {
        const auto stored = run_process({"secret-tool", "store", "--label=x", "service", "quorvex", "account",
                                         "proxy:u@proxy:3128", "extra", extra},
                                        "pw");
        ASSERT_EQ(stored.exit_code, 0) << stored.err;
    }
    // The factory returns an optional that is empty without a proxy user, hence the check before
    // the dereference.
    const auto key = SecretKey::proxy_password(std::string("u"), "proxy", 3128);
    ASSERT_TRUE(key.has_value());
    EXPECT_THAT(m_vault->read(*key), FailsWith(ErrorKind::Vault, Eq("读取系统钥匙串条目失败：钥匙串里有 2 条同名条目")));
}

TEST_F(VaultTest, NoSecretReachesAFile)
{
    const std::string secret = "needle-3f9a7c21-secret";
    ASSERT_THAT(m_vault->write(SecretKey::host_password("root", "grep.example", 22), SecretString(secret)),
                Succeeded());
    // The data home holds our data directory and, here, the keyring's own
    // (encrypted) file; HOME is the keyring session's.
    for (const char* variable : {"XDG_DATA_HOME", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const char* dir = std::getenv(variable);
        ASSERT_NE(dir, nullptr) << variable;
        // grep exits with 0 on a match, 1 on no match and 2 on an error, so expecting exactly 1
        // also catches a directory that could not be searched. With -a binary files are searched
        // as text, and with -l the failure message lists file names.
        const auto grep = run_process({"grep", "-r", "-l", "-a", secret, dir});
        EXPECT_EQ(grep.exit_code, 1) << variable << " holds the secret in " << grep.out;
    }
}

}  // namespace
}  // namespace quorvex::workspace
