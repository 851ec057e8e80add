#pragma once

// The shortest round trip TCP has measured on a connected socket: the
// link's own delay, without the queueing that a busy connection adds (the
// smoothed figure also carries the server's delayed acknowledgements of an
// idle session). For sizing what a connection keeps in flight.

#include "platform/socket_handle.h"

#include <chrono>
#include <optional>

namespace quorvex::platform {

// Absent when the socket is not TCP (a socket pair under a jump hop's
// session, a proxy command's pipe) or TCP has no sample yet.
std::optional<std::chrono::microseconds> lowest_round_trip(NativeSocket socket);

}  // namespace quorvex::platform
