#include "core/unicode_tables.h"

#include <algorithm>
#include <iterator>

namespace quorvex {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "text_tables.inc"

template <std::size_t N> bool contains(const CodePointRange (&ranges)[N], char32_t c)
{
    // The first range that starts after c; c is in the one before it, if anywhere.
    const auto* after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                         [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(ranges) && c <= std::prev(after)->last;
}

} // namespace

int column_width(char32_t c)
{
    if (contains(kZeroWidth, c))
        return 0;
    return contains(kDoubleWidth, c) ? 2 : 1;
}

bool is_white_space(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r');
    return contains(kWhiteSpace, c);
}

} // namespace quorvex
