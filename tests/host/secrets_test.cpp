// The store's vault jobs: clean-up of passwords no host needs, failure
// reports, and the order of jobs for one account.

#include "host/store.h"

#include "host_test_support.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>

namespace quorvex::host {
namespace {

using namespace quorvex::host::testing;
using quorvex::SecretKey;
using quorvex::SecretKind;
using quorvex::testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks which vault entries the host store removes or writes when hosts, groups and credentials
// change. Each fixture test alters the store, waits for the queued vault jobs, then compares the
// fake vault's recorded operations and any reported errors. A password shared by several owners
// has to stay until its last owner goes, and key files follow a similar rule on disk. The last
// tests cover a store without a vault, the order of jobs for one account, and a store released
// before its results are delivered.
SecretKey host_key(std::string user, std::string address, std::uint16_t port)
{
    return SecretKey{SecretKind::HostPassword, port, std::move(user), std::move(address)};
}

class Secrets : public ::testing::Test
{
protected:
    // Shared with the store, so the operations can still be read after the store is gone.
    std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
    std::unique_ptr<HostStore> store = HostStore::in_memory();
    // Declared after the store it listens to, so it is destroyed first.
    std::unique_ptr<EventRecorder> recorder;

    void SetUp() override
    {
        store->set_vault(vault);
        recorder = std::make_unique<EventRecorder>(*store);
    }

    // Vault jobs run in the background, so call this before looking at removed() or the errors.
    void settle() { ASSERT_TRUE(wait_for_vault(*store)); }

    // Lists the accounts in the order their removals reached the vault, repeats included. Nothing
    // resets it during a test, so later expectations repeat the earlier entries.
    std::vector<std::string> removed() const
    {
        std::vector<std::string> accounts;
        for (const auto& op : vault->operations())
            if (op.verb == "remove")
                accounts.push_back(op.account);
        return accounts;
    }
};

TEST_F(Secrets, SharedPasswordStaysUntilItsLastHostIsDeleted)
{
    const HostId a = store->create_host(host_settings("a", "10.0.0.1", 22, "root"));
    const HostId b = store->create_host(host_settings("b", "10.0.0.1", 22, "root")); // same user@address:port
    vault->put(host_key("root", "10.0.0.1", 22), "pw");

    // Host b resolves to the same account, so deleting a must not touch the password.
    ASSERT_TRUE(store->delete_host(a));
    settle();
    EXPECT_EQ(vault->stored(host_key("root", "10.0.0.1", 22)), "pw");
    EXPECT_THAT(removed(), IsEmpty());

    ASSERT_TRUE(store->delete_host(b));
    settle();
    EXPECT_EQ(vault->stored(host_key("root", "10.0.0.1", 22)), std::nullopt);
    EXPECT_THAT(removed(), ElementsAre("password:root@10.0.0.1:22"));
    EXPECT_THAT(recorder->errors(), IsEmpty());
}

TEST_F(Secrets, AddressChangeDeletesTheOldEntryButAnUnchangedLoginKeepsIt)
{
    const HostId a = store->create_host(host_settings("a", "old.example", 22, "root"));
    vault->put(host_key("root", "old.example", 22), "pw");
    auto settings = store->find_host(a)->settings();
    settings.notes = "only the notes";
    ASSERT_TRUE(store->update_host(a, settings));
    settle();
    EXPECT_THAT(removed(), IsEmpty());

    settings.address = "new.example";
    ASSERT_TRUE(store->update_host(a, settings));
    settle();
    EXPECT_THAT(removed(), ElementsAre("password:root@old.example:22"));
}

TEST_F(Secrets, ProxyPasswordGoesWithItsLastUser)
{
    auto proxied = host_settings("p1", "a");
    proxied.route = HostProxy{ProxyKind::Http, "proxy", 3128, "pu"};
    const HostId p1 = store->create_host(proxied);
    // Reusing the object gives both hosts the same proxy and user, and so one shared proxy
    // password.
    proxied.name = "p2";
    proxied.address = "b";
    const HostId p2 = store->create_host(proxied);
    ASSERT_TRUE(store->delete_host(p1));
    settle();
    // The host's own password goes at once, while the proxy password stays for p2.
    EXPECT_THAT(removed(), ElementsAre("password:root@a:22"));
    ASSERT_TRUE(store->delete_host(p2));
    settle();
    EXPECT_THAT(removed(), ElementsAre("password:root@a:22", "password:root@b:22", "proxy:pu@proxy:3128"));
}

TEST_F(Secrets, DeletingAGroupCleansUpOnceForSharedKeys)
{
    const GroupId g = *store->create_group("g", std::nullopt);
    for (const char* name : {"x", "y"}) {
        auto s = host_settings(name, "shared", 22, "root");
        s.group_id = g;
        store->create_host(s);
    }
    const HostId outside = store->create_host(host_settings("outside", "kept", 22, "root"));
    (void)outside;
    // Deleting the group deletes both of its hosts and returns them.
    EXPECT_THAT(store->delete_group(g), ::testing::SizeIs(2));
    settle();
    // Hosts x and y share one account, so one removal is expected, not two. The host outside the
    // group keeps its password.
    EXPECT_THAT(removed(), ElementsAre("password:root@shared:22"));
}

TEST_F(Secrets, OnlyHostAndProxyPasswordsAreCleanedUpByUsage)
{
    // Passphrases and credential passwords are ignored by this call even when nothing uses them,
    // so only the host password below is removed.
    store->delete_secret_if_unneeded(SecretKey{SecretKind::KeyPassphrase, 0, "/k", {}});
    store->delete_secret_if_unneeded(SecretKey{SecretKind::CredentialPassword, 0, "id", {}});
    store->delete_secret_if_unneeded(host_key("nobody", "nowhere", 22));
    settle();
    EXPECT_THAT(removed(), ElementsAre("password:nobody@nowhere:22"));
}

TEST_F(Secrets, CredentialChangesDeleteTheirOwnSecrets)
{
    const CredentialId pw = store->create_credential({"pw", CredentialKind::Password, "u", std::nullopt});
    // Read before the change, because the expected account name is built from it.
    const std::string keychain_id = store->find_credential(pw)->keychain_id;
    // An agent login has no password, so changing the kind removes the entry although the
    // credential itself stays.
    ASSERT_TRUE(store->update_credential(pw, {"pw", CredentialKind::Agent, "u", std::nullopt}));
    settle();
    EXPECT_THAT(removed(), ElementsAre("credential:" + keychain_id));

    const CredentialId other = store->create_credential({"pw2", CredentialKind::Password, "u", std::nullopt});
    const std::string other_id = store->find_credential(other)->keychain_id;
    auto s = host_settings("h");
    s.credential_id = other;
    const HostId host = store->create_host(s);
    // Returns the hosts that used the credential.
    EXPECT_THAT(store->delete_credential(other), ElementsAre(host));
    settle();
    // Only the last entry is compared, because the first credential's removal is still in the
    // list.
    EXPECT_EQ(removed().back(), "credential:" + other_id);
    EXPECT_FALSE(store->find_host(host)->no_password); // a password credential falls back to a password
}

TEST_F(Secrets, SavedKeyFilesAreRemovedOnlyInsideTheKeysFolderAndWhenUnused)
{
    TempDir dir("qv-host-keys");
    const auto keys = dir / "keys";
    std::filesystem::create_directories(keys);
    const auto saved = (keys / "AbCdEfGh12345678").string();
    const auto elsewhere = (dir / "id_ed25519").string();
    for (const auto& path : {saved, elsewhere})
        std::ofstream(path) << "key";
    store->set_keys_dir(keys.string() + "/"); // a trailing separator does not matter

    const CredentialId a = store->create_credential({"a", CredentialKind::Key, "u", saved});
    const CredentialId b = store->create_credential({"b", CredentialKind::Key, "u", saved});
    const CredentialId c = store->create_credential({"c", CredentialKind::Key, "u", elsewhere});
    // Credential b names the same file, so neither the file nor its passphrase goes yet.
    EXPECT_THAT(store->delete_credential(a), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(saved)); // b still uses it
    EXPECT_THAT(store->delete_credential(b), IsEmpty());
    // Checked without settle() because the file is deleted during the call; only the vault work is
    // queued.
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_THAT(store->delete_credential(c), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(elsewhere)); // never removed: the program did not save it
    store->remove_saved_key_file(saved);             // already gone: no report, the passphrase still goes
    settle();
    // The passphrase of a file outside the folder goes too once nobody uses it.
    EXPECT_THAT(removed(),
                ElementsAre("passphrase:" + saved, "passphrase:" + elsewhere, "passphrase:" + saved));
    EXPECT_THAT(recorder->errors(), IsEmpty());
}

TEST_F(Secrets, PassphraseOfAKeyFileOutsideTheKeysFolderIsDeletedOnlyWhenUnused)
{
    TempDir dir("qv-host-keys");
    const auto outside = (dir / "id_ed25519").string();
    std::ofstream(outside) << "key";
    store->set_keys_dir(dir / "keys");
    const CredentialId a = store->create_credential({"a", CredentialKind::Key, "u", outside});
    const CredentialId b = store->create_credential({"b", CredentialKind::Key, "u", outside});
    // Switching to an agent login gives up the key file just as deleting the credential would.
    ASSERT_TRUE(store->update_credential(a, {"a", CredentialKind::Agent, "u", std::nullopt}));
    settle();
    EXPECT_THAT(removed(), IsEmpty()); // b still names the file
    EXPECT_THAT(store->delete_credential(b), IsEmpty());
    settle();
    EXPECT_THAT(removed(), ElementsAre("passphrase:" + outside));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// No keys folder is set and the file does not exist, yet the passphrase is still removed, as that
// depends only on whether a credential names the path.
TEST_F(Secrets, PassphraseGoesEvenWithoutAKeysFolder)
{
    const CredentialId a = store->create_credential({"a", CredentialKind::Key, "u", std::string("/nowhere/id")});
    EXPECT_THAT(store->delete_credential(a), IsEmpty());
    settle();
    EXPECT_THAT(removed(), ElementsAre("passphrase:/nowhere/id"));
}

TEST_F(Secrets, AKeyFileThatCannotBeRemovedIsReportedAndItsPassphraseStillGoes)
{
    TempDir dir("qv-host-keys");
    const auto keys = dir / "keys";
    const auto saved = keys / "AbCdEfGh12345678";
    // The key path is itself a folder with something in it, which makes the removal fail for any
    // user.
    std::filesystem::create_directories(saved / "inner"); // a non-empty folder cannot be removed as a file
    store->set_keys_dir(keys);
    const CredentialId a = store->create_credential({"a", CredentialKind::Key, "u", saved.string()});
    EXPECT_THAT(store->delete_credential(a), IsEmpty());
    settle();
    EXPECT_THAT(removed(), ElementsAre("passphrase:" + saved.string()));
    // One report for the file, and none for the passphrase, whose removal succeeded. Only the
    // start is compared because the rest describes the system's error.
    ASSERT_EQ(recorder->errors().size(), 1u);
    EXPECT_THAT(recorder->errors()[0], ::testing::StartsWith("Quorvex 保存的私钥未能删除："));
}

TEST_F(Secrets, VaultFailuresAreReportedWithTheirLabel)
{
    vault->fail_writes("写入系统钥匙串条目失败：系统钥匙串被锁定或拒绝访问");
    store->save_secret(host_key("u", "a", 22), SecretString("pw"));
    store->save_secret(SecretKey{SecretKind::CredentialPassword, 0, "id", {}}, SecretString("pw"));
    settle();
    // Each message is a label chosen by the kind of secret, followed by the vault's own error
    // text.
    EXPECT_THAT(recorder->errors(),
                ElementsAre("密码未能写入系统钥匙串：写入系统钥匙串条目失败：系统钥匙串被锁定或拒绝访问",
                            "凭据的密码未能写入系统钥匙串：写入系统钥匙串条目失败：系统钥匙串被锁定或拒绝访问"));
}

TEST(SecretsWithoutVault, WritesFailAsUnavailableAndDeletesSucceed)
{
    auto store = HostStore::in_memory();
    EventRecorder recorder(*store);
    store->save_secret(SecretKey{SecretKind::ProxyPassword, 1, "u", "p"}, SecretString("pw"));
    // An empty secret asks for a deletion. With no vault there is nothing to delete, so it
    // succeeds silently and only the write above is reported.
    store->save_secret(SecretKey{SecretKind::ProxyPassword, 1, "u", "p"}, std::nullopt);
    ASSERT_TRUE(wait_for_vault(*store));
    EXPECT_THAT(recorder.errors(), ElementsAre("代理的密码未能写入系统钥匙串：系统钥匙串不可用，密码无法保存"));
}

// Deleting host A and then creating host B with the same user@address:port and
// a password queues a delete and a write for one account. They must reach the
// vault in that order, or B's new password is deleted while every step succeeds.
TEST_F(Secrets, JobsForOneAccountRunInTheOrderAsked)
{
    const HostId a = store->create_host(host_settings("a", "10.0.0.7", 22, "root"));
    // put() fills the vault without recording an operation, so the count of two below covers just
    // the store's jobs.
    vault->put(host_key("root", "10.0.0.7", 22), "old");
    vault->hold_removes(); // the delete is slow to reach the vault

    ASSERT_TRUE(store->delete_host(a));
    auto settings = host_settings("b", "10.0.0.7", 22, "root");
    store->create_host(settings);
    // These settings give the same account as host a, so the write has to queue behind the held
    // delete.
    store->save_secret(password_secret_key(settings), SecretString("new"));
    // Released only once both jobs are queued; otherwise the delete could finish first and the
    // order would not be tested.
    vault->release();
    settle();

    // Had the jobs swapped places, the delete would have taken "new" with it.
    EXPECT_EQ(vault->stored(host_key("root", "10.0.0.7", 22)), "new");
    const auto ops = vault->operations();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].verb, "remove");
    EXPECT_EQ(ops[1].verb, "write");
    EXPECT_THAT(recorder->errors(), IsEmpty());
}

TEST_F(Secrets, ResultsOfAReleasedStoreAreDropped)
{
    vault->fail_writes("boom");
    vault->hold_removes();
    store->save_secret(host_key("u", "a", 22), std::nullopt);
    store->save_secret(host_key("u", "a", 22), SecretString("pw"));
    vault->release();
    // The recorder refers to the store, so it has to go first.
    recorder.reset();
    store.reset(); // waits for the queued jobs, then drops their results
    // Runs any result still queued, which must not reach the released store.
    QCoreApplication::processEvents();
    // Both jobs reached the vault, the failing write included: releasing the store drops results,
    // not work.
    EXPECT_EQ(vault->operations().size(), 2u);
}

} // namespace
} // namespace quorvex::host
