// Account names, and the vault when no Secret Service can be reached (the
// test's session bus address points at nothing).

#include "workspace/credentials.h"
#include "workspace/public_key_copy.h"

#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::workspace {
namespace {

using testing::Eq;
using namespace quorvex::testing_support;

struct AccountCase {
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char* name;
    SecretKey key;
    const char* account;
};

// The expected strings are written out in full because they identify stored entries: a changed
// format would no longer find passwords saved earlier. An IPv6 host goes in without brackets, so
// "fe80::1" with port 2222 ends in "fe80::1:2222". The proxy key is dereferenced while the table
// is being initialized, which works because that case names a user.
const AccountCase kAccountCases[] = {
    {"host_password", SecretKey::host_password("root", "10.0.0.1", 22), "password:root@10.0.0.1:22"},
    {"host_password_ipv6_unbracketed", SecretKey::host_password("u", "fe80::1", 2222), "password:u@fe80::1:2222"},
    {"key_passphrase", SecretKey::key_passphrase("/home/u/.ssh/id_ed25519"), "passphrase:/home/u/.ssh/id_ed25519"},
    {"credential_password", SecretKey::credential_password("Ab2aEdIp6jZbLf7p"), "credential:Ab2aEdIp6jZbLf7p"},
    {"proxy_password", *SecretKey::proxy_password(std::string("px"), "proxy.lan", 1080), "proxy:px@proxy.lan:1080"},
    {"port_without_leading_zeros", SecretKey::host_password("a", "b", 7), "password:a@b:7"},
};

class AccountName : public testing::TestWithParam<AccountCase> {};

TEST_P(AccountName, IsBuiltFromTheKey)
{
    EXPECT_EQ(keychain_account(GetParam().key), GetParam().account);
}

INSTANTIATE_TEST_SUITE_P(All, AccountName, testing::ValuesIn(kAccountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecretKeyTest, ProxyWithoutUserHasNoKey)
{
    // Without a user name there is nothing to store a password under, so callers must check the
    // optional before they use the key.
    EXPECT_FALSE(SecretKey::proxy_password(std::nullopt, "proxy", 8080).has_value());
}

TEST(SecretKeyTest, PortIsNotPartOfPassphraseOrCredentialKeys)
{
    auto a = SecretKey::key_passphrase("/k");
    auto b = a;
    // Changing the port of a passphrase key must not make it a different key, while for host
    // passwords ports 22 and 23 stand for two separate entries.
    b.port = 99;
    EXPECT_EQ(a, b);
    EXPECT_NE(SecretKey::host_password("u", "h", 22), SecretKey::host_password("u", "h", 23));
}

TEST(UnavailableVaultTest, NoBusGivesTheUnavailableVault)
{
    // A vault opened without a bus and the explicit unavailable one must behave alike. A read
    // succeeds with no value and a remove succeeds, so callers can go on as if nothing were saved;
    // the write has to fail, or the user would believe the password was kept.
    for (const auto& vault : {workspace::open_secret_vault(), SecretVault::unavailable()}) {
        EXPECT_FALSE(vault->is_available());
        const auto key = SecretKey::host_password("root", "h", 22);
        auto read = vault->read(key);
        ASSERT_THAT(read, Succeeded());
        EXPECT_FALSE(read->has_value());
        EXPECT_THAT(vault->write(key, SecretString("pw")),
                    FailsWith(ErrorKind::Unavailable, Eq("系统钥匙串不可用，密码无法保存")));
        EXPECT_THAT(vault->remove(key), Succeeded());
    }
}

TEST(PublicKeyCopyTest, GivesTheLineOrNamesThePath)
{
    TempDir dir;
    const auto key = dir / "id";
    // The empty -N means no passphrase, so ssh-keygen does not stop to ask for one. It writes the
    // private key to the given path and the public key beside it with ".pub" added.
    ASSERT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "c", "-f", key.string()}).exit_code, 0);
    std::string line = read_file(key.string() + ".pub");
    line.pop_back();  // ssh-keygen's line feed; the clipboard gets none

    const auto copied = read_public_key_for_copy(key.string());
    EXPECT_TRUE(copied.succeeded());
    EXPECT_EQ(copied.clipboard_text, line);
    EXPECT_EQ(copied.notification, "已复制公钥");

    // The message names the path as the caller passed it, without the ".pub" ending.
    const auto missing = read_public_key_for_copy((dir / "gone").string());
    EXPECT_FALSE(missing.succeeded());
    EXPECT_EQ(missing.notification, "无法从 " + (dir / "gone").string() + " 读出公钥");
}

}  // namespace
}  // namespace quorvex::workspace
