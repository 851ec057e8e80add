// The store's secret saving and clean-up against the real vault: the desktop
// secret store (gnome-keyring in a private session bus).

#include "host/store.h"
#include "workspace/credentials.h"

#include "host_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::host {
namespace {

using namespace quorvex::host::testing;
using quorvex::SecretKey;
using quorvex::SecretVault;

// Gives the stored text, or nullopt when the vault has nothing under the key. A failed read also
// ends as nullopt, but the EXPECT has marked the test failed by then, so an error cannot pass for
// a deleted secret.
std::optional<std::string> read_back(const SecretVault& vault, const SecretKey& key)
{
    auto read = vault.read(key);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    if (!read || !*read)
        return std::nullopt;
    return std::string((*read)->reveal());
}

TEST(StoreKeyring, PasswordLivesUntilTheLastHostThatUsesItIsDeleted)
{
    const auto vault = workspace::open_secret_vault();
    ASSERT_TRUE(vault->is_available());
    auto store = HostStore::in_memory();
    store->set_vault(vault);
    EventRecorder recorder(*store);

    const auto settings = host_settings("a", "keyring.example", 2201, "root");
    const HostId a = store->create_host(settings);
    // Same address, port and user as host a, with only the name differing. The secret under the
    // shared key must therefore survive the first delete and go with the second.
    const HostId b = store->create_host(host_settings("b", "keyring.example", 2201, "root"));
    const SecretKey key = password_secret_key(settings);
    store->save_secret(key, SecretString("s3cret"));
    ASSERT_TRUE(wait_for_vault(*store));
    EXPECT_EQ(read_back(*vault, key), "s3cret");

    ASSERT_TRUE(store->delete_host(a));
    ASSERT_TRUE(wait_for_vault(*store));
    EXPECT_EQ(read_back(*vault, key), "s3cret");

    ASSERT_TRUE(store->delete_host(b));
    ASSERT_TRUE(wait_for_vault(*store));
    EXPECT_EQ(read_back(*vault, key), std::nullopt);

    // Delete, then write under the same account: the write lands last.
    const HostId c = store->create_host(settings);
    store->save_secret(key, SecretString("first"));
    // There is no wait between this delete and the second save. If the clean-up ran after the
    // later write, it would take "second" with it and the last read would give nullopt.
    ASSERT_TRUE(store->delete_host(c));
    store->create_host(settings);
    store->save_secret(key, SecretString("second"));
    ASSERT_TRUE(wait_for_vault(*store));
    EXPECT_EQ(read_back(*vault, key), "second");
    EXPECT_THAT(recorder.errors(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorvex::host
