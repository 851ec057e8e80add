#include "ssh/latency.h"

#include "ssh/session.h"

namespace quorvex::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Until the server has answered the request in flight: false when the time
// ran out first. The answer is read by the driver or inside a channel
// user's libssh call, and either is activity that wakes the session's
// waiters soon after.
asio::awaitable<bool> wait_for_answer(SshSession& session, Clock::time_point deadline)
{
    while (session.poll_keepalive() == SshSession::KeepaliveReply::Waiting && session.is_alive()) {
        if (Clock::now() >= deadline)
            co_return false;
        co_await session.wait_io();
    }
    co_return true;
}

} // namespace

asio::awaitable<std::optional<std::chrono::nanoseconds>> measure_latency(std::shared_ptr<SshSession> session,
                                                                         Clock::duration timeout)
{
    if (!session || !session->is_alive())
        co_return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    // A request already in flight (the keepalive's, or one that a cancelled
    // probe left) is waited out first, inside the timeout: its answer would
    // not time this one, and the time it took is not this round trip.
    const bool earlier_settled = co_await wait_for_answer(*session, deadline);
    const auto start = Clock::now();
    if (!earlier_settled || !session->send_keepalive())
        co_return std::nullopt;
    const bool answered = co_await wait_for_answer(*session, deadline);
    if (!answered)
        co_return std::nullopt;
    const auto elapsed = Clock::now() - start;
    co_return std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(elapsed, Clock::duration::zero()));
}

}  // namespace quorvex::ssh
