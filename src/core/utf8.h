#pragma once

// The one UTF-8 decoder and validator, for text that comes from outside:
// files, sockets, peers. Strict, as RFC 3629 has it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
//
// Where bytes form no character, decode_utf8 takes the maximal subpart: the
// longest start of a well-formed sequence there, or one byte when none
// starts there (Unicode's "substitution of maximal subparts", as browsers
// decode). So "\xE6\x95" cut short at the end is one subpart, an overlong
// "\xC0\xAF" two, an encoded surrogate "\xED\xA0\x80" three. Text shown
// or stored lossily gets one U+FFFD per subpart.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of decoding.
struct Utf8Char {
    char32_t code_point = kReplacementCharacter; // U+FFFD where not valid
    std::uint8_t length = 1;                     // bytes taken: the sequence, or the maximal subpart
    bool valid = false;
    // Not valid only because the text ends inside a sequence that is valid
    // so far: a stream holds these bytes back for the rest.
    bool incomplete = false;
};

// The character that starts at text[at] (at < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// The code point at text[at], which moves past it (or past its maximal subpart,
// giving U+FFFD). at < text.size().
inline char32_t next_code_point(std::string_view text, std::size_t& at)
{
    const Utf8Char c = decode_utf8(text, at);
    at += c.length;
    return c.code_point;
}

bool is_valid_utf8(std::string_view text);

// The text with each byte that does not belong to a valid sequence written
// as "\xNN" (upper-case hex), so that it can be quoted in a message that must
// be UTF-8. Valid text comes back unchanged.
std::string escape_invalid_utf8(std::string_view text);

// The text with each maximal subpart replaced by U+FFFD, for names that are
// shown or stored as text but never sent back as bytes. Valid text comes
// back unchanged.
std::string replace_invalid_utf8(std::string_view text);

// Text from outside as the user sees it: control characters (C0, DEL,
// C1), line and paragraph separators and bidirectional controls written as
// escapes ("\n", "\t", "\x1B", "\u{202E}"), so that the text can neither
// act on a terminal (an escape sequence shows as text), break a line or a
// row, nor reorder what surrounds it. Other bytes, invalid ones too, are
// kept; whatever acts on the text (an operation, JSON) keeps the exact bytes.
std::string escape_control_characters(std::string_view text);

// Where a cut at `at` (at <= text.size()) splits nothing: `at` itself when
// it stands between two characters, else the start of the sequence it
// falls inside (or of the broken run that decode_utf8 takes as one). It moves back at most three bytes; a
// stray continuation byte is a character of its own.
std::size_t utf8_boundary_before(std::string_view text, std::size_t at);

// The text without Unicode White_Space at either end, or at its end only;
// bytes that are not valid UTF-8 are not space.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

// Text from outside kept to at most `max_bytes` bytes: whole when it fits,
// else its longest start that ends between two characters, followed by
// "…" (3 bytes, within the limit; max_bytes >= 3). A peer decides how long
// a name or a message is; what we keep of it is ours to decide.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate:
// the caller's to check).
void append_utf8(std::string& out, char32_t code_point);

} // namespace quorvex
