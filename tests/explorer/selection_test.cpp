/*
 * Exercises the selection logic of a file list on plain values, without a window: clicks, cursor
 * moves, the drag rectangle and the scrolling that goes with them. A selection holds row names,
 * not indexes, so the row list is passed along with it and names that have vanished from the list
 * must be handled. The parent row can carry the cursor and the anchor but is not selected. The
 * later checks are pure arithmetic on pixels and row numbers.
 */
#include "explorer/selection.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvex::explorer {
namespace {

// The count includes the parent row, and names follow the index: rows(10) is the parent and r1 to
// r9, rows(10, false) is r0 to r9. Either way rN sits at index N, so indexes and names in the
// tests can be read as one.
RowNames rows(std::size_t count, bool with_parent = true)
{
    std::vector<std::string> names;
    if (with_parent)
        names.push_back("..");
    for (std::size_t i = with_parent ? 1 : 0; i < count; ++i)
        names.push_back("r" + std::to_string(i));
    return RowNames(std::move(names));
}

std::set<std::string> selected(const Selection& s)
{
    return {s.selected.begin(), s.selected.end()};
}

using Names = std::set<std::string>;

TEST(SelectRow, PlainToggleAndRange)
{
    const RowNames list = rows(10);
    Selection s;
    select_row(s, "r2", SelectMode::Plain, list);
    EXPECT_EQ(selected(s), (Names{"r2"}));
    EXPECT_EQ(s.cursor, "r2");
    EXPECT_EQ(s.anchor, "r2");

    select_row(s, "r5", SelectMode::Range, list);
    EXPECT_EQ(selected(s), (Names{"r2", "r3", "r4", "r5"}));
    EXPECT_EQ(s.anchor, "r2");
    EXPECT_EQ(s.cursor, "r5");

    // Toggling r3 off still makes it the anchor, so the next range runs from r3 up to r1 and
    // replaces r4 and r5 instead of adding to them.
    select_row(s, "r3", SelectMode::Toggle, list);
    EXPECT_EQ(selected(s), (Names{"r2", "r4", "r5"}));
    EXPECT_EQ(s.anchor, "r3");

    select_row(s, "r1", SelectMode::Range, list); // from the new anchor upwards
    EXPECT_EQ(selected(s), (Names{"r1", "r2", "r3"}));

    select_row(s, "r7", SelectMode::Plain, list);
    EXPECT_EQ(selected(s), (Names{"r7"}));
    EXPECT_EQ(s.anchor, "r7");
}

TEST(SelectRow, ParentRowIsNeverSelectedButTakesCursorAndAnchor)
{
    const RowNames list = rows(5);
    Selection s;
    select_row(s, "r3", SelectMode::Plain, list);
    select_row(s, "..", SelectMode::Toggle, list);
    EXPECT_EQ(selected(s), (Names{"r3"}));
    EXPECT_EQ(s.cursor, "..");
    EXPECT_EQ(s.anchor, "..");
    // The range runs from index 0 to 2, and the parent row at its end is left out.
    select_row(s, "r2", SelectMode::Range, list);
    EXPECT_EQ(selected(s), (Names{"r1", "r2"}));
    select_row(s, "..", SelectMode::Plain, list);
    EXPECT_TRUE(s.selected.empty());
}

TEST(SelectRow, RangeWithoutAnchorOrCursorSelectsTheRowAndAnchorsThere)
{
    const RowNames list = rows(5);
    Selection s;
    select_row(s, "r3", SelectMode::Range, list);
    EXPECT_EQ(selected(s), (Names{"r3"}));
    EXPECT_EQ(s.anchor, "r3");
    Selection gone{.cursor = std::nullopt, .anchor = "vanished", .selected = {}};
    select_row(gone, "r2", SelectMode::Range, list);
    EXPECT_EQ(selected(gone), (Names{"r2"}));
}

TEST(SelectRow, UnknownNamesChangeNothing)
{
    const RowNames list = rows(3);
    Selection s;
    select_row(s, "r1", SelectMode::Plain, list);
    const Selection before = s;
    select_row(s, "missing", SelectMode::Plain, list);
    EXPECT_EQ(s, before);
}

TEST(MoveCursor, WithoutCursorDownTakesTheFirstRowUpTheLast)
{
    const RowNames list = rows(6);
    Selection s;
    // The return value is the index of the new cursor row. Row 0 is the parent here, so the first
    // step moves the cursor but selects nothing.
    EXPECT_EQ(move_cursor(s, CursorMove::Down, 0, false, list), 0u);
    EXPECT_EQ(s.cursor, "..");
    EXPECT_TRUE(s.selected.empty());
    EXPECT_EQ(move_cursor(s, CursorMove::Down, 0, false, list), 1u);
    EXPECT_EQ(selected(s), (Names{"r1"}));

    Selection t;
    EXPECT_EQ(move_cursor(t, CursorMove::Up, 0, false, list), 5u);
    Selection lost{.cursor = "gone", .anchor = std::nullopt, .selected = {}};
    EXPECT_EQ(move_cursor(lost, CursorMove::PageDown, 3, false, list), 0u);
    // The previous move put the cursor on a real row, so the vanished name is set again. With it
    // the page size of 3 plays no part: down lands on row 0, up on the last row.
    lost.cursor = "gone";
    EXPECT_EQ(move_cursor(lost, CursorMove::PageUp, 3, false, list), 5u);
}

TEST(MoveCursor, PagesClampAndPageZeroActsAsOne)
{
    const RowNames list = rows(30, false);
    Selection s;
    select_row(s, "r3", SelectMode::Plain, list);
    // From row 3, 20 rows down is 23; the next page would reach 43 and stops at 29. The page of 0
    // then moves one row up, to 28.
    EXPECT_EQ(move_cursor(s, CursorMove::PageDown, 20, false, list), 23u);
    EXPECT_EQ(move_cursor(s, CursorMove::PageDown, 20, false, list), 29u);
    EXPECT_EQ(move_cursor(s, CursorMove::PageUp, 0, false, list), 28u);
    EXPECT_EQ(move_cursor(s, CursorMove::First, 0, false, list), 0u);
    EXPECT_EQ(move_cursor(s, CursorMove::Up, 0, false, list), 0u);
    EXPECT_EQ(move_cursor(s, CursorMove::Last, 0, false, list), 29u);
}

TEST(MoveCursor, ShiftDownExtendsFromTheAnchorThenAClickStartsOver)
{
    const RowNames list = rows(10, false);
    Selection s;
    select_row(s, "r2", SelectMode::Plain, list);
    for (int i = 0; i < 3; ++i)
        move_cursor(s, CursorMove::Down, 0, true, list);
    EXPECT_EQ(selected(s), (Names{"r2", "r3", "r4", "r5"}));
    select_row(s, "r7", SelectMode::Plain, list);
    EXPECT_EQ(selected(s), (Names{"r7"}));
    EXPECT_EQ(s.anchor, "r7");
}

TEST(MoveCursor, EmptyListChangesNothing)
{
    Selection s;
    EXPECT_EQ(move_cursor(s, CursorMove::Down, 5, true, RowNames{}), std::nullopt);
    EXPECT_TRUE(s.empty());
}

TEST(SelectAll, EverythingButParentCursorStays)
{
    const RowNames list = rows(4);
    Selection s;
    select_row(s, "r1", SelectMode::Plain, list);
    select_all(s, list);
    EXPECT_EQ(selected(s), (Names{"r1", "r2", "r3"}));
    EXPECT_EQ(s.cursor, "r1");
    select_row(s, "r1", SelectMode::Toggle, list); // space after ctrl-a
    EXPECT_EQ(selected(s), (Names{"r2", "r3"}));
}

TEST(RetainSelection, DropsVanishedNamesAndEmptiesOnAnEmptyListing)
{
    Selection s{.cursor = "gone", .anchor = "b", .selected = {"a", "b", "gone"}};
    retain_selection(s, RowNames({"..", "b", "a", "c"}));
    EXPECT_EQ(selected(s), (Names{"a", "b"}));
    EXPECT_EQ(s.cursor, std::nullopt);
    EXPECT_EQ(s.anchor, "b");
    retain_selection(s, RowNames{});
    EXPECT_TRUE(s.empty());
}

TEST(ReconcileSelection, CtrlMarqueeAddsRowsToTheBase)
{
    const RowNames list = rows(12, false);
    const Selection base{.cursor = "r1", .anchor = "r1", .selected = {"r1"}};
    Selection s = base;
    // The hit rows 4 to 9 include both ends and join the base's r1. Cursor and anchor move to the
    // pointer row, 9.
    reconcile_selection(s, &base, std::pair<std::size_t, std::size_t>{4, 9}, true, 9, list);
    EXPECT_EQ(selected(s), (Names{"r1", "r4", "r5", "r6", "r7", "r8", "r9"}));
    EXPECT_EQ(s.cursor, "r9");
    EXPECT_EQ(s.anchor, "r9");
    // With no base, no hit and no ctrl the selection empties, but the cursor stays at r9 although
    // the pointer row is 0.
    reconcile_selection(s, nullptr, std::nullopt, false, 0, list);
    EXPECT_TRUE(s.selected.empty());
    EXPECT_EQ(s.cursor, "r9");
}

TEST(SelectedInRowOrder, FollowsTheRows)
{
    const Selection s{.cursor = std::nullopt, .anchor = std::nullopt, .selected = {"c", "a"}};
    EXPECT_EQ(selected_in_row_order(s, RowNames({"c", "b", "a"})), (std::vector<std::string>{"c", "a"}));
}

// Start and current are pixel positions in the content, so a row is the position divided by 32. In
// the first case 229 / 32 gives row 7, and the start at 400 is cut back to row 9. A rectangle
// wholly outside hits nothing, though pointer_row is still the nearest row: 0 above, 9 below.
struct MarqueeCase {
    const char* name;
    std::size_t rows;
    float start;
    float current;
    std::optional<std::pair<std::size_t, std::size_t>> hit;
    std::size_t pointer_row;
};

// 10 rows of 32 px: content from 0 to 320.
const MarqueeCase kMarqueeCases[] = {
    {"below_the_rows_up_into_the_third_from_the_bottom", 10, 400, 7 * 32 + 5, std::pair<std::size_t, std::size_t>{7, 9}, 7},
    {"below_the_rows_both_points", 10, 400, 330, std::nullopt, 9},
    {"exactly_the_content_end_is_outside", 10, 320, 330, std::nullopt, 9},
    {"above_the_first_row_starts_at_zero", 10, 40, -50, std::pair<std::size_t, std::size_t>{0, 1}, 0},
    {"above_both", 10, -10, -50, std::nullopt, 0},
    {"zero_height", 10, 50, 50, std::pair<std::size_t, std::size_t>{1, 1}, 1},
    {"last_half_pixel_rounds_inside", 10, 100, 320, std::pair<std::size_t, std::size_t>{3, 9}, 9},
};

class MarqueeRows : public testing::TestWithParam<MarqueeCase> {};

TEST_P(MarqueeRows, Cases)
{
    const MarqueeCase& c = GetParam();
    EXPECT_EQ(marquee_rows(c.rows, 32, c.start, c.current), c.hit);
    EXPECT_EQ(marquee_pointer_row(c.rows, 32, c.current), c.pointer_row);
}

INSTANTIATE_TEST_SUITE_P(All, MarqueeRows, testing::ValuesIn(kMarqueeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarqueeRows, NoRowsOrNoHeightHitNothing)
{
    EXPECT_EQ(marquee_rows(0, 32, 0, 100), std::nullopt);
    EXPECT_EQ(marquee_rows(5, 0, 0, 100), std::nullopt);
}

TEST(EdgeScrollSpeed, ZonesAndRamp)
{
    // A viewport from y 100, 400 px high: bottom edge at 500.
    EXPECT_EQ(edge_scroll_speed(484, 100, 400), std::nullopt) << "16 px above the bottom edge";
    EXPECT_FLOAT_EQ(*edge_scroll_speed(490, 100, 400), 15.25f) << "10 px above the bottom edge";
    EXPECT_FLOAT_EQ(*edge_scroll_speed(700, 100, 400), 64.0f) << "200 px below the list";
    // 110 is 10 px below the top edge, so the speed mirrors the one at 490 with the opposite sign;
    // negative scrolls up.
    EXPECT_FLOAT_EQ(*edge_scroll_speed(110, 100, 400), -15.25f);
    EXPECT_FLOAT_EQ(*edge_scroll_speed(-300, 100, 400), -64.0f);
    EXPECT_EQ(edge_scroll_speed(300, 100, 400), std::nullopt);
}

TEST(RevealRow, ScrollsSoTheCursorIsSecondFromTheBottomOrAtTheTop)
{
    EXPECT_EQ(reveal_row_target(12, 10, 20), std::nullopt);
    // Rows 10 to 19 are in view, ten in all. A row at or past the last one becomes second from the
    // bottom when the top row is 8 less: 19 gives 11 and 25 gives 17. A row above the view becomes
    // the top row itself.
    EXPECT_EQ(reveal_row_target(19, 10, 20), 11u) << "the partly visible last row";
    EXPECT_EQ(reveal_row_target(25, 10, 20), 17u);
    EXPECT_EQ(reveal_row_target(4, 10, 20), 4u);
    EXPECT_EQ(reveal_row_target(4, 0, 0), 4u) << "nothing measured yet";
    EXPECT_EQ(reveal_row_target(0, 0, 1), 0u);
}

} // namespace
} // namespace quorvex::explorer
