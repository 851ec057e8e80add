// A coroutine lists its wake-up with whatever it waits for and then waits;
// the wake-up may come at any point of that: before the wait has started,
// while the coroutine is still busy with another await, or during the wait,
// and from its own thread or from another. However it comes, the wait ends.

#include "core/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Only a wait that is never woken runs into this: it bounds a failing case.
constexpr auto kHangGuard = 30s;

enum class From { OwnThread, OtherThread };
enum class When {
    BeforeWait, // between listing the wake-up and starting the wait
    BeforeBusy, // the same, and the coroutine then awaits something else first
    WhileBusy,  // while the coroutine awaits something else first
    DuringWait,
};
enum class Kind { Wait, WaitFor, WaitUnlessStopped };

struct WakeCase {
    std::string name;
    From from;
    When when;
    Kind kind;
};

void PrintTo(const WakeCase& c, std::ostream* out)
{
    *out << c.name;
}

void call(From from, const detail::ReadyCallback& wake)
{
    if (from == From::OwnThread)
        wake();
    else
        std::thread([&wake] { wake(); }).join();
}

Task<void> wait_as(Kind kind, AsyncWakeup& wakeup)
{
    switch (kind) {
    case Kind::Wait:
        co_await wakeup.wait();
        break;
    case Kind::WaitFor:
        co_await wakeup.wait_for(24h); // only the wake-up can end it within the guard
        break;
    case Kind::WaitUnlessStopped:
        (void)co_await wakeup.wait_unless_stopped();
        break;
    }
}

Task<void> woken_once(const WakeCase& c, asio::io_context& context, bool& ended)
{
    AsyncWakeup wakeup(context.get_executor());
    const detail::ReadyCallback wake = wakeup.callback();
    switch (c.when) {
    case When::BeforeWait:
        call(c.from, wake);
        break;
    case When::BeforeBusy:
        // A post that the wake-up made runs before the coroutine is back.
        call(c.from, wake);
        co_await yield_now();
        break;
    case When::WhileBusy:
        // Queued before the coroutine resumes: the wake-up (or its post)
        // runs while no wait is under way.
        asio::post(context, [&c, &wake] { call(c.from, wake); });
        co_await yield_now();
        break;
    case When::DuringWait:
        // Runs once the coroutine has suspended in its wait.
        asio::post(context, [&c, &wake] { call(c.from, wake); });
        break;
    }
    co_await wait_as(c.kind, wakeup);
    ended = true;
    context.stop();
}

std::string case_name(const testing::TestParamInfo<WakeCase>& info)
{
    return info.param.name;
}

std::vector<WakeCase> all_cases()
{
    std::vector<WakeCase> cases;
    const std::pair<From, const char*> froms[] = {{From::OwnThread, "OwnThread"}, {From::OtherThread, "OtherThread"}};
    const std::pair<When, const char*> whens[] = {
        {When::BeforeWait, "BeforeWait"},
        {When::BeforeBusy, "BeforeBusy"},
        {When::WhileBusy, "WhileBusy"},
        {When::DuringWait, "DuringWait"}};
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Wait, "Wait"}, {Kind::WaitFor, "WaitFor"}, {Kind::WaitUnlessStopped, "WaitUnlessStopped"}};
    for (const auto& [from, from_name] : froms)
        for (const auto& [when, when_name] : whens)
            for (const auto& [kind, kind_name] : kinds)
                cases.push_back({std::string(from_name) + "_" + when_name + "_" + kind_name, from, when, kind});
    return cases;
}

class WakeupTiming : public testing::TestWithParam<WakeCase>
{
};

TEST_P(WakeupTiming, EndsTheWait)
{
    asio::io_context context(1);
    bool ended = false;
    asio::co_spawn(context, woken_once(GetParam(), context, ended), asio::detached);
    context.run_for(kHangGuard);
    EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(AsyncWakeup, WakeupTiming, testing::ValuesIn(all_cases()), case_name);

// A wake-up kept for the next wait is taken by it: the wait after that one
// waits for a wake-up of its own, which may again come at any time.
TEST(AsyncWakeup, EachWakeUpEndsOneWaitAndTheNextWaitsForItsOwn)
{
    asio::io_context context(1);
    int rounds = 0;
    asio::co_spawn(
        context,
        [&]() -> Task<void> {
            AsyncWakeup wakeup(context.get_executor());
            const detail::ReadyCallback wake = wakeup.callback();
            for (int i = 0; i < 1000; ++i) {
                // Alternately kept (before the wait) and delivered (during it).
                if (i % 2 == 0)
                    call(i % 4 == 0 ? From::OwnThread : From::OtherThread, wake);
                else
                    asio::post(context, [&wake, i] { call(i % 4 == 1 ? From::OwnThread : From::OtherThread, wake); });
                co_await wakeup.wait();
                ++rounds;
            }
            context.stop();
        },
        asio::detached);
    context.run_for(kHangGuard);
    EXPECT_EQ(rounds, 1000);
}

// A wake-up from another thread that arrives with the waiter's io_context
// busy elsewhere: every one ends a wait, however the two threads interleave.
TEST(AsyncWakeup, WakeUpsFromAnotherThreadAreNeverLost)
{
    constexpr int kRounds = 20000;
    asio::io_context context(1);
    std::atomic<int> asked{0};
    std::atomic<bool> over{false}; // a lost wake-up leaves the waker nothing to wait for
    int rounds = 0;
    std::function<void()> wake;
    std::mutex wake_mutex;
    asio::co_spawn(
        context,
        [&]() -> Task<void> {
            AsyncWakeup wakeup(context.get_executor());
            {
                std::lock_guard lock(wake_mutex);
                wake = wakeup.callback();
            }
            for (int i = 0; i < kRounds; ++i) {
                asked.store(i + 1);
                if (i % 3 == 0)
                    co_await yield_now(); // busy with something else after listing
                co_await wakeup.wait();
                ++rounds;
            }
            context.stop();
        },
        asio::detached);
    std::thread waker([&] {
        for (int i = 1; i <= kRounds; ++i) {
            while (asked.load() < i && !over.load())
                std::this_thread::yield();
            if (over.load())
                return;
            std::lock_guard lock(wake_mutex);
            wake();
        }
    });
    context.run_for(kHangGuard);
    over.store(true);
    waker.join();
    EXPECT_EQ(rounds, kRounds);
}

} // namespace
} // namespace quorvex
