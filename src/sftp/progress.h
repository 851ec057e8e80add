#pragma once

// TransferProgress: what one transfer job shows of itself while it runs.
// The published part is a TransferSnapshot that the batch and the data
// pipelines change in place; the record adds the bookkeeping behind the
// elapsed time (time spent Running) and the speed (bytes over the last
// three seconds). Whoever changes it publishes a copy as event::Progress:
// set_state() always, add_bytes() at most every 50 ms, so that the
// interface never misses a state and never drowns in snapshots. A report
// carries only the per-file results that no earlier one carried, and the
// record keeps none that a report carried: the receiver keeps the list.
//
// A plain value inside the job, used on the worker's thread only. The
// instants are parameters so that tests can play out time.

#include "core/channel.h"
#include "sftp/messages.h"
#include "sftp/transfer_types.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quorvex::sftp {

using ProgressClock = std::chrono::steady_clock;

struct ProgressSample {
    ProgressClock::time_point at;
    std::uint64_t counter = 0; // the record's byte counter at that instant
};

// Bytes per second between the oldest and the newest sample; 0 with fewer
// than two samples or less than 0.2 s between them.
std::uint64_t speed_of(const std::deque<ProgressSample>& samples);

// a + b, at most 2^64 - 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

class TransferProgress
{
public:
    // How often add_bytes() publishes at most.
    static constexpr std::chrono::milliseconds kPublishInterval{50};
    // How far back the speed looks.
    static constexpr std::chrono::seconds kSpeedWindow{3};

    // A new record in state Waiting.
    TransferProgress(TransferDirection direction, std::uint64_t total_files, std::uint64_t total_bytes,
                     ProgressClock::time_point now = ProgressClock::now());

    // The published part; the batch and the transfers change its fields
    // (texts, counters, items, current-file values), which become visible
    // with the next publication. `items` holds the results not yet published.
    TransferSnapshot shown;
    // Sum of the counted sizes of the entries that ended Done; bytes done is
    // this plus the current file's bytes.
    std::uint64_t completed_base = 0;

    TransferState state() const { return shown.state; }
    bool is_running() const { return m_running_since.has_value(); }

    // Changes the state and publishes, whatever the time since the last publication.
    void set_state(TransferState state, const Sender<SftpEvent>& events,
                   ProgressClock::time_point now = ProgressClock::now());
    // Records `delta` bytes moved, `current` bytes of the current file now
    // at the target; publishes unless the last publication is under 50 ms old.
    void add_bytes(std::uint64_t delta, std::uint64_t current, const Sender<SftpEvent>& events,
                   ProgressClock::time_point now = ProgressClock::now());
    // While running, takes a sample of nothing moved at `now` and publishes
    // when one is due, so that a stalled transfer's speed falls to what
    // really moves (0 after the window) instead of keeping its last value.
    // Called on a timer; does nothing in any other state.
    void tick(const Sender<SftpEvent>& events, ProgressClock::time_point now = ProgressClock::now());
    // Offers a snapshot without waiting; a closed channel drops it. Its
    // results are those in `shown.items`, added since the last publication,
    // which leave the record with it.
    void publish(const Sender<SftpEvent>& events);

    const std::deque<ProgressSample>& samples() const { return m_samples; }

private:
    void refresh(ProgressClock::time_point now);
    void take_sample(ProgressClock::time_point now);
    void publish_when_due(const Sender<SftpEvent>& events, ProgressClock::time_point now);

    std::deque<ProgressSample> m_samples;
    std::chrono::nanoseconds m_active{0};
    std::optional<ProgressClock::time_point> m_running_since;
    ProgressClock::time_point m_last_publish;
    std::uint64_t m_counter = 0; // every byte reported, re-sent ones again
    std::uint64_t m_items_published = 0; // results already sent
};

} // namespace quorvex::sftp
