/*
 * Keeps transfers in the order they were confirmed and works out where each one stands from its
 * outcome, its last report and its claimed flag, not from one stored state. An item is enqueued as
 * waiting, claimed, fed by store_progress, and ends with a Finished report or an outcome. Claiming
 * refuses while an item is active, so at most one is, and reports, stops and failures need no id:
 * they go to that one. The free functions turn items and snapshots into display texts and change
 * nothing.
 */
#include "explorer/transfer_queue.h"

#include "core/text.h"
#include "sftp/paths.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace quorvex::explorer {

using sftp::TransferState;

bool TransferQueueItem::is_finished() const
{
    return outcome || (progress && progress->state == TransferState::Finished);
}

bool TransferQueueItem::is_active() const
{
    // An outcome overrides the last report: an item marked Removed still holds its Stopped
    // snapshot, and without this test it would stay active and block the queue.
    if (outcome)
        return false;
    if (progress)
        return progress->state != TransferState::Finished;
    // Between the claim and the first report, only this flag tells the item from a waiting one.
    return claimed;
}

bool TransferQueueItem::is_waiting() const
{
    return !outcome && !progress && !claimed;
}

bool TransferQueueItem::is_running() const
{
    return is_active() && !is_stopped();
}

std::uint64_t TransferQueue::enqueue(TransferRequest request)
{
    TransferQueueItem item;
    item.request = std::move(request);
    item.id = ++m_next_id;
    m_items.push_back(std::move(item));
    return m_next_id;
}

std::optional<StartedTransfer> TransferQueue::claim_next_transfer()
{
    // A stopped item counts as active, so nothing behind it starts until it finishes or gets an
    // outcome.
    if (active())
        return std::nullopt;
    const auto waiting = std::ranges::find_if(m_items, &TransferQueueItem::is_waiting);
    if (waiting == m_items.end())
        return std::nullopt;
    // Makes the item active at once, so a second call returns nothing even before the first report
    // arrives.
    waiting->claimed = true;
    return StartedTransfer{waiting->id, waiting->request};
}

TransferQueueItem* TransferQueue::active_item()
{
    // The first match is the only one, because items become active only through
    // claim_next_transfer. The pointer leads into m_items, so enqueuing or erasing may invalidate
    // it.
    const auto found = std::ranges::find_if(m_items, &TransferQueueItem::is_active);
    return found == m_items.end() ? nullptr : &*found;
}

const TransferQueueItem* TransferQueue::active() const
{
    return const_cast<TransferQueue*>(this)->active_item();
}

const TransferQueueItem* TransferQueue::first_waiting() const
{
    const auto found = std::ranges::find_if(m_items, &TransferQueueItem::is_waiting);
    return found == m_items.end() ? nullptr : &*found;
}

const TransferQueueItem* TransferQueue::current_or_next() const
{
    if (const TransferQueueItem* item = active())
        return item;
    return first_waiting();
}

void TransferQueue::mark_stopping()
{
    // Set on an item already reported Stopped, the flag would make transfer_status_text show it as
    // stopping again.
    if (TransferQueueItem* item = active_item(); item && !item->is_stopped())
        item->stopping = true;
}

void TransferQueue::fail_active(TransferOutcome outcome)
{
    if (TransferQueueItem* item = active_item())
        item->outcome = std::move(outcome);
}

bool TransferQueue::store_progress(sftp::event::Progress report)
{
    TransferQueueItem* item = active_item();
    if (!item)
        return false;
    if (!item->progress)
        item->progress.emplace();
    // The report counts results from the job's first; the item's list
    // starts after those it let go of.
    if (report.first_item == 0)
        item->results_dropped = 0;
    // Shifts the job's index to the item's list. If 2501 results without a failure were pruned to
    // 1000, 1501 were dropped, and a report starting at 2501 lands at 1000, the end of the list.
    // The min keeps the unsigned subtraction from wrapping.
    report.first_item -= std::min(report.first_item, item->results_dropped);
    sftp::fold_progress(*item->progress, std::move(report));
    bound_results(*item);
    // Other states leave the flag set, so progress that still comes in after the stop request does
    // not hide it.
    if (item->progress->state == TransferState::Stopped || item->progress->state == TransferState::Finished)
        item->stopping = false;
    return true;
}

void TransferQueue::bound_results(TransferQueueItem& item)
{
    std::vector<sftp::TransferItem>& results = item.progress->items;
    // Pruned in steps, not per report: each result is moved about once.
    if (results.size() <= 2 * kRecentResults + kKeptFailures)
        return;
    // Of 2501 results the newest 1000 stay, and of the 1501 older ones the first 500 failures,
    // which leaves 1000 to 1500 in their old order. Failures kept by an earlier pruning sit at the
    // front, so they are counted first again and later ones cannot displace them.
    const std::size_t older = results.size() - kRecentResults;
    std::size_t failures = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const bool failed = results[i].outcome == sftp::TransferOutcome::Failed;
        if (i < older && !(failed && failures < kKeptFailures))
            continue;
        if (i < older)
            ++failures;
        // Until the first drop both indices are equal, and moving an element onto itself could
        // lose its contents.
        if (kept != i)
            results[kept] = std::move(results[i]);
        ++kept;
    }
    item.results_dropped += results.size() - kept;
    results.resize(kept);
}

bool TransferQueue::active_is_stopped() const
{
    const TransferQueueItem* item = active();
    return item && item->is_stopped();
}

bool TransferQueue::has_running() const
{
    return std::ranges::any_of(m_items, &TransferQueueItem::is_running);
}

bool TransferQueue::has_finished() const
{
    return std::ranges::any_of(m_items, &TransferQueueItem::is_finished);
}

std::size_t TransferQueue::unfinished_count() const
{
    return static_cast<std::size_t>(std::ranges::count_if(m_items, [](const TransferQueueItem& item) {
        return !item.outcome && (!item.progress || item.progress->state != TransferState::Finished);
    }));
}

std::optional<std::uint64_t> TransferQueue::removal_target() const
{
    if (m_selected) {
        // The selection can outlive its item; a miss falls through to the stopped active item.
        const auto found = std::ranges::find(m_items, *m_selected, &TransferQueueItem::id);
        if (found != m_items.end() &&
            (found->is_finished() || found->is_waiting() ||
             (found->progress &&
              (found->progress->state == TransferState::Stopped || found->progress->state == TransferState::Finished))))
            return found->id;
    }
    if (const TransferQueueItem* item = active(); item && item->is_stopped())
        return item->id;
    return std::nullopt;
}

bool TransferQueue::remove(std::uint64_t id)
{
    const auto found = std::ranges::find(m_items, id, &TransferQueueItem::id);
    if (found == m_items.end())
        return false;
    if (!found->outcome) {
        if (found->progress) {
            if (found->progress->state == TransferState::Stopped) {
                // The row stays but is now finished, so the next item can be claimed. A second
                // remove finds the outcome and deletes the row.
                found->outcome = TransferOutcome{TransferOutcome::Kind::Removed, {}};
                return true;
            }
            if (found->progress->state != TransferState::Finished)
                return false;
        } else if (found->claimed) {
            return false;
        }
    }
    // Comes first because erasing the item invalidates `found`.
    m_expanded.erase(found->id);
    m_items.erase(found);
    return true;
}

void TransferQueue::toggle_expanded(std::uint64_t id)
{
    if (!m_expanded.erase(id))
        m_expanded.insert(id);
}

void TransferQueue::clear_finished()
{
    // The ids go away with the items, so the expanded set is tidied first.
    for (const TransferQueueItem& item : m_items)
        if (item.is_finished())
            m_expanded.erase(item.id);
    std::erase_if(m_items, &TransferQueueItem::is_finished);
}

double transfer_ratio(const sftp::TransferSnapshot& snapshot)
{
    if (snapshot.total_bytes == 0)
        return 0.0;
    // The sum saturates, since a wrapped one would show a nearly done transfer as barely begun.
    // With 300 done and 200 credited of 1000 the ratio is 0.5.
    const std::uint64_t counted = snapshot.bytes_done > std::numeric_limits<std::uint64_t>::max() - snapshot.bytes_not_transferred
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : snapshot.bytes_done + snapshot.bytes_not_transferred;
    return std::min(1.0, static_cast<double>(counted) / static_cast<double>(snapshot.total_bytes));
}

std::uint32_t transfer_percent(const sftp::TransferSnapshot& snapshot)
{
    // Double all the way: in single precision 999,999,999 of 1,000,000,000
    // bytes would read 100%.
    const double percent = std::floor(transfer_ratio(snapshot) * 100.0);
    return percent <= 0.0 ? 0u : static_cast<std::uint32_t>(percent);
}

// The tests run from strongest to weakest: an outcome hides the last report, and a pending stop
// hides the percentage.
std::string transfer_status_text(const TransferQueueItem& item)
{
    if (item.outcome) {
        switch (item.outcome->kind) {
        case TransferOutcome::Kind::Removed:
            return ModelText::tr("已移出");
        case TransferOutcome::Kind::Discarded:
            return ModelText::tr("已丢弃续传进度");
        case TransferOutcome::Kind::FailedToStart:
            return ModelText::tr("无法开始：%1", {item.outcome->text});
        case TransferOutcome::Kind::Interrupted:
            return ModelText::tr("已中断：%1", {item.outcome->text});
        }
    }
    if (item.stopping)
        return ModelText::tr("正在停止");
    if (!item.progress)
        return item.claimed ? ModelText::tr("正在扫描") : ModelText::tr("等待中");
    const sftp::TransferSnapshot& progress = *item.progress;
    switch (progress.state) {
    case TransferState::Waiting:
        return ModelText::tr("正在扫描");
    case TransferState::Running:
        return std::to_string(transfer_percent(progress)) + "%";
    case TransferState::Asking:
        return ModelText::tr("等待回答");
    case TransferState::Reconnecting:
        return progress.status_message ? *progress.status_message : ModelText::tr("正在重连");
    case TransferState::Stopped:
        return ModelText::tr("已停止");
    case TransferState::Finished:
        // Failures win over skips: with 2 failed and 3 skipped, only the 2 are shown.
        if (progress.files_failed > 0)
            return ModelText::tr("部分失败（%n 项）", nullptr, progress.files_failed);
        if (progress.files_skipped > 0)
            return ModelText::tr("已完成（跳过 %1 项）", {std::to_string(progress.files_skipped)});
        return ModelText::tr("已完成");
    }
    return {};
}

// 3725 seconds are 1 hour, 2 minutes and 5 seconds: "1:02:05".
std::string format_clock(std::uint64_t seconds)
{
    const std::uint64_t minutes = (seconds / 60) % 60;
    const std::uint64_t rest = seconds % 60;
    std::string text = std::to_string(seconds / 3600) + ":";
    if (minutes < 10)
        text += '0';
    text += std::to_string(minutes) + ":";
    if (rest < 10)
        text += '0';
    return text + std::to_string(rest);
}

std::optional<std::string> format_remaining_time(const sftp::TransferSnapshot& snapshot)
{
    if (snapshot.state != TransferState::Running || snapshot.speed == 0)
        return std::nullopt;
    // Subtracts in two clamped steps, so no sum can overflow and no difference can wrap. A total
    // of 1000 with 300 done and 200 credited leaves 500; at 200 bytes/s that is 2.5 seconds, cut
    // to "0:00:02".
    std::uint64_t remaining = snapshot.total_bytes > snapshot.bytes_done ? snapshot.total_bytes - snapshot.bytes_done : 0;
    remaining = remaining > snapshot.bytes_not_transferred ? remaining - snapshot.bytes_not_transferred : 0;
    const double seconds = static_cast<double>(remaining) / static_cast<double>(snapshot.speed);
    return format_clock(static_cast<std::uint64_t>(seconds));
}

namespace {

struct SourceText {
    std::string full;
    std::string parent;
};

SourceText source_text(const std::string& source, TransferDirection direction)
{
    if (direction == TransferDirection::Upload) {
        const std::filesystem::path path = sftp::local_path_of(source);
        // A bare root is its own parent_path, so it gets an empty parent instead.
        const std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : std::filesystem::path();
        return {sftp::local_path_text(path), sftp::local_path_text(parent)};
    }
    const std::size_t slash = source.rfind('/');
    if (slash == std::string::npos)
        return {source, {}};
    // In "/etc" the slash is at 0, where substr would give an empty parent instead of the root.
    return {source, slash == 0 ? std::string("/") : source.substr(0, slash)};
}

} // namespace

std::string summarize_sources(const TransferRequest& request)
{
    if (request.sources.size() == 1)
        return source_text(request.sources.front(), request.direction).full;
    if (request.sources.empty())
        return ModelText::tr("多个位置");
    // Parents are compared as text with the first one: "/a/x" and "/a/y" give "/a", and adding
    // "/b/z" gives the text for several places.
    const std::string first = source_text(request.sources.front(), request.direction).parent;
    for (const std::string& source : request.sources)
        if (source_text(source, request.direction).parent != first)
            return ModelText::tr("多个位置");
    return first;
}

double current_file_percent(const sftp::TransferSnapshot& snapshot)
{
    if (snapshot.current_file_size == 0)
        return 0.0;
    // The cap holds the result at 100 when more bytes are counted than the file's size.
    return std::min(1.0, static_cast<double>(snapshot.current_file_bytes_done) /
                             static_cast<double>(snapshot.current_file_size)) *
           100.0;
}

} // namespace quorvex::explorer
