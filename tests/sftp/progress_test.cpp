/*
 * Checks how a transfer's progress record turns byte reports, timer ticks and state changes into
 * snapshots, and how a receiver joins those snapshots again. Time is passed in as explicit time
 * points, so no test sleeps and the expected speeds and durations are exact. The record tests
 * drive a TransferProgress with set_state, add_bytes and tick, then look at two sides: the events
 * that reached the channel, and the record's own shown and samples(). Draining the channel between
 * steps separates what one step published from what came before it.
 */
#include "sftp/progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quorvex::sftp {
namespace {

using namespace std::chrono_literals;
// Largest 64-bit count, used where a sum or a speed would overflow and has to stop at the limit
// instead of wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Kept far from the clock's epoch so that a test can step back to t0 - 1s and still hold a time
// after the epoch.
const ProgressClock::time_point t0 = ProgressClock::time_point() + 1000h;

struct SpeedCase {
    const char* name;
    std::vector<std::pair<std::chrono::nanoseconds, std::uint64_t>> samples; // (after t0, counter)
    std::uint64_t want;
};

// The speed is (newest - oldest counter) / (newest - oldest time); samples between them do not
// count. For oldest_to_newest_only that is (1'000'100 - 100) / 0.5 s = 2'000'000. A span just
// below 200 ms gives 0, while exactly 200 ms already gives a speed, so the lower limit is
// inclusive. A falling counter or a span of zero gives 0 rather than a wrapped or divided-by-zero
// value. In the last row kMax in 200 ms would be five times kMax per second, which is held at
// kMax.
const SpeedCase kSpeedCases[] = {
    {"none", {}, 0},
    {"one_sample", {{0ns, 500}}, 0},
    {"150_ms_apart", {{0ns, 0}, {150ms, 1'000'000}}, 0},
    {"199_999_999_ns_apart", {{0ns, 0}, {199'999'999ns, 1'000'000}}, 0},
    {"250_ms_apart", {{0ns, 0}, {250ms, 1'000'000}}, 4'000'000},
    {"oldest_to_newest_only", {{0ns, 100}, {100ms, 900'000}, {500ms, 1'000'100}}, 2'000'000},
    {"truncated_not_rounded", {{0ns, 0}, {3s, 10}}, 3},
    {"counter_went_down", {{0ns, 10}, {1s, 5}}, 0},
    {"newest_not_later", {{1s, 0}, {1s, 100}}, 0},
    {"too_fast_for_64_bits", {{0ns, 0}, {200ms, kMax}}, kMax},
};

class Speed : public testing::TestWithParam<SpeedCase> {};

TEST_P(Speed, IsBytesOverTheWindow)
{
    std::deque<ProgressSample> samples;
    for (const auto& [after, counter] : GetParam().samples)
        samples.push_back({t0 + after, counter});
    EXPECT_EQ(speed_of(samples), GetParam().want);
}

// The row names become test names, and GoogleTest accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(All, Speed, testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The snapshots a record published so far.
class Published
{
public:
    Published() : m_channel(make_channel<SftpEvent>()) {}
    const Sender<SftpEvent>& events() const { return m_channel.first; }
    std::vector<TransferSnapshot> take()
    {
        std::vector<TransferSnapshot> out;
        // Empties the channel without waiting, so a second call returns just what was published
        // since the first. An event other than Progress makes std::get throw and fails the test.
        while (auto e = m_channel.second.try_recv())
            out.push_back(std::get<event::Progress>(*e).snapshot);
        return out;
    }

private:
    std::pair<Sender<SftpEvent>, Receiver<SftpEvent>> m_channel;
};

// Running from 0 to 10 s and from 70 to 75 s adds up to 15 s; the 60 s spent asking are left out.
TEST(TransferProgress, ElapsedCountsOnlyRunningTime)
{
    Published out;
    TransferProgress progress(TransferDirection::Upload, 3, 300, t0);
    progress.set_state(TransferState::Running, out.events(), t0);
    progress.set_state(TransferState::Asking, out.events(), t0 + 10s);
    progress.set_state(TransferState::Running, out.events(), t0 + 70s);
    progress.set_state(TransferState::Stopped, out.events(), t0 + 75s);
    const auto snapshots = out.take();
    ASSERT_EQ(snapshots.size(), 4u);
    // The report for leaving Running already includes the interval that this change closes.
    EXPECT_EQ(snapshots[1].elapsed, 10s);
    EXPECT_EQ(snapshots[1].state, TransferState::Asking);
    EXPECT_EQ(snapshots[3].elapsed, 15s);
    EXPECT_EQ(snapshots[3].state, TransferState::Stopped);
}

// Entering Running while already running must not restart anything: a new interval would lose the
// first 300 ms, and new samples would drop the speed to 0.
TEST(TransferProgress, RunningTwiceKeepsTheIntervalAndTheSamplesButPublishes)
{
    Published out;
    TransferProgress progress(TransferDirection::Download, 1, 10'000'000, t0);
    progress.set_state(TransferState::Running, out.events(), t0);
    progress.add_bytes(1'000'000, 1'000'000, out.events(), t0 + 250ms);
    progress.set_state(TransferState::Running, out.events(), t0 + 300ms);
    // The starting sample at t0 and the one from add_bytes; the repeated set_state took none. They
    // give 1'000'000 bytes / 0.25 s = 4'000'000.
    ASSERT_EQ(progress.samples().size(), 2u);
    EXPECT_EQ(progress.samples().front().at, t0);
    const auto snapshots = out.take();
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(snapshots.back().elapsed, 300ms);
    EXPECT_EQ(snapshots.back().speed, 4'000'000u);
}

// Samples from before a pause would spread the old bytes over the idle time, so leaving Running
// discards them and entering it again begins with a single new sample.
TEST(TransferProgress, LeavingRunningStartsTheSpeedAgain)
{
    Published out;
    TransferProgress progress(TransferDirection::Upload, 1, 0, t0);
    progress.set_state(TransferState::Running, out.events(), t0);
    progress.add_bytes(1'000'000, 1'000'000, out.events(), t0 + 1s);
    EXPECT_EQ(progress.shown.speed, 1'000'000u);
    progress.set_state(TransferState::Reconnecting, out.events(), t0 + 2s);
    EXPECT_TRUE(progress.samples().empty());
    EXPECT_EQ(progress.shown.speed, 0u);
    progress.set_state(TransferState::Running, out.events(), t0 + 3s);
    EXPECT_EQ(progress.samples().size(), 1u);
    // One sample spans no time, so there is no speed until a second one arrives.
    EXPECT_EQ(progress.shown.speed, 0u);
    // Bytes reported while not running move the counters but take no sample.
    progress.set_state(TransferState::Asking, out.events(), t0 + 4s);
    progress.add_bytes(5, 5, out.events(), t0 + 5s);
    EXPECT_TRUE(progress.samples().empty());
    // The second argument of add_bytes is the current file's total, not an increment: 5 replaces
    // the earlier 1'000'000 instead of being added to it.
    EXPECT_EQ(progress.shown.bytes_done, 5u);
}

// The oldest sample goes once the next one is itself 3 s old, so the window covers at least 3 s as
// soon as that much has been recorded.
TEST(TransferProgress, SamplesReachJustPastThreeSeconds)
{
    Published out;
    TransferProgress progress(TransferDirection::Upload, 1, 0, t0);
    progress.set_state(TransferState::Running, out.events(), t0);
    for (int i = 1; i <= 10; ++i)
        progress.add_bytes(1000, 1000u * i, out.events(), t0 + i * 1s);
    // At 10 s the second-oldest sample is under 3 s old: 7 s, 8 s, 9 s, 10 s.
    ASSERT_EQ(progress.samples().size(), 4u);
    EXPECT_EQ(progress.samples().front().at, t0 + 7s);
    // From 7 s to 10 s the total grew from 7000 to 10000 bytes: 3000 / 3 s = 1000.
    EXPECT_EQ(progress.shown.speed, 1000u);
}

// Without data add_bytes is not called, so the ticks alone must bring the speed down; otherwise
// the last speed would stay on display.
TEST(TransferProgress, StalledTransferFallsToNothingMovingOnTicks)
{
    Published out;
    TransferProgress progress(TransferDirection::Download, 1, 100'000'000, t0);
    progress.set_state(TransferState::Running, out.events(), t0);
    // 1 MB every 100 ms for 3 s: 10 MB/s.
    for (int i = 1; i <= 30; ++i)
        progress.add_bytes(1'000'000, 1'000'000u * i, out.events(), t0 + i * 100ms);
    EXPECT_EQ(progress.shown.speed, 10'000'000u);
    out.take();
    // Then nothing moves; the worker's timer ticks every 500 ms.
    std::vector<std::uint64_t> speeds;
    for (int i = 1; i <= 8; ++i) {
        // At the first tick, 3.5 s, a window of 3 s begins at 0.5 s and holds 25 MB, about 8.3
        // MB/s. Further ticks push more of the moving part out, so the values can only fall.
        progress.tick(out.events(), t0 + 3s + i * 500ms);
        speeds.push_back(progress.shown.speed);
    }
    const auto published = out.take();
    ASSERT_EQ(published.size(), speeds.size()); // each tick is news
    EXPECT_EQ(published.back().speed, 0u);
    EXPECT_EQ(published.back().bytes_done, 30'000'000u);
    EXPECT_EQ(published.back().elapsed, 7s);
    for (std::size_t i = 1; i < speeds.size(); ++i)
        EXPECT_LE(speeds[i], speeds[i - 1]) << i;
    EXPECT_LT(speeds.front(), 10'000'000u);
    // Nothing has moved for a whole window: nothing is claimed to move.
    EXPECT_EQ(speeds[5], 0u) << "3 s after the last byte";

    // Data again: the speed comes back from what moves now.
    progress.add_bytes(1'000'000, 31'000'000, out.events(), t0 + 8s);
    EXPECT_GT(progress.shown.speed, 0u);
}

// Outside Running a tick must neither publish, take a sample, nor add to the elapsed time, which
// stays at the 2 s between 1 s and 3 s.
TEST(TransferProgress, TicksOutsideRunningDoNothing)
{
    Published out;
    TransferProgress progress(TransferDirection::Upload, 1, 10, t0);
    progress.tick(out.events(), t0 + 1s); // waiting
    progress.set_state(TransferState::Running, out.events(), t0 + 1s);
    progress.add_bytes(5, 5, out.events(), t0 + 2s);
    progress.set_state(TransferState::Asking, out.events(), t0 + 3s);
    out.take();
    progress.tick(out.events(), t0 + 4s);
    EXPECT_TRUE(out.take().empty());
    EXPECT_TRUE(progress.samples().empty());
    EXPECT_EQ(progress.shown.elapsed, 2s);
    // Ticks follow the 50 ms rule like data.
    progress.set_state(TransferState::Running, out.events(), t0 + 5s);
    progress.tick(out.events(), t0 + 5s + 100ms);
    // One report for the state change and one for the tick 100 ms later; the next tick follows
    // that by only 10 ms and is held back.
    EXPECT_EQ(out.take().size(), 2u);
    progress.tick(out.events(), t0 + 5s + 110ms);
    EXPECT_TRUE(out.take().empty());
}

TEST(TransferProgress, StatusMessageSurvivesOnlyReconnecting)
{
    Published out;
    TransferProgress progress(TransferDirection::Upload, 1, 0, t0);
    // Set before set_state, because the state change publishes the message at once. Entering
    // Running then clears it, so an old reconnect notice does not stay beside moving data.
    progress.shown.status_message = "将在 1 秒后重连（1/3）";
    progress.set_state(TransferState::Reconnecting, out.events(), t0);
    EXPECT_EQ(out.take().back().status_message, "将在 1 秒后重连（1/3）");
    progress.set_state(TransferState::Running, out.events(), t0 + 1s);
    EXPECT_FALSE(out.take().back().status_message);
}

TEST(TransferProgress, FinishedClearsTheCurrentItemAndKeepsTheCounts)
{
    Published out;
    TransferProgress progress(TransferDirection::Download, 2, 20, t0);
    progress.shown.target = "/tmp/t/a";
    progress.shown.source = "/srv/a";
    progress.shown.current_file_size = 10;
    progress.shown.current_file_bytes_done = 4;
    progress.shown.files_done = 2;
    progress.shown.items.push_back({"/tmp/t/a", std::nullopt, TransferOutcome::Done});
    progress.set_state(TransferState::Finished, out.events(), t0);
    // Copied by value, since the vector that take() returns is gone at the end of this statement.
    const TransferSnapshot last = out.take().back();
    EXPECT_EQ(last.target, "");
    EXPECT_EQ(last.source, "");
    EXPECT_EQ(last.current_file_size, 0u);
    EXPECT_EQ(last.current_file_bytes_done, 0u);
    EXPECT_EQ(last.files_done, 2u);
    EXPECT_EQ(last.items.size(), 1u);
    EXPECT_EQ(last.state, TransferState::Finished);
}

// kMax - 10 + 100 would wrap round to 89. The total stops at kMax instead, while the current
// file's own count stays exact.
TEST(TransferProgress, BytesDoneSaturates)
{
    Published out;
    TransferProgress progress(TransferDirection::Upload, 1, 0, t0);
    progress.completed_base = kMax - 10;
    progress.add_bytes(100, 100, out.events(), t0 + 1s);
    EXPECT_EQ(progress.shown.bytes_done, kMax);
    EXPECT_EQ(progress.shown.current_file_bytes_done, 100u);
}

TEST(TransferProgress, DataPublishesAtMostEvery50MsStateChangesAtOnce)
{
    Published out;
    TransferProgress progress(TransferDirection::Upload, 1, 0, t0);
    progress.set_state(TransferState::Running, out.events(), t0);
    ASSERT_EQ(out.take().size(), 1u);
    // Reports every 10 ms for 200 ms: the first at 50 ms past creation, then
    // one each time 50 ms have passed since the previous publication.
    for (int i = 1; i <= 20; ++i)
        progress.add_bytes(1, i, out.events(), t0 + i * 10ms);
    const auto during = out.take();
    // Published at 50, 100, 150 and 200 ms. The first of them carries the fifth report, hence 5
    // bytes.
    EXPECT_EQ(during.size(), 4u);
    EXPECT_EQ(during.front().bytes_done, 5u);
    // Only 5 ms after the publication at 200 ms, so it is held back; the state change 1 ms later
    // goes out regardless.
    progress.add_bytes(1, 21, out.events(), t0 + 205ms);
    EXPECT_TRUE(out.take().empty());
    progress.set_state(TransferState::Asking, out.events(), t0 + 206ms);
    EXPECT_EQ(out.take().size(), 1u);
    // A clock that went back publishes nothing.
    progress.add_bytes(1, 22, out.events(), t0 - 1s);
    EXPECT_TRUE(out.take().empty());
}

// A report takes the finished results out of the record, and the receiver rebuilds the list from
// the reports in order. A report lost or folded twice would therefore show up in the final list.
TEST(TransferProgress, ReportsCarryEachResultOnceAndFoldIntoTheWholeList)
{
    auto channel = make_channel<SftpEvent>();
    const Sender<SftpEvent>& events = channel.first;
    TransferProgress progress(TransferDirection::Upload, 3, 30, t0);
    TransferSnapshot whole;
    std::vector<std::size_t> carried; // results per report
    const auto receive = [&] {
        while (auto e = channel.second.try_recv()) {
            auto& report = std::get<event::Progress>(*e);
            // Counted before the report is moved into fold_progress.
            carried.push_back(report.snapshot.items.size());
            fold_progress(whole, std::move(report));
        }
    };
    const auto finish = [&](const char* path, TransferOutcome outcome) {
        progress.shown.items.push_back({path, std::nullopt, outcome});
        // Repeating Running publishes at once, even at the same time point, so each finished entry
        // gets its own report.
        progress.set_state(TransferState::Running, events, t0);
    };
    progress.set_state(TransferState::Running, events, t0);
    finish("/srv/a", TransferOutcome::Done);
    progress.publish(events); // the next entry begins: nothing new
    finish("/srv/b", TransferOutcome::Skipped);
    finish("/srv/c", TransferOutcome::Failed);
    progress.shown.files_done = 1;
    progress.set_state(TransferState::Stopped, events, t0 + 1s);
    receive();
    // In order: start, /srv/a, the plain publish, /srv/b, /srv/c, stop.
    EXPECT_EQ(carried, (std::vector<std::size_t>{0, 1, 0, 1, 1, 0}));
    std::vector<std::string> paths;
    for (const TransferItem& item : whole.items)
        paths.push_back(item.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/srv/a", "/srv/b", "/srv/c"}));
    EXPECT_EQ(whole.items[1].outcome, TransferOutcome::Skipped);
    EXPECT_EQ(whole.state, TransferState::Stopped);
    EXPECT_EQ(whole.files_done, 1u);

    // The record keeps no result that a report carried: a job of a million
    // files holds no list of them.
    EXPECT_TRUE(progress.shown.items.empty());
    finish("/srv/d", TransferOutcome::Done);
    receive();
    EXPECT_EQ(carried.back(), 1u);
    ASSERT_EQ(whole.items.size(), 4u);
    // The record's list was empty when /srv/d was added, yet the result lands at index 3: the
    // position counts on across reports instead of starting at 0 again.
    EXPECT_EQ(whole.items[3].path, "/srv/d");
}

TEST(FoldProgress, AReportFromZeroReplacesTheResultsALaterOneAppends)
{
    TransferSnapshot whole;
    whole.items = {{"/a", std::nullopt, TransferOutcome::Done}, {"/b", std::nullopt, TransferOutcome::Done}};
    event::Progress fresh;
    fresh.snapshot.state = TransferState::Waiting;
    fold_progress(whole, fresh);
    EXPECT_TRUE(whole.items.empty());
    EXPECT_EQ(whole.state, TransferState::Waiting);

    whole.items = {{"/a", std::nullopt, TransferOutcome::Done}, {"/b", std::nullopt, TransferOutcome::Done}};
    event::Progress overlapping; // repeats /b from index 1
    // The first result is kept and the rest replaced from index 1, so two results plus two
    // overlapping ones make three, and /b takes its newer outcome.
    overlapping.first_item = 1;
    overlapping.snapshot.items = {{"/b", "denied", TransferOutcome::Failed}, {"/c", std::nullopt, TransferOutcome::Done}};
    fold_progress(whole, overlapping);
    ASSERT_EQ(whole.items.size(), 3u);
    EXPECT_EQ(whole.items[1].message, "denied");
    EXPECT_EQ(whole.items[2].path, "/c");
}

// Moving the receiver into an inner scope destroys it there. The record must go on counting when
// nobody listens any more.
TEST(TransferProgress, PublishingIntoAClosedChannelIsHarmless)
{
    auto [events, receiver] = make_channel<SftpEvent>();
    { auto gone = std::move(receiver); }
    TransferProgress progress(TransferDirection::Upload, 1, 0, t0);
    progress.set_state(TransferState::Running, events, t0);
    progress.add_bytes(10, 10, events, t0 + 1s);
    EXPECT_EQ(progress.shown.bytes_done, 10u);
}

} // namespace
} // namespace quorvex::sftp
