/*
 * Drops a CR only when an LF follows it, in one pass, so "a\r\r\nb" becomes "a\r\nb".
 */
#include "core/line_ends.h"

namespace quorvex {

std::string normalise_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

} // namespace quorvex
