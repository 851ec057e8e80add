// The secret store on the Credential Manager, in the test's own wine
// prefix: entries under "<account>.<service>", the secret as UTF-16, and
// what it refuses.

#include "platform/desktop_secret_store.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>
#include <wincred.h>

namespace quorvex::platform {
namespace {

// Runs the secret store against the real Credential Manager calls. The fixture connects a store
// for each test and clears the accounts afterwards, so that no entry reaches the next test. Two
// tests go behind the store with CredReadW and CredWriteW, one to check the stored bytes, one to
// plant an entry of odd length. A lookup has two layers: the outer says whether it worked, the
// inner whether an entry exists.
constexpr const char* kService = "quorvex-test";

class WindowsSecretStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = DesktopSecretStore::connect();
        ASSERT_NE(m_store, nullptr);
    }
    void TearDown() override
    {
        // An account used by a new test has to be added here, or its entry outlives the run.
        for (const char* account : {"password:u@h:22", "passphrase:C:\\k", "credential:odd", "proxy:p@x:8080"})
            (void)m_store->clear(kService, account);
    }

    std::unique_ptr<DesktopSecretStore> m_store;
};

TEST_F(WindowsSecretStore, ANeverWrittenEntryIsAbsentAndClearingItSucceeds)
{
    auto found = m_store->lookup(kService, "password:u@h:22");
    ASSERT_TRUE(found.has_value()) << found.error().description;
    EXPECT_FALSE(found->has_value());
    EXPECT_TRUE(m_store->clear(kService, "password:u@h:22").has_value());
}

TEST_F(WindowsSecretStore, TheSecondWriteReplacesTheFirstAndTheTargetIsAccountDotService)
{
    ASSERT_TRUE(m_store->store(kService, "password:u@h:22", "label", SecretString("first")).has_value());
    ASSERT_TRUE(m_store->store(kService, "password:u@h:22", "label", SecretString("第二 ✓")).has_value());
    auto found = m_store->lookup(kService, "password:u@h:22");
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->reveal(), "第二 ✓");

    // Read without the store, so that target name, type and bytes are checked on their own.
    // CredReadW allocates the result, which CredFree has to release.
    CREDENTIALW* raw = nullptr;
    ASSERT_TRUE(::CredReadW(L"password:u@h:22.quorvex-test", CRED_TYPE_GENERIC, 0, &raw));
    // UTF-16 little-endian, no terminating zero: 第, 二, space, ✓.
    EXPECT_EQ(raw->CredentialBlobSize, 8u);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(raw->CredentialBlob), 4), L"\u7b2c\u4e8c \u2713");
    ::CredFree(raw);

    ASSERT_TRUE(m_store->clear(kService, "password:u@h:22").has_value());
    found = m_store->lookup(kService, "password:u@h:22");
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
}

TEST_F(WindowsSecretStore, TheLimitIs1280Utf16Units)
{
    // Each 'a' becomes one unit of 2 bytes: 1280 fill exactly 2560 bytes, 1281 would need 2562.
    // The limit in the error is in bytes.
    EXPECT_TRUE(m_store->store(kService, "passphrase:C:\\k", "", SecretString(std::string(1280, 'a'))).has_value());
    auto refused = m_store->store(kService, "passphrase:C:\\k", "", SecretString(std::string(1281, 'a')));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().failure, SecretStoreFailure::TooLong);
    EXPECT_EQ(refused.error().limit, 2560u);
    // The refused write must leave the earlier entry as it was.
    auto kept = m_store->lookup(kService, "passphrase:C:\\k");
    ASSERT_TRUE(kept.has_value() && kept->has_value());
    EXPECT_EQ((*kept)->size(), 1280u);
}

TEST_F(WindowsSecretStore, AnEntryWithAnOddLengthBlobIsNotText)
{
    // As another tool could have written it.
    BYTE blob[3] = {'a', 0, 'b'};
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    std::wstring target = L"credential:odd.quorvex-test";
    credential.TargetName = target.data();
    // Three bytes are one and a half UTF-16 units, so lookup has to report an error instead of a
    // shortened text.
    credential.CredentialBlobSize = sizeof blob;
    credential.CredentialBlob = blob;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(::CredWriteW(&credential, 0));
    auto found = m_store->lookup(kService, "credential:odd");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().failure, SecretStoreFailure::InvalidText);
}

TEST_F(WindowsSecretStore, AnEmptySecretIsKeptAsAnEmptyEntry)
{
    ASSERT_TRUE(m_store->store(kService, "proxy:p@x:8080", "", SecretString()).has_value());
    auto found = m_store->lookup(kService, "proxy:p@x:8080");
    // An empty secret is not a missing entry: the inner optional is set and holds an empty value.
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_TRUE((*found)->empty());
}

} // namespace
} // namespace quorvex::platform
