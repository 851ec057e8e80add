#pragma once

// One round trip over an open session: a keepalive global request
// (keepalive@openssh.com, want-reply), timed from its sending until the
// server's own answer to it has been read (success and failure both count).
// A request already in flight is waited out first, untimed but within the
// timeout. Absent when no
// answer came within the timeout (5 seconds) or the session was gone
// before the probe began; a session that ends while the probe waits gives
// the time waited.

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvex::ssh {

class SshSession;

inline constexpr std::chrono::seconds kLatencyTimeout{5};

asio::awaitable<std::optional<std::chrono::nanoseconds>>
measure_latency(std::shared_ptr<SshSession> session, std::chrono::steady_clock::duration timeout = kLatencyTimeout);

}  // namespace quorvex::ssh
