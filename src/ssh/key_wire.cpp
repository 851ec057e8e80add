#include "ssh/key_wire.h"

#include "core/hex.h"

#include <array>

namespace quorvex::ssh::keys {

std::optional<std::uint32_t> WireReader::u32()
{
    auto bytes = raw(4);
    if (!bytes)
        return std::nullopt;
    std::uint32_t value = 0;
    for (unsigned char c : *bytes)
        value = (value << 8) | c;
    return value;
}

std::optional<std::uint8_t> WireReader::u8()
{
    auto bytes = raw(1);
    if (!bytes)
        return std::nullopt;
    return static_cast<std::uint8_t>((*bytes)[0]);
}

std::optional<std::string_view> WireReader::string()
{
    auto size = u32();
    if (!size)
        return std::nullopt;
    return raw(*size);
}

std::optional<std::string_view> WireReader::raw(std::size_t size)
{
    if (!m_ok || size > m_bytes.size() - m_pos) {
        m_ok = false;
        return std::nullopt;
    }
    auto out = m_bytes.substr(m_pos, size);
    m_pos += size;
    return out;
}

void put_u32(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void put_string(std::string& out, std::string_view bytes)
{
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

void put_mpint(std::string& out, std::string_view magnitude)
{
    while (!magnitude.empty() && magnitude.front() == '\0')
        magnitude.remove_prefix(1);
    const bool high_bit = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80);
    put_u32(out, static_cast<std::uint32_t>(magnitude.size() + (high_bit ? 1 : 0)));
    if (high_bit)
        out.push_back('\0');
    out.append(magnitude);
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t left = bytes.size() - i;
    if (left == 1) {
        const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (left == 2) {
        const std::uint32_t v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t padding = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (is_ascii_space(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding)
            return std::nullopt;  // data after padding
        const int v = base64_value(c);
        if (v < 0)
            return std::nullopt;
        ++digits;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    if (digits % 4 == 1 || padding > 2 || (padding && (digits + padding) % 4 != 0))
        return std::nullopt;
    return out;
}

std::optional<std::string> hex_decode(std::string_view text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(static_cast<unsigned char>(text[i]));
        const int lo = hex_digit(static_cast<unsigned char>(text[i + 1]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace quorvex::ssh::keys
