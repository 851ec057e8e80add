#pragma once

// One end of a port forward (a host text as the user entered it and a
// port), the host as the network calls take it, and its display form.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::forward {

struct ForwardEndpoint {
    std::string host;  // as stored in the forward record
    std::uint16_t port = 0;
    bool operator==(const ForwardEndpoint&) const = default;
};

// Without surrounding white space (any Unicode White_Space character) and
// without one pair of enclosing square brackets: "[::1]" gives "::1".
std::string bare_host(std::string_view host);

// "host:port", or "[host]:port" when the bare host holds a colon.
std::string format_host_port(const ForwardEndpoint& endpoint);

// Text helpers shared with the SOCKS parsers; malformed UTF-8 in `text` is
// passed over.
bool contains_unicode_space(std::string_view text);
// Any C0 or C1 control character, or DEL (NUL included).
bool contains_control_character(std::string_view text);

}  // namespace quorvex::forward
