#pragma once

// The SOCKS4, SOCKS4a and SOCKS5 (no authentication, CONNECT only) wire
// format that dynamic forwards serve: parsers over the bytes read so far
// and the replies. Pure functions; the connection task that uses them is
// in socks_server.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quorvex::forward {

enum class SocksFailure : std::uint8_t {
    NotSocks,                 // the version byte is not 4 or 5 (not 5 for a SOCKS5 request)
    NoAcceptableMethod,       // a SOCKS5 greeting without method 0
    CommandNotSupported,      // not CONNECT
    AddressTypeNotSupported,  // SOCKS5 address type other than 1, 3, 4
    Malformed,                // a length limit, or an unacceptable name
    Closed,                   // the application closed or reading failed
};

struct SocksIncomplete {
    bool operator==(const SocksIncomplete&) const = default;
};
struct SocksGreeting {
    bool offers_no_auth = false;
    std::size_t consumed = 0;
    bool operator==(const SocksGreeting&) const = default;
};
// A CONNECT request: the destination as the application named it.
struct SocksConnect {
    std::string host;
    std::uint16_t port = 0;
    std::size_t consumed = 0;
    bool operator==(const SocksConnect&) const = default;
};

// The first message: a SOCKS5 greeting, or a whole SOCKS4/4a request.
using GreetingParse = std::variant<SocksIncomplete, SocksFailure, SocksGreeting, SocksConnect>;
using RequestParse = std::variant<SocksIncomplete, SocksFailure, SocksConnect>;

GreetingParse parse_socks_greeting(std::span<const std::uint8_t> buffer);
RequestParse parse_socks5_request(std::span<const std::uint8_t> buffer);
// Valid UTF-8, not empty, no white space and no control character (a name
// with NUL would be cut short where libssh takes it as a C string).
std::optional<std::string> parse_socks_domain(std::span<const std::uint8_t> name);

inline constexpr std::uint8_t kSocks5Succeeded = 0x00;
inline constexpr std::uint8_t kSocks5GeneralFailure = 0x01;
inline constexpr std::uint8_t kSocks5NotAllowed = 0x02;
inline constexpr std::uint8_t kSocks5HostUnreachable = 0x05;
inline constexpr std::uint8_t kSocks5CommandNotSupported = 0x07;
inline constexpr std::uint8_t kSocks5AddressTypeNotSupported = 0x08;

// 05 REP 00 01, then address 0.0.0.0 and port 0.
std::array<std::uint8_t, 10> socks5_reply(std::uint8_t rep);
// 00 5A (granted) or 00 5B (rejected), then port 0 and address 0.0.0.0.
std::array<std::uint8_t, 8> socks4_reply(bool granted);
std::array<std::uint8_t, 2> socks5_method_reply(bool accepted);

}  // namespace quorvex::forward
