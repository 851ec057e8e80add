/*
 * Normalises host texts, formats endpoints and looks for unwanted characters. format_host_port
 * goes through bare_host, so an address stored with brackets does not get a second pair.
 */
#include "forward/endpoint.h"

#include "core/unicode_tables.h"
#include "core/utf8.h"

namespace quorvex::forward {

namespace {

template <typename Predicate> bool any_character(std::string_view text, Predicate predicate)
{
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char decoded = decode_utf8(text, at);
        if (!decoded.valid) {
            // Skips a single byte, so a valid character right after a broken one is still
            // examined.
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
    host = trim_white_space(host);
    // The size test stops a lone bracket from matching as both ends; "[]" gives an empty host.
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
    return any_character(text, is_white_space);
}

bool contains_control_character(std::string_view text)
{
    return any_character(text, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

}  // namespace quorvex::forward
