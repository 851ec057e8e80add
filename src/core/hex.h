#pragma once

// Hexadecimal digits as the readers of escapes, MACs and salts take them,
// and as digests, escapes and identifiers are written.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvex {

// The value of one hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class HexLetters { Lower, Upper };

// Appends the two digits of `byte`, the high one first.
inline void append_hex(std::string& out, unsigned char byte, HexLetters letters = HexLetters::Lower)
{
    const char* digits = letters == HexLetters::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
}

// Two digits per byte.
inline std::string hex_encode(std::span<const unsigned char> bytes, HexLetters letters = HexLetters::Lower)
{
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char byte : bytes)
        append_hex(out, byte, letters);
    return out;
}

inline std::string hex_encode(std::string_view bytes, HexLetters letters = HexLetters::Lower)
{
    return hex_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), letters);
}

} // namespace quorvex
