// The local pane's path rules on Windows: drive and share roots, both
// separators, and results written with backslashes.

#include "explorer/pane_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::explorer {
namespace {

// Keep this in the unnamed namespace: pane_paths_test.cpp has a different type of the same name in
// the same outer namespace.
struct NormalizeCase {
    std::string target, current, expected;
};

TEST(LocalPathsWindows, NormalizeJoinsRelativeTargetsAndKeepsAbsoluteOnes)
{
    const std::string home = "C:\\Users\\ada";
    // Forward slashes turn into backslashes and doubled ones collapse, but the drive letter keeps
    // its case: "d:/data//logs/" gives "d:\data\logs". A target with a root but no drive takes the
    // drive of the current directory, and a bare "C:" means that drive's root.
    const std::vector<NormalizeCase> cases = {
        {"C:\\Users\\ada", "C:\\Users\\ada", "C:\\Users\\ada"}, // the pane's first listing of its home
        {"D:\\data", "C:\\Users\\ada", "D:\\data"},
        {"d:/data//logs/", "C:\\", "d:\\data\\logs"},
        {"docs", "C:\\Users\\ada", "C:\\Users\\ada\\docs"},
        {"docs\\.\\old", "C:\\Users\\ada\\", "C:\\Users\\ada\\docs\\old"},
        {"..", "C:\\Users\\ada", "C:\\Users\\ada\\.."},
        {"\\Windows", "C:\\Users\\ada", "C:\\Windows"},
        {"~", "D:\\", "C:\\Users\\ada"},
        {"~\\Downloads", "D:\\", "C:\\Users\\ada\\Downloads"},
        {"\\\\server\\share\\dir", "C:\\", "\\\\server\\share\\dir"},
        {"C:", "D:\\", "C:\\"},
    };
    for (const NormalizeCase& c : cases)
        EXPECT_EQ(normalize_path(c.target, c.current, home, false), c.expected) << c.target << " in " << c.current;
}

TEST(LocalPathsWindows, ParentsStopAtTheRoot)
{
    // Finding a parent only cuts the text, so "c:/x/y" keeps its forward slashes. A share root
    // counts as a root with its trailing backslash and is its own parent, as "C:\" is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Users\\ada", "C:\\Users"},
        {"C:\\Users", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:\\Users\\", "C:\\"},
        {"c:/x/y", "c:/x"},
        {"\\\\server\\share\\dir", "\\\\server\\share\\"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
    };
    for (const auto& [path, parent] : cases)
        EXPECT_EQ(parent_path(path, false), parent) << path;
}

TEST(LocalPathsWindows, RootsChildrenAndBreadcrumbs)
{
    EXPECT_EQ(pane_root("C:\\Users\\ada", false), "C:\\");
    EXPECT_EQ(pane_root("\\\\server\\share\\dir", false), "\\\\server\\share\\");
    EXPECT_EQ(child_path("C:\\Users", "ada", false), "C:\\Users\\ada");
    EXPECT_EQ(child_path("C:\\", "Users", false), "C:\\Users");
    // Also the input of the decorating step below, where the root label gains nothing because it
    // already ends in a separator.
    const std::vector<PathPart> expected = {{"C:\\", "C:\\"}, {"Users", "C:\\Users"}, {"ada", "C:\\Users\\ada"}};
    // The trailing backslash must not produce an empty last part.
    EXPECT_EQ(split_path_parts("C:\\Users\\ada\\", false), expected);
    std::vector<std::string> labels;
    for (const PathPart& part : decorate_path_parts(expected, false))
        labels.push_back(part.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"C:\\", "Users\\", "ada\\"}));
    // The remote side keeps its POSIX rules.
    EXPECT_EQ(parent_path("/srv/data", true), "/srv");
    EXPECT_EQ(normalize_path("logs", "/srv", "/root", true), "/srv/logs");
}

} // namespace
} // namespace quorvex::explorer
