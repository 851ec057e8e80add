#pragma once

// One round trip over an open session: a keepalive global request
// (want-reply), timed until the server's answer comes in. Absent when no
// answer came within 5 seconds or the session is gone or ends meanwhile.

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvex::ssh {

class SshSession;

inline constexpr std::chrono::seconds kLatencyTimeout{5};

asio::awaitable<std::optional<std::chrono::nanoseconds>> measure_latency(std::shared_ptr<SshSession> session);

}  // namespace quorvex::ssh
