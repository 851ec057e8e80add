// Waits on a guarded condition or a watched value end in many ways besides
// the awaited change: a race lost to a timer, the caller's cancel, a wake-up
// whose condition is still false. A forward's loop ends one such wait on
// every turn, so none of them may leave its waiter behind.

#include "core/runtime.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr int kTurns = 20000;

// What the heap holds now (the cell's waiters have no count to read).
std::size_t heap_in_use()
{
    return ::mallinfo2().uordblks;
}

// A condition guarded the way the connection layer guards its own.
struct Guarded {
    std::mutex mutex;
    WaiterList waiters;
    bool ready = false;

    Task<void> wait() { co_await wait_until(mutex, waiters, [this] { return ready; }); }
    std::size_t waiting()
    {
        std::lock_guard lock(mutex);
        return waiters.size();
    }
};

// One turn of a wait that ends without its condition.
using Turn = std::function<Task<void>(Guarded&)>;

struct EndCase {
    std::string name;
    Turn turn;
};

Task<void> lose_to_timer(Guarded& g)
{
    (void)co_await (g.wait() || sleep_for(0ms));
}

Task<void> cancelled_by_caller(Guarded& g)
{
    auto ex = co_await asio::this_coro::executor;
    asio::cancellation_signal cancel;
    bool ended = false;
    asio::co_spawn(ex, g.wait(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
    co_await asio::post(ex, asio::use_awaitable); // the wait is registered and pending
    cancel.emit(asio::cancellation_type::terminal);
    while (!ended)
        co_await asio::post(ex, asio::use_awaitable);
}

TEST(WaiterList, WaitsEndedWithoutTheirConditionLeaveNoWaiter)
{
    const std::vector<EndCase> cases = {
        {"a race lost to a timer", lose_to_timer},
        {"the caller's cancel", cancelled_by_caller},
    };
    for (const EndCase& c : cases) {
        Guarded g;
        std::size_t most = 0;
        block_on([&]() -> Task<void> {
            for (int i = 0; i < kTurns; ++i) {
                co_await c.turn(g);
                most = std::max(most, g.waiting());
            }
        }());
        EXPECT_EQ(g.waiting(), 0u) << c.name;
        EXPECT_EQ(most, 0u) << c.name << ": a turn's waiter outlived its turn";
    }
}

// A wake-up for a change that is not the awaited one: the wait listed anew
// goes on, and its new waiter goes too when a timer wins the race after.
TEST(WaiterList, WaitWokenWhileStillFalseListsOnceAndLeavesNoWaiter)
{
    Guarded g;
    constexpr int kWokenTurns = 500; // a millisecond each
    int found_listed = 0;
    auto wake_then_sleep = [&]() -> Task<void> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        {
            std::lock_guard lock(g.mutex);
            found_listed += g.waiters.size() == 1 ? 1 : 0;
            g.waiters.wake_all();
        }
        co_await sleep_for(1ms);
    };
    std::size_t most = 0;
    block_on([&]() -> Task<void> {
        for (int i = 0; i < kWokenTurns; ++i) {
            (void)co_await (g.wait() || wake_then_sleep());
            most = std::max(most, g.waiting());
        }
    }());
    EXPECT_EQ(found_listed, kWokenTurns) << "each turn's wait was listed when the wake-up came";
    EXPECT_EQ(most, 0u);
}

TEST(WaiterList, SatisfiedWaitEndsAndLeavesNoWaiter)
{
    Guarded g;
    block_on([&]() -> Task<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::post(ex, [&g] {
            std::lock_guard lock(g.mutex);
            g.ready = true;
            g.waiters.wake_all();
        });
        co_await g.wait();
    }());
    EXPECT_TRUE(g.ready);
    EXPECT_EQ(g.waiting(), 0u);
}

// The condition made true on another thread: the wake-up goes through the
// waiter's own executor.
TEST(WaiterList, WakeFromAnotherThreadEndsTheWait)
{
    Guarded g;
    Runtime runtime("waiter-test");
    // Named: the coroutine reads its captures from the lambda, which must
    // outlive it.
    auto body = [&]() -> Task<bool> {
        co_await g.wait();
        co_return true;
    };
    auto done = runtime.spawn_with_result(body());
    while (g.waiting() == 0)
        std::this_thread::sleep_for(1ms);
    {
        std::lock_guard lock(g.mutex);
        g.ready = true;
        g.waiters.wake_all();
    }
    auto result = done.recv_for(10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(g.waiting(), 0u);
}

// The forward loop's shape: every turn races the stop signal against its
// other event sources, and the stop signal does not change for hours.
TEST(WaiterList, StopSignalRacedOnEveryTurnStaysWithoutWaiters)
{
    CancelToken stop;
    auto turns = [&]() -> Task<void> {
        for (int i = 0; i < kTurns; ++i)
            (void)co_await (async_wait_cancelled(stop) || sleep_for(0ms));
    };
    block_on(turns()); // the allocator's and the runtime's caches fill
    const std::size_t before = heap_in_use();
    block_on(turns());
    // A waiter left behind per turn would hold its entry and its wake-up:
    // well over a hundred bytes each, megabytes for these turns.
    EXPECT_LT(heap_in_use(), before + 256 * 1024);
    // The signal still stops a wait that is under way.
    bool stopped = false;
    block_on([&]() -> Task<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::post(ex, [&stop] { stop.cancel(); });
        co_await async_wait_cancelled(stop);
        stopped = stop.is_cancelled();
    }());
    EXPECT_TRUE(stopped);
}

} // namespace
} // namespace quorvex
