#pragma once

// The step guard of the route walk (included by connection_internal.h).

#include "core/runtime.h"
#include "ssh/client_handler.h"
#include "ssh/connect_error.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>

namespace quorvex::ssh {

// Ends with "连接已取消" when the cancel signal is raised, and with the
// connection time-out when the budget runs out; the budget stands still while
// the handler's waiting_for_user flag is true. Without a budget only the
// cancel signal is watched.
asio::awaitable<ConnectError> watch_guard(std::shared_ptr<ClientHandler> handler,
                                          std::optional<std::chrono::steady_clock::duration> budget);

template <typename T>
asio::awaitable<ConnectResult<T>> guard_step(std::shared_ptr<ClientHandler> handler,
                                             std::optional<std::chrono::steady_clock::duration> budget,
                                             asio::awaitable<ConnectResult<T>> step)
{
    using namespace asio::experimental::awaitable_operators;
    if (handler->cancel().is_cancelled())
        co_return fail_connect(ConnectError::cancelled());
    auto r = co_await (std::move(step) || watch_guard(handler, budget));
    if (r.index() == 0)
        co_return std::move(std::get<0>(r));
    co_return fail_connect(std::move(std::get<1>(r)));
}

}  // namespace quorvex::ssh
