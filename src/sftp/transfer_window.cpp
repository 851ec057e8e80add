#include "sftp/transfer_window.h"

#include <algorithm>

namespace quorvex::sftp {

namespace {

// Requests of the starting window, which a small block must not shrink.
constexpr std::size_t kInitialRequests = 16;
// A round counts as growth from an eighth more than the best rate on.
constexpr double kGrowth = 1.125;
// Rounds without growth after which the window stays as it is.
constexpr int kFlatRoundsToSettle = 3;

} // namespace

TransferWindow::TransferWindow(std::uint32_t block, Clock::time_point start)
    : m_block(std::max<std::uint32_t>(block, 1)), m_round_start(start)
{
}

std::size_t TransferWindow::requests() const
{
    const std::uint64_t blocks = (m_bytes + m_block - 1) / m_block;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(blocks, kInitialRequests, kMaxRequestsInFlight));
}

void TransferWindow::cap_at(std::uint64_t bytes)
{
    m_cap = std::clamp(bytes, m_bytes, kMaxTransferWindow);
    if (m_held_back && m_cap > m_bytes) {
        m_held_back = false;
        m_bytes = std::min(m_bytes * 2, m_cap);
    }
}

void TransferWindow::acknowledged(std::uint64_t bytes, Clock::time_point now)
{
    m_round_bytes += bytes;
    if (m_round_bytes < m_bytes || m_flat_rounds >= kFlatRoundsToSettle)
        return;
    const double seconds = std::chrono::duration<double>(now - m_round_start).count();
    const double rate = seconds > 0 ? static_cast<double>(m_round_bytes) / seconds : 0;
    m_round_start = now;
    m_round_bytes = 0;
    if (m_bytes >= m_cap && m_cap < kMaxTransferWindow) {
        // Held at the cap: what it carries says nothing about a larger
        // window, which it takes as soon as the cap rises.
        m_best_rate = std::max(m_best_rate, rate);
        m_held_back = true;
        return;
    }
    if (rate < m_best_rate * kGrowth) {
        ++m_flat_rounds;
        return;
    }
    m_best_rate = rate;
    m_flat_rounds = 0;
    m_bytes = std::min(m_bytes * 2, m_cap);
}

} // namespace quorvex::sftp
