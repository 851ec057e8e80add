/*
 * Turns the bytes received so far from a proxy client into a request, a failure or a call for
 * more, and builds the fixed replies. The parsers keep no state: each call starts again at byte 0
 * and checks the length before it reads further. parse_socks_greeting picks the protocol by the
 * version byte; SOCKS4 is done in that one step, while SOCKS5 needs parse_socks5_request once the
 * greeting's bytes are removed. Successful results carry the number of bytes used, so the caller
 * can keep what follows.
 */
#include "forward/socks.h"

#include "core/utf8.h"
#include "forward/endpoint.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <string_view>

namespace quorvex::forward {

namespace {

constexpr std::size_t kMaxSocks4Field = 255;
constexpr std::size_t kSocks4FixedPart = 8;

std::uint16_t port_at(std::span<const std::uint8_t> b, std::size_t at)
{
    // High byte first: 01 BB gives 0x01BB, port 443. The caller must have checked that both bytes
    // are there.
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::string ipv4_text(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::to_string(b[at]) + "." + std::to_string(b[at + 1]) + "." + std::to_string(b[at + 2]) + "." +
           std::to_string(b[at + 3]);
}

std::string ipv6_text(std::span<const std::uint8_t> b, std::size_t at)
{
    in6_addr address{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), 16, address.s6_addr);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

std::optional<std::size_t> find_zero(std::span<const std::uint8_t> b, std::size_t from)
{
    for (std::size_t i = from; i < b.size(); ++i) {
        if (b[i] == 0)
            return i;
    }
    return std::nullopt;
}

GreetingParse parse_socks4(std::span<const std::uint8_t> b)
{
    if (b.size() < 2)
        return SocksIncomplete{};
    if (b[1] != 1)
        return SocksFailure::CommandNotSupported;
    if (b.size() < kSocks4FixedPart + 1)
        return SocksIncomplete{};
    // The user id starts at byte 8 and runs to a NUL; only its length matters here.
    const auto user_end = find_zero(b, kSocks4FixedPart);
    if (!user_end) {
        // 255 bytes without a NUL may still be ended by the next one, so this fails only from 264
        // buffered bytes on.
        if (b.size() > kSocks4FixedPart + kMaxSocks4Field)
            return SocksFailure::Malformed;
        return SocksIncomplete{};
    }
    const std::size_t user_length = *user_end - kSocks4FixedPart;
    // The NUL may arrive in the same read as an overlong field, so a found end needs the limit
    // too.
    if (user_length > kMaxSocks4Field)
        return SocksFailure::Malformed;
    const std::uint16_t port = port_at(b, 2);
    const bool is_4a = b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] != 0;
    if (!is_4a)
        return SocksConnect{ipv4_text(b, 4), port, *user_end + 1};
    const std::size_t name_start = *user_end + 1;
    // With nothing after the user id, name_start equals b.size(); the search finds no NUL and the
    // result is incomplete.
    const auto name_end = find_zero(b, name_start);
    if (!name_end) {
        if (b.size() - name_start > kMaxSocks4Field)
            return SocksFailure::Malformed;
        return SocksIncomplete{};
    }
    const std::size_t name_length = *name_end - name_start;
    if (name_length > kMaxSocks4Field)
        return SocksFailure::Malformed;
    auto name = parse_socks_domain(b.subspan(name_start, name_length));
    if (!name)
        return SocksFailure::Malformed;
    return SocksConnect{std::move(*name), port, *name_end + 1};
}

}  // namespace

GreetingParse parse_socks_greeting(std::span<const std::uint8_t> b)
{
    if (b.empty())
        return SocksIncomplete{};
    if (b[0] == 4)
        return parse_socks4(b);
    if (b[0] != 5)
        return SocksFailure::NotSocks;
    if (b.size() < 2)
        return SocksIncomplete{};
    const std::size_t methods = b[1];
    // 05 02 00 02 lists two methods, needs 4 bytes and gives {true, 4}.
    if (b.size() < 2 + methods)
        return SocksIncomplete{};
    const auto offered = b.subspan(2, methods);
    const bool no_auth = std::find(offered.begin(), offered.end(), std::uint8_t{0}) != offered.end();
    return SocksGreeting{no_auth, 2 + methods};
}

RequestParse parse_socks5_request(std::span<const std::uint8_t> b)
{
    if (b.empty())
        return SocksIncomplete{};
    if (b[0] != 5)
        return SocksFailure::NotSocks;
    if (b.size() < 2)
        return SocksIncomplete{};
    if (b[1] != 1)
        return SocksFailure::CommandNotSupported;
    if (b.size() < 4)
        return SocksIncomplete{};
    switch (b[3]) {
    case 1:
        if (b.size() < 10)
            return SocksIncomplete{};
        return SocksConnect{ipv4_text(b, 4), port_at(b, 8), 10};
    case 3: {
        if (b.size() < 5)
            return SocksIncomplete{};
        const std::size_t length = b[4];
        if (b.size() < 5 + length)
            return SocksIncomplete{};
        // The name is judged before the port has arrived, so a bad one fails at once. Length 0
        // fails here as an empty name.
        auto name = parse_socks_domain(b.subspan(5, length));
        if (!name)
            return SocksFailure::Malformed;
        if (b.size() < 7 + length)
            return SocksIncomplete{};
        // With an 11-byte name the port is at bytes 16 and 17, and the request takes 18 bytes.
        return SocksConnect{std::move(*name), port_at(b, 5 + length), 7 + length};
    }
    case 4:
        if (b.size() < 22)
            return SocksIncomplete{};
        return SocksConnect{ipv6_text(b, 4), port_at(b, 20), 22};
    default:
        return SocksFailure::AddressTypeNotSupported;
    }
}

std::optional<std::string> parse_socks_domain(std::span<const std::uint8_t> name)
{
    const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
    if (text.empty() || !is_valid_utf8(text) || contains_unicode_space(text) || contains_control_character(text))
        return std::nullopt;
    return std::string(text);
}

std::array<std::uint8_t, 10> socks5_reply(std::uint8_t rep)
{
    return {5, rep, 0, 1, 0, 0, 0, 0, 0, 0};
}

std::array<std::uint8_t, 8> socks4_reply(bool granted)
{
    return {0, static_cast<std::uint8_t>(granted ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
}

std::array<std::uint8_t, 2> socks5_method_reply(bool accepted)
{
    return {5, static_cast<std::uint8_t>(accepted ? 0x00 : 0xFF)};
}

}  // namespace quorvex::forward
