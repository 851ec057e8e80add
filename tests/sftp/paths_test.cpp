#include "sftp/paths.h"

#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

using testing::HasSubstr;
using namespace std::string_literals;

TEST(ValidateRemotePath, RefusesEmptyAndNulKeepsEverythingElse)
{
    EXPECT_THAT(validate_remote_path(""), FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
    EXPECT_THAT(validate_remote_path("a\0b"s), FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
    for (const char* kept : {"relative/dir", " ", "/", "/a//b/../c/", "C:\\x"})
        EXPECT_EQ(validate_remote_path(kept), std::string(kept)) << kept;
}

struct JoinCase {
    const char* name;
    const char* directory;
    const char* entry;
    const char* want;
};

const JoinCase kJoinCases[] = {
    {"plain", "/home/u", "x", "/home/u/x"},
    {"trailing_slash", "/home/u/", "x", "/home/u/x"},
    {"many_trailing_slashes", "/home/u///", "x", "/home/u/x"},
    {"root", "/", "x", "/x"},
    {"double_root", "//", "x", "/x"},
    {"empty_directory", "", "x", "/x"},
    {"inner_double_slash_kept", "a//b", "x", "a//b/x"},
    {"relative", "dir", "x", "dir/x"},
    {"three_dots", "/d", "...", "/d/..."},
    {"hidden", "/d", ".hidden", "/d/.hidden"},
    {"backslash", "/d", "a\\b", "/d/a\\b"},
    {"spaces_and_cjk", "/d", "新 文件", "/d/新 文件"},
    {"replacement_char_allowed", "/d", "a\xEF\xBF\xBD", "/d/a\xEF\xBF\xBD"},
};

class JoinRemotePath : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinRemotePath, Joins)
{
    EXPECT_EQ(join_remote_path(GetParam().directory, GetParam().entry), std::string(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(All, JoinRemotePath, testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JoinRemotePath, RefusesNamesThatAreNotOneComponent)
{
    for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "/x"s, "x/"s, "a\0b"s})
        EXPECT_THAT(join_remote_path("/d", name), FailsWith(ErrorKind::InvalidInput, "无效的文件名：" + name)) << name;
    EXPECT_THAT(join_remote_path("/d\0e"s, "x"), FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
}

struct SplitCase {
    const char* path;
    const char* parent;
    const char* file_name;
};

const SplitCase kSplitCases[] = {
    {"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"}, {"/a", "/", "a"},  {"/", "/", ""},      {"", "/", ""},
    {"a", "/", "a"},     {"a/b", "a", "b"},    {"//a", "/", "a"}, {"a//b", "a/", "b"}, {"a//", "/", "a"},
};

class RemotePathSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(RemotePathSplit, ParentAndFileName)
{
    EXPECT_EQ(remote_parent(GetParam().path), GetParam().parent);
    EXPECT_EQ(remote_file_name(GetParam().path), GetParam().file_name);
}

INSTANTIATE_TEST_SUITE_P(All, RemotePathSplit, testing::ValuesIn(kSplitCases));

} // namespace
} // namespace quorvex::sftp
