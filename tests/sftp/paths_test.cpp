/*
 * Pins down, as plain text work without a server or file system, how remote paths are checked,
 * joined and split and how a partly transferred file is named beside its target. Joining and
 * splitting run from tables. Long temporary names are tested by their properties, since they carry
 * a middle part that is not spelled out here. The last test feeds generated names back to the
 * recogniser, so the naming rule and its check must change together.
 */
#include "sftp/paths.h"

#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quorvex::sftp {
namespace {

using testing::HasSubstr;
using namespace std::string_literals;

TEST(ValidateRemotePath, RefusesEmptyAndNulKeepsEverythingElse)
{
    EXPECT_THAT(validate_remote_path(""), FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
    // The s suffix keeps the NUL inside the string; a plain literal would end at it and be checked
    // as the valid path "a".
    EXPECT_THAT(validate_remote_path("a\0b"s), FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
    // Nothing is normalised: doubled slashes, ".." and a lone space come back byte for byte.
    for (const char* kept : {"relative/dir", " ", "/", "/a//b/../c/", "C:\\x"})
        EXPECT_EQ(validate_remote_path(kept), std::string(kept)) << kept;
}

struct JoinCase {
    const char* name;
    // Trailing slashes are dropped before one slash is put in, so "/home/u///" and "x" give
    // "/home/u/x", while "/", "//" and "" each leave just "/x".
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
    // An empty directory joins to "/x" in the table, but a NUL in it is refused with
    // validate_remote_path's text.
    EXPECT_THAT(join_remote_path("/d\0e"s, "x"), FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
}

struct SplitCase {
    const char* path;
    const char* parent;
    const char* file_name;
};

// Trailing slashes are ignored, then one separator is taken off at the last slash: "a//b" leaves
// the parent "a/", not "a". A single component has the parent "/" even when it is relative, and
// the root has an empty file name.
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

// Up to 246 bytes the temporary is the name and ".filepart"; past that a
// shorter name that stays within 255 bytes, ends in ".filepart", keeps a
// whole-character prefix and differs for names that share that prefix.
TEST(TemporaryFileName, FitsTheLongestNamesAndStaysDistinct)
{
    EXPECT_EQ(temporary_file_name("report.pdf"), "report.pdf.filepart");
    const std::string fits(246, 'a');
    EXPECT_EQ(temporary_file_name(fits), fits + ".filepart");
    for (const std::string& name : {std::string(247, 'a'), std::string(255, 'a'), std::string(254, 'a') + "b",
                                    "x" + std::string(84, ' ') + std::string(170, 'y')}) {
        const std::string temporary = temporary_file_name(name);
        EXPECT_LE(temporary.size(), 255u) << name;
        EXPECT_TRUE(temporary.ends_with(".filepart")) << temporary;
        EXPECT_EQ(temporary, temporary_file_name(name)) << "the same name, the same temporary";
        // The literal serves for its length alone: 1 + 16 + 9 = 26 bytes follow the kept prefix,
        // so a temporary of 255 bytes keeps 229 of the name.
        const std::size_t kept = temporary.size() - std::string_view("~0123456789abcdef.filepart").size();
        EXPECT_EQ(temporary.substr(0, kept), name.substr(0, kept));
        EXPECT_EQ(temporary[kept], '~');
    }
    // A name's last character cut at a boundary, never in the middle of it.
    const std::string cjk = std::string(200, 'a') + "报告报告报告报告报告报告报告报告报告报告"; // 200 + 60 bytes
    const std::string shown = temporary_file_name(cjk);
    // Nine characters end at 200 + 27 = 227 and a tenth would need 230, so two of the 229 bytes go
    // unused.
    EXPECT_EQ(shown.substr(0, 227), cjk.substr(0, 227)); // 229 would cut the tenth character
    EXPECT_EQ(shown[227], '~');
    // The kept prefix is the same for both, so the middle part has to depend on the bytes that
    // were cut off.
    EXPECT_NE(temporary_file_name(std::string(254, 'a') + "b"), temporary_file_name(std::string(254, 'a') + "c"));

    EXPECT_EQ(remote_temporary_path("/srv/www/" + std::string(250, 'n')),
              "/srv/www/" + temporary_file_name(std::string(250, 'n')));
    EXPECT_EQ(remote_temporary_path("plain"), "plain.filepart");
    EXPECT_EQ(local_temporary_path("/t/" + std::string(250, 'n')), "/t/" + temporary_file_name(std::string(250, 'n')));
    EXPECT_EQ(local_temporary_path("/t/x"), "/t/x.filepart");
}

// Where a file of the user's holds the usual name, numbered variants: "~N"
// before ".filepart", cut short the same way for long names; only the
// usual name and these are a target's temporaries.
TEST(TemporaryFileName, NumberedVariantsAreTheTargetsTemporariesToo)
{
    EXPECT_EQ(temporary_file_name("report.pdf", 1), "report.pdf~1.filepart");
    EXPECT_EQ(temporary_file_name("report.pdf", kTemporaryVariants), "report.pdf~99.filepart");
    EXPECT_EQ(temporary_file_name("report.pdf", 0), temporary_file_name("report.pdf"));
    // 240 bytes fit with every suffix (240 + 3 + 9 = 252); 246 fit with the bare ".filepart" but
    // not with "~1" (257); 255 never fit.
    for (std::size_t length : {240u, 246u, 255u}) {
        const std::string name(length, 'n');
        std::set<std::string> seen;
        for (unsigned variant = 0; variant <= kTemporaryVariants; ++variant) {
            const std::string temporary = temporary_file_name(name, variant);
            EXPECT_LE(temporary.size(), 255u) << length << " " << variant;
            EXPECT_TRUE(temporary.ends_with(".filepart")) << temporary;
            EXPECT_TRUE(is_temporary_name_of(name, temporary)) << temporary;
            seen.insert(temporary);
        }
        EXPECT_EQ(seen.size(), kTemporaryVariants + 1) << "each variant its own name";
    }
    EXPECT_EQ(remote_temporary_path("/srv/www/index.html", 2), "/srv/www/index.html~2.filepart");
    EXPECT_EQ(local_temporary_path("/t/x", 3), "/t/x~3.filepart");

    EXPECT_TRUE(is_remote_temporary_of("/srv/www/index.html", "/srv/www/index.html.filepart"));
    EXPECT_TRUE(is_remote_temporary_of("/srv/www/index.html", "/srv/www/index.html~7.filepart"));
    EXPECT_TRUE(is_remote_temporary_of("plain", "plain~1.filepart"));
    // 100 is past the last variant, variant 0 carries no number, and 01 is not how 1 is written.
    // The other paths differ in name or folder, or lack the suffix.
    for (const char* other : {"/srv/www/index.html~100.filepart", "/srv/www/index.html~0.filepart",
                              "/srv/www/index.html~01.filepart", "/srv/www/other.html.filepart",
                              "/srv/index.html.filepart", "/srv/www/sub/index.html.filepart", "/srv/www/index.html",
                              "/srv/www/.filepart", "index.html.filepart"})
        EXPECT_FALSE(is_remote_temporary_of("/srv/www/index.html", other)) << other;
}

} // namespace
} // namespace quorvex::sftp
