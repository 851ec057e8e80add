// The first question of the process and the ones after it, whichever
// worker asks. Alone in its binary: nothing else may ask first.

#include "sftp/control.h"
#include "transfer_test_support.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

namespace quorvex::sftp {
namespace {

// Asks one question on channels of its own (one worker's) and answers it.
std::uint64_t ask_once()
{
    peers::ControlHarness harness;
    std::uint64_t asked = 0;
    block_on([&]() -> Task<void> {
        using namespace asio::experimental::awaitable_operators;
        auto user = [&]() -> Task<void> {
            for (;;) {
                auto event = co_await async_recv(harness.events);
                if (!event)
                    co_return;
                if (auto* question = std::get_if<event::Question>(&*event)) {
                    asked = question->id;
                    harness.answers.send({question->id, question::kGoAhead, false});
                    co_return;
                }
            }
        };
        auto both = co_await (ask_question(harness.control, "t", "m", question::kConflict) && user());
        EXPECT_TRUE(both);
    }());
    return asked;
}

TEST(QuestionIds, StartAtOneAndAreSharedByEveryWorker)
{
    EXPECT_EQ(ask_once(), 1u);
    EXPECT_EQ(ask_once(), 2u);
}

} // namespace
} // namespace quorvex::sftp
