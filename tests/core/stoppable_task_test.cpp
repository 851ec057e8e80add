// A coroutine started beside its owner: stop() ends it at its next wait, and
// the owner may be gone first, before the coroutine has seen the stop or
// even been stopped. The owner's end must leave nothing the coroutine still
// uses (the sanitizer build keeps asio from reusing freed memory, so it
// sees such a use).

#include "core/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    bool started = false;
    bool stopped = false; // its wait ended by the stop, not by the clock
    bool ended = false;
};

Task<void> wait_long(std::shared_ptr<Outcome> outcome)
{
    outcome->started = true;
    try {
        co_await sleep_for(30s);
    } catch (const std::system_error&) {
        outcome->stopped = true;
    }
    outcome->ended = true;
}

// The owner lets the task go at once in its lifetime's last step.
enum class OwnerEnds { AfterTheStop, BeforeTheCoroutineRuns, WithoutAStop };

Task<void> own_and_end(OwnerEnds how, std::shared_ptr<Outcome> outcome)
{
    auto executor = co_await asio::this_coro::executor;
    {
        std::optional<StoppableTask> task(std::in_place, executor, wait_long(outcome));
        if (how != OwnerEnds::BeforeTheCoroutineRuns)
            co_await yield_now(); // its wait is under way
        if (how != OwnerEnds::WithoutAStop)
            task->stop();
    }
    // Turns for the coroutine to take the stop (or its end, below) after its owner is gone.
    for (int i = 0; i < 20 && !outcome->ended; ++i)
        co_await yield_now();
}

TEST(StoppableTask, TheStopEndsItsWaitAlsoWhenTheOwnerIsGoneFirst)
{
    for (OwnerEnds how : {OwnerEnds::AfterTheStop, OwnerEnds::BeforeTheCoroutineRuns}) {
        auto outcome = std::make_shared<Outcome>();
        const auto started = std::chrono::steady_clock::now();
        block_on(own_and_end(how, outcome));
        EXPECT_TRUE(outcome->ended) << static_cast<int>(how);
        EXPECT_EQ(outcome->started, outcome->stopped) << static_cast<int>(how);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << static_cast<int>(how);
    }
}

TEST(StoppableTask, WithoutAStopItRunsOnAfterItsOwner)
{
    auto outcome = std::make_shared<Outcome>();
    block_on(own_and_end(OwnerEnds::WithoutAStop, outcome));
    EXPECT_TRUE(outcome->started);
    EXPECT_FALSE(outcome->ended); // still waiting when block_on destroyed it
}

TEST(StoppableTask, AStopAfterTheEndDoesNothing)
{
    block_on([]() -> Task<void> {
        bool ended = false;
        StoppableTask task(co_await asio::this_coro::executor, [](bool& done) -> Task<void> {
            done = true;
            co_return;
        }(ended));
        for (int i = 0; i < 5; ++i)
            co_await yield_now();
        EXPECT_TRUE(ended);
        task.stop();
        co_await yield_now();
    }());
}

} // namespace
} // namespace quorvex
