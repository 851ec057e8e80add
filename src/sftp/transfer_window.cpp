#include "sftp/transfer_window.h"

#include <algorithm>

namespace quorvex::sftp {

namespace {

// Requests of the starting window, which a small block must not shrink.
constexpr std::size_t kInitialRequests = 16;

} // namespace

TransferWindow::TransferWindow(std::uint32_t block, Clock::time_point start,
                               std::optional<Clock::duration> link_round_trip, double products, std::uint64_t largest,
                               Growth growth)
    : m_block(std::max<std::uint32_t>(block, 1)), m_products(products),
      m_largest(std::max(largest, kInitialTransferWindow)), m_growth(growth), m_cap(m_largest), m_round_start(start),
      m_round_trip(link_round_trip)
{
}

std::size_t TransferWindow::requests() const
{
    const std::uint64_t blocks = (m_bytes + m_block - 1) / m_block;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(blocks, kInitialRequests, kMaxRequestsInFlight));
}

void TransferWindow::cap_at(std::uint64_t bytes)
{
    m_cap = std::clamp(bytes, m_bytes, m_largest);
    if (m_held_back && m_cap > m_bytes) {
        m_held_back = false;
        m_bytes = std::min(m_bytes * 2, m_cap);
    }
}

void TransferWindow::answered(Clock::duration round_trip)
{
    if (!m_round_trip || round_trip < *m_round_trip)
        m_round_trip = round_trip;
}

double TransferWindow::rate(Clock::time_point now) const
{
    if (m_best_rate > 0)
        return m_best_rate;
    // The first round so far, counted from the first request: its round
    // trip without replies keeps this below the link's rate.
    const double seconds = std::chrono::duration<double>(now - m_round_start).count();
    return seconds > 0 ? static_cast<double>(m_round_bytes) / seconds : 0;
}

void TransferWindow::acknowledged(std::uint64_t bytes, Clock::time_point now)
{
    m_round_bytes += bytes;
    const bool round_ended = m_round_bytes >= m_round_window;
    if (round_ended) {
        const double seconds = std::chrono::duration<double>(now - m_round_start).count();
        const double round_rate = seconds > 0 ? static_cast<double>(m_round_bytes) / seconds : 0;
        m_round_start = now;
        m_round_bytes = 0;
        m_best_rate = std::max(m_best_rate, round_rate);
    }
    const bool each_reply = m_growth == Growth::EachReply;
    if (m_bytes >= m_cap) {
        // Held at the cap: what it carries says nothing about a larger
        // window, which it takes as soon as the cap rises.
        if (round_ended)
            m_held_back = m_cap < m_largest;
    } else if ((round_ended || each_reply) &&
               (!m_round_trip || static_cast<double>(m_bytes) <
                                     m_products * rate(now) * std::chrono::duration<double>(*m_round_trip).count())) {
        m_bytes = std::min(each_reply ? m_bytes + bytes : m_bytes * 2, m_cap);
    }
    if (round_ended)
        m_round_window = m_bytes;
}

} // namespace quorvex::sftp
