#pragma once

// Asio helpers of the connection layer: cross-thread wake-ups for coroutines
// waiting on a watched value or a one-shot slot. Only src/ssh and the forward
// engine (which waits on its stop signal) include this.

#include "core/runtime.h"
#include "ssh/watch.h"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex::ssh {

namespace detail {
struct WatchState {
    std::mutex mutex;
    bool value = false;
    std::uint64_t version = 1;
    bool closed = false;
    WaiterList waiters;
};
}  // namespace detail

// Completes when the receiver sees a change (or the sender is gone); marks it seen.
asio::awaitable<void> wait_changed(WatchReceiver& receiver);

}  // namespace quorvex::ssh
