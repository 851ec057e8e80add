// The external CLI on Windows: the PATH entry rules, the user's PATH value
// in the registry (in a private key below HKCU\Software\QuorvexTest, never
// the real Environment key), and an install and removal of the command
// against that key.

#include "cli/integration.h"
#include "platform/user_path.h"

#include "core/random.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <windows.h>

namespace quorvex::cli::integration {
namespace {

namespace fs = std::filesystem;

// A key of the test's own, deleted with everything in it at the end.
class PrivateKey
{
public:
    // Only picks a name; the key itself comes into being with the first write. A test that reads
    // before writing thus sees a key that doesn't exist. The random part keeps runs at the same
    // time apart.
    PrivateKey() : m_name("Software\\QuorvexTest\\" + random_alphanumeric_id()) {}
    // The result is ignored because the key may never have been created. Widening character by
    // character is right only for ASCII, which this name is.
    ~PrivateKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(m_name.begin(), m_name.end()).c_str()); }
    const std::string& name() const { return m_name; }

    // Plants a value of any type and content, without going through write_user_path_value. The
    // size is in bytes and, for text, includes the terminating null. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void set_raw(DWORD type, const void* data, DWORD size) const
    {
        HKEY key = nullptr;
        // Opens the key if it is there and creates it if not, so the call works before or after
        // other writes.
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(m_name.begin(), m_name.end()).c_str(), 0, nullptr,
                                    0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegSetValueExW(key, L"Path", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    DWORD type() const
    {
        DWORD type = 0;
        const std::wstring name(m_name.begin(), m_name.end());
        // RRF_NOEXPAND keeps an expandable string from being expanded on the way, so its stored
        // type is what comes back. A missing key and a missing value both end as REG_NONE.
        if (::RegGetValueW(HKEY_CURRENT_USER, name.c_str(), L"Path", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                           nullptr) != ERROR_SUCCESS)
            return REG_NONE;
        return type;
    }

private:
    std::string m_name;
};

// The name becomes the suffix of the generated test's name, so it has to be unique and made of
// letters, digits or underscores.
struct PathCase {
    const char* name;
    const char* path;
    bool contains;
};

class WindowsPathEntries : public testing::TestWithParam<PathCase>
{
};

TEST_P(WindowsPathEntries, NameTheFolderOrNot)
{
    const fs::path folder = L"C:\\Users\\Ann\\AppData\\Local\\Quorvex\\bin";
    EXPECT_EQ(path_contains_dir(GetParam().path, folder), GetParam().contains) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPathEntries,
    testing::Values(PathCase{"Exact", "C:\\Windows;C:\\Users\\Ann\\AppData\\Local\\Quorvex\\bin", true},
                    PathCase{"OtherCase", "c:\\users\\ANN\\appdata\\local\\quorvex\\BIN", true},
                    PathCase{"TrailingSeparators", "C:\\Users\\Ann\\AppData\\Local\\Quorvex\\bin\\/\\;D:\\", true},
                    PathCase{"WhiteSpace", "  C:\\Users\\Ann\\AppData\\Local\\Quorvex\\bin \t;x", true},
                    PathCase{"NotExpanded", "%LOCALAPPDATA%\\Quorvex\\bin", false},
                    PathCase{"ALongerFolder", "C:\\Users\\Ann\\AppData\\Local\\Quorvex\\bin2", false},
                    PathCase{"Empty", "", false}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(WindowsPathValue, AddsAndTakesOutTheFolderKeepingTheRest)
{
    const fs::path folder = L"C:\\Q\\bin";
    EXPECT_EQ(append_path_dir("", folder), "C:\\Q\\bin");
    // The semicolon already at the end serves as the separator; a second one would make an empty
    // entry.
    EXPECT_EQ(append_path_dir("C:\\A;", folder), "C:\\A;C:\\Q\\bin");
    EXPECT_EQ(append_path_dir("C:\\A", folder), "C:\\A;C:\\Q\\bin");
    // The five entries are C:\A, c:\q\BIN\, an empty one, D:\B and C:\Q\bin. The second and the
    // last name the folder despite case and the trailing separator; the other three are joined
    // again, which gives the double semicolon.
    EXPECT_EQ(remove_path_dir("C:\\A;c:\\q\\BIN\\;;D:\\B;C:\\Q\\bin", folder), "C:\\A;;D:\\B")
        << "every entry of the folder goes, empty ones stay";
    EXPECT_EQ(remove_path_dir("C:\\Q\\bin", folder), "");
}

TEST(WindowsPathValue, IsReadAndWrittenAsAnExpandableStringAndDeletedWhenEmpty)
{
    PrivateKey key;
    // The key doesn't exist yet. The "<error>" fallback tells a failed read from a successful one
    // that returns empty text.
    EXPECT_EQ(platform::read_user_path_value(key.name()).value_or("<error>"), "") << "no value: the empty text";
    // The variable must come back unexpanded, and the Ü has to survive the way from UTF-8 to the
    // registry's UTF-16 and back.
    ASSERT_THAT(platform::write_user_path_value(key.name(), "C:\\A;%USERPROFILE%\\Ü"), Succeeded());
    EXPECT_EQ(key.type(), static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(platform::read_user_path_value(key.name()).value_or("<error>"), "C:\\A;%USERPROFILE%\\Ü");
    ASSERT_THAT(platform::write_user_path_value(key.name(), ""), Succeeded());
    EXPECT_EQ(key.type(), static_cast<DWORD>(REG_NONE)) << "an empty PATH deletes the value";

    const DWORD number = 7;
    key.set_raw(REG_DWORD, &number, sizeof number);
    EXPECT_FALSE(platform::read_user_path_value(key.name()).has_value()) << "a value that is no text";
    // 0xD800 is the first half of a surrogate pair with no second half after it, so the text has
    // no valid UTF-8 form and the read must fail rather than return altered text.
    const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    key.set_raw(REG_SZ, lone_surrogate, sizeof lone_surrogate);
    EXPECT_FALSE(platform::read_user_path_value(key.name()).has_value()) << "text that is not UTF-16";
}

TEST(WindowsCliCommand, LivesInTheLocalApplicationDataFolderAndComesFromBesideTheProgram)
{
    const auto paths = cli_install_path();
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->command_path.filename(), fs::path(L"quorvex-cli.exe"));
    EXPECT_EQ(paths->command_path.parent_path().filename(), fs::path(L"bin"));
    EXPECT_EQ(paths->command_path.parent_path().parent_path().filename(), fs::path(L"Quorvex"));
    EXPECT_EQ(paths->source_path.filename(), fs::path(L"quorvex-cli.exe"));
    // The source's folder is checked through the test program, which is sure to be there; whether
    // the CLI itself was built beside it is not asked.
    EXPECT_TRUE(fs::exists(paths->source_path.parent_path() / "main_windows_test.exe")) << "beside this program";
    EXPECT_EQ(paths->path_store.registry_key, "Environment");
    EXPECT_FALSE(paths->home.empty());
}

TEST(WindowsCliCommand, InstallPutsTheFolderOnThePathAndRemovalTakesItAway)
{
    PrivateKey key;
    const fs::path root = fs::temp_directory_path() / ("quorvex-cli-test-" + random_alphanumeric_id());
    fs::create_directories(root / "program");
    IntegrationPaths paths;
    paths.home = root / "profile";
    paths.source_path = root / "program" / "quorvex-cli.exe";
    paths.command_path = root / "local" / "Quorvex" / "bin" / "quorvex-cli.exe";
    // From here on the PATH is the private key's, so installing and removing never touch the
    // user's own.
    paths.path_store.registry_key = key.name();
    ASSERT_THAT(platform::write_user_path_value(key.name(), "C:\\Windows"), Succeeded());

    EXPECT_EQ(cli_command_status(paths).state, CliCommandState::Missing);
    EXPECT_FALSE(install_cli_command(paths).has_value()) << "nothing to copy";
    // The unnamed stream closes at the end of the statement, so the whole file is on disk before
    // the status is asked.
    std::ofstream(paths.source_path, std::ios::binary) << "first";
    EXPECT_EQ(cli_command_status(paths).state, CliCommandState::NotInstalled);

    ASSERT_THAT(install_cli_command(paths), Succeeded());
    EXPECT_EQ(cli_command_status(paths).state, CliCommandState::Installed);
    const fs::path folder = paths.command_path.parent_path();
    EXPECT_EQ(platform::read_user_path_value(key.name()).value_or(""), "C:\\Windows;" + folder.string());

    // Changes both the length and the content of the source, so the installed copy no longer
    // matches it.
    std::ofstream(paths.source_path, std::ios::binary) << "second, longer";
    EXPECT_EQ(cli_command_status(paths).state, CliCommandState::Outdated);
    ASSERT_THAT(install_cli_command(paths), Succeeded());
    EXPECT_EQ(cli_command_status(paths).state, CliCommandState::Installed);
    EXPECT_EQ(platform::read_user_path_value(key.name()).value_or(""), "C:\\Windows;" + folder.string())
        << "the folder is added once";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "the old copy moved aside is swept, the new one is not left beside it";

    // Takes the folder off the PATH but leaves the installed copy in place, which is the
    // difference between NotOnPath and NotInstalled.
    ASSERT_THAT(platform::write_user_path_value(key.name(), "C:\\Windows"), Succeeded());
    EXPECT_EQ(cli_command_status(paths).state, CliCommandState::NotOnPath);
    // The folder stands before and after the entry to be kept, so removal has to take out both and
    // leave C:\Windows without stray semicolons.
    ASSERT_THAT(platform::write_user_path_value(key.name(), folder.string() + ";C:\\Windows;" + folder.string()),
                Succeeded());

    ASSERT_THAT(uninstall_cli_command(paths), Succeeded());
    EXPECT_EQ(cli_command_status(paths).state, CliCommandState::NotInstalled);
    EXPECT_EQ(platform::read_user_path_value(key.name()).value_or(""), "C:\\Windows");
    EXPECT_FALSE(fs::exists(folder)) << "the empty folder goes";
    std::error_code ignored;
    // The error_code overload doesn't throw, so a file still held open can't fail the test during
    // cleanup.
    fs::remove_all(root, ignored);
}

} // namespace
} // namespace quorvex::cli::integration
