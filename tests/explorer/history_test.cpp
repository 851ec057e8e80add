/*
 * Records navigations as origin and destination pairs and checks the back and forward stacks after
 * them. The newest entry sits at the end of each stack. A new move pushes its origin onto the back
 * stack, while going back or forward shifts one path between the two.
 */
#include "explorer/history.h"

#include <gtest/gtest.h>

namespace quorvex::explorer {
namespace {

using Stack = std::vector<std::string>;

TEST(History, NewNavigationsBackAndForward)
{
    History history;
    history.record(NavigationKind::New, "/a", "/b");
    history.record(NavigationKind::New, "/b", "/c");
    EXPECT_EQ(history.back(), (Stack{"/a", "/b"}));
    EXPECT_EQ(history.forward(), Stack{});

    history.record(NavigationKind::Back, "/c", "/b");
    EXPECT_EQ(history.back(), (Stack{"/a"}));
    EXPECT_EQ(history.forward(), (Stack{"/c"}));

    history.record(NavigationKind::Forward, "/b", "/c");
    EXPECT_EQ(history.back(), (Stack{"/a", "/b"}));
    EXPECT_EQ(history.forward(), Stack{});

    history.record(NavigationKind::Back, "/c", "/b");
    history.record(NavigationKind::New, "/b", "/d");
    // Before this move the back stack is {"/a"} and the forward stack {"/c"}. Leaving /b pushes
    // it, and /c can no longer be reached.
    EXPECT_EQ(history.back(), (Stack{"/a", "/b"}));
    EXPECT_EQ(history.forward(), Stack{}) << "a new navigation clears the forward stack";
}

TEST(History, RefreshSamePathAndEmptyOriginChangeNothing)
{
    History history;
    history.record(NavigationKind::New, "/a", "/b");
    history.record(NavigationKind::Back, "/b", "/a");
    history.record(NavigationKind::Refresh, "/a", "/a");
    history.record(NavigationKind::New, "/a", "/a");
    history.record(NavigationKind::New, "", "/z");
    EXPECT_EQ(history.back(), Stack{});
    // The ignored records must not clear the forward stack either, although two of them are of
    // kind New.
    EXPECT_EQ(history.forward(), (Stack{"/b"}));
}

TEST(History, SixtyMovesKeepTheFiftyNewest)
{
    History history;
    for (int i = 0; i < 60; ++i)
        history.record(NavigationKind::New, "/d" + std::to_string(i), "/d" + std::to_string(i + 1));
    ASSERT_EQ(history.back().size(), 50u);
    // The origins pushed are /d0 to /d59, so dropping the ten oldest leaves /d10 in front.
    EXPECT_EQ(history.back().front(), "/d10");
    EXPECT_EQ(history.back().back(), "/d59");
}

} // namespace
} // namespace quorvex::explorer
