/*
 * Checks how the data, key and update directories are chosen from environment variables, and how a
 * directory's path becomes the name of the pipe that instances meet on. Pipe names are compared
 * with a digest worked out separately by shell tools, then with a few fixed rules on spelling,
 * case and length. The directory rules run from a table, one set of variables per case, and the
 * last tests look at what is created on disk and what is reported when that fails. Environment and
 * current directory belong to the whole process, so a test that changes them puts them back.
 */
#include "main/data_dir.h"
#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quorvex;
using namespace quorvex::app;
using quorvex::testing_support::run_process;
using quorvex::testing_support::ScopedEnv;
using quorvex::testing_support::TempDir;
using quorvex::testing_support::write_file;
using testing::HasSubstr;

namespace {

// The digest as coreutils computes it, with the path made absolute and
// normal by realpath without following links.
std::string independent_pipe_name(const std::string& path)
{
    // The path travels as an argument: "sh" fills $0 and path becomes $1, so spaces and other
    // special characters need no quoting. printf %s adds no line feed, which would otherwise be
    // hashed too; cut keeps the first 16 digits.
    auto result = run_process(
        {"/bin/sh", "-c", R"(abs=$(realpath -m -s -- "$1") && printf %s "$abs" | sha256sum | cut -c1-16)", "sh", path});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string digest = result.out;
    // cut ends its output with a line feed that is not part of the name.
    while (!digest.empty() && digest.back() == '\n')
        digest.pop_back();
    return "quorvex-cli-" + digest;
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct PipeNameCase {
    const char* name;
    const char* path;
};

// No directory listed here has to exist: realpath -m accepts missing parts, and the name depends
// on the text of the path.
const PipeNameCase kPipeNameCases[] = {
    {"absolute", "/srv/quorvex"},
    {"relative", "data/quorvex"},
    {"dot_and_dot_dot", "/srv/a/../b/./quorvex"},
    {"relative_dot_dot", "../elsewhere/quorvex"},
    {"non_ascii", "/home/用户/数据 目录"},
    {"trailing_slash", "/srv/quorvex/"},
    {"repeated_slashes", "/srv///quorvex"},
    {"upper_case_kept", "/Srv/QUORVEX"},
    {"root", "/"},
};

class PipeName : public testing::TestWithParam<PipeNameCase>
{
};

TEST_P(PipeName, EqualsShaOfTheAbsoluteNormalPath)
{
    EXPECT_EQ(pipe_name(GetParam().path), independent_pipe_name(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(All, PipeName, testing::ValuesIn(kPipeNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PipeNameRules, SpellingsOfOneDirectoryMeetCaseDoesNot)
{
    // The "." goes, "x/.." cancels out and the trailing slash is dropped, which leaves
    // /srv/quorvex. The next line shows that letters are not folded to one case.
    EXPECT_EQ(pipe_name("/srv/quorvex"), pipe_name("/srv/./x/../quorvex/"));
    EXPECT_NE(pipe_name("/srv/quorvex"), pipe_name("/srv/Quorvex"));
}

TEST(PipeNameRules, EmptyPathHashesTheEmptyText)
{
    // An empty path is not resolved against the current directory; the expected name is the same
    // wherever the test runs.
    EXPECT_EQ(pipe_name(""), "quorvex-cli-e3b0c44298fc1c14");
}

TEST(PipeNameRules, AlwaysPrefixAnd16LowerHexDigits)
{
    for (const char* path : {"/", "/a", "b", "/tmp/x y", ""}) {
        const std::string name = pipe_name(path);
        // 12 characters of prefix and 16 digits, 28 in all.
        ASSERT_EQ(name.size(), 12u + 16u) << name;
        EXPECT_EQ(name.substr(0, 12), "quorvex-cli-");
        // The search begins at index 12, behind the prefix, whose letters and dashes are not all
        // hex digits.
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 12), std::string::npos) << name;
    }
}

TEST(PipeNameRules, RelativePathFollowsTheCurrentDirectory)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "one");
    std::filesystem::create_directories(dir / "two");
    // The old directory is restored before the first expectation, so later tests are not affected
    // and no process is left standing in a directory that is about to be removed.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir / "one");
    const std::string in_one = pipe_name("data");
    std::filesystem::current_path(dir / "two");
    const std::string in_two = pipe_name("data");
    std::filesystem::current_path(old);
    EXPECT_NE(in_one, in_two);
    // A relative path is resolved at the time of the call and gives the same name as its absolute
    // spelling.
    EXPECT_EQ(in_one, pipe_name(dir / "one" / "data"));
}

// nullopt stands for a variable that is not set, "" for one set to nothing. The two differ for
// QUORVEX_DATA_DIR: unset falls through to the next variable, empty is taken as it is.
struct DataDirCase {
    const char* name;
    std::optional<std::string> data_dir_env;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string want;
};

// Order of choice: QUORVEX_DATA_DIR word for word, spaces included, then XDG_DATA_HOME if it is
// absolute, then HOME. "quorvex" is appended in the last two cases but not to the first.
const DataDirCase kDataDirCases[] = {
    {"variable_verbatim", " /x/y ", "/xdg", "/home/u", " /x/y "},
    {"variable_empty_is_current_directory", "", "/xdg", "/home/u", ""},
    {"variable_relative_kept", "rel/dir", "/xdg", "/home/u", "rel/dir"},
    {"xdg_data_home", std::nullopt, "/xdg", "/home/u", "/xdg/quorvex"},
    {"home_fallback", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/quorvex"},
    {"relative_xdg_ignored", std::nullopt, "xdg", "/home/u", "/home/u/.local/share/quorvex"},
    {"empty_xdg_ignored", std::nullopt, "", "/home/u", "/home/u/.local/share/quorvex"},
};

class DataDir : public testing::TestWithParam<DataDirCase>
{
};

TEST_P(DataDir, Rules)
{
    ScopedEnv data("QUORVEX_DATA_DIR", GetParam().data_dir_env);
    ScopedEnv xdg("XDG_DATA_HOME", GetParam().xdg_data_home);
    ScopedEnv home("HOME", GetParam().home);
    EXPECT_EQ(data_dir(), std::filesystem::path(GetParam().want));
    EXPECT_EQ(keys_dir_path(), std::filesystem::path(GetParam().want) / "keys");
}

INSTANTIATE_TEST_SUITE_P(All, DataDir, testing::ValuesIn(kDataDirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataDirRules, NeverTheCurrentDirectoryWithoutTheVariable)
{
    ScopedEnv data("QUORVEX_DATA_DIR", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    // A relative HOME must not be used either, since the result would then move with the current
    // directory.
    ScopedEnv home("HOME", "relative-home");
    const auto dir = data_dir();
    EXPECT_TRUE(dir.is_absolute()) << dir;
    EXPECT_EQ(dir.filename(), "quorvex");
}

TEST(DataDirRules, UpdatesDirectory)
{
    ScopedEnv xdg_cache("XDG_CACHE_HOME", "/cache");
    ScopedEnv home("HOME", "/home/u");
    {
        // Lives in its own block so that "/d" is undone before the cases without the variable.
        // With it set, updates lie inside the data directory; otherwise they go to the cache
        // directory, not to the data one.
        ScopedEnv data("QUORVEX_DATA_DIR", "/d");
        EXPECT_EQ(updates_dir(), "/d/updates");
    }
    ScopedEnv data("QUORVEX_DATA_DIR", std::nullopt);
    EXPECT_EQ(updates_dir(), "/cache/quorvex/updates");
    // Hides the "/cache" set above until the end of the test, which leaves HOME as the base.
    ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(updates_dir(), "/home/u/.cache/quorvex/updates");
}

TEST(DataDirRules, DatabaseAndSettingsPathsCreateTheDirectory)
{
    TempDir dir;
    // Neither "a" nor "b" exists, so asking for the path must create both levels.
    ScopedEnv data("QUORVEX_DATA_DIR", (dir / "a" / "b").string());
    EXPECT_THAT(database_path(), HasValue(dir / "a" / "b" / "quorvex.db"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
    EXPECT_THAT(settings_path(), HasValue(dir / "a" / "b" / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "keys"));
}

TEST(DataDirRules, DirectoryThatCannotBeCreatedIsAnError)
{
    TempDir dir;
    write_file(dir / "file", "x");
    ScopedEnv data("QUORVEX_DATA_DIR", (dir / "file" / "sub").string());
    // Error 20 is ENOTDIR on Linux: a regular file stands in the path where a directory is needed.
    EXPECT_THAT(database_path(), FailsWith(ErrorKind::Io, HasSubstr("(os error 20)")));
    EXPECT_THAT(settings_path(), FailsWith(ErrorKind::Io, HasSubstr("(os error 20)")));
}

TEST(DataDirRules, EmptyVariableNamesFilesInTheCurrentDirectory)
{
    // An empty directory joined with a file name gives the bare name, and there is no directory to
    // create.
    ScopedEnv data("QUORVEX_DATA_DIR", "");
    EXPECT_THAT(database_path(), HasValue(std::filesystem::path("quorvex.db")));
    EXPECT_THAT(settings_path(), HasValue(std::filesystem::path("settings.json")));
}

} // namespace
