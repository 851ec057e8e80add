/*
 * Checks the pure functions that turn user input into terminal bytes and grid positions: key
 * presses, pasted text, wheel movement, cell measures and mouse points. Keys and pastes are tables
 * of input and expected bytes, while the geometry tests use small numbers that can be worked out
 * by hand. Only the wheel code keeps state between calls, in a WheelState that the caller owns.
 */
#include "terminal/terminal_input.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::terminal {
namespace {

struct KeyCase {
    const char* name;
    KeyPress key;
    std::uint32_t modes; // the terminal's mode word
    // Empty when encode_key has no bytes for the key, as for a plain letter, which reaches the
    // terminal as text instead. That is not the same as an empty string.
    std::optional<std::string> bytes;
};

KeyPress key(std::string name, std::optional<std::string> text = std::nullopt)
{
    KeyPress k;
    k.name = std::move(name);
    k.text = std::move(text);
    return k;
}
// Sets all four modifiers on its own copy of the key, so modifiers from an earlier call do not add
// up. The flags are positional: control, alt, shift, platform.
KeyPress with(KeyPress k, bool control, bool alt, bool shift, bool platform = false)
{
    k.control = control;
    k.alt = alt;
    k.shift = shift;
    k.platform = platform;
    return k;
}

// The modifier number is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, so Ctrl+Up has 5 and all
// three together have 8. A modified arrow uses this form even in application cursor mode. Alt on
// an arrow goes into the number, while on F5, Enter or a letter it puts an ESC in front. Ctrl
// keeps the low five bits of a letter: c is 0x63 and gives 0x03. Ctrl+Space is built as a one-byte
// string because a literal would end at the zero.
const KeyCase kKeyCases[] = {
    {"Up", key("up"), 0, "\x1b[A"},
    {"UpAppCursor", key("up"), Mode::AppCursor, "\x1bOA"},
    {"ShiftUpAppCursor", with(key("up"), false, false, true), Mode::AppCursor, "\x1b[1;2A"},
    {"CtrlUp", with(key("up"), true, false, false), 0, "\x1b[1;5A"},
    {"HomeIgnoresAppCursor", key("home"), Mode::AppCursor, "\x1b[H"},
    {"EndIgnoresAppCursor", key("end"), Mode::AppCursor, "\x1b[F"},
    {"CtrlAltShiftLeftNoPrefix", with(key("left"), true, true, true), 0, "\x1b[1;8D"},
    {"PageDown", key("pagedown"), 0, "\x1b[6~"},
    {"F1WithCtrl", with(key("f1"), true, false, false), 0, "\x1bOP"},
    {"F5", key("f5"), 0, "\x1b[15~"},
    {"AltF5", with(key("f5"), false, true, false), 0, "\x1b\x1b[15~"},
    {"F12", key("f12"), 0, "\x1b[24~"},
    {"ShiftTab", with(key("tab"), false, false, true), 0, "\x1b[Z"},
    {"Enter", key("enter"), 0, "\r"},
    {"ShiftEnter", with(key("enter"), false, false, true), 0, "\r"},
    {"EnterNewlineMode", key("enter"), Mode::LineFeedNewLine, "\r\n"},
    {"AltEnter", with(key("enter"), false, true, false), 0, "\x1b\r"},
    {"ShiftBackspace", with(key("backspace"), false, false, true), 0, "\x7f"},
    {"CtrlC", with(key("c"), true, false, false), 0, "\x03"},
    {"CtrlShiftX", with(key("x", "X"), true, false, true), 0, "\x18"},
    {"CtrlAltA", with(key("a", "a"), true, true, false), 0, "\x1b\x01"},
    {"CtrlSpaceText", with(key(" ", " "), true, false, false), 0, std::string(1, '\0')},
    {"CtrlBracket", with(key("["), true, false, false), 0, "\x1b"},
    {"CtrlQuestion", with(key("?"), true, false, false), 0, "\x7f"},
    {"Ctrl2Nothing", with(key("2"), true, false, false), 0, std::nullopt},
    {"CtrlSlashNothing", with(key("/"), true, false, false), 0, std::nullopt},
    {"AltX", with(key("x", "x"), false, true, false), 0, "\x1bx"},
    {"AltEmptyText", with(key("dead", ""), false, true, false), 0, "\x1b"},
    {"PlainLetterIsText", key("a", "a"), 0, std::nullopt},
    {"SuperA", with(key("a", "a"), false, false, false, true), 0, std::nullopt},
    {"SuperUp", with(key("up"), false, false, false, true), 0, std::nullopt},
    // Long key names never stand in for text.
    {"CtrlNamedSpace", with(key("space"), true, false, false), 0, std::nullopt},
    {"CtrlMenu", with(key("menu"), true, false, false), 0, std::nullopt},
    {"CtrlF13", with(key("f13"), true, false, false), 0, std::nullopt},
};

class EncodeKey : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(EncodeKey, GivesXtermBytes)
{
    EXPECT_EQ(encode_key(GetParam().key, GetParam().modes), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Keys, EncodeKey, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PasteCase {
    const char* name;
    std::string text;
    bool bracketed;
    std::string bytes;
};

// CR LF and a lone CR both become a single LF. In bracketed mode ESC is removed from the text, so
// a pasted "ESC [201~" turns into ordinary characters and cannot end the paste early. An empty
// bracketed paste still sends both markers.
const PasteCase kPasteCases[] = {
    {"LineEndings", "a\r\nb\rc\nd", false, "a\nb\nc\nd"},
    {"EscapeKeptWhenPlain", "x\x1by", false, "x\x1by"},
    {"BracketedStripsEscape", "a\x1b[201~b", true, "\x1b[200~a[201~b\x1b[201~"},
    {"BracketedEmpty", "", true, "\x1b[200~\x1b[201~"},
    {"BracketedLineEndings", "1\r\n2\r", true, "\x1b[200~1\n2\n\x1b[201~"},
};

class PasteBytes : public ::testing::TestWithParam<PasteCase>
{
};

TEST_P(PasteBytes, NormalisesAndWraps)
{
    EXPECT_EQ(paste_bytes(GetParam().text, GetParam().bracketed), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Paste, PasteBytes, ::testing::ValuesIn(kPasteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WheelLines, PixelsAccumulateAndLinesRound)
{
    // One state goes through all the calls, so the order matters: 5 of 20 pixels is a quarter of a
    // line, and eight such events add up to 2 lines with nothing left over.
    WheelState state;
    int scrolled = 0;
    for (int i = 0; i < 8; ++i)
        scrolled += int(wheel_lines(state, WheelMode::Scrollback, std::nullopt, 5.0, 20.0));
    EXPECT_EQ(scrolled, 2); // one line every fourth event
    // 400 pixels would be 20 lines, but one event moves at most 12.
    EXPECT_EQ(wheel_lines(state, WheelMode::Scrollback, std::nullopt, 400.0, 20.0), 12);
    EXPECT_EQ(wheel_lines(state, WheelMode::Scrollback, 3.0, 0, 20.0), 3);
    // A movement given in lines is rounded, with halves going away from zero, so -2.5 gives -3.
    EXPECT_EQ(wheel_lines(state, WheelMode::Scrollback, -2.5, 0, 20.0), -3);
    // A change of mode drops the carried fraction.
    (void)wheel_lines(state, WheelMode::Scrollback, std::nullopt, 15.0, 20.0);
    // Had the 0.75 line from the call before been carried over, the sum would be 1.5 and the
    // result 1.
    EXPECT_EQ(wheel_lines(state, WheelMode::ArrowKeys, std::nullopt, 15.0, 20.0), 0);
    EXPECT_EQ(state.mode, WheelMode::ArrowKeys);
}

TEST(GridMetrics, SnapsFitsAndRounds)
{
    // 13 * 1.54 is 20.02, which snaps to 20 whole device pixels.
    EXPECT_DOUBLE_EQ(snap_to_device(13.0 * 1.54, 1.0), 20.0);
    EXPECT_DOUBLE_EQ(snap_to_device(2.5, 1.0), 2.0); // halves towards zero
    EXPECT_DOUBLE_EQ(snap_to_device(-2.5, 1.0), -2.0);
    // At scale 2 the steps are half a pixel: 10.3 is 20.6 device pixels, rounded to 21 and divided
    // back to 10.5.
    EXPECT_DOUBLE_EQ(snap_to_device(10.3, 2.0), 10.5);
    // The last argument is the least count returned, even where not one cell fits. Otherwise the
    // result is rounded down: 800 / 7.8 is 102.6 and gives 102.
    EXPECT_EQ(fit_count(7.0, 8.0, 2), 2u);
    EXPECT_EQ(fit_count(5.0, 16.0, 1), 1u);
    EXPECT_EQ(fit_count(800.0, 7.8, 2), 102u);
    EXPECT_EQ(whole_cell_pixels(20.02), 20);
    // Never less than one pixel, so a cell size cannot become zero.
    EXPECT_EQ(whole_cell_pixels(0.2), 1);
}

TEST(PointForPosition, ClampsAndCountsScrollback)
{
    // The grid starts at 10, 10 with cells of 8 by 16 pixels, 80 columns and 24 rows, and is not
    // scrolled back.
    GridGeometry g{10, 10, 8, 16, 80, 24, 0};
    auto hit = point_for_position(g, 0, 50);
    EXPECT_EQ(hit.point.column, 0u);
    EXPECT_EQ(hit.side, Side::Left);
    // A point 30 pixels beyond the right edge belongs to the last column, on its right side, so a
    // drag out of the grid still takes in the whole row.
    hit = point_for_position(g, 10 + 80 * 8 + 30, 50);
    EXPECT_EQ(hit.point.column, 79u);
    EXPECT_EQ(hit.side, Side::Right);
    // Five pixels into column 3 is past the middle of an 8-pixel cell, hence the right side. The
    // point lies 100 pixels below the grid and is held to the last row, 23.
    hit = point_for_position(g, 10 + 8 * 3 + 5, 10 + 24 * 16 + 100);
    EXPECT_EQ(hit.point.column, 3u);
    EXPECT_EQ(hit.side, Side::Right);
    EXPECT_EQ(hit.point.line, 23);
    g.display_offset = 5;
    EXPECT_EQ(point_for_position(g, 20, 12).point.line, -5);
}

} // namespace
} // namespace quorvex::terminal
