#pragma once

// UTF-8 checks for text that comes from outside: files, sockets, peers.
// Strict, as RFC 3629 has it: no overlong forms, no surrogates, nothing
// above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

bool is_valid_utf8(std::string_view text);

// The text with each byte that does not belong to a valid sequence written
// as "\xNN" (upper-case hex), so that it can be quoted in a message that must
// be UTF-8. Valid text comes back unchanged.
std::string escape_invalid_utf8(std::string_view text);

// The text with each such byte replaced by U+FFFD, for names that are shown
// or stored as text but never sent back as bytes.
std::string replace_invalid_utf8(std::string_view text);

// Text from outside as the user sees it: control characters (C0, DEL,
// C1), line and paragraph separators and bidirectional controls written as
// escapes ("\n", "\t", "\x1B", "\u{202E}"), so that the text can neither
// act on a terminal (an escape sequence shows as text), break a line or a
// row, nor reorder what surrounds it. Other bytes, invalid ones too, are
// kept; whatever acts on the text (an operation, JSON) keeps the exact bytes.
std::string escape_control_characters(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate:
// the caller's to check).
void append_utf8(std::string& out, char32_t code_point);

} // namespace quorvex
