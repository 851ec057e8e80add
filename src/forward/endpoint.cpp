#include "forward/endpoint.h"

#include <optional>

namespace quorvex::forward {

namespace {

bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};

// The character at `at`, or nothing for a malformed sequence.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Decoded{code, length};
}

// Start of the character that ends at `end` (exclusive).
std::size_t start_of_last(std::string_view text, std::size_t end)
{
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4)
        --at;
    return at;
}

template <typename Predicate> bool any_character(std::string_view text, Predicate predicate)
{
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        if (!decoded) {
            ++at;
            continue;
        }
        if (predicate(decoded->code))
            return true;
        at += decoded->length;
    }
    return false;
}

}  // namespace

std::string bare_host(std::string_view host)
{
    while (!host.empty()) {
        auto first = decode_at(host, 0);
        if (!first || !is_unicode_space(first->code))
            break;
        host.remove_prefix(first->length);
    }
    while (!host.empty()) {
        const std::size_t at = start_of_last(host, host.size());
        auto last = decode_at(host, at);
        if (!last || at + last->length != host.size() || !is_unicode_space(last->code))
            break;
        host.remove_suffix(last->length);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

std::string format_host_port(const ForwardEndpoint& endpoint)
{
    const std::string host = bare_host(endpoint.host);
    const std::string port = std::to_string(endpoint.port);
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + port;
    return host + ":" + port;
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        if (!decoded)
            return false;
        at += decoded->length;
    }
    return true;
}

bool contains_unicode_space(std::string_view text)
{
    return any_character(text, is_unicode_space);
}

bool contains_control_character(std::string_view text)
{
    return any_character(text, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

}  // namespace quorvex::forward
