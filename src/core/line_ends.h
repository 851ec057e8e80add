#pragma once

// Line ends of text that comes from another system (a key file written on
// Windows, a script piped into quorvex-cli): CRLF pairs become LF.

#include <string>
#include <string_view>

namespace quorvex {

// Every CRLF pair made LF; a CR on its own stays, as it may belong to the text.
std::string normalise_line_ends(std::string_view text);

} // namespace quorvex
