// A forward's loop races its stop signal on every turn: none of those
// waits may leave its waiter behind (the waiter list itself is tested in
// the core tests).

#include "ssh/async_internal.h"

#include "test_runtime.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quorvex::ssh {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::run_coroutine;

constexpr int kTurns = 20000;

// The forward loop's shape: every turn races the stop signal against its
// other event sources, and the stop signal does not change for hours.
TEST(WaiterList, StopSignalRacedOnEveryTurnStaysWithoutWaiters)
{
    auto [sender, receiver] = make_watch(false);
    const auto& state = *receiver.state();
    asio::io_context io;
    run_coroutine(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < kTurns; ++i)
            (void)co_await (wait_changed(receiver) || sleep_for(0ms));
    }());
    {
        std::lock_guard lock(receiver.state()->mutex);
        EXPECT_EQ(state.waiters.size(), 0u);
    }
    // The signal still stops a wait that is under way.
    bool stopped = false;
    run_coroutine(io, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::post(ex, [&sender] { sender.set(true); });
        co_await wait_changed(receiver);
        stopped = receiver.value();
    }());
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace quorvex::ssh
