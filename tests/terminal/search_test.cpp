/*
 * Checks the search over a terminal's screen and history: which texts match, which match gets the
 * focus, and how the focus moves and survives new output. Each test feeds bytes through a real
 * parser into a terminal, sets a query, and inspects the SearchState that the search functions
 * fill and update. Grid lines count from 0 at the top of the screen, and negative lines lie in the
 * history. No engine or thread takes part, so results can be checked right after each call.
 */
#include "terminal/search.h"

#include "terminal/parser.h"
#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::terminal {
namespace {

// Couples a terminal with the parser that writes to it, so that an escape sequence or character
// may be split over several feeds.
struct Screen {
    Screen(std::size_t lines, std::size_t columns) : terminal(TerminalConfig{}, lines, columns, nullptr) {}
    void feed(std::string_view bytes) { parser.advance(terminal, bytes); }
    Terminal terminal;
    Parser parser;
};

struct CountCase {
    const char* name;
    const char* text;
    const char* query;
    std::size_t want;
};

// The query is plain text, never a pattern: with a live dot, "a.b" would also find "axb". A query
// in lower case ignores case, while one upper-case letter, ASCII or not, makes it exact. The
// leading space counts, so " foo" finds just the second foo.
const CountCase kCountCases[] = {
    {"dot_is_literal", "a.b axb aab", "a.b", 1},
    {"parentheses_are_literal", "(x) x", "(x)", 1},
    {"all_escapes_are_literal", "\\.+*?()|[]{}^$#&-~ x", "\\.+*?()|[]{}^$#&-~", 1},
    {"lower_case_ignores_case", "ERROR Error error", "error", 3},
    {"upper_case_respects_case", "ERROR Error error", "Error", 1},
    {"non_ascii_upper_respects_case", "\xc3\x89t\xc3\xa9 \xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9", 1},
    {"leading_space_is_kept", "foo bar foo", " foo", 1},
    {"empty_query_finds_nothing", "abc", "", 0},
    {"cjk_text", "\xe4\xb8\xad\xe6\x96\x87 \xe4\xb8\xad", "\xe4\xb8\xad", 2},
};

class SearchCount : public testing::TestWithParam<CountCase>
{
};

TEST_P(SearchCount, CountsLiteralMatches)
{
    Screen s(5, 40);
    s.feed(GetParam().text);
    SearchState state;
    set_search_query(s.terminal, state, GetParam().query);
    EXPECT_EQ(state.count, GetParam().want);
    // Without a match there is no index either, so the two must agree.
    EXPECT_EQ(state.index.has_value(), GetParam().want > 0);
}

INSTANTIATE_TEST_SUITE_P(All, SearchCount, testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Search, MatchSpansSoftWrappedLine)
{
    Screen s(4, 10);
    // Ten characters fill row 0 and the rest wraps, so 8 and 9 stand in columns 8 and 9, and a and
    // b in columns 0 and 1 of row 1. The end of a match is its last cell, not the one after it.
    s.feed("0123456789abcdef");
    ASSERT_TRUE(s.terminal.line_wraps(0));
    SearchState state;
    set_search_query(s.terminal, state, "89ab");
    ASSERT_EQ(state.count, 1u);
    ASSERT_TRUE(state.focused);
    EXPECT_EQ(state.focused->start, (GridPoint{0, 8}));
    EXPECT_EQ(state.focused->end, (GridPoint{1, 1}));
    // A hard line break is not joined.
    Screen t(4, 10);
    t.feed("01234567\r\nab");
    SearchState other;
    set_search_query(t.terminal, other, "67ab");
    EXPECT_EQ(other.count, 0u);
}

// 400 lines on a 24-line screen; the needles land on grid lines -300, -10 and 5.
Screen make_needle_screen()
{
    Screen s(24, 40);
    constexpr int kLines = 400;
    std::string out;
    for (int i = 0; i < kLines; ++i) {
        const int grid_line = i - kLines + 23;
        out += (grid_line == -300 || grid_line == -10 || grid_line == 5) ? "needle " + std::to_string(i) : "hay";
        out += "\r\n";
    }
    s.feed(out);
    return s;
}

TEST(Search, FocusStartsInViewAndWraps)
{
    Screen s = make_needle_screen();
    SearchState state;
    set_search_query(s.terminal, state, "needle");
    ASSERT_TRUE(state.focused);
    EXPECT_EQ(state.focused->start.line, 5);
    EXPECT_EQ(find_count_text(state.index, state.count), "3/3");

    // True moves forward, and from the last match that wraps to the first, far up in the history.
    // False, further down, wraps back the same way.
    find_next_match(s.terminal, state, true);
    ASSERT_TRUE(state.focused);
    EXPECT_EQ(state.focused->start.line, -300);
    EXPECT_EQ(state.index, 0u);
    EXPECT_EQ(s.terminal.display_offset(), 300u) << "the match becomes the top visible line";

    find_next_match(s.terminal, state, false);
    ASSERT_TRUE(state.focused);
    EXPECT_EQ(state.focused->start.line, 5);
    EXPECT_EQ(find_count_text(state.index, state.count), "3/3");
}

TEST(Search, FocusesNearestAboveWhenNoneVisible)
{
    Screen s(5, 20);
    s.feed("needle a\r\nneedle b\r\n");
    for (int i = 0; i < 30; ++i)
        s.feed("hay\r\n");
    SearchState state;
    set_search_query(s.terminal, state, "needle");
    ASSERT_TRUE(state.focused);
    // Both needles have scrolled off the screen. The second is closer to the view, and index 1 as
    // well as the b in column 7 confirm that it was chosen.
    EXPECT_EQ(state.index, 1u);
    EXPECT_LT(state.focused->start.line, 0);
    EXPECT_EQ(s.terminal.cell({state.focused->start.line, 7}).ch(), U'b');
}

TEST(Search, ReanchorsAfterNewOutput)
{
    Screen s = make_needle_screen();
    SearchState state;
    set_search_query(s.terminal, state, "needle");
    // A copy, because reanchoring rewrites the focused match in the state.
    const Match before = *state.focused;
    for (int i = 0; i < 20; ++i)
        s.feed("more\r\n");
    reanchor_focused_match(s.terminal, state);
    ASSERT_TRUE(state.focused);
    // Twenty line ends push the text up by 20 lines, from 5 to -15. The focus must follow its
    // text, not stay on its old position.
    EXPECT_EQ(state.focused->start.line, before.start.line - 20);
    EXPECT_EQ(find_count_text(state.index, state.count), "3/3");
    EXPECT_EQ(s.terminal.text_between(state.focused->start, state.focused->end), "needle");
}

TEST(Search, FocusLostWhenTextScrollsOut)
{
    TerminalConfig config;
    // Ten lines of history and three on the screen hold 13 lines, so the 20 that follow push the
    // needle out altogether.
    config.scrollback_lines = 10;
    Terminal terminal(config, 3, 20, nullptr);
    Parser parser;
    parser.advance(terminal, "needle\r\n");
    SearchState state;
    set_search_query(terminal, state, "needle");
    ASSERT_TRUE(state.focused);
    for (int i = 0; i < 20; ++i)
        parser.advance(terminal, "hay\r\n");
    reanchor_focused_match(terminal, state);
    EXPECT_FALSE(state.focused);
    // The focus and its index are gone, but the count is still the one from the search:
    // reanchoring does not search again.
    EXPECT_EQ(find_count_text(state.index, state.count), "1 项");
}

TEST(Search, VisibleMatchesCoverWrappedLineAboveView)
{
    Screen s(3, 10);
    s.feed("xxxxxxxxneedle\r\n\r\n\r\n");
    // The match starts on line -2 and continues on -1; the view shows 0..2.
    s.terminal.scroll_display(1);
    SearchState state;
    set_search_query(s.terminal, state, "needle");
    // The needle is split as "ne" on line -2 and "edle" on line -1. Scrolled up by one, the view
    // begins at -1, so the match is partly visible although it starts above the view.
    const auto matches = visible_matches(s.terminal, state);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].start, (GridPoint{-2, 8}));
}

TEST(FindCountText, Forms)
{
    // The index counts from 0 and the text from 1, so index 2 of 3 reads "3/3".
    EXPECT_EQ(find_count_text(2, 3), "3/3");
    EXPECT_EQ(find_count_text(std::nullopt, 4), "4 项");
    EXPECT_EQ(find_count_text(std::nullopt, 0), "无结果");
}

} // namespace
} // namespace quorvex::terminal
