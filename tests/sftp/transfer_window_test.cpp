// The transfer window against simulated links: one whose round trip holds
// it back, one whose bandwidth does, one that is slow for a while first
// (a loss, the link's own ramp), and the cap an upload's resume record sets.

#include "sftp/transfer_window.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvex::sftp {
namespace {

using Clock = TransferWindow::Clock;
using namespace std::chrono_literals;

// A link with a round trip and a bandwidth: what is in flight arrives at
// window / round trip, at most at the bandwidth.
struct Link {
    std::chrono::duration<double> round_trip;
    double bytes_per_second;
};

// Acknowledges `total` bytes in 64 KiB steps at the rate the window gets
// on `link`; returns the largest window seen.
std::uint64_t run(TransferWindow& window, const Link& link, std::uint64_t total, Clock::time_point& now)
{
    constexpr std::uint64_t kStep = 64 * 1024;
    std::uint64_t largest = window.bytes();
    for (std::uint64_t done = 0; done < total; done += kStep) {
        const double rate =
            std::min(static_cast<double>(window.bytes()) / link.round_trip.count(), link.bytes_per_second);
        now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStep / rate));
        window.answered(std::chrono::duration_cast<Clock::duration>(link.round_trip));
        window.acknowledged(kStep, now);
        largest = std::max(largest, window.bytes());
    }
    return largest;
}

TEST(TransferWindow, StartsAtSixteenBlocksOfThirtyTwoKibibytes)
{
    const TransferWindow window(32 * 1024, Clock::now());
    EXPECT_EQ(window.bytes(), 16u * 32 * 1024);
    EXPECT_EQ(window.requests(), 16u);
}

TEST(TransferWindow, GrowsToTheLargestWindowWhereTheRoundTripHoldsItBack)
{
    // The default largest window, and a smaller one a pipeline may ask for,
    // which no cap lifts it past.
    for (const std::uint64_t largest : {kMaxTransferWindow, kMaxTransferWindow / 4}) {
        SCOPED_TRACE(largest);
        auto now = Clock::now();
        TransferWindow window(256 * 1024, now, std::nullopt, kDefaultProductsInFlight, largest);
        window.cap_at(4 * largest);
        // 150 ms and a link far faster than any window: every doubling pays.
        run(window, {150ms, 1e12}, 1024u << 20, now);
        EXPECT_EQ(window.bytes(), largest);
        EXPECT_EQ(window.requests(), largest / (256 * 1024));
    }
    TransferWindow small_blocks(32 * 1024, Clock::now());
    auto now = Clock::now();
    run(small_blocks, {150ms, 1e12}, 256u << 20, now);
    EXPECT_EQ(small_blocks.requests(), kMaxTransferWindow / (32 * 1024));
}

TEST(TransferWindow, AnUploadsGrowsWithTheRepliesAndADownloadsWithTheRounds)
{
    // 150 ms and a link far faster than the window: the first window's 16
    // replies come one round trip after it went out, 150 / 16 ms apart.
    // Growing each reply, the window widens once the first round's rate so
    // far shows it holding the link back, well before the round is
    // complete; growing each round, it doubles at the round's end.
    using Growth = TransferWindow::Growth;
    const struct {
        Growth growth;
        std::uint64_t widened_from_reply, widened_by_reply; // the first reply after which it was wider
        std::uint64_t after_round;
    } cases[] = {{Growth::EachReply, 1, 15, kInitialTransferWindow * 3 / 2},
                 {Growth::EachRound, 16, 16, 2 * kInitialTransferWindow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.growth));
        const auto start = Clock::now();
        auto now = start + 150ms;
        TransferWindow window(32 * 1024, start, 150ms, kDefaultProductsInFlight, kMaxTransferWindow, c.growth);
        std::uint64_t widened_at = 0;
        for (std::uint64_t reply = 1; reply <= 16; ++reply, now += 150ms / 16) {
            window.acknowledged(32 * 1024, now);
            if (!widened_at && window.bytes() > kInitialTransferWindow)
                widened_at = reply;
        }
        EXPECT_GE(widened_at, c.widened_from_reply);
        EXPECT_LE(widened_at, c.widened_by_reply);
        EXPECT_GE(window.bytes(), c.after_round);
    }
}

TEST(TransferWindow, StopsGrowingOnceTheBandwidthHoldsItBackAndNeverShrinks)
{
    // 20 ms at 20 MiB/s: a bandwidth-delay product of 400 KiB, which the
    // first window covers already. The default four products take two
    // steps to them, two products one, and neither one more.
    const struct {
        double products;
        std::uint64_t settles_at;
    } cases[] = {{kDefaultProductsInFlight, 4 * kInitialTransferWindow}, {2.0, 2 * kInitialTransferWindow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.products);
        auto now = Clock::now();
        TransferWindow window(32 * 1024, now, std::nullopt, c.products);
        const Link link{20ms, 20.0 * (1 << 20)};
        run(window, link, 64u << 20, now);
        const std::uint64_t settled = window.bytes();
        EXPECT_EQ(settled, c.settles_at);
        // A slower link later keeps the window it has.
        run(window, {20ms, 1.0 * (1 << 20)}, 8u << 20, now);
        EXPECT_EQ(window.bytes(), settled);
    }
}

TEST(TransferWindow, GrowsOnceASlowStretchOfTheLinkIsOver)
{
    auto now = Clock::now();
    TransferWindow window(32 * 1024, now);
    // 150 ms: a few seconds at 2 MiB/s, as while the link recovers from a
    // loss, settle nothing for good...
    run(window, {150ms, 2.0 * (1 << 20)}, 8u << 20, now);
    EXPECT_LE(window.bytes(), 4 * kInitialTransferWindow);
    // ...once it carries 100 MiB/s the window grows to what that takes.
    run(window, {150ms, 100.0 * (1 << 20)}, 256u << 20, now);
    EXPECT_EQ(window.bytes(), kMaxTransferWindow);
}

TEST(TransferWindow, WaitsAtItsCapAndTakesTheNextStepOnceTheCapRises)
{
    auto now = Clock::now();
    TransferWindow window(32 * 1024, now);
    window.cap_at(2u << 20);
    const Link link{150ms, 1e12};
    EXPECT_EQ(run(window, link, 64u << 20, now), 2u << 20);
    window.cap_at(kMaxTransferWindow);
    EXPECT_EQ(window.bytes(), 4u << 20);
    run(window, link, 256u << 20, now);
    EXPECT_EQ(window.bytes(), kMaxTransferWindow);
}

TEST(TransferWindow, RequestsStayWithinBoundsForAnyBlock)
{
    const auto now = Clock::now();
    // With OpenSSH's blocks the bytes bound the first window, not the count.
    EXPECT_EQ(TransferWindow(255 * 1024, now).requests(), 16u);
    EXPECT_EQ(TransferWindow(1, now).requests(), kMaxRequestsInFlight);
    EXPECT_EQ(TransferWindow(0, now).requests(), kMaxRequestsInFlight);
}

} // namespace
} // namespace quorvex::sftp
