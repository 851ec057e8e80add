// The data directory and pipe-name rules on Windows: the roaming folder,
// and one pipe for every spelling of one folder.

#include "core/path_text.h"
#include "main/data_dir.h"
#include "platform/user_folders.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace quorvex {
namespace {

using testing_support::ScopedEnv;

TEST(WindowsDataDir, WithoutTheVariableItIsQuorvexInTheRoamingFolder)
{
    // QUORVEX_DATA_DIR is removed for the length of the test, so a value in the environment of
    // whoever runs the tests cannot replace the folder expected here.
    ScopedEnv unset("QUORVEX_DATA_DIR", std::nullopt);
    auto roaming = platform::user_data_folder();
    ASSERT_TRUE(roaming.has_value());
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_EQ(roaming->filename(), "Roaming");
    EXPECT_EQ(app::data_dir(), *roaming / "quorvex");
    auto local = platform::user_cache_folder();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(app::updates_dir(), *local / "quorvex" / "updates");
}

TEST(WindowsDataDir, VariableIsTakenVerbatimAsUtf8)
{
    // The folder arrives as UTF-8 bytes. The backslash after \xAE also ends that hex escape, which
    // would otherwise take in further hex digits. Unlike the roaming default, the variable's
    // folder gets no "quorvex" appended, and updates sit directly inside it.
    ScopedEnv set("QUORVEX_DATA_DIR", "D:\\\xE6\x95\xB0\xE6\x8D\xAE\\q"); // D:\数据\q
    EXPECT_EQ(app::data_dir().wstring(), L"D:\\\u6570\u636e\\q");
    EXPECT_EQ(app::updates_dir().wstring(), L"D:\\\u6570\u636e\\q\\updates");
}

// Two spellings of one folder. The name becomes the suffix of the generated test, so it has to be
// unique and made of letters, digits and underscores.
struct SpellingCase {
    const char* name;
    const char* a;
    const char* b;
};

// In the dot_segments row "." drops out and "Bob\.." cancels itself, which leaves
// C:\Users\Ann\Quorvex.
const SpellingCase kSameFolder[] = {
    {"letter_case", "C:\\Users\\Ann\\Quorvex", "c:\\users\\ann\\quorvex"},
    {"slashes", "C:\\Users\\Ann\\Quorvex", "C:/Users/Ann/Quorvex"},
    {"dot_segments", "C:\\Users\\Ann\\Quorvex", "C:\\Users\\.\\Bob\\..\\Ann\\Quorvex"},
    {"non_ascii_case", "C:\\\xC3\x89T\xC3\x89", "c:\\\xC3\xA9t\xC3\xA9"}, // ÉTÉ, été
};

class PipeNameSameFolder : public testing::TestWithParam<SpellingCase>
{
};

TEST_P(PipeNameSameFolder, GivesOnePipe)
{
    const auto a = *path_from_utf8(GetParam().a);
    const auto b = *path_from_utf8(GetParam().b);
    EXPECT_EQ(app::pipe_name(a), app::pipe_name(b));
}

INSTANTIATE_TEST_SUITE_P(All, PipeNameSameFolder, testing::ValuesIn(kSameFolder),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsPipeName, HashesTheLowerCasedFullPath)
{
    // "X\.." is resolved before hashing and the drive letter is lower-cased with the rest.
    EXPECT_EQ(platform::pipe_name_source("C:\\Data\\X\\..\\Quorvex"), "c:\\data\\quorvex");
    EXPECT_EQ(platform::pipe_name_source(""), "");
    EXPECT_NE(app::pipe_name("C:\\data\\a"), app::pipe_name("C:\\data\\b"));
    const std::string name = app::pipe_name("C:\\data");
    // The prefix has 12 characters, so the whole name has 28, and the search from index 12 covers
    // exactly the 16 hex digits.
    ASSERT_EQ(name.size(), std::string("quorvex-cli-").size() + 16);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 12), std::string::npos);
}

TEST(WindowsPipeName, RelativeFolderIsResolvedAgainstTheCurrentDirectory)
{
    wchar_t current[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, current), 0u);
    EXPECT_EQ(app::pipe_name("data"), app::pipe_name(std::filesystem::path(current) / "data"));
}

TEST(WindowsPipeName, UnpairedSurrogateIsHashedAsReplacement)
{
    // 0xD800 is half of a UTF-16 pair and has no UTF-8 form, so the source text carries U+FFFD,
    // the bytes EF BF BD.
    const std::filesystem::path lone(std::wstring(L"C:\\a") + wchar_t(0xD800));
    EXPECT_EQ(platform::pipe_name_source(lone), "c:\\a\xEF\xBF\xBD");
}

} // namespace
} // namespace quorvex
