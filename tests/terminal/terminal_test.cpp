/*
 * Feeds byte strings through a Parser into a small Terminal and checks the resulting cells, text,
 * cursor, modes, colours and listener events. Tables of cases drive the tests for printing, broken
 * UTF-8, pen attributes, control sequences and tab copying, while single tests cover scrollback,
 * selection, search and resizing. The Screen fixture ties listener, terminal and parser together,
 * and its parser keeps state between feeds, so a sequence may be split across calls. Grid
 * positions are zero-based with negative lines in the scrollback, whereas the positions inside
 * escape sequences are one-based. The rewrap tests compare either logical lines, which ignore
 * where rows break, or physical rows with their wrap marks.
 */
#include "terminal/terminal.h"

#include "core/utf8.h"
#include "terminal/color_text.h"
#include "terminal/parser.h"
#include "terminal/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::terminal {
namespace {

// Stores the terminal's events in the order they arrive. The list only grows, so a test that cares
// about one step clears it just before that step.
class RecordingListener : public TerminalListener
{
public:
    void send_event(TerminalEvent event) override { events.push_back(std::move(event)); }
    // Picks out the text the terminal wants written back to the program, such as answers to device
    // queries, and leaves out other events such as titles.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (const auto* w = std::get_if<event::PtyWrite>(&e))
                out.push_back(w->text);
        return out;
    }
    std::vector<TerminalEvent> events;
};

// Member order matters: the terminal is given the listener's address, so the listener is declared
// first, constructed before the terminal and destroyed after it.
struct Screen {
    // Lines come before columns, as in Terminal's own constructor and resize(): Screen(3, 5) is
    // three rows of five cells.
    explicit Screen(std::size_t lines = 5, std::size_t columns = 10)
        : terminal(TerminalConfig{}, lines, columns, &listener)
    {
    }
    void feed(std::string_view bytes) { parser.advance(terminal, bytes); }
    // Reads a single physical row. A negative number reaches into the scrollback, so line(-1) is
    // the row just above the screen.
    std::string line(int l) const { return terminal.text_between({l, 0}, {l, terminal.columns() - 1}); }
    RecordingListener listener;
    Terminal terminal;
    Parser parser;
};

struct ScreenCase {
    const char* name;
    // Each chunk is a separate feed, so a case with several chunks checks that an unfinished
    // escape sequence or character survives between calls.
    std::vector<std::string> chunks;
    const char* want; // the screen's text; soft-wrapped lines read back as one
};

// The region cases are easiest to follow by rows. With rows 2 to 4 as the region and the cursor on
// row 4, a line feed drops "2", moves "3" and "4" up and leaves row 4 blank, while "1" and "5"
// stay: "1\n3\n4\n\n5". Reverse index on row 2 does the opposite and drops "4". Where a hex escape
// is followed by letters that are hex digits, the literal has to be split so that they aren't
// swallowed.
const ScreenCase kScreenCases[] = {
    {"plain_text", {"ab\r\ncd"}, "ab\ncd"},
    {"cursor_position", {"\x1b[2;3Hx"}, "\n  x"},
    {"erase_line", {"abcdef\x1b[1;3H\x1b[K"}, "ab"},
    {"erase_display_below", {"aa\r\nbb\r\ncc\x1b[2;1H\x1b[J"}, "aa"},
    {"insert_and_delete_chars", {"abcd\x1b[1;2H\x1b[2@", "\x1b[1;1H\x1b[P"}, "  bcd"},
    {"autowrap_at_margin", {"0123456789ab"}, "0123456789ab"},
    {"backspace_overwrites", {"abc\bX"}, "abX"},
    {"tab_stops", {"a\tb\r\nab\tc"}, "a\tb\nab\tc"},
    {"escape_split_across_chunks", {"\x1b[", "2;", "3Hx"}, "\n  x"},
    {"utf8_split_across_chunks", {"\xe4\xb8", "\xad!"}, "\xe4\xb8\xad!"},
    {"line_drawing_charset", {"\x1b(0qx\x1b(Bq"}, "\xe2\x94\x80\xe2\x94\x82q"},
    {"repeat_last_char", {"a\x1b[3b"}, "aaaa"},
    {"alternate_screen_restores", {"main\x1b[?1049halt\x1b[?1049l"}, "main"},
    {"combining_mark_joins_cell", {"e\xcc\x81x"}, "e\xcc\x81x"},
    {"invalid_utf8_replaced", {"a\xffz"}, "a\xef\xbf\xbdz"},
    {"scroll_region_keeps_outside_lines", {"1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\n"}, "1\n3\n4\n\n5"},
    {"reverse_index_in_region", {"1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1bM"}, "1\n\n2\n3\n5"},
    {"insert_line", {"1\r\n2\r\n3\r\n4\r\n5\x1b[2;1H\x1b[L"}, "1\n\n2\n3\n4"},
    {"delete_line", {"1\r\n2\r\n3\r\n4\r\n5\x1b[2;1H\x1b[M"}, "1\n3\n4\n5"},
    {"full_screen_scroll_twice", {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7"}, "3\n4\n5\n6\n7"},
    {"osc_split_across_chunks", {"\x1b]2;ti", "tle\x07ok"}, "ok"},
};

class TerminalScreen : public testing::TestWithParam<ScreenCase>
{
};

TEST_P(TerminalScreen, ShowsExpectedText)
{
    Screen s;
    for (const auto& chunk : GetParam().chunks)
        s.feed(chunk);
    // Reads the whole screen in one call, so that soft-wrapped rows come back joined. Unused rows
    // at the bottom leave newlines at the end, which are stripped because the expected texts don't
    // include them.
    std::string text = s.terminal.text_between({0, 0}, {int(s.terminal.screen_lines()) - 1, s.terminal.columns() - 1});
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    EXPECT_EQ(text, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, TerminalScreen, testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Broken UTF-8 shows as core's decoder replaces it: one U+FFFD for each run
// it rejects, whether the bytes come in one chunk or one byte at a time.
struct BrokenUtf8Case {
    const char* name;
    std::string bytes;
    // A count written by hand, independent of the decoder. It keeps the test from passing merely
    // because the decoder and the terminal agree on a wrong result.
    int replacements;
};

// A valid but unfinished prefix counts as one run, while a byte that can't follow its lead starts
// a new one. In "a\xe6\x95z" the two bytes begin a real character and give one replacement; in
// "a\xed\xa0\x80z" the A0 isn't allowed after ED, so the three bytes give three.
const BrokenUtf8Case kBrokenUtf8Cases[] = {
    {"surrogate", "a\xed\xa0\x80z", 3},
    {"overlong_two_bytes", "a\xc0\xafz", 2},
    {"overlong_three_bytes", "a\xe0\x80\xafz", 3},
    {"above_u10ffff", "a\xf4\x90\x80\x80z", 4},
    {"lead_without_start", "a\xf5z", 1},
    {"cut_short_by_ascii", "a\xe6\x95z", 1},
    {"cut_short_by_a_new_lead", "a\xf0\x9f\xe4\xb8\xadz", 1},
    {"lone_continuations", "a\x80\xbfz", 2},
    {"cut_short_by_escape", "a\xe4\xb8\x1b[1mz", 1},
};

class TerminalBrokenUtf8 : public testing::TestWithParam<BrokenUtf8Case>
{
};

TEST_P(TerminalBrokenUtf8, ShowsTheReplacementsCoreGives)
{
    const std::string& bytes = GetParam().bytes;
    std::string want;
    // The loop has no step of its own: next_code_point moves the offset past what it consumed, be
    // it a character or a rejected run.
    for (std::size_t at = 0; at < bytes.size();) {
        // The terminal acts on this sequence and prints nothing for it, so it is left out of the
        // expected text. It still cuts short the character before it.
        if (bytes.compare(at, 4, "\x1b[1m") == 0) {
            at += 4;
            continue;
        }
        append_utf8(want, next_code_point(bytes, at));
    }
    std::string replacement;
    append_utf8(replacement, kReplacementCharacter);
    std::size_t count = 0;
    for (std::size_t at = want.find(replacement); at != std::string::npos; at = want.find(replacement, at + 1))
        ++count;
    EXPECT_EQ(count, std::size_t(GetParam().replacements));

    // Twenty columns hold the longest case on one row, so line(0) is the complete result. The
    // second screen gets the same bytes one at a time to show that chunk borders don't change the
    // number of replacements.
    Screen whole(2, 20);
    whole.feed(bytes);
    EXPECT_EQ(whole.line(0), want);
    Screen bytewise(2, 20);
    for (char b : bytes)
        bytewise.feed(std::string_view(&b, 1));
    EXPECT_EQ(bytewise.line(0), want);
}

INSTANTIATE_TEST_SUITE_P(All, TerminalBrokenUtf8, testing::ValuesIn(kBrokenUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorText, ReadsXtermColourTextsAndWritesTheReply)
{
    struct Case {
        const char* text;
        std::optional<Rgb> rgb;
    };
    // Short components are scaled to the full range instead of being padded with zero: "8" becomes
    // 0x88, which is 136, and "8080" comes down to 128. The rejected texts have a missing
    // component, five digits in one component, non-hex digits, a digit count that doesn't divide
    // by three, or a colour name.
    const Case cases[] = {
        {"rgb:ff/80/00", Rgb{255, 128, 0}}, {"rgb:f/8/0", Rgb{255, 136, 0}},
        {"rgb:ffff/8080/0000", Rgb{255, 128, 0}}, {"#ff8000", Rgb{255, 128, 0}},
        {"#f80", Rgb{255, 136, 0}}, {"rgb:ff/80", std::nullopt},
        {"rgb:fffff/0/0", std::nullopt}, {"rgb:xx/0/0", std::nullopt},
        {"#ff800", std::nullopt}, {"red", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_color_text(c.text), c.rgb) << c.text;
    // The reply uses four hex digits per component by repeating the byte, so 128 (0x80) is written
    // as 8080. The first argument becomes the OSC number, and the second ends the reply.
    EXPECT_EQ(make_color_formatter("11", "\x07")(Rgb{255, 128, 0}), "\x1b]11;rgb:ffff/8080/0000\x07");
}

struct ColorCase {
    const char* name;
    const char* sgr;
    Color want_fg;
    // Compared for equality with the cell's complete flags, so an attribute that is set by mistake
    // fails the case too.
    std::uint16_t want_flags;
};

// The bright colours follow the eight normal ones: SGR 92 is green, 2, plus 8, hence 10. In the
// colon form the empty field after the 2 is the colour space, which must be skipped and not read
// as red.
const ColorCase kColorCases[] = {
    {"named_red_bold", "\x1b[1;31m", Color::named(1), CellFlag::Bold},
    {"bright", "\x1b[92m", Color::named(10), 0},
    {"indexed", "\x1b[38;5;200m", Color::indexed(200), 0},
    {"truecolor", "\x1b[38;2;1;2;3m", Color::rgb({1, 2, 3}), 0},
    {"truecolor_colon_form", "\x1b[38:2::1:2:3m", Color::rgb({1, 2, 3}), 0},
    {"curly_underline", "\x1b[4:3m", kDefaultForeground, CellFlag::Undercurl},
    {"reset", "\x1b[1;31m\x1b[0m", kDefaultForeground, 0},
};

class TerminalColors : public testing::TestWithParam<ColorCase>
{
};

TEST_P(TerminalColors, PenAppliesToPrintedCell)
{
    Screen s;
    s.feed(GetParam().sgr);
    // The pen has no visible effect until something is printed, so one character is written and
    // its cell examined.
    s.feed("X");
    const Cell c = s.terminal.cell({0, 0});
    EXPECT_EQ(c.ch(), U'X');
    EXPECT_EQ(c.fg(), GetParam().want_fg);
    EXPECT_EQ(c.flags(), GetParam().want_flags);
}

INSTANTIATE_TEST_SUITE_P(All, TerminalColors, testing::ValuesIn(kColorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes in, cursor and rows out, each case checked against xterm (80x24 in
// xterm, the same sequences scaled to the small screen here).
struct SequenceCase {
    const char* name;
    std::string bytes;
    int cursor_line;
    std::size_t cursor_column;
    std::vector<std::pair<int, std::string>> rows; // line, its text without trailing blanks
};

// On ten columns, printing the tenth character leaves the cursor in column 9 with a wrap pending.
// In the first case the backspace moves it to column 8, where X replaces the 8 and gives
// "01234567X9" with the cursor back in column 9. In the 1047 and 47 cases the cursor isn't
// restored, so "alt" starts in column 4, after "main", and ends at column 7.
const SequenceCase kSequenceCases[] = {
    // A backspace right after the last column moves left and drops the pending wrap.
    {"backspace_after_last_column", "0123456789\bX", 0, 9, {{0, "01234567X9"}, {1, ""}}},
    {"backspace_space_at_margin", "\x1b[1;10HL\b R", 0, 9, {{0, "         R"}, {1, ""}}},
    // A tab in that state stays in the last column and the next character wraps.
    {"tab_keeps_pending_wrap", "0123456789\tX", 1, 1, {{0, "0123456789"}, {1, "X"}}},
    // The second tab stops in the last column; both are copied as the tabs they were.
    {"tab_stops_at_last_column", "\x1b[1;8H\t\tX", 0, 9, {{0, "       \t\tX"}}},
    {"cht_keeps_pending_wrap", "0123456789\x1b[2IX", 1, 1, {{1, "X"}}},
    // REP repeats the character printed right before it, and only once.
    {"rep_then_rep_again", "+\x1b[0b\x1b[10b", 0, 2, {{0, "++"}}},
    {"rep_count", "ab\x1b[3b", 0, 5, {{0, "abbbb"}}},
    {"rep_after_sequence_repeats_nothing", "a\x1b[m\x1b[3b", 0, 1, {{0, "a"}}},
    {"british_pound", "\x1b(A#\x1b(B#", 0, 2, {{0, "\xc2\xa3#"}}},
    {"british_in_g1", "\x1b)A\x0e#\x0f#", 0, 2, {{0, "\xc2\xa3#"}}},
    {"mode_1048_saves_cursor", "\x1b[2;3H\x1b[?1048h\x1b[5;5H\x1b[?1048lX", 1, 3, {{1, "  X"}}},
    {"mode_1049_restores_cursor", "ab\x1b[?1049h\x1b[3;3Hx\x1b[?1049l", 0, 2, {{0, "ab"}, {2, ""}}},
    // 1047 clears the alternate screen on leaving it; 47 keeps it.
    {"mode_1047_clears_on_leave", "main\x1b[?1047halt\x1b[?1047l\x1b[?47h", 0, 7, {{0, ""}}},
    {"mode_47_keeps_alternate", "main\x1b[?47halt\x1b[?47l\x1b[?47h", 0, 7, {{0, "    alt"}}},
    {"mode_47_leaves_main_intact", "main\x1b[?47halt\x1b[?47l", 0, 7, {{0, "main"}}},
    // With newline mode a line feed also returns the carriage.
    {"newline_mode_line_feed", "\x1b[20hab\ncd", 1, 2, {{0, "ab"}, {1, "cd"}}},
    {"scroll_left", "abc\r\ndef\x1b[2 @", 1, 3, {{0, "c"}, {1, "f"}}},
    {"scroll_right", "abc\r\ndef\x1b[2 A", 1, 3, {{0, "  abc"}, {1, "  def"}}},
    {"column_mode_clears_and_homes", "abc\r\ndef\x1b[?3h", 0, 0, {{0, ""}, {1, ""}}},
    {"newline_mode_off_again", "\x1b[20h\x1b[20lab\ncd", 1, 4, {{1, "  cd"}}},
};

class TerminalSequence : public testing::TestWithParam<SequenceCase>
{
};

TEST_P(TerminalSequence, MovesCursorAndWritesCellsAsXtermDoes)
{
    const SequenceCase& c = GetParam();
    // The expected positions depend on this size: margins, tab stops and wraps in the table are
    // worked out for ten columns.
    Screen s(5, 10);
    s.feed(c.bytes);
    EXPECT_EQ(s.terminal.cursor().line, c.cursor_line);
    EXPECT_EQ(s.terminal.cursor().column, c.cursor_column);
    // Only the rows listed in the case are compared; a case that leaves a row out says nothing
    // about it.
    for (const auto& [line, text] : c.rows)
        EXPECT_EQ(s.line(line), text) << "line " << line;
}

INSTANTIATE_TEST_SUITE_P(All, TerminalSequence, testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Terminal, ReverseScreenModeIsTracked)
{
    Screen s;
    s.feed("\x1b[?5h");
    EXPECT_TRUE(s.terminal.mode() & Mode::ReverseScreen);
    s.feed("\x1b[?5l");
    EXPECT_FALSE(s.terminal.mode() & Mode::ReverseScreen);
}

TEST(Terminal, TitleStackKeepsTheNewestTenAndTitlesAreBounded)
{
    Screen s;
    // Each round sets a title and then pushes it, so the stack is offered t0 to t29 and keeps t20
    // to t29.
    for (int i = 0; i < 30; ++i)
        s.feed("\x1b]2;t" + std::to_string(i) + "\x07\x1b[22t");
    // Drops the titles announced while filling the stack, so that only those restored by the pops
    // are collected below.
    s.listener.events.clear();
    // Two pops more than there are titles. The first ten restore t29 down to t20, and the last two
    // must produce no title event.
    for (int i = 0; i < 12; ++i)
        s.feed("\x1b[23t");
    std::vector<std::string> restored;
    for (const auto& e : s.listener.events)
        if (const auto* t = std::get_if<event::Title>(&e))
            restored.push_back(t->text);
    ASSERT_EQ(restored.size(), 10u) << "pops past the ten kept titles change nothing";
    EXPECT_EQ(restored.front(), "t29");
    EXPECT_EQ(restored.back(), "t20");

    s.listener.events.clear();
    s.feed("\x1b]2;" + std::string(10000, 'x') + "\x07");
    // Reads the last event, which has to be the title from the feed just above; its 10000
    // characters are cut to 4096.
    const auto* title = std::get_if<event::Title>(&s.listener.events.back());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text.size(), 4096u);
}

TEST(Terminal, WideCharacterTakesTwoCellsAndWrapsWhole)
{
    Screen s(3, 5);
    // Four letters leave one free cell in a five-column row, too few for a character of two. That
    // cell is marked as a filler and the character goes to the next row; copying skips the filler,
    // so no blank appears before the character.
    s.feed("abcd\xe4\xb8\xad");
    EXPECT_TRUE(s.terminal.cell({0, 4}).has(CellFlag::LeadingWideCharSpacer));
    EXPECT_TRUE(s.terminal.cell({1, 0}).has(CellFlag::WideChar));
    EXPECT_TRUE(s.terminal.cell({1, 1}).has(CellFlag::WideCharSpacer));
    EXPECT_EQ(s.terminal.text_between({0, 0}, {1, 4}), "abcd\xe4\xb8\xad");
}

TEST(Terminal, ScrollbackKeepsLinesAndAlternateScreenHasNone)
{
    Screen s(3, 10);
    for (int i = 0; i < 10; ++i)
        s.feed("l" + std::to_string(i) + "\r\n");
    // Ten lines, each ended by a line feed, use eleven rows including the empty one under the
    // cursor. Three are on the screen, so eight are in the scrollback and the oldest is line -8.
    EXPECT_EQ(s.terminal.history_size(), 8u);
    EXPECT_EQ(s.line(-8), "l0");
    s.feed("\x1b[?1049h");
    EXPECT_TRUE(s.terminal.is_alt_screen());
    for (int i = 0; i < 10; ++i)
        s.feed("a\r\n");
    EXPECT_EQ(s.terminal.history_size(), 0u);
    s.feed("\x1b[?1049l");
    // The normal screen's scrollback is unchanged by the lines that scrolled off the alternate
    // screen.
    EXPECT_EQ(s.terminal.history_size(), 8u);
}

TEST(Terminal, RegionAtTopFeedsScrollbackInOrder)
{
    Screen s(5, 10);
    // The region is rows 1 to 4 with the cursor on its last row, so each of the two line feeds
    // scrolls it by one. Because the region starts at the top of the screen, "1" and "2" go to the
    // scrollback instead of being lost.
    s.feed("1\r\n2\r\n3\r\n4\r\n5\x1b[1;4r\x1b[4;1H\n\n");
    EXPECT_EQ(s.terminal.history_size(), 2u);
    EXPECT_EQ(s.line(-2), "1");
    EXPECT_EQ(s.line(-1), "2");
    EXPECT_EQ(s.line(0), "3");
    EXPECT_EQ(s.line(4), "5") << "the line below the region stays";
}

TEST(Terminal, ScrollbackIsCappedAndViewStaysPut)
{
    TerminalConfig config;
    config.scrollback_lines = 100;
    // Built without a listener: the terminal accepts a null pointer here, as nothing in this test
    // looks at events.
    Terminal t(config, 5, 10, nullptr);
    Parser p;
    for (int i = 0; i < 50; ++i)
        p.advance(t, "x\r\n");
    // Scrolls the view back by ten rows. The next new row pushes the viewed text one further away,
    // so the offset has to become 11 for the same text to stay visible.
    t.scroll_display(10);
    p.advance(t, "y\r\n");
    EXPECT_EQ(t.display_offset(), 11u) << "the viewed lines stay in view";
    for (int i = 0; i < 500; ++i)
        p.advance(t, "z\r\n");
    EXPECT_EQ(t.history_size(), 100u);
}

TEST(Terminal, ModesAreTracked)
{
    Screen s;
    s.feed("\x1b[?1h\x1b[?2004h\x1b[?1004h\x1b[?1002h\x1b[?1006h\x1b[?25l");
    // A copy of the mode bits; the later checks call mode() again to see the changes made after
    // it.
    const std::uint32_t m = s.terminal.mode();
    EXPECT_TRUE(m & Mode::AppCursor);
    EXPECT_TRUE(m & Mode::BracketedPaste);
    EXPECT_TRUE(m & Mode::FocusInOut);
    EXPECT_TRUE(m & Mode::MouseDrag);
    EXPECT_TRUE(m & Mode::SgrMouse);
    EXPECT_TRUE(m & Mode::AlternateScroll) << "on by default";
    // A hidden cursor is reported through its shape, not as a mode bit. Showing it again and
    // choosing style 5 gives a blinking beam.
    EXPECT_EQ(s.terminal.cursor_style().shape, CursorShape::Hidden);
    s.feed("\x1b[?25h\x1b[5 q");
    EXPECT_EQ(s.terminal.cursor_style(), (CursorStyle{CursorShape::Beam, true}));
    s.feed("\x1b[?1007l\x1b[?1l");
    EXPECT_FALSE(s.terminal.mode() & Mode::AlternateScroll);
    EXPECT_FALSE(s.terminal.mode() & Mode::AppCursor);
}

TEST(Terminal, RepliesToDeviceQueries)
{
    Screen s;
    s.feed("ab\x1b[6n\x1b[c\x1b[5n");
    // Replies come in the order of the queries. The position is one-based: after "ab" the cursor
    // is in column index 2, reported as 3.
    EXPECT_EQ(s.listener.writes(), (std::vector<std::string>{"\x1b[1;3R", "\x1b[?6c", "\x1b[0n"}));
}

TEST(Terminal, OscSetsColorsAndTitle)
{
    Screen s;
    // Uses both endings an OSC string can have: BEL for the palette entry and the title, ESC
    // backslash for the background.
    s.feed("\x1b]4;1;rgb:ff/00/00\x07\x1b]11;#102030\x1b\\\x1b]2;hello\x07");
    EXPECT_EQ(s.terminal.colors()[1], (Rgb{255, 0, 0}));
    EXPECT_EQ(s.terminal.colors()[NamedColor::Background], (Rgb{0x10, 0x20, 0x30}));
    bool saw_title = false;
    for (const auto& e : s.listener.events)
        if (const auto* t = std::get_if<event::Title>(&e))
            saw_title = t->text == "hello";
    EXPECT_TRUE(saw_title);
}

TEST(Terminal, SelectionCopiesWrappedLineAsOne)
{
    Screen s(4, 5);
    s.feed("abcdefg\r\nxy   ");
    s.terminal.start_selection(SelectionKind::Simple, {0, 0}, Side::Left);
    // "abcdefg" fills row 0 and two cells of row 1, so "xy" sits on row 2. The copied text has no
    // newline at the soft wrap and no blanks after "xy".
    s.terminal.update_selection({2, 4}, Side::Right);
    EXPECT_EQ(s.terminal.selection_text(), "abcdefg\nxy");
    s.terminal.start_selection(SelectionKind::Word, {2, 1}, Side::Left);
    s.terminal.clear_selection();
    // Without a selection the result is an empty optional, which differs from a selection whose
    // text is empty.
    EXPECT_FALSE(s.terminal.selection_text());
}

TEST(Terminal, WordSelectionStopsAtDelimiters)
{
    Screen s(2, 30);
    s.feed("ls (foo/bar.txt) x");
    // Column 6 is inside "foo". The selection grows both ways to the parentheses; the slash and
    // the dot belong to the word.
    s.terminal.start_selection(SelectionKind::Word, {0, 6}, Side::Left);
    EXPECT_EQ(s.terminal.selection_text(), "foo/bar.txt");
}

// A tab the program wrote over blanks copies as one tab, wherever a rewrap
// has carried the blanks it advanced over; where text has since been
// written into them, or their end erased, the copy is what shows.
struct TabCopyCase {
    const char* name;
    const char* bytes;
    // A rewrap moves the cells the tab advanced over without moving the tab stops, so the copied
    // text must not depend on where the stops are at the new width.
    std::size_t rewrap_to; // columns after the output; 0: no resize
    const char* want;
};

// Stops are eight columns apart, so in "a\tb" the tab covers columns 1 to 7 and b lands in column
// 8. Writing x into column 3 breaks that run, and the copy becomes two blanks, x and four blanks.
// At four columns the same tab spans the end of the first row and the whole second row, yet it
// still copies as one.
const TabCopyCase kTabCopyCases[] = {
    {"between_words", "a\tb", 0, "a\tb"},
    {"two_tabs_the_second_to_the_last_column", "a\t\tb", 0, "a\t\tb"},
    {"forward_tabulation_sequence", "a\x1b[2Ib", 0, "a\t\tb"},
    {"at_the_end_of_a_line", "a\t", 0, "a\t"},
    {"one_cell_wide", "abcdefg\tb", 0, "abcdefg\tb"},
    {"over_text_the_text_stays", "abcdefgh\r\tX", 0, "abcdefghX"},
    {"text_written_into_its_blanks", "a\tb\x1b[1;4Hx", 0, "a  x    b"},
    {"its_last_blank_erased", "a\tb\x1b[1;8H\x1b[X", 0, "a       b"},
    {"its_first_cell_overwritten", "a\tb\x1b[1;2Hy", 0, "ay      b"},
    {"rewrapped_narrower_over_two_rows", "a\tb", 4, "a\tb"},
    {"rewrapped_wider", "0123456789abc\td", 20, "0123456789abc\td"},
};

class TerminalTabCopy : public testing::TestWithParam<TabCopyCase>
{
};

TEST_P(TerminalTabCopy, CopiesTheTabTheProgramWrote)
{
    Screen s(5, 10);
    s.feed(GetParam().bytes);
    // Resizes after the output, so the tab is laid out at ten columns first. The column count is
    // read afterwards because the range to copy must end at the new margin.
    if (GetParam().rewrap_to)
        s.terminal.resize(5, GetParam().rewrap_to);
    const std::size_t cols = s.terminal.columns();
    std::string text = s.terminal.text_between({0, 0}, {int(s.terminal.screen_lines()) - 1, cols - 1});
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    EXPECT_EQ(text, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, TerminalTabCopy, testing::ValuesIn(kTabCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalTab, ShowsAndSearchesAsTheBlanksItAdvancedOver)
{
    Screen s(3, 20);
    s.feed("a\tb\r\n");
    // The cell keeps the tab for copying, while shown() gives the blank that is displayed and
    // searched.
    EXPECT_EQ(s.terminal.cell({0, 1}).shown().ch(), U' ');
    SearchState state;
    // The tab runs from column 1 to column 7, so the text that matches has seven blanks between
    // the letters.
    set_search_query(s.terminal, state, "a       b");
    EXPECT_EQ(state.count, 1u) << "the find bar matches what shows";
    set_search_query(s.terminal, state, "a\tb");
    EXPECT_EQ(state.count, 0u);
    // A word selection stops at the tab as at a blank.
    s.terminal.start_selection(SelectionKind::Word, {0, 0}, Side::Left);
    EXPECT_EQ(s.terminal.selection_text(), "a");
    // A line selection takes the whole row wherever it starts, keeps the tab and ends with a
    // newline.
    s.terminal.start_selection(SelectionKind::Lines, {0, 3}, Side::Left);
    EXPECT_EQ(s.terminal.selection_text(), "a\tb\n");
}

TEST(TerminalTab, ARewrapDoesNotCarryATrailingTabOntoARowOfItsOwn)
{
    Screen s(5, 20);
    // The tab covers columns 5 to 7, which lie past the new five-column margin. Carried over, they
    // would make a blank row between the two lines and push "next" down to row 2.
    s.feed("abcde\t\r\nnext");
    s.terminal.resize(5, 5);
    EXPECT_EQ(s.line(0), "abcde");
    EXPECT_EQ(s.line(1), "next");
}

// Every logical line of the normal screen and its scrollback, oldest first.
std::vector<std::string> logical_lines(const Terminal& t)
{
    std::vector<std::string> out;
    // The first row of the logical line being gathered. It stays put while rows wrap and moves on
    // once a row ends the line.
    int first = t.topmost_line();
    for (int line = first; line <= t.bottommost_line(); ++line) {
        // The bottommost row ends its line even when it is marked as wrapped, since no row follows
        // that could complete it.
        if (t.line_wraps(line) && line < t.bottommost_line())
            continue;
        out.push_back(t.text_between({first, 0}, {line, t.columns() - 1}));
        first = line + 1;
    }
    // Removes the unused rows below the text; empty lines between others are kept.
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// Makes a line of exactly 150 characters, ending in a dot so that a lost tail shows. Its words
// carry the line number and a counter, as in "57w3", which tells one line's text from another's.
std::string long_line(int i)
{
    std::string text = "line " + std::to_string(i) + ":";
    for (int k = 0; text.size() < 150; ++k)
        text += " " + std::to_string(i) + "w" + std::to_string(k);
    return text.substr(0, 149) + ".";
}

TEST(TerminalRewrap, NarrowingAndWideningKeepsEveryLineAndTheCursor)
{
    Screen s(24, 150);
    std::vector<std::string> want;
    for (int i = 0; i < 200; ++i) {
        want.push_back(long_line(i));
        s.feed(want.back() + "\r\n");
    }
    s.feed("$ prompt");
    want.push_back("$ prompt");
    const GridPoint cursor = s.terminal.cursor();
    // Checks the starting point first: each line fills its 150 columns exactly, and the following
    // line feed must not add an empty row.
    ASSERT_EQ(logical_lines(s.terminal), want);

    s.terminal.resize(24, 60);
    EXPECT_EQ(logical_lines(s.terminal), want) << "narrowing cuts nothing";
    EXPECT_EQ(s.terminal.cursor().column, 8u) << "after \"$ prompt\"";
    EXPECT_EQ(s.terminal.cursor().line, 23);
    // 150 characters at 60 columns take three rows of 60, 60 and 30. With the prompt on row 23 the
    // last long line occupies rows 20 to 22, and only the first two of them continue.
    EXPECT_TRUE(s.terminal.line_wraps(20) && s.terminal.line_wraps(21) && !s.terminal.line_wraps(22))
        << "the last long line is split over three rows";
    // The 200 lines need 600 rows and the prompt one more; 24 of the 601 are on the screen, which
    // leaves 577 in the scrollback.
    EXPECT_EQ(s.terminal.history_size(), 200u * 3 + 1 - 24);

    s.terminal.resize(24, 150);
    EXPECT_EQ(logical_lines(s.terminal), want) << "widening joins what narrowing split";
    EXPECT_EQ(s.terminal.cursor(), cursor);
    EXPECT_EQ(s.terminal.history_size(), 200u + 1 - 24);
}

TEST(TerminalRewrap, SearchFindsAPhraseThatTheRewrapSplits)
{
    Screen s(24, 150);
    for (int i = 0; i < 200; ++i)
        s.feed(long_line(i) + "\r\n");
    s.terminal.resize(24, 60);
    // "line 57:" starts row 0 of its line; what follows column 60 sits on the next row.
    const std::string phrase = long_line(57).substr(52, 16);
    SearchState state;
    set_search_query(s.terminal, state, phrase);
    // One match also shows that the search doesn't report a phrase twice when it crosses a row
    // border.
    ASSERT_EQ(state.count, 1u);
    ASSERT_TRUE(state.focused);
    // The 16 characters start at column 52, so eight fit before the margin at 60 and the match
    // ends on the following row.
    EXPECT_EQ(state.focused->start.column, 52u);
    EXPECT_EQ(state.focused->end.line, state.focused->start.line + 1);
}

TEST(TerminalRewrap, CursorStaysOnItsCharacterAndPendingWrapSurvives)
{
    Screen s(5, 10);
    s.feed("abcdefghijklmno\x1b[1;3H"); // the cursor on "c"
    s.terminal.resize(5, 4);
    EXPECT_EQ(s.terminal.cell(s.terminal.cursor()).ch(), U'c');
    s.terminal.resize(5, 20);
    EXPECT_EQ(s.terminal.cursor(), (GridPoint{0, 2}));
    EXPECT_EQ(s.line(0), "abcdefghijklmno");

    Screen full(5, 10);
    full.feed("0123456789"); // a wrap is pending after "9"
    full.terminal.resize(5, 12);
    // The cursor was held in column 9 by the pending wrap. With twelve columns it moves to column
    // 10, so that X goes after the 9 instead of over it.
    EXPECT_EQ(full.terminal.cursor(), (GridPoint{0, 10})) << "after the 9 once there is room";
    full.feed("X");
    EXPECT_EQ(full.line(0), "0123456789X");
}

TEST(TerminalRewrap, WideCharactersMoveWholeAndTheAlternateScreenIsNotRewrapped)
{
    Screen s(5, 6);
    s.feed("abcde\xe4\xb8\xad"); // the wide character wraps whole to the second row
    s.terminal.resize(5, 8);
    // At eight columns the character fits in columns 5 and 6, so the filler cell left by the
    // earlier wrap has to disappear from the joined row.
    EXPECT_EQ(s.line(0), "abcde\xe4\xb8\xad");
    EXPECT_TRUE(s.terminal.cell({0, 5}).has(CellFlag::WideChar));
    s.terminal.resize(5, 3);
    EXPECT_EQ(s.terminal.text_between({0, 0}, {2, 2}), "abcde\xe4\xb8\xad");
    // At three columns the rows are "abc", then "de" with a new filler cell, then the wide
    // character.
    EXPECT_TRUE(s.terminal.cell({1, 2}).has(CellFlag::LeadingWideCharSpacer));

    Screen alt(5, 10);
    alt.feed("\x1b[?1049h0123456789ab");
    alt.terminal.resize(5, 5);
    EXPECT_EQ(alt.line(0), "01234") << "cut, not rewrapped: the program redraws it";
}

// The blank that a wide character leaves at the end of a row when it wraps
// is where the cursor may stand (moved there): a rewrap puts the cursor on
// that character, and every line stays.
TEST(TerminalRewrap, ACursorOnTheBlankBeforeAWrappedWideCharacterStaysWithIt)
{
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i)
        want.push_back("old" + std::to_string(i));
    want.push_back("abcde\xe4\xb8\xad");
    // The widths give three different layouts: everything on one row, the break before "e", and
    // the break right after "e" with no filler cell left.
    for (const std::size_t columns : {8u, 4u, 5u}) {
        SCOPED_TRACE(columns);
        Screen s(3, 6);
        // The last line gets no line feed, so its two rows are the bottom two of the screen and
        // the cursor position below hits the filler cell.
        for (const std::string& line : want)
            s.feed(line + (line == want.back() ? "" : "\r\n"));
        s.feed("\x1b[2;6H");
        ASSERT_TRUE(s.terminal.cell(s.terminal.cursor()).has(CellFlag::LeadingWideCharSpacer));
        s.terminal.resize(3, columns);
        EXPECT_EQ(logical_lines(s.terminal), want) << "no line was lost";
        const GridPoint at = s.terminal.cursor();
        // Fatal on purpose, because the next check reads the cell at this column.
        ASSERT_LT(at.column, columns);
        EXPECT_EQ(s.terminal.cell(at).ch(), U'\u4e2d') << "on the wide character, at " << at.line << "," << at.column;
    }
}

// Every row of the terminal, oldest first, with its wrap mark.
std::vector<std::string> rows_of(const Terminal& t, std::size_t newest)
{
    std::vector<std::string> out;
    // Counts back from the bottom row: for 50 rows on a ten-line screen it starts at 9 - 50 + 1 =
    // -40. The caller must not ask for more rows than scrollback and screen hold. The trailing
    // backslash makes rows with equal text but different wrap marks compare as different.
    for (int line = t.bottommost_line() - int(newest) + 1; line <= t.bottommost_line(); ++line)
        out.push_back(t.text_between({line, 0}, {line, t.columns() - 1}) + (t.line_wraps(line) ? "\\" : ""));
    return out;
}

// Narrowing a full scrollback keeps the same rows as a scrollback with room
// for every line keeps at its end: what the rewrap leaves out goes anyway.
// Lines fit the first width, so the full scrollback holds whole lines only;
// wide characters land on the row ends at the narrow widths.
TEST(TerminalRewrap, AFullScrollbackNarrowedKeepsItsNewestRows)
{
    const std::size_t lines = 10;
    const std::size_t kept = 40;
    for (const std::size_t columns : {30u, 13u, 4u, 2u}) {
        // Repeats each width with the cursor away from the last row, since the rewrap has to place
        // the cursor as well as choose the rows to keep.
        for (const bool cursor_up : {false, true}) {
            SCOPED_TRACE(std::to_string(columns) + (cursor_up ? " columns, cursor moved up" : " columns"));
            Screen full(lines, 60);
            // Gets the same bytes as the other terminal but keeps only 40 rows of scrollback, so
            // the two differ in nothing but that limit.
            Terminal bounded(TerminalConfig{.scrollback_lines = kept}, lines, 60, nullptr);
            Parser parser;
            for (int i = 0; i < 300; ++i) {
                std::string line = std::to_string(i) + ":";
                for (int k = 0; k < i % 19; ++k)
                    line += k % 3 == 0 ? "\xe4\xb8\xad" : "ab"; // at most 58 cells
                line += "\r\n";
                full.feed(line);
                parser.advance(bounded, line);
            }
            if (cursor_up) {
                full.feed("\x1b[4;3H");
                parser.advance(bounded, "\x1b[4;3H");
            }
            // The comparison is only meaningful if the scrollback is already full before the
            // resize.
            ASSERT_EQ(bounded.history_size(), kept);
            full.terminal.resize(lines, columns);
            bounded.resize(lines, columns);
            EXPECT_EQ(bounded.history_size(), kept);
            // Compares the 40 scrollback rows and the ten on the screen with the newest 50 of the
            // larger terminal.
            EXPECT_EQ(rows_of(bounded, kept + lines), rows_of(full.terminal, kept + lines));
            EXPECT_EQ(bounded.cursor(), full.terminal.cursor());
        }
    }
}

// A long scrollback is rewrapped in parts at once: the rows are those that
// printing the same text at the new width makes, row by row, and the
// cursor is where that printing leaves it.
TEST(TerminalRewrap, ALongScrollbackRewrapsAsThoughPrintedAtTheNewWidth)
{
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += std::to_string(i) + ":";
        for (int k = 0; k < (i * 7) % 53; ++k)
            text += k % 5 == 0 ? "\xe4\xb8\xad" : "xy"; // up to about 140 cells
        text += "\r\n";
    }
    text += "$ tail";
    Screen wrapped(24, 60);
    wrapped.feed(text);
    ASSERT_GT(wrapped.terminal.history_size(), 4000u) << "long enough to be done in parts";
    // One terminal goes through the widths in turn, 60 to 23, 97 and then 7, so each step starts
    // from the result of the one before, whereas the reference is printed afresh each time.
    for (const std::size_t columns : {23u, 97u, 7u}) {
        SCOPED_TRACE(columns);
        wrapped.terminal.resize(24, columns);
        Screen printed(24, columns);
        printed.feed(text);
        // Fatal because rows_of below is given a single row count for both terminals.
        ASSERT_EQ(wrapped.terminal.history_size(), printed.terminal.history_size());
        const std::size_t rows = printed.terminal.history_size() + 24;
        EXPECT_EQ(rows_of(wrapped.terminal, rows), rows_of(printed.terminal, rows));
        EXPECT_EQ(wrapped.terminal.cursor(), printed.terminal.cursor());
    }
}

TEST(Terminal, ResizeKeepsCursorLineContent)
{
    Screen s(5, 10);
    s.feed("a\r\nb\r\nc\r\nd\r\ne");
    // With the cursor on the last row, shrinking by two moves "a" and "b" into the scrollback
    // instead of cutting "d" and "e" off the bottom.
    s.terminal.resize(3, 10);
    EXPECT_EQ(s.line(2), "e");
    EXPECT_EQ(s.terminal.cursor().line, 2);
    s.terminal.resize(5, 10);
    EXPECT_EQ(s.line(0), "a") << "lines come back from the scrollback";
    // The two rows that return at the top push the cursor down with its line, from row 2 back to
    // row 4.
    EXPECT_EQ(s.terminal.cursor().line, 4);
}

} // namespace
} // namespace quorvex::terminal
