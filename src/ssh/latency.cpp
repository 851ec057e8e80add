#include "ssh/latency.h"

#include "ssh/session.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvex::ssh {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<std::optional<std::chrono::nanoseconds>> measure_latency(std::shared_ptr<SshSession> session)
{
    const auto start = std::chrono::steady_clock::now();
    if (!session || !session->is_alive())
        co_return std::nullopt;
    // libssh does not report the reply to a global request; the first input
    // the session reads after sending is taken as the answer.
    const std::uint64_t generation = session->input_generation();
    session->send_keepalive();
    auto r = co_await (session->wait_input_after(generation) || sleep_for(kLatencyTimeout));
    if (r.index() == 1 || !session->is_alive())
        co_return std::nullopt;  // no answer, or the session ended: nothing was measured
    const auto elapsed = std::chrono::steady_clock::now() - start;
    co_return std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(elapsed, decltype(elapsed)::zero()));
}

}  // namespace quorvex::ssh
