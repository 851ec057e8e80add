/*
 * Counts bytes against one shared atomic total, which a share raises through grow() and lowers
 * through shrink(). A share adds to its own count only after the budget has accepted the bytes, so
 * release(), run by the destructor and by move assignment, returns what is held.
 */
#include "core/memory_budget.h"

#include "core/text.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace quorvex {

bool MemoryBudget::try_take(std::uint64_t bytes)
{
    std::uint64_t used = m_in_use.load(std::memory_order_relaxed);
    do {
        // Compared by subtraction because used + bytes could wrap: with limit 100, used 90 and
        // bytes 20, 90 > 80 refuses.
        if (bytes > m_limit || used > m_limit - bytes)
            return false;
    } while (!m_in_use.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void MemoryBudget::give_back(std::uint64_t bytes)
{
    [[maybe_unused]] const std::uint64_t before = m_in_use.fetch_sub(bytes, std::memory_order_relaxed);
    assert(before >= bytes && "gave back more than was taken");
}

std::string memory_budget_spent_text(const MemoryBudget& budget)
{
    return ModelText::tr("程序为服务器数据预留的内存（%1 MiB）已用尽，已停止：请等其他传输或列表完成后再试",
                         {std::to_string(budget.limit() >> 20)});
}

MemoryShare::MemoryShare(MemoryShare&& other) noexcept
    : m_budget(std::move(other.m_budget)), m_bytes(std::exchange(other.m_bytes, 0))
{
}

MemoryShare& MemoryShare::operator=(MemoryShare&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::move(other.m_budget);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

bool MemoryShare::grow(std::uint64_t bytes)
{
    if (m_budget && !m_budget->try_take(bytes))
        return false;
    m_bytes += bytes;
    return true;
}

void MemoryShare::shrink(std::uint64_t bytes)
{
    // Clamped to what is held; returning more would wrap the budget's unsigned total.
    bytes = std::min(bytes, m_bytes);
    m_bytes -= bytes;
    if (m_budget)
        m_budget->give_back(bytes);
}

void MemoryShare::release()
{
    shrink(m_bytes);
}

} // namespace quorvex
