/*
 * Checks single path choices and the grouping of path parts and places into titled lists, on plain
 * values without a window. A local helper builds a choice with a fixed path and side, since
 * matching is tested on the label alone. The grouping checks are built only outside Windows,
 * because they split a local path by the rules of the host.
 */
#include "explorer/path_choice.h"

#include <gtest/gtest.h>

namespace quorvex::explorer {
namespace {

PathChoice choice(std::string label)
{
    return PathChoice{0, std::move(label), "/x", false, PaneSide::Local};
}

TEST(PathChoiceMatches, CaseIgnoredSubstringOnly)
{
    EXPECT_TRUE(choice("Documents").matches(""));
    EXPECT_TRUE(choice("Documents").matches("DOC"));
    EXPECT_TRUE(choice("MyDocs").matches("DOC"));
    EXPECT_TRUE(choice("DOCUMENTS").matches("docu"));
    EXPECT_TRUE(choice("Documents").matches("documents"));
    // The letters d and c both occur in the label but not side by side, so a fuzzy match would
    // give the wrong answer here.
    EXPECT_FALSE(choice("Documents").matches("dc"));
    EXPECT_FALSE(choice("Doc").matches("Docs"));
    EXPECT_TRUE(choice("ΟΔΟΣ").matches("οδος")) << "full lower-casing on both sides";
    EXPECT_TRUE(choice("下载").matches("下"));
}

// Local paths of this system (Windows has its own rules).
#if !defined(_WIN32)
std::vector<PathChoiceGroup> local_groups()
{
    return path_choice_groups(split_path_parts("/home/me", false),
                              {{"主目录", "/home/me"}, {"桌面", "/home/me/Desktop"}, {"下载", "/home/me/Downloads"}},
                              PaneSide::Local);
}

TEST(PathChoiceGroups, CurrentPathThenPlaces)
{
    const auto groups = local_groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].title, "当前路径");
    ASSERT_EQ(groups[0].items.size(), 3u);
    // Splitting /home/me gives the root, home and me, so the last part has index 2 and also depth
    // 2.
    EXPECT_EQ(groups[0].items[2], (PathChoice{2, "me", "/home/me", false, PaneSide::Local}));
    EXPECT_EQ(groups[1].title, "位置");
    EXPECT_TRUE(groups[1].items[0].first_place);
    EXPECT_FALSE(groups[1].items[1].first_place);
    EXPECT_EQ(groups[1].items[1].depth, 0u);

    const auto remote = path_choice_groups(split_path_parts("/srv", true), {}, PaneSide::Remote);
    ASSERT_EQ(remote.size(), 1u) << "no places, no group";
    EXPECT_EQ(remote[0].items[1].side, PaneSide::Remote);
}
#endif

} // namespace
} // namespace quorvex::explorer
