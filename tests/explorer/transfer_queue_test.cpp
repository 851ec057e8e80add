/*
 * Drives the transfer queue by hand, with no worker or connection behind it: a test enqueues
 * requests, claims the head, then feeds in made-up reports or a failure outcome and reads the rows
 * back. A report names no item, so it lands on the one that is claimed and not yet finished, which
 * makes the order claim, report, finish matter. The TransferQueueTexts group skips the queue and
 * fills items or snapshots directly to pin down the exact status, percentage, time and source
 * strings.
 */
#include "explorer/transfer_queue.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvex::explorer {
namespace {

using sftp::TransferState;

// All uploads share one destination, so two calls with the same source give equal requests;
// comparing a claimed transfer with a fresh upload("/a") relies on that.
TransferRequest upload(std::string source)
{
    return TransferRequest{TransferDirection::Upload, {std::move(source)}, "/srv/in"};
}

sftp::TransferSnapshot report(TransferState state)
{
    sftp::TransferSnapshot snapshot;
    snapshot.state = state;
    return snapshot;
}

// A queue of `count` items whose first one has been claimed and reports `state`.
TransferQueue queue_with_head(TransferState state, int count = 3)
{
    TransferQueue queue;
    for (int i = 0; i < count; ++i)
        queue.enqueue(upload("/home/u/f" + std::to_string(i)));
    // ASSERT_TRUE would not compile here, since it returns without a value and this function
    // returns a queue. A failed setup is therefore recorded, but the test goes on with that queue.
    EXPECT_TRUE(queue.claim_next_transfer());
    EXPECT_TRUE(queue.store_progress({report(state)}));
    return queue;
}

TEST(TransferQueue, IdsStartAtOneAndAreNeverReused)
{
    TransferQueue queue;
    EXPECT_EQ(queue.enqueue(upload("/a")), 1u);
    EXPECT_TRUE(queue.remove(1)); // a waiting item goes at once
    // The list is empty again at this point, so an id derived from its size or from the highest id
    // present would be 1 once more.
    EXPECT_EQ(queue.enqueue(upload("/b")), 2u);
    EXPECT_EQ(queue.items().size(), 1u);
}

TEST(TransferQueue, ItemsStartStrictlyInOrderOneAtATime)
{
    TransferQueue queue;
    queue.enqueue(upload("/a"));
    queue.enqueue(upload("/b"));
    const auto first = queue.claim_next_transfer();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (StartedTransfer{1, upload("/a")}));
    EXPECT_EQ(queue.claim_next_transfer(), std::nullopt) << "the claimed item is active until it finishes";
    EXPECT_EQ(transfer_status_text(queue.items()[0]), "正在扫描");
    EXPECT_EQ(transfer_status_text(queue.items()[1]), "等待中");

    // None of these states frees the queue, not even Stopped. It comes last because
    // active_is_stopped() below looks at the state this loop leaves behind.
    for (TransferState state : {TransferState::Waiting, TransferState::Running, TransferState::Asking,
                                TransferState::Reconnecting, TransferState::Stopped}) {
        ASSERT_TRUE(queue.store_progress({report(state)}));
        EXPECT_EQ(queue.claim_next_transfer(), std::nullopt) << static_cast<int>(state);
    }
    EXPECT_TRUE(queue.active_is_stopped());
    ASSERT_TRUE(queue.store_progress({report(TransferState::Finished)}));
    const auto second = queue.claim_next_transfer();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, 2u);
}

TEST(TransferQueue, AReportWithoutAnActiveItemIsDropped)
{
    TransferQueue queue;
    queue.enqueue(upload("/a"));
    // Nothing was claimed, so the report has no owner and must not be pinned on the waiting head.
    EXPECT_FALSE(queue.store_progress({report(TransferState::Running)}));
    EXPECT_FALSE(queue.items()[0].progress);
}

TEST(TransferQueue, ReportsGatherTheActiveItemsResultsAndTheNextItemStartsEmpty)
{
    TransferQueue queue;
    queue.enqueue(upload("/a"));
    queue.enqueue(upload("/b"));
    queue.claim_next_transfer();
    // The number `first` is the position, within the whole job, of the report's first result. The
    // queue needs it to tell a continuation from a new start.
    const auto result_report = [](TransferState state, std::uint64_t first, std::vector<std::string> paths) {
        sftp::event::Progress progress{report(state), first};
        for (std::string& path : paths)
            progress.snapshot.items.push_back({std::move(path), std::nullopt, sftp::TransferOutcome::Done});
        return progress;
    };
    ASSERT_TRUE(queue.store_progress(result_report(TransferState::Running, 0, {"/srv/1"})));
    // One result is held and this report starts at position 1 with none of its own, so the list
    // must stay as it is; the next report adds two at the same position, giving 1 + 2 = 3.
    ASSERT_TRUE(queue.store_progress(result_report(TransferState::Running, 1, {})));
    ASSERT_TRUE(queue.store_progress(result_report(TransferState::Finished, 1, {"/srv/2", "/srv/3"})));
    ASSERT_EQ(queue.items()[0].progress->items.size(), 3u);
    EXPECT_EQ(queue.items()[0].progress->items[2].path, "/srv/3");

    queue.claim_next_transfer();
    // Positions restart at 0 for the second job. Its result goes to the newly claimed row, and the
    // finished row keeps its three.
    ASSERT_TRUE(queue.store_progress(result_report(TransferState::Running, 0, {"/srv/4"})));
    ASSERT_EQ(queue.items()[1].progress->items.size(), 1u);
    EXPECT_EQ(queue.items()[0].progress->items.size(), 3u);
}

TEST(TransferQueue, AJobOfManyResultsKeepsTheNewestAndTheFirstFailuresWithExactCounts)
{
    TransferQueue queue;
    queue.enqueue(upload("/a"));
    queue.claim_next_transfer();
    // 20,000 results in reports of 100, every seventh a failure; the
    // worker's counts travel with each report.
    constexpr std::uint64_t kResults = 20'000;
    std::uint64_t failed = 0;
    for (std::uint64_t first = 0; first < kResults; first += 100) {
        sftp::event::Progress progress{report(TransferState::Running), first};
        for (std::uint64_t n = first; n < first + 100; ++n) {
            // Zero counts as a multiple of 7, so the failures are 0, 7, 14 and so on up to 19,999:
            // 2,858 in all, with the very last result among them.
            const bool failure = n % 7 == 0;
            failed += failure;
            progress.snapshot.items.push_back({"/srv/" + std::to_string(n),
                                               failure ? std::optional<std::string>("refused") : std::nullopt,
                                               failure ? sftp::TransferOutcome::Failed : sftp::TransferOutcome::Done});
        }
        // The counts are running totals for the job. In the first report `first` is 0 and 15
        // results (0 to 98 in sevens) have failed, so files_done is 0 + 100 - 15 = 85.
        progress.snapshot.files_failed = failed;
        progress.snapshot.files_done = first + 100 - failed;
        ASSERT_TRUE(queue.store_progress(std::move(progress)));
    }
    const TransferQueueItem& item = queue.items()[0];
    const auto& kept = item.progress->items;
    // The limit grants twice kRecentResults beside the failures, so the list may outgrow the
    // newest kRecentResults between trims. Whatever is trimmed must show up in results_dropped, or
    // the sum on the next line falls short.
    EXPECT_LE(kept.size(), 2 * TransferQueue::kRecentResults + TransferQueue::kKeptFailures);
    EXPECT_EQ(kept.size() + item.results_dropped, kResults);
    EXPECT_EQ(item.progress->files_done + item.progress->files_failed, kResults);
    EXPECT_EQ(item.progress->files_failed, failed);
    // The newest results are all there, in order, ending with the last one.
    ASSERT_GE(kept.size(), TransferQueue::kRecentResults);
    for (std::size_t i = 0; i < TransferQueue::kRecentResults; ++i)
        EXPECT_EQ(kept[kept.size() - 1 - i].path, "/srv/" + std::to_string(kResults - 1 - i));
    // In front of them the first failures, from the job's first on, with their texts.
    ASSERT_GE(kept.size(), TransferQueue::kRecentResults + TransferQueue::kKeptFailures);
    // Failure number i is result 7 * i, so the front of the list must read /srv/0, /srv/7, /srv/14
    // without a gap.
    for (std::size_t i = 0; i < TransferQueue::kKeptFailures; ++i) {
        EXPECT_EQ(kept[i].path, "/srv/" + std::to_string(7 * i));
        EXPECT_EQ(kept[i].message, "refused");
    }

    // A report from the job's first result starts the list afresh.
    sftp::event::Progress again{report(TransferState::Running), 0};
    again.snapshot.items.push_back({"/srv/new", std::nullopt, sftp::TransferOutcome::Done});
    ASSERT_TRUE(queue.store_progress(std::move(again)));
    ASSERT_EQ(queue.items()[0].progress->items.size(), 1u);
    EXPECT_EQ(queue.items()[0].results_dropped, 0u);
}

TEST(TransferQueue, RemovalFollowsTheSelectionThenTheStoppedHead)
{
    struct Case {
        const char* name;
        TransferState head;
        std::optional<std::uint64_t> selected;
        std::optional<std::uint64_t> target;
    };
    // In each queue the head has id 1 and items 2 and 3 are waiting, so 42 matches no row. A
    // selected item wins if it can be removed; with no such item, the head is the target only when
    // it is stopped.
    const Case cases[] = {
        {"running head selected: nothing", TransferState::Running, 1, std::nullopt},
        {"nothing selected, running head: nothing", TransferState::Running, std::nullopt, std::nullopt},
        {"waiting item selected", TransferState::Running, 2, 2},
        {"stopped head selected", TransferState::Stopped, 1, 1},
        {"nothing selected, stopped head", TransferState::Stopped, std::nullopt, 1},
        {"gone item selected falls back to the stopped head", TransferState::Stopped, 42, 1},
        {"finished head selected", TransferState::Finished, 1, 1},
    };
    for (const Case& c : cases) {
        TransferQueue queue = queue_with_head(c.head);
        if (c.selected)
            queue.select(*c.selected);
        EXPECT_EQ(queue.removal_target(), c.target) << c.name;
    }
}

TEST(TransferQueue, AStoppedHeadIsMarkedRemovedAndUnblocksTheNext)
{
    TransferQueue queue = queue_with_head(TransferState::Stopped);
    EXPECT_EQ(queue.claim_next_transfer(), std::nullopt) << "a stopped head blocks";
    // Unlike a waiting item, which vanishes from the list, a stopped head keeps its row and is
    // only marked as finished.
    ASSERT_TRUE(queue.remove(1));
    ASSERT_EQ(queue.items().size(), 3u) << "the row stays";
    EXPECT_EQ(transfer_status_text(queue.items()[0]), "已移出");
    EXPECT_TRUE(queue.items()[0].is_finished());
    const auto next = queue.claim_next_transfer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, 2u);
    // Item 2 has not reported yet; the claim alone is enough to refuse removal, before any
    // progress exists.
    EXPECT_FALSE(queue.remove(2)) << "a claimed item stays";
    ASSERT_TRUE(queue.store_progress({report(TransferState::Running)}));
    EXPECT_FALSE(queue.remove(2)) << "a running item stays";
}

TEST(TransferQueue, ClearFinishedKeepsWaitingRunningAndStoppedInOrder)
{
    TransferQueue queue;
    for (int i = 0; i < 6; ++i)
        queue.enqueue(upload("/f" + std::to_string(i)));
    // 1 finished, 2 failed to start, 3 discarded, 4 partial failure, 5 stopped, 6 waiting.
    queue.claim_next_transfer();
    queue.store_progress({report(TransferState::Finished)});
    queue.claim_next_transfer();
    queue.fail_active({TransferOutcome::Kind::FailedToStart, "远程路径不能为空或包含空字符"});
    queue.claim_next_transfer();
    queue.store_progress({report(TransferState::Stopped)});
    // A stopped item still holds the queue; discarding it is what lets item 4 be claimed next.
    queue.fail_active({TransferOutcome::Kind::Discarded, {}});
    queue.claim_next_transfer();
    sftp::TransferSnapshot partial = report(TransferState::Finished);
    // The state is Finished all the same, so the item is cleared with the others although three
    // files failed.
    partial.files_failed = 3;
    queue.store_progress({partial});
    queue.claim_next_transfer();
    queue.store_progress({report(TransferState::Stopped)});
    // One expanded row will be cleared and one will stay, to show that clearing also forgets the
    // ids of rows that are gone.
    queue.toggle_expanded(1);
    queue.toggle_expanded(5);

    std::vector<std::string> texts;
    for (const TransferQueueItem& item : queue.items())
        texts.push_back(transfer_status_text(item));
    EXPECT_EQ(texts, (std::vector<std::string>{"已完成", "无法开始：远程路径不能为空或包含空字符", "已丢弃续传进度",
                                               "部分失败（3 项）", "已停止", "等待中"}));
    EXPECT_EQ(queue.unfinished_count(), 2u);

    queue.clear_finished();
    std::vector<std::uint64_t> ids;
    for (const TransferQueueItem& item : queue.items())
        ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(queue.expanded(), (std::set<std::uint64_t>{5}));
}

TEST(TransferQueueTexts, StatusOfEveryState)
{
    struct Case {
        TransferState state;
        std::optional<std::string> message;
        const char* text;
    };
    const Case cases[] = {
        {TransferState::Waiting, std::nullopt, "正在扫描"},
        {TransferState::Asking, std::nullopt, "等待回答"},
        {TransferState::Reconnecting, std::nullopt, "正在重连"},
        {TransferState::Reconnecting, "将在 3 秒后重连（2/3）", "将在 3 秒后重连（2/3）"},
        {TransferState::Stopped, std::nullopt, "已停止"},
        {TransferState::Finished, std::nullopt, "已完成"},
    };
    for (const Case& c : cases) {
        TransferQueueItem item;
        item.claimed = true;
        item.progress = report(c.state);
        item.progress->status_message = c.message;
        EXPECT_EQ(transfer_status_text(item), c.text);
    }
    // Skips alone are no failure, but they are told.
    TransferQueueItem finished;
    finished.claimed = true;
    finished.progress = report(TransferState::Finished);
    finished.progress->files_skipped = 2;
    EXPECT_EQ(transfer_status_text(finished), "已完成（跳过 2 项）");
    // The two skips are still set: a failure takes precedence and the skip count is no longer
    // told.
    finished.progress->files_failed = 1;
    EXPECT_EQ(transfer_status_text(finished), "部分失败（1 项）");
    TransferQueueItem interrupted;
    interrupted.outcome = TransferOutcome{TransferOutcome::Kind::Interrupted, "无法启动 SFTP：资源暂时不可用"};
    EXPECT_EQ(transfer_status_text(interrupted), "已中断：无法启动 SFTP：资源暂时不可用");
}

TEST(TransferQueueTexts, PercentageIsExactAndReachesHundredOnlyWhenDone)
{
    struct Case {
        std::uint64_t done, credited, total;
        const char* text;
    };
    // A total of 0 gives 0% rather than a division by zero, 99.9999999% is cut down to 99%,
    // credited bytes count as done ((500 + 250) / 1000 is 75%), and anything above the total is
    // capped. In the last row max + 10 would wrap round to 9 in 64 bits and read as 9%.
    const Case cases[] = {
        {0, 0, 0, "0%"},
        {999'999'999, 0, 1'000'000'000, "99%"},
        {500, 250, 1000, "75%"},
        {1000, 0, 1000, "100%"},
        {2000, 0, 1000, "100%"},
        {std::numeric_limits<std::uint64_t>::max(), 10, 100, "100%"},
    };
    for (const Case& c : cases) {
        TransferQueueItem item;
        item.claimed = true;
        item.progress = report(TransferState::Running);
        item.progress->bytes_done = c.done;
        item.progress->bytes_not_transferred = c.credited;
        item.progress->total_bytes = c.total;
        EXPECT_EQ(transfer_status_text(item), c.text) << c.done << "/" << c.total;
    }
}

TEST(TransferQueueTexts, RemainingTime)
{
    sftp::TransferSnapshot running = report(TransferState::Running);
    // Left to do: 1,500,000 - 400,000 - 100,000 = 1,000,000 bytes, which takes 4 seconds at
    // 250,000 a second.
    running.total_bytes = 1'500'000;
    running.bytes_done = 400'000;
    running.bytes_not_transferred = 100'000;
    running.speed = 250'000;
    EXPECT_EQ(format_remaining_time(running), "0:00:04");
    running.speed = 0;
    EXPECT_EQ(format_remaining_time(running), std::nullopt) << "no rate measured yet";
    running.speed = 1;
    // 500,000 bytes are already accounted for, so 360,000 remain at one a second: exactly 100
    // hours. Hours run on past 24 and are not turned into days.
    running.total_bytes = 360'000 + 500'000;
    EXPECT_EQ(format_remaining_time(running), "100:00:00");
    running.state = TransferState::Stopped;
    EXPECT_EQ(format_remaining_time(running), std::nullopt);
    EXPECT_EQ(format_clock(3725), "1:02:05");
}

TEST(TransferQueueTexts, SourceSummary)
{
    struct Case {
        TransferDirection direction;
        std::vector<std::string> sources;
        const char* text;
    };
    // One source is shown as it is, several by the folder they share, and differing folders or an
    // empty list by a fixed phrase. Files right under the root must give "/", not an empty string.
    const Case cases[] = {
        {TransferDirection::Download, {"/srv/a.txt"}, "/srv/a.txt"},
        {TransferDirection::Download, {"/srv/a.txt", "/srv/b"}, "/srv"},
        {TransferDirection::Download, {"/srv/a.txt", "/opt/b"}, "多个位置"},
        {TransferDirection::Download, {"notes"}, "notes"},
        {TransferDirection::Download, {"/a.txt", "/b.txt"}, "/"},
        {TransferDirection::Download, {}, "多个位置"},
        {TransferDirection::Upload, {"/home/u/a.txt", "/home/u/b"}, "/home/u"},
        {TransferDirection::Upload, {"/home/u/a.txt", "/tmp/b"}, "多个位置"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summarize_sources({c.direction, c.sources, "/x"}), c.text) << c.text;
}

} // namespace
} // namespace quorvex::explorer
