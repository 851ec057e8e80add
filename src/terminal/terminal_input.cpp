/*
 * Turns what the user does, and sizes in pixels, into terminal terms: escape sequences for keys,
 * cleaned-up paste text, whole lines for wheel movement, and grid cells for pointer positions. The
 * functions keep no state of their own; the mode word is passed in, and the wheel's leftover
 * fraction lives in the caller's WheelState. `encode_key` searches the named-key table first and
 * falls back to `control_byte` or the key's text. The snapping and fitting helpers also serve the
 * painter's grid measurement, so a change in their rounding moves the grid.
 */
#include "terminal/terminal_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorvex::terminal {

namespace {

constexpr char kEsc = '\x1b';

struct NamedKey {
    std::string_view name;
    std::string_view plain;  // no modifier
    std::string_view app;    // application-cursor form, empty when none
    char modified_final = 0; // ESC [ 1 ; m <final> with modifiers; 0: modifiers do not change it
    // True when the modified form already carries Alt in its number, so that `encode_key` does not
    // put an ESC in front as well.
    bool modifiers_in_parameter = false;
};

// Entries with a zero final ignore Control, and Shift too except on Tab. Alt still adds an ESC:
// Alt+F5 sends ESC ESC [ 1 5 ~.
constexpr std::array kNamedKeys = {
    NamedKey{"up", "\x1b[A", "\x1bOA", 'A', true},
    NamedKey{"down", "\x1b[B", "\x1bOB", 'B', true},
    NamedKey{"right", "\x1b[C", "\x1bOC", 'C', true},
    NamedKey{"left", "\x1b[D", "\x1bOD", 'D', true},
    NamedKey{"home", "\x1b[H", "", 'H', true},
    NamedKey{"end", "\x1b[F", "", 'F', true},
    NamedKey{"insert", "\x1b[2~", "", 0, false},
    NamedKey{"delete", "\x1b[3~", "", 0, false},
    NamedKey{"pageup", "\x1b[5~", "", 0, false},
    NamedKey{"pagedown", "\x1b[6~", "", 0, false},
    NamedKey{"f1", "\x1bOP", "", 0, false},
    NamedKey{"f2", "\x1bOQ", "", 0, false},
    NamedKey{"f3", "\x1bOR", "", 0, false},
    NamedKey{"f4", "\x1bOS", "", 0, false},
    NamedKey{"f5", "\x1b[15~", "", 0, false},
    NamedKey{"f6", "\x1b[17~", "", 0, false},
    NamedKey{"f7", "\x1b[18~", "", 0, false},
    NamedKey{"f8", "\x1b[19~", "", 0, false},
    NamedKey{"f9", "\x1b[20~", "", 0, false},
    NamedKey{"f10", "\x1b[21~", "", 0, false},
    NamedKey{"f11", "\x1b[23~", "", 0, false},
    NamedKey{"f12", "\x1b[24~", "", 0, false},
    NamedKey{"tab", "\t", "", 0, false},
    NamedKey{"enter", "\r", "", 0, false},
    NamedKey{"escape", "\x1b", "", 0, false},
    NamedKey{"backspace", "\x7f", "", 0, false},
};

// Letters of either case give 1 to 26, so 'c' and 'C' both give 3; characters without a control
// code give none.
std::optional<char> control_byte(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return char(c - 'a' + 1);
    if (c >= 'A' && c <= 'Z')
        return char(c - 'A' + 1);
    switch (c) {
    case ' ':
    case '@':
        return '\0';
    case '?':
        return '\x7f';
    case '[':
        return '\x1b';
    case '\\':
        return '\x1c';
    case ']':
        return '\x1d';
    case '^':
        return '\x1e';
    case '_':
        return '\x1f';
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> encode_key(const KeyPress& key, std::uint32_t modes)
{
    const bool app_cursor = (modes & Mode::AppCursor) != 0;
    if (key.platform)
        return std::nullopt;
    // xterm's modifier number: Ctrl+Shift+Up gives 1 + 1 + 4 = 6 and so ESC [ 1 ; 6 A.
    const int m = 1 + (key.shift ? 1 : 0) + (key.alt ? 2 : 0) + (key.control ? 4 : 0);
    std::string bytes;
    bool modifiers_in_parameter = false;
    const auto named = std::ranges::find(kNamedKeys, key.name, &NamedKey::name);
    if (named != kNamedKeys.end()) {
        modifiers_in_parameter = named->modifiers_in_parameter;
        // Tested before the application-cursor form, so Ctrl+Up sends ESC [ 1 ; 5 A in either
        // cursor mode.
        if (m > 1 && named->modified_final != 0) {
            bytes = "\x1b[1;" + std::to_string(m) + named->modified_final;
        } else if (named->name == "tab" && key.shift) {
            bytes = "\x1b[Z";
        } else if (app_cursor && !named->app.empty()) {
            bytes = named->app;
        } else if (named->name == "enter" && (modes & Mode::LineFeedNewLine)) {
            bytes = "\r\n"; // newline mode: Return sends CR LF, as on a VT100

        } else {
            bytes = named->plain;
        }
    } else if (key.control) {
        // The key name stands in for missing text only when it is one
        // character: "space", "menu" or "f13" must not send their first letter.
        std::string_view source;
        if (key.text && !key.text->empty())
            source = *key.text;
        else if (key.name.size() == 1)
            source = key.name;
        if (source.empty())
            return std::nullopt;
        // Just the first byte is looked at; the lead byte of a multi-byte UTF-8 character matches
        // no case and leaves the key unencoded.
        const auto byte = control_byte(static_cast<unsigned char>(source.front()));
        if (!byte)
            return std::nullopt;
        // Assigned with a count because the byte may be NUL, as for Ctrl+@, and must still make a
        // string of length one.
        bytes.assign(1, *byte);
    } else if (key.alt && key.text) {
        bytes = *key.text;
    } else {
        return std::nullopt;
    }
    if (key.alt && !modifiers_in_parameter)
        bytes.insert(bytes.begin(), kEsc);
    return bytes;
}

std::string paste_bytes(std::string_view text, bool bracketed)
{
    std::string out;
    // Twelve bytes hold the two paste markers of six bytes each.
    out.reserve(text.size() + 12);
    if (bracketed)
        out += "\x1b[200~";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, so "a\r\nb" becomes "a\nb" with one line break, not
            // two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        // An ESC in the text could begin the end marker and close the bracketed paste early.
        if (bracketed && c == kEsc)
            continue;
        out += c;
    }
    if (bracketed)
        out += "\x1b[201~";
    return out;
}

long wheel_lines(WheelState& state, WheelMode applies, std::optional<double> delta_lines, double delta_pixels,
                 double line_height)
{
    // A fraction gathered for one use of the wheel must not leak into another.
    if (state.mode != applies) {
        state.remainder = 0.0f;
        state.mode = applies;
    }
    if (delta_lines) {
        state.remainder = 0.0f;
        // Line deltas round at once and leave no remainder; the limit of 12 below applies to pixel
        // deltas alone.
        return std::lround(*delta_lines);
    }
    // With a line height of 20, 30 pixels give 1.5: one line now and 0.5 kept. Another 10 pixels
    // then complete the second line.
    const double t = delta_pixels / std::max(line_height, 1.0) + state.remainder;
    const double n = std::trunc(t);
    state.remainder = float(t - n);
    // Lines beyond 12 are dropped, since the remainder holds just the fraction.
    return std::clamp(long(n), -12L, 12L);
}

double snap_to_device(double value, double scale)
{
    // Working on the magnitude treats both signs alike: at scale 1, 2.5 gives 2, 2.6 gives 3 and
    // -2.5 gives -2.
    const double v = value * scale;
    const double magnitude = std::ceil(std::fabs(v) - 0.5);
    return (v < 0 ? -magnitude : magnitude) / scale;
}

std::size_t fit_count(double length, double cell, std::size_t minimum)
{
    const double n = std::floor(length / cell);
    std::size_t count = 0;
    // A zero cell size yields NaN or infinity. Both are caught before the cast, which is undefined
    // for values that do not fit.
    if (std::isnan(n) || n <= 0)
        count = 0;
    else if (n >= double(std::numeric_limits<std::size_t>::max()))
        count = std::numeric_limits<std::size_t>::max();
    else
        count = std::size_t(n);
    return std::max(count, minimum);
}

std::uint16_t whole_cell_pixels(double length)
{
    return std::uint16_t(std::clamp(std::round(length), 1.0, 65535.0));
}

GridHit point_for_position(const GridGeometry& g, double x, double y)
{
    const double width = double(g.columns) * g.cell_width;
    const double height = double(g.lines) * g.line_height;
    // Kept unclamped for the side test below, which must tell a position beyond the edge from one
    // inside.
    const double rx = x - g.origin_x;
    const double dx = std::clamp(rx, 0.0, width);
    const double dy = std::clamp(y - g.origin_y, 0.0, height);
    GridHit hit;
    // At the far right edge the division gives `columns`, hence the limit. `columns` must be at
    // least 1, or the subtraction wraps.
    hit.point.column = std::min(std::size_t(dx / g.cell_width), g.columns - 1);
    const long line = std::min(long(dy / g.line_height), long(g.lines) - 1);
    // Scrolled back by 5, the top visible row is line -5.
    hit.point.line = int(line - long(g.display_offset));
    if (rx <= 0)
        hit.side = Side::Left;
    else if (rx >= width)
        hit.side = Side::Right;
    else
        hit.side = (rx - double(hit.point.column) * g.cell_width) >= g.cell_width / 2 ? Side::Right : Side::Left;
    return hit;
}

} // namespace quorvex::terminal
