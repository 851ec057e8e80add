#pragma once

// Two Unicode properties of a code point, from tables that the build makes
// out of ICU's data (make_text_tables.cpp), so that neither the console
// program nor the terminal loads ICU for them.

namespace quorvex {

// Terminal columns of one code point, counted as the C library's wcwidth
// counts them: none for combining marks (Mn, Me) and format characters
// (Cf) other than those that print a sign, none for the medial vowels and
// final consonants of conjoining Hangul, two for East Asian Width W and F,
// else one.
int column_width(char32_t c);

// Unicode White_Space.
bool is_white_space(char32_t c);

} // namespace quorvex
