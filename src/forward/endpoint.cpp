#include "forward/endpoint.h"

#include "core/utf8.h"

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
        const Utf8Char decoded = decode_utf8(text, at);
        if (!decoded.valid) {
            ++at;
            continue;
        }
        if (predicate(decoded.code_point))
            return true;
        at += decoded.length;
    }
    return false;
}

}  // namespace

std::string bare_host(std::string_view host)
{
    while (!host.empty()) {
        const Utf8Char first = decode_utf8(host, 0);
        if (!first.valid || !is_unicode_space(first.code_point))
            break;
        host.remove_prefix(first.length);
    }
    while (!host.empty()) {
        const std::size_t at = start_of_last(host, host.size());
        const Utf8Char last = decode_utf8(host, at);
        if (!last.valid || at + last.length != host.size() || !is_unicode_space(last.code_point))
            break;
        host.remove_suffix(last.length);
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

bool contains_unicode_space(std::string_view text)
{
    return any_character(text, is_unicode_space);
}

bool contains_control_character(std::string_view text)
{
    return any_character(text, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

}  // namespace quorvex::forward
