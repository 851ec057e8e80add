/*
 * Keeps a transfer's progress figures and sends them out as events. Byte reports and timer ticks
 * add samples of a running byte counter, from which the speed is worked out, and then publish if
 * enough time has passed; a state change starts or ends the timed stretch and publishes at once.
 * Each of these refreshes speed and elapsed time before sending, while a direct publish() sends
 * them as last computed.
 */
#include "sftp/progress.h"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace quorvex::sftp {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Clamped at zero, so instants passed in out of order cannot make a duration negative.
std::chrono::nanoseconds since(ProgressClock::time_point earlier, ProgressClock::time_point later)
{
    if (later <= earlier)
        return std::chrono::nanoseconds{0};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier);
}

} // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    // Compared by subtraction because a + b itself could wrap round.
    return a > kMax - b ? kMax : a + b;
}

std::uint64_t speed_of(const std::deque<ProgressSample>& samples)
{
    if (samples.size() < 2)
        return 0;
    const std::chrono::nanoseconds window = since(samples.front().at, samples.back().at);
    // Also keeps the division below away from a zero or tiny window. 3,000,000 bytes over 1.5 s
    // give 2,000,000.
    if (window < std::chrono::milliseconds(200))
        return 0;
    const std::uint64_t first = samples.front().counter;
    const std::uint64_t last = samples.back().counter;
    const std::uint64_t moved = last > first ? last - first : 0;
    const double seconds = std::chrono::duration<double>(window).count();
    const double speed = static_cast<double>(moved) / seconds;
    if (!(speed > 0.0)) // also NaN
        return 0;
    // 2^64 as a double: anything at or above it does not fit.
    if (speed >= 18446744073709551616.0)
        return kMax;
    return static_cast<std::uint64_t>(speed);
}

TransferProgress::TransferProgress(TransferDirection direction, std::uint64_t total_files, std::uint64_t total_bytes,
                                   ProgressClock::time_point now)
    : m_last_publish(now)
{
    shown.direction = direction;
    shown.total_files = total_files;
    shown.total_bytes = total_bytes;
    shown.state = TransferState::Waiting;
}

void TransferProgress::set_state(TransferState state, const Sender<SftpEvent>& events, ProgressClock::time_point now)
{
    if (state != TransferState::Running) {
        // Adds the stretch just ended to the active time. Dropping the samples keeps a pause from
        // diluting the speed after it.
        if (m_running_since)
            m_active += since(*m_running_since, now);
        m_running_since.reset();
        m_samples.clear();
    } else if (!m_running_since) {
        // Only on entering Running: setting Running again must not restart the stretch. The first
        // sample is the baseline that later bytes are measured from.
        m_running_since = now;
        m_samples.clear();
        m_samples.push_back({now, m_counter});
    }
    if (state != TransferState::Reconnecting)
        shown.status_message.reset();
    if (state == TransferState::Finished) {
        shown.target.clear();
        shown.source.clear();
        shown.current_file_bytes_done = 0;
        shown.current_file_size = 0;
    }
    shown.state = state;
    refresh(now);
    publish(events);
}

void TransferProgress::add_bytes(std::uint64_t delta, std::uint64_t current, const Sender<SftpEvent>& events,
                                 ProgressClock::time_point now)
{
    // The counter grows by what moved, while bytes done follows the position: with a base of 1000
    // and 200 bytes of the current file it is 1200, even if some were sent twice.
    m_counter = saturating_add(m_counter, delta);
    take_sample(now);
    shown.bytes_done = saturating_add(current, completed_base);
    shown.current_file_bytes_done = current;
    refresh(now);
    publish_when_due(events, now);
}

void TransferProgress::tick(const Sender<SftpEvent>& events, ProgressClock::time_point now)
{
    if (!m_running_since)
        return;
    take_sample(now);
    refresh(now);
    publish_when_due(events, now);
}

void TransferProgress::take_sample(ProgressClock::time_point now)
{
    if (!m_running_since)
        return;
    m_samples.push_back({now, m_counter});
    // The front goes only while the second sample is itself old enough to span the window. With
    // samples at 0, 1, 2 and 4 s, the one at 0 is dropped and 1 to 4 s remains.
    while (m_samples.size() >= 3 && since(m_samples[1].at, now) >= kSpeedWindow)
        m_samples.pop_front();
}

void TransferProgress::publish_when_due(const Sender<SftpEvent>& events, ProgressClock::time_point now)
{
    if (now < m_last_publish || since(m_last_publish, now) < kPublishInterval)
        return;
    publish(events);
    // Set here and not in publish(), so a state change does not delay the next timed report.
    m_last_publish = now;
}

void TransferProgress::publish(const Sender<SftpEvent>& events)
{
    // Everything but the results is copied; the results go with the report
    // and are not kept (a job of a million files would hold a list as long
    // as the files, and copying the whole list made each report cost as
    // much as the files already done).
    std::vector<TransferItem> items = std::exchange(shown.items, {});
    event::Progress report{shown};
    // The position of this report's first result in the whole list: after 5 sent, a report of 2
    // starts at 5 and the count becomes 7.
    report.first_item = m_items_published;
    m_items_published += items.size();
    report.snapshot.items = std::move(items);
    (void)events.send(std::move(report)); // nobody listens any more: nothing to tell
}

void TransferProgress::refresh(ProgressClock::time_point now)
{
    shown.speed = speed_of(m_samples);
    shown.elapsed = m_active + (m_running_since ? since(*m_running_since, now) : std::chrono::nanoseconds{0});
}

} // namespace quorvex::sftp
