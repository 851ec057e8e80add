// TCP_INFO_v0 came with Windows 10 1703; the headers declare it from there on.
#define NTDDI_VERSION 0x0A000006

#include "platform/tcp_round_trip.h"

#include <winsock2.h>

#include <mstcpip.h>

#include <limits>

namespace quorvex::platform {

std::optional<std::chrono::microseconds> lowest_round_trip(SOCKET socket)
{
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                   nullptr) != 0 ||
        returned < sizeof info)
        return std::nullopt;
    // Without a sample the system reports nothing or all ones.
    if (info.MinRttUs == 0 || info.MinRttUs == std::numeric_limits<ULONG>::max())
        return std::nullopt;
    return std::chrono::microseconds(info.MinRttUs);
}

}  // namespace quorvex::platform
