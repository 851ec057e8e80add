#include "platform/tcp_round_trip.h"

// The kernel's own layout: the C library's copy of struct tcp_info predates
// the minimum round trip. Neither header may meet the other's in this file.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace quorvex::platform {

std::optional<std::chrono::microseconds> lowest_round_trip(int socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::nullopt;
    // A kernel too old to report the field leaves it out of the length.
    constexpr socklen_t kNeeded = offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt;
    if (length < kNeeded)
        return std::nullopt;
    // Without a sample the kernel reports all ones (or nothing at all).
    if (info.tcpi_min_rtt == 0 || info.tcpi_min_rtt == std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return std::chrono::microseconds(info.tcpi_min_rtt);
}

}  // namespace quorvex::platform
