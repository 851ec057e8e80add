#pragma once

// How often a text (a server's log, a terminal's screen) holds a string.

#include <cstddef>
#include <string_view>

namespace quorvex::testing_support {

// Occurrences of `what` in `text` that do not overlap.
inline std::size_t count_of(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace quorvex::testing_support
