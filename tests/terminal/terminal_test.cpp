#include "terminal/terminal.h"

#include "terminal/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::terminal {
namespace {

class RecordingListener : public TerminalListener
{
public:
    void send_event(TerminalEvent event) override { events.push_back(std::move(event)); }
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

struct Screen {
    explicit Screen(std::size_t lines = 5, std::size_t columns = 10)
        : terminal(TerminalConfig{}, lines, columns, &listener)
    {
    }
    void feed(std::string_view bytes) { parser.advance(terminal, bytes); }
    std::string line(int l) const { return terminal.text_between({l, 0}, {l, terminal.columns() - 1}); }
    RecordingListener listener;
    Terminal terminal;
    Parser parser;
};

struct ScreenCase {
    const char* name;
    std::vector<std::string> chunks;
    const char* want; // the screen's text; soft-wrapped lines read back as one
};

const ScreenCase kScreenCases[] = {
    {"plain_text", {"ab\r\ncd"}, "ab\ncd"},
    {"cursor_position", {"\x1b[2;3Hx"}, "\n  x"},
    {"erase_line", {"abcdef\x1b[1;3H\x1b[K"}, "ab"},
    {"erase_display_below", {"aa\r\nbb\r\ncc\x1b[2;1H\x1b[J"}, "aa"},
    {"insert_and_delete_chars", {"abcd\x1b[1;2H\x1b[2@", "\x1b[1;1H\x1b[P"}, "  bcd"},
    {"autowrap_at_margin", {"0123456789ab"}, "0123456789ab"},
    {"backspace_overwrites", {"abc\bX"}, "abX"},
    {"tab_stops", {"a\tb"}, "a       b"},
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
    std::string text = s.terminal.text_between({0, 0}, {int(s.terminal.screen_lines()) - 1, s.terminal.columns() - 1});
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    EXPECT_EQ(text, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, TerminalScreen, testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ColorCase {
    const char* name;
    const char* sgr;
    Color want_fg;
    std::uint16_t want_flags;
};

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
    s.feed("X");
    const Cell c = s.terminal.cell({0, 0});
    EXPECT_EQ(c.ch(), U'X');
    EXPECT_EQ(c.fg(), GetParam().want_fg);
    EXPECT_EQ(c.flags(), GetParam().want_flags);
}

INSTANTIATE_TEST_SUITE_P(All, TerminalColors, testing::ValuesIn(kColorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Terminal, WideCharacterTakesTwoCellsAndWrapsWhole)
{
    Screen s(3, 5);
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
    EXPECT_EQ(s.terminal.history_size(), 8u);
    EXPECT_EQ(s.line(-8), "l0");
    s.feed("\x1b[?1049h");
    EXPECT_TRUE(s.terminal.is_alt_screen());
    for (int i = 0; i < 10; ++i)
        s.feed("a\r\n");
    EXPECT_EQ(s.terminal.history_size(), 0u);
    s.feed("\x1b[?1049l");
    EXPECT_EQ(s.terminal.history_size(), 8u);
}

TEST(Terminal, RegionAtTopFeedsScrollbackInOrder)
{
    Screen s(5, 10);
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
    Terminal t(config, 5, 10, nullptr);
    Parser p;
    for (int i = 0; i < 50; ++i)
        p.advance(t, "x\r\n");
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
    const std::uint32_t m = s.terminal.mode();
    EXPECT_TRUE(m & Mode::AppCursor);
    EXPECT_TRUE(m & Mode::BracketedPaste);
    EXPECT_TRUE(m & Mode::FocusInOut);
    EXPECT_TRUE(m & Mode::MouseDrag);
    EXPECT_TRUE(m & Mode::SgrMouse);
    EXPECT_TRUE(m & Mode::AlternateScroll) << "on by default";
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
    EXPECT_EQ(s.listener.writes(), (std::vector<std::string>{"\x1b[1;3R", "\x1b[?6c", "\x1b[0n"}));
}

TEST(Terminal, OscSetsColorsAndTitle)
{
    Screen s;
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
    s.terminal.update_selection({2, 4}, Side::Right);
    EXPECT_EQ(s.terminal.selection_text(), "abcdefg\nxy");
    s.terminal.start_selection(SelectionKind::Word, {2, 1}, Side::Left);
    s.terminal.clear_selection();
    EXPECT_FALSE(s.terminal.selection_text());
}

TEST(Terminal, WordSelectionStopsAtDelimiters)
{
    Screen s(2, 30);
    s.feed("ls (foo/bar.txt) x");
    s.terminal.start_selection(SelectionKind::Word, {0, 6}, Side::Left);
    EXPECT_EQ(s.terminal.selection_text(), "foo/bar.txt");
}

TEST(Terminal, ResizeKeepsCursorLineContent)
{
    Screen s(5, 10);
    s.feed("a\r\nb\r\nc\r\nd\r\ne");
    s.terminal.resize(3, 10);
    EXPECT_EQ(s.line(2), "e");
    EXPECT_EQ(s.terminal.cursor().line, 2);
    s.terminal.resize(5, 10);
    EXPECT_EQ(s.line(0), "a") << "lines come back from the scrollback";
    EXPECT_EQ(s.terminal.cursor().line, 4);
}

} // namespace
} // namespace quorvex::terminal
