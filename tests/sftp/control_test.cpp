/*
 * Races a small timer step against a Watch flag, with no client or server involved, to pin when
 * cancellable ends a step early. The step notes through `started` that its body ran, then sleeps
 * and returns 7. Where the signal must change midway, a second coroutine joined with && changes it
 * after short sleeps, well inside the step's ten seconds.
 */
#include "sftp/control.h"

#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

using namespace std::chrono_literals;

Task<SftpResult<int>> step(bool& started, std::chrono::milliseconds duration)
{
    started = true;
    co_await sleep_for(duration);
    co_return 7;
}

TEST(Cancellable, ARaisedSignalStopsTheStepBeforeItStarts)
{
    Watch<bool> cancel(true);
    bool started = false;
    auto r = block_on(cancellable(cancel, step(started, 0ms)));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_transfer_cancelled());
    // The step is a lazy coroutine: its body, and so this flag, is reached only if cancellable
    // awaits it.
    EXPECT_FALSE(started);
}

TEST(Cancellable, RaisingTheSignalDropsARunningStepAndLoweringItDoesNot)
{
    Watch<bool> cancel(false);
    bool started = false;
    auto raced = block_on([&]() -> Task<SftpResult<int>> {
        using namespace asio::experimental::awaitable_operators;
        auto flip = [&]() -> Task<void> {
            co_await sleep_for(20ms);
            cancel.set(false); // a change back to false keeps it waiting
            co_await sleep_for(20ms);
            cancel.set(true);
        };
        // flip is done after about 40 ms; a step that was not dropped would run its ten seconds
        // and return 7.
        auto both = co_await (cancellable(cancel, step(started, 10s)) && flip());
        co_return std::move(both); // "&&" with a void task gives the other value alone
    }());
    ASSERT_FALSE(raced);
    EXPECT_TRUE(raced.error().is_transfer_cancelled());
    EXPECT_TRUE(started);

    Watch<bool> quiet(false);
    auto done = block_on(cancellable(quiet, step(started, 1ms)));
    EXPECT_EQ(done.value_or(0), 7) << "a finished step is never made a stop";
}

TEST(Cancellable, AClosedSignalCounts)
{
    Watch<bool> cancel(false);
    bool started = false;
    auto r = block_on([&]() -> Task<SftpResult<int>> {
        using namespace asio::experimental::awaitable_operators;
        auto close = [&]() -> Task<void> {
            co_await sleep_for(20ms);
            cancel.close();
        };
        auto both = co_await (cancellable(cancel, step(started, 10s)) && close());
        co_return std::move(both); // "&&" with a void task gives the other value alone
    }());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_transfer_cancelled());
}

} // namespace
} // namespace quorvex::sftp
