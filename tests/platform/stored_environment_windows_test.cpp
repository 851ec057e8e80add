// A local terminal's environment: this program's own, refreshed with what
// the registry stores for the machine and then for the user, read here
// from keys of the test's own.

#include "platform/stored_environment_windows.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::platform::windows {
namespace {

// Merges stored environment values into a map of variables and checks the block built from such a
// map. The fixture places both the machine and the user key in a subtree of HKEY_CURRENT_USER
// named after the process id, so tests need no rights to machine settings and parallel runs stay
// apart. Tests write values with store, then refresh a map: machine values go over the process's
// own, user values over both. Tear-down deletes the subtree.
class StoredEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = L"Software\\QuorvexTest-" + std::to_wstring(::GetCurrentProcessId());
        m_keys.machine_root = HKEY_CURRENT_USER;
        m_keys.machine_key = m_root + L"\\Machine";
        m_keys.user_root = HKEY_CURRENT_USER;
        m_keys.user_key = m_root + L"\\User";
    }
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str()); }

    void store(const std::wstring& key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ)
    {
        HKEY handle = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                                    nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating zero: "user" is (4 + 1) * 2 = 10.
        ASSERT_EQ(::RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ::RegCloseKey(handle);
    }

    std::wstring m_root;
    StoredEnvironmentKeys m_keys;
};

TEST_F(StoredEnvironment, TheUsersValuesWinAndExpandAgainstWhatCameBefore)
{
    store(m_keys.machine_key, L"QV_TOOLS", L"C:\\Tools");
    store(m_keys.machine_key, L"QV_SHARED", L"machine");
    store(m_keys.user_key, L"QV_SHARED", L"user");
    // REG_EXPAND_SZ asks for expansion. QV_TOOLS comes from the machine key, an unknown name stays
    // as written, and so does the lone percent sign.
    store(m_keys.user_key, L"qv_bin", L"%QV_TOOLS%\\bin;%QV_UNKNOWN%;100%", REG_EXPAND_SZ);
    EnvironmentMap variables{{L"QV_SHARED", L"process"}, {L"QV_KEPT", L"process"}};
    refresh_from_registry(variables, m_keys);
    EXPECT_EQ(variables[L"QV_SHARED"], L"user");
    EXPECT_EQ(variables[L"QV_KEPT"], L"process");
    EXPECT_EQ(variables[L"QV_BIN"], L"C:\\Tools\\bin;%QV_UNKNOWN%;100%");  // names are case-blind
}

TEST_F(StoredEnvironment, TheUsersPathFollowsTheMachinesInsteadOfReplacingIt)
{
    store(m_keys.machine_key, L"Path", L"C:\\Windows\\system32;C:\\Windows");
    store(m_keys.user_key, L"PATH", L"C:\\Users\\me\\bin");
    // The stale value is dropped: the machine's path replaces it and the user's is joined on with
    // a semicolon.
    EnvironmentMap variables{{L"Path", L"C:\\stale"}};
    refresh_from_registry(variables, m_keys);
    EXPECT_EQ(variables[L"Path"], L"C:\\Windows\\system32;C:\\Windows;C:\\Users\\me\\bin");
}

TEST_F(StoredEnvironment, MissingKeysLeaveTheProcessEnvironmentAsItIs)
{
    // Nothing was stored, so neither key exists.
    EnvironmentMap variables = process_environment();
    const EnvironmentMap before = variables;
    refresh_from_registry(variables, m_keys);
    EXPECT_EQ(variables, before);
    EXPECT_TRUE(variables.contains(L"path"));
}

TEST(StoredEnvironmentBlock, IsSortedAndEndsWithAnEmptyEntry)
{
    const std::wstring block = environment_block({{L"b", L"2"}, {L"A", L"1"}});
    // The length is given because the text contains zeros: 4 units for each entry with its zero,
    // plus 1 for the empty entry, make 9.
    EXPECT_EQ(block, std::wstring(L"A=1\0b=2\0\0", 9));
}

} // namespace
} // namespace quorvex::platform::windows
