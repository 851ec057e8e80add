#pragma once

// The shortest round trip TCP has measured on a connected socket: the
// link's own delay, without the queueing that a busy connection adds (the
// smoothed figure also carries the server's delayed acknowledgements of an
// idle session). For sizing what a connection keeps in flight.

#include <chrono>
#include <optional>

#if defined(_WIN32)
#include <winsock2.h>
#endif

namespace quorvex::platform {

// Absent when the socket is not TCP (a socket pair under a jump hop's
// session, a proxy command's pipe) or TCP has no sample yet.
// (The socket's own type, not socket_handle.h's: the Linux form reads the
// kernel's tcp_info, whose header and the C library's cannot meet.)
#if defined(_WIN32)
std::optional<std::chrono::microseconds> lowest_round_trip(SOCKET socket);
#else
std::optional<std::chrono::microseconds> lowest_round_trip(int socket);
#endif

}  // namespace quorvex::platform
