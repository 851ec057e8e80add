/*
 * Decodes, checks, repairs, escapes, trims and cuts UTF-8 text. decode_utf8 alone settles what
 * counts as a character, and the functions that read text build on its answer; the length it
 * reports is at least 1, so a loop that advances by it always ends. Nothing here keeps state
 * between calls. The trimming functions return views into the caller's text, while those that
 * rewrite text return new strings.
 */
#include "core/utf8.h"

#include "core/hex.h"
#include "core/unicode_tables.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quorvex {

Utf8Char decode_utf8(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    // The second byte's range carries the rules: it excludes the overlong
    // forms (after E0, F0), the surrogates (after ED) and what lies above
    // U+10FFFF (after F4). C0, C1 and F5 to FF start nothing.
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Each branch keeps only the payload bits of the lead byte: five for a two-byte sequence, four
    // for three bytes and three for four bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {};
    }
    const std::size_t available = text.size() - at;
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= available)
            return {kReplacementCharacter, static_cast<std::uint8_t>(k), false, true}; // cut short at the end
        const unsigned char next = byte(k);
        // The narrowed range applies to the second byte alone; later ones may be anything from 80
        // to BF. The offending byte is not consumed: for E0 80 the 80 lies below A0, so the length
        // is 1 and the next call starts at the 80.
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return {kReplacementCharacter, static_cast<std::uint8_t>(k), false};
        // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x02 to 0x82 and
        // then to 0x20AC, the euro sign.
        code = (code << 6) | (next & 0x3F);
    }
    return {code, static_cast<std::uint8_t>(length), true};
}

namespace {

// The length of the valid sequence that starts at `at`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t at)
{
    const Utf8Char c = decode_utf8(text, at);
    return c.valid ? c.length : 0;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        // Most text is ASCII: eight bytes at a time while no high bit is set.
        std::uint64_t word;
        while (text.size() - i >= sizeof word) {
            // memcpy reads the word without requiring text to be aligned, and the mask tests the
            // top bit of all eight bytes, so byte order does not matter.
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word & 0x8080808080808080u)
                break;
            i += sizeof word;
        }
        if (i == text.size())
            break;
        // Reached when a non-ASCII byte lies somewhere in the next eight, or fewer than eight
        // bytes are left. Single steps lead up to that byte, which is then decoded as a sequence.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

namespace {

// The valid sequences copied, each byte that belongs to none passed to `put`.
template <typename Put> std::string map_invalid_bytes(std::string_view text, Put put)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        // Advances one byte, not one maximal subpart, so a truncated E6 95 gives two calls to put,
        // where replace_invalid_utf8 writes a single U+FFFD.
        put(out, static_cast<unsigned char>(text[i++]));
    }
    return out;
}

} // namespace

std::string escape_invalid_utf8(std::string_view text)
{
    return map_invalid_bytes(text, [](std::string& out, unsigned char byte) {
        out += "\\x";
        append_hex(out, byte, HexLetters::Upper);
    });
}

std::string replace_invalid_utf8(std::string_view text)
{
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        if (c.valid)
            out.append(text.substr(i, c.length));
        else
            out += "\xEF\xBF\xBD";
        i += c.length;
    }
    return out;
}

std::size_t utf8_boundary_before(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return text.size();
    // A character is at most four bytes, so at most three continuation
    // bytes stand before the cut.
    std::size_t start = at;
    // Stops at the first byte that is not a continuation byte, which is the only place where a
    // sequence covering the cut could begin.
    for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back)
        --start;
    // In the bytes 61 E2 82 AC 62 a cut at 3 walks back to 1, and 1 + 3 > 3, so the result is 1. A
    // cut at 4 stands on 62, does not walk back and stays at 4. A stray continuation byte after 61
    // walks back to the 61, whose length of 1 does not reach past the cut, so the cut stays too.
    const bool splits = start < at && start + decode_utf8(text, start).length > at;
    return splits ? start : at;
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        const Utf8Char first = decode_utf8(text, 0);
        if (!first.valid || !is_white_space(first.code_point))
            break;
        text.remove_prefix(first.length);
    }
    return trim_trailing_white_space(text);
}

std::string_view trim_trailing_white_space(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t at = utf8_boundary_before(text, text.size() - 1);
        const Utf8Char last = decode_utf8(text, at);
        // The decoded character must end exactly at the end of the text; otherwise the last bytes
        // are a broken run and trimming stops there.
        if (!last.valid || at + last.length != text.size() || !is_white_space(last.code_point))
            break;
        text.remove_suffix(last.length);
    }
    return text;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes)
{
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    if (text.size() <= max_bytes)
        return std::string(text);
    // Room for the ellipsis is taken off before cutting. Four three-byte characters (12 bytes)
    // with a limit of 10 leave room for 7; the boundary before 7 is 6, so two characters and the
    // ellipsis make 9 bytes.
    const std::size_t room = max_bytes >= kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    std::string out(text.substr(0, utf8_boundary_before(text, room)));
    out += kEllipsis;
    return out;
}

void append_utf8(std::string& out, char32_t code_point)
{
    const auto c = static_cast<std::uint32_t>(code_point);
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // The lead byte's high bits announce the length and the rest carry the code point's top
        // bits. U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

// What could act on a terminal, break a line or a row, or reorder the text
// around it: C0, DEL, C1, the line and paragraph separators and the
// bidirectional controls.
bool needs_escape(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || cp == 0x2028 ||
           cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_escape(std::string& out, char32_t cp)
{
    switch (cp) {
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    char buffer[16];
    if (cp < 0x100)
        std::snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(cp));
    else
        std::snprintf(buffer, sizeof buffer, "\\u{%X}", unsigned(cp));
    out += buffer;
}

} // namespace

std::string escape_control_characters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        if (!c.valid) { // not a character: the byte as it is
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view sequence = text.substr(i, c.length);
        i += c.length;
        const char32_t cp = c.code_point;
        if (needs_escape(cp))
            append_escape(out, cp);
        else
            out.append(sequence);
    }
    return out;
}

} // namespace quorvex
