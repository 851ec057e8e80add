/*
 * Tests a byte budget that several shares, or bare threads, draw on together. Shares hold the
 * budget by shared_ptr and take from it with grow, which either gets the whole amount or changes
 * nothing. The bytes go back through shrink, when a share ends, or when another is assigned over
 * it.
 */
#include "core/memory_budget.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvex {
namespace {

TEST(MemoryBudget, SharesTakeUntilTheLimitAndGiveBackWhenTheyEnd)
{
    auto budget = std::make_shared<MemoryBudget>(1000);
    MemoryShare first(budget);
    ASSERT_TRUE(first.grow(600));
    {
        MemoryShare second(budget);
        // 600 + 401 is 1001, one past the limit, so nothing is taken; 400 then fits exactly.
        EXPECT_FALSE(second.grow(401)) << "past the limit";
        EXPECT_EQ(second.bytes(), 0u);
        EXPECT_TRUE(second.grow(400));
        EXPECT_EQ(budget->in_use(), 1000u);
        EXPECT_FALSE(first.grow(1));
    }
    EXPECT_EQ(budget->in_use(), 600u) << "an ended share gives its bytes back";
    // Asking for more than the share holds gives back just its 600.
    first.shrink(10'000);
    EXPECT_EQ(first.bytes(), 0u);
    EXPECT_EQ(budget->in_use(), 0u);
    EXPECT_FALSE(first.grow(UINT64_MAX)) << "no wrap past the top";
}

TEST(MemoryBudget, MovedShareKeepsItsBytesAndAShareWithoutBudgetTakesAny)
{
    auto budget = std::make_shared<MemoryBudget>(100);
    MemoryShare share(budget);
    ASSERT_TRUE(share.grow(70));
    MemoryShare moved = std::move(share);
    EXPECT_EQ(moved.bytes(), 70u);
    // The 70 bytes now belong to moved, so 31 more would make 101.
    share = MemoryShare(budget);
    EXPECT_FALSE(share.grow(31));
    moved = MemoryShare();
    EXPECT_EQ(budget->in_use(), 0u) << "assigning over a share ends it";
    EXPECT_TRUE(moved.grow(UINT64_MAX));
}

TEST(MemoryBudget, ThreadsNeverTakeMoreThanTheLimitTogether)
{
    auto budget = std::make_shared<MemoryBudget>(10'000);
    std::vector<std::thread> threads;
    std::atomic<int> granted{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (budget->try_take(7))
                    granted.fetch_add(1);
        });
    for (std::thread& thread : threads)
        thread.join();
    // 8000 tries want 56000 bytes, so the budget runs out: 1428 grants take 9996 and the last 4
    // are too few.
    EXPECT_EQ(granted.load(), 10'000 / 7);
    EXPECT_EQ(budget->in_use(), std::uint64_t(granted.load()) * 7);
}

TEST(MemoryBudget, SpentTextNamesTheLimit)
{
    EXPECT_EQ(memory_budget_spent_text(MemoryBudget(std::uint64_t{768} << 20)),
              "程序为服务器数据预留的内存（768 MiB）已用尽，已停止：请等其他传输或列表完成后再试");
}

} // namespace
} // namespace quorvex
