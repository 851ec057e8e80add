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

// One suspended coroutine, woken from any thread by posting a timer cancel
// to its own executor.
struct Waker {
    explicit Waker(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
};

// Every member is called with the owner's mutex held.
class WaiterList {
public:
    void add(const std::shared_ptr<Waker>& w) { m_waiters.push_back(w); }
    // Takes off a waiter whose wait ended without a wake_all() (a race lost
    // to another event, a cancel): a list that is seldom woken, like a stop
    // signal's, would otherwise keep one entry for every wait ever made.
    void remove(const std::shared_ptr<Waker>& w);
    bool empty() const { return m_waiters.empty(); }
    std::size_t size() const { return m_waiters.size(); }
    void wake_all();

private:
    std::vector<std::weak_ptr<Waker>> m_waiters;
};

// Suspends until pred() holds; pred is evaluated under `mutex`, and whoever
// makes it true calls list.wake_all() under the same mutex. Throws
// operation_aborted when the awaiting coroutine itself is cancelled. However
// the wait ends, its waiter is off the list afterwards.
asio::awaitable<void> wait_until(std::mutex& mutex, WaiterList& list, std::function<bool()> pred);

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

// A single-use answer slot: one value, or closure without a value.
template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;
    WaiterList waiters;
};

}  // namespace quorvex::ssh
