#pragma once

// The little Unicode the console needs: walking UTF-8 here, and the width
// and white space of a code point from core/unicode_tables.

#include "core/unicode_tables.h"

#include <cstddef>
#include <string_view>

namespace quorvex::console {

// What a walk over text finds where the bytes are not valid UTF-8.
inline constexpr char32_t kInvalidSequence = 0xFFFFFFFF;

// The length of the valid sequence at the start of `bytes` (1 to 4), or of
// the maximal invalid subpart there (negative), or 0 when the bytes end
// inside a sequence that is valid so far. `bytes` is not empty.
int utf8_sequence_at(std::string_view bytes);

// The code point at `i`, moving `i` past it; kInvalidSequence for a maximal
// invalid subpart (a sequence cut off by the end of the text is one).
char32_t next_code_point(std::string_view text, std::size_t& i);

} // namespace quorvex::console
