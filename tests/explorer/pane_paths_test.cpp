/*
 * Checks the path functions by comparing their results with literal strings, without listing any
 * directory. The bool each of them takes picks the remote rules or the local ones; local
 * expectations that hold only for POSIX roots are compiled out under _WIN32. The breadcrumb tests
 * run a chain: a path is split into parts, the parts get their separators, and the result is
 * elided to a width. Two helpers pull the labels and the paths out of such a list so that each can
 * be compared alone.
 */
#include "explorer/pane_paths.h"

#include <gtest/gtest.h>

namespace quorvex::explorer {
namespace {

// The name becomes part of the test's name, so it must be unique and hold only ASCII letters,
// digits and underscores.
struct NormalizeCase {
    const char* name;
    bool remote;
    const char* current;
    const char* home;
    const char* target;
    const char* want;
};

// Remote rows lose trailing slashes but keep inner ones, so "/etc//ssh/" gives "/etc//ssh", while
// local rows also collapse inner slashes and drop ".". Both keep "..": removing it as text would
// lead elsewhere when the directory before it is a symlink.
const NormalizeCase kNormalizeCases[] = {
    {"remote_relative_trailing_slash", true, "/home/u", "/home/u", "docs/", "/home/u/docs"},
    {"remote_empty_target", true, "/home/u", "/home/u", "", "/home/u"},
    {"remote_home", true, "/srv", "/home/u", "~", "/home/u"},
    {"remote_no_home", true, "/srv", "", "~", "/"},
    {"remote_home_child", true, "/srv", "/home/u", "~/x", "/home/u/x"},
    {"remote_only_slashes", true, "/srv", "/home/u", "///", "/"},
    {"remote_dots_left_to_the_server", true, "/srv", "/home/u", "a/../b", "/srv/a/../b"},
    {"remote_absolute", true, "/srv", "/home/u", "/etc//ssh/", "/etc//ssh"},
// This system's local rules; Windows has its own (pane_paths_windows_test.cpp).
#if !defined(_WIN32)
    {"local_dotdot_stays", false, "/home/me", "/home/me", "../x", "/home/me/../x"},
    {"local_absolute_replaces", false, "/home/me", "/home/me", "/data", "/data"},
    {"local_home_child", false, "/tmp", "/home/me", "~/Desktop", "/home/me/Desktop"},
    {"local_home", false, "/tmp", "/home/me", "~", "/home/me"},
    {"local_dot_and_double_slash", false, "/home/me", "/home/me", "./a//b", "/home/me/a/b"},
    {"local_empty_target", false, "/home/me", "/home/me", "", "/home/me"},
    {"local_root_collapses", false, "/home/me", "/home/me", "//", "/"},
    {"local_trailing_slash", false, "/", "/home/me", "usr/", "/usr"},
    {"local_utf8_bytes_kept", false, "/", "/", "数据/\xe2\x80\xae", "/数据/\xe2\x80\xae"},
#endif
};

class NormalizePath : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePath, Cases)
{
    const NormalizeCase& c = GetParam();
    // The target goes first here although it comes after current and home in a row.
    EXPECT_EQ(normalize_path(c.target, c.current, c.home, c.remote), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, NormalizePath, testing::ValuesIn(kNormalizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParentPath, RemoteRules)
{
    EXPECT_EQ(parent_path("/a/b", true), "/a");
    EXPECT_EQ(parent_path("/a", true), "/");
    EXPECT_EQ(parent_path("/", true), "/");
    // The trailing slash goes first; otherwise the parent would be "/home/user".
    EXPECT_EQ(parent_path("/home/user/", true), "/home");
    // The last slash is at index 3 and the three characters before it stay as they are, hence the
    // slash at the end.
    EXPECT_EQ(parent_path("/a//b", true), "/a/");
    EXPECT_EQ(parent_path("name", true), "/");
    EXPECT_EQ(parent_path("", true), "/");
    // The length 4 keeps the NUL and the "b" in the string; a plain literal would end at "/a".
    EXPECT_EQ(parent_path(std::string("/a\0b", 4), true), "/");
}

TEST(ParentPath, LocalRules)
{
    EXPECT_EQ(parent_path("/a/b", false), "/a");
    EXPECT_EQ(parent_path("/a//b", false), "/a");
    EXPECT_EQ(parent_path("/a", false), "/");
    EXPECT_EQ(parent_path("/", false), "/") << "a root is its own parent";
    // Local rules leave an empty path empty, where the remote ones above fall back to "/".
    EXPECT_EQ(parent_path("", false), "");
}

TEST(PaneRootAndChild, BothSides)
{
    EXPECT_EQ(pane_root("/a/b", true), "/");
#if !defined(_WIN32)
    EXPECT_EQ(pane_root("/a/b", false), "/");
    // Unlike its parent, the root of an empty local path is "/".
    EXPECT_EQ(pane_root("", false), "/");
#endif
    // A separator is added only where the directory does not already end in one.
    EXPECT_EQ(child_path("/srv/", "a.txt", true), "/srv/a.txt");
    EXPECT_EQ(child_path("/", "a.txt", true), "/a.txt");
#if !defined(_WIN32)
    EXPECT_EQ(child_path("/", "a.txt", false), "/a.txt");
    EXPECT_EQ(child_path("/home/me", "a\nb", false), "/home/me/a\nb");
#endif
}

std::vector<std::string> labels(const std::vector<PathPart>& parts)
{
    std::vector<std::string> out;
    for (const PathPart& part : parts)
        out.push_back(part.label);
    return out;
}
std::vector<std::string> paths(const std::vector<PathPart>& parts)
{
    std::vector<std::string> out;
    for (const PathPart& part : parts)
        out.push_back(part.path);
    return out;
}
using Texts = std::vector<std::string>;

TEST(SplitPathParts, RemotePaths)
{
    EXPECT_EQ(labels(split_path_parts("/", true)), (Texts{"/"}));
    const auto parts = split_path_parts("/srv/data//", true);
    EXPECT_EQ(labels(parts), (Texts{"/", "srv", "data"}));
    EXPECT_EQ(paths(parts), (Texts{"/", "/srv", "/srv/data"}));
    EXPECT_EQ(labels(decorate_path_parts(parts, true)), (Texts{"/", "srv/", "data/"}));
    const auto relative = split_path_parts("docs/sub", true);
    EXPECT_EQ(labels(relative), (Texts{"/", "docs", "sub"}));
    // The root part is put in front even of a relative remote path, but the paths after it stay
    // relative. The local rules add no such part.
    EXPECT_EQ(paths(relative), (Texts{"/", "docs", "docs/sub"}));
    EXPECT_TRUE(split_path_parts("", true).empty());
    EXPECT_TRUE(split_path_parts(std::string("/a\0", 3), true).empty());
}

#if !defined(_WIN32)
TEST(SplitPathParts, LocalPaths)
{
    const auto parts = split_path_parts("/home/me", false);
    EXPECT_EQ(labels(parts), (Texts{"/", "home", "me"}));
    EXPECT_EQ(paths(parts), (Texts{"/", "/home", "/home/me"}));
    EXPECT_EQ(labels(split_path_parts("/", false)), (Texts{"/"}));
    const auto relative = split_path_parts("a/b", false);
    EXPECT_EQ(labels(relative), (Texts{"a", "b"}));
    EXPECT_EQ(paths(relative), (Texts{"a", "a/b"}));
    EXPECT_TRUE(split_path_parts("", false).empty());
    EXPECT_EQ(labels(decorate_path_parts(parts, false)), (Texts{"/", "home/", "me/"}));
}
#endif

TEST(ElidePathParts, KeepsFirstEllipsisAndTheDeepestPartsThatFit)
{
    const auto parts = decorate_path_parts(split_path_parts("/a/b/c/d/e", true), true); // 6 parts
    // Six labels of 10 px need 60. The 8 is the ellipsis width and the number after it the room,
    // of which one pixel stays unused.
    const std::vector<float> widths(6, 10.0f);
    EXPECT_EQ(elide_path_parts(parts, widths, 8, 61, true), parts) << "60 px of labels fit in 61 px";
    // 60 > 59 elides: "/", "…" and "e" take 28, then d, c and b bring it to 58, which still fits, so the walk
    // ends at part 2 and part 1 alone is hidden.
    auto shown = elide_path_parts(parts, widths, 8, 60, true);
    EXPECT_EQ(labels(shown), (Texts{"/", "…/", "b/", "c/", "d/", "e/"}));
    EXPECT_EQ(shown[1].path, "/a") << "the ellipsis opens the deepest hidden directory";
    // The room is 44: 28 plus "d" is 38, and "c" would make 48, so a, b and c are hidden.
    shown = elide_path_parts(parts, widths, 8, 45, true);
    EXPECT_EQ(labels(shown), (Texts{"/", "…/", "d/", "e/"}));
    EXPECT_EQ(shown[1].path, "/a/b/c");
    shown = elide_path_parts(parts, widths, 8, 10, true);
    EXPECT_EQ(labels(shown), (Texts{"/", "…/", "e/"})) << "the last part always stays";
}

TEST(ElidePathParts, ShortPathsAndUnknownWidthsShowEverything)
{
    const auto two = decorate_path_parts(split_path_parts("/a", true), true);
    EXPECT_EQ(elide_path_parts(two, {100, 100}, 8, 10, true), two);
    const auto three = decorate_path_parts(split_path_parts("/a/b", true), true);
    // Even 30 + 8 + 30 = 68 px exceeds the room, yet first, ellipsis and last remain.
    EXPECT_EQ(labels(elide_path_parts(three, {30, 30, 30}, 8, 50, true)), (Texts{"/", "…/", "b/"}));
    EXPECT_EQ(elide_path_parts(three, {}, 8, 50, true), three);
}

} // namespace
} // namespace quorvex::explorer
