// What an application sends a dynamic forward first: the greeting (SOCKS4,
// SOCKS4a or SOCKS5) and then, for SOCKS5, the request, fed as the server
// reads them, a few bytes at a time. Whatever is parsed consumed no more
// than it was given, and a destination name is one the forward may hand on.

#include "forward/socks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

using namespace quorvex::forward;

namespace {

void check_connect(const SocksConnect& connect, std::size_t given)
{
    if (connect.consumed == 0 || connect.consumed > given || connect.host.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    // Every prefix, as the bytes arrive: an incomplete one must stay incomplete
    // or become an answer, never read past its end.
    std::size_t offset = 0;
    for (std::size_t seen = 0; seen <= input.size(); ++seen) {
        const GreetingParse greeting = parse_socks_greeting(input.first(seen));
        if (std::holds_alternative<SocksIncomplete>(greeting))
            continue;
        if (const auto* connect = std::get_if<SocksConnect>(&greeting))
            check_connect(*connect, seen);
        if (const auto* hello = std::get_if<SocksGreeting>(&greeting)) {
            if (hello->consumed == 0 || hello->consumed > seen)
                std::abort();
            offset = hello->consumed;
        }
        break;
    }
    if (offset == 0)
        return 0;
    const std::span<const std::uint8_t> rest = input.subspan(offset);
    for (std::size_t seen = 0; seen <= rest.size(); ++seen) {
        const RequestParse request = parse_socks5_request(rest.first(seen));
        if (std::holds_alternative<SocksIncomplete>(request))
            continue;
        if (const auto* connect = std::get_if<SocksConnect>(&request))
            check_connect(*connect, seen);
        break;
    }
    (void)parse_socks_domain(rest);
    return 0;
}
