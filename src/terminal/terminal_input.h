#pragma once

// The terminal view's pure rules: key presses to xterm bytes, paste
// normalisation, wheel steps, pixel snapping, grid metrics and mapping a
// position to a grid point. No widgets here, so they are tested alone.

#include "terminal/terminal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

// A key press as the view sees it. `name` is "up", "enter", "f5", ... for
// named keys, else the key's character ("a", "[", " ") or a longer name
// ("menu", "f13") for keys with no character.
struct KeyPress {
    std::string name;
    std::optional<std::string> text; // what the key would type
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false; // the Super/Windows key
};

// The bytes to write for a key, or none when the key is not encoded here
// (plain text arrives as committed text instead). `modes` is the
// terminal's mode word: application cursor keys and newline mode count.
std::optional<std::string> encode_key(const KeyPress& key, std::uint32_t modes);

// CR LF and lone CR become LF; with bracketed paste, ESC bytes are removed
// and the text is wrapped in the paste markers.
std::string paste_bytes(std::string_view text, bool bracketed);

enum class WheelMode : std::uint8_t { Scrollback = 0, ArrowKeys = 1, None = 2 };

struct WheelState {
    float remainder = 0.0f;
    WheelMode mode = WheelMode::None;
};

// Lines to scroll for one wheel event (positive: towards older output);
// updates the remainder and the mode.
long wheel_lines(WheelState& state, WheelMode applies, std::optional<double> delta_lines, double delta_pixels,
                 double line_height);

// Rounds to the nearest device pixel, exact halves towards zero.
double snap_to_device(double value, double scale);

struct GridGeometry {
    double origin_x = 0;
    double origin_y = 0;
    double cell_width = 8;
    double line_height = 16;
    std::size_t columns = 2;
    std::size_t lines = 1;
    std::size_t display_offset = 0;
};

// Columns and rows that fit (at least 2 and 1).
std::size_t fit_count(double length, double cell, std::size_t minimum);
// A cell length in whole logical pixels, 1..65535.
std::uint16_t whole_cell_pixels(double length);

struct GridHit {
    GridPoint point;
    Side side = Side::Left;
};
GridHit point_for_position(const GridGeometry& geometry, double x, double y);

} // namespace quorvex::terminal
