#pragma once

// Colour texts of the OSC colour sequences (4 and 10 to 12), as xterm
// reads and writes them: "rgb:R/G/B" with 1 to 4 hexadecimal digits a
// component, or "#RGB" / "#RRGGBB".

#include "terminal/cell.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

// Writes the reply to a colour query for a colour.
using ColorFormatter = std::function<std::string(Rgb)>;

// The colour a text names; none for any other text (a name such as "red").
std::optional<Rgb> parse_color_text(std::string_view text);

// The reply to a colour query: OSC `selector` ";rgb:RRRR/GGGG/BBBB" and the
// query's own `terminator` (BEL or ST).
ColorFormatter make_color_formatter(std::string selector, std::string terminator);

} // namespace quorvex::terminal
