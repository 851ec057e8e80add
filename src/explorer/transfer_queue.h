#pragma once

// The transfer queue of one SFTP tab: the uploads and downloads the user
// confirmed, in confirmation order, handed to the tab's worker one at a
// time and kept after they end so that their results stay readable. The
// items, the predicates that decide which item runs (every control, the
// scheduler and the queue view use exactly these), the queue's edits, and
// the texts the view shows. Plain C++; UI thread.

#include "sftp/messages.h"
#include "sftp/transfer_types.h"
#include "ui/explorer_command.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex::explorer {

// A question of a running transfer (the worker's kinds 0 to 3).
struct TransferQuestion {
    std::uint64_t id = 0;
    std::string title;
    std::string message;
    std::uint8_t kind = 0;
};

// Why an item ended without the worker finishing it. Once set, the item
// never runs again.
struct TransferOutcome {
    enum class Kind : std::uint8_t {
        Removed,       // the user took a stopped item out of the queue
        Discarded,     // the user dropped a stopped item's resume progress
        FailedToStart, // its job could not be built; `text` says why
        Interrupted,   // the worker ended under it; `text` is its last message
    };
    Kind kind = Kind::Removed;
    std::string text;
    bool operator==(const TransferOutcome&) const = default;
};

struct TransferQueueItem {
    TransferRequest request;
    // The worker's reports folded together: its last values, every result so far.
    std::optional<sftp::TransferSnapshot> progress;
    std::optional<TransferOutcome> outcome;
    // Results let go of to keep the list bounded (the counts in `progress`
    // still include them): older than the newest kRecentResults and not
    // among the first kKeptFailures failures.
    std::uint64_t results_dropped = 0;
    std::uint64_t id = 0;
    bool claimed = false; // handed to the worker; never cleared
    // A stop was sent and the worker has not yet reported the item Stopped
    // or Finished.
    bool stopping = false;

    // An outcome, or a Finished report.
    bool is_finished() const;
    // No outcome and either a report other than Finished, or claimed without
    // one. A stopped item is active.
    bool is_active() const;
    // No outcome, no report, not claimed.
    bool is_waiting() const;
    // Active and not stopped.
    bool is_running() const;
    bool is_stopped() const { return !outcome && progress && progress->state == sftp::TransferState::Stopped; }
};

// What the queue hands to the worker: the claimed item's id and a copy of
// its request.
struct StartedTransfer {
    std::uint64_t id = 0;
    TransferRequest request;
    bool operator==(const StartedTransfer&) const = default;
};

class TransferQueue
{
public:
    // What an item keeps of its per-file results: a million-file job would
    // otherwise hold hundreds of megabytes of paths for display.
    static constexpr std::size_t kRecentResults = 1000;
    static constexpr std::size_t kKeptFailures = 500;

    const std::vector<TransferQueueItem>& items() const { return m_items; }
    const std::set<std::uint64_t>& expanded() const { return m_expanded; }
    std::optional<std::uint64_t> selected() const { return m_selected; }
    // May name an item that is gone.
    void select(std::uint64_t id) { m_selected = id; }

    // Appends a waiting item; ids start at 1 and are never reused.
    std::uint64_t enqueue(TransferRequest request);
    // Nothing while an item is active or none waits; otherwise claims the
    // first waiting item.
    std::optional<StartedTransfer> claim_next_transfer();
    // The active item is being stopped (its row says so at once); nothing
    // when none runs.
    void mark_stopping();
    // Sets the outcome of the active item; nothing when none is active.
    void fail_active(TransferOutcome outcome);
    // Folds a report into the active item's progress (sftp::fold_progress)
    // and lets go of results beyond the bounds above; false (report
    // dropped) when no item is active.
    bool store_progress(sftp::event::Progress report);

    // The item "移出队列" acts on: the selected item when it is finished,
    // waiting, stopped or reported Finished; else the active item when it
    // is stopped; else none.
    std::optional<std::uint64_t> removal_target() const;
    // A stopped item is marked Removed and stays; a finished, waiting or
    // Finished-reporting item is deleted; a running or claimed one stays.
    // True when the queue changed.
    bool remove(std::uint64_t id);
    void toggle_expanded(std::uint64_t id);
    void clear_finished();

    const TransferQueueItem* active() const;
    const TransferQueueItem* first_waiting() const;
    // The active item, else the first waiting one (whose direction names
    // questions and the close question).
    const TransferQueueItem* current_or_next() const;
    bool active_is_stopped() const;
    bool has_running() const;
    bool has_finished() const;
    // Waiting and active items together.
    std::size_t unfinished_count() const;

private:
    TransferQueueItem* active_item();
    static void bound_results(TransferQueueItem& item);

    std::vector<TransferQueueItem> m_items;
    std::set<std::uint64_t> m_expanded;
    std::optional<std::uint64_t> m_selected;
    std::uint64_t m_next_id = 0;
};

// The share done, 0 to 1: (done + credited) / total, 0 for a total of 0.
double transfer_ratio(const sftp::TransferSnapshot& snapshot);
// The whole percentage of a running item; 100 only when every byte is in.
std::uint32_t transfer_percent(const sftp::TransferSnapshot& snapshot);
// The progress column's text of an item ("等待中", "37%", "正在停止", "已停止", ...).
std::string transfer_status_text(const TransferQueueItem& item);
// "0:00:04" at 1,000,000 bytes left and 250,000 bytes/s; nothing unless
// the item runs at a measured speed. Hours are not capped.
std::optional<std::string> format_remaining_time(const sftp::TransferSnapshot& snapshot);
// "H:MM:SS" of whole seconds.
std::string format_clock(std::uint64_t seconds);
// The source column: the one source, the parent all sources share, or "多个位置".
std::string summarize_sources(const TransferRequest& request);
// The current file's percentage, 0 to 100, unrounded.
double current_file_percent(const sftp::TransferSnapshot& snapshot);

} // namespace quorvex::explorer
