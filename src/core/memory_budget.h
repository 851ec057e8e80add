#pragma once

// The one allowance of memory that the whole program keeps for what peers
// send it: listings, transfer plans, failure texts, queued console frames.
// A server decides how much of that it sends, so every such holding takes
// its bytes from here first; past the limit the newest request is refused
// with a clear text, and what already holds its share keeps running. One
// budget is made at start-up and shared by reference with every worker and
// the console link. Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {

class MemoryBudget
{
public:
    // What a program on a 4 GiB machine can spare for peers' data at once,
    // above what its own windows and buffers take.
    static constexpr std::uint64_t kDefaultLimit = std::uint64_t{768} << 20;

    explicit MemoryBudget(std::uint64_t limit = kDefaultLimit) : m_limit(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t limit() const { return m_limit; }
    std::uint64_t in_use() const { return m_in_use.load(std::memory_order_relaxed); }

    // Takes `bytes` more when they fit under the limit; nothing when not.
    [[nodiscard]] bool try_take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes);

private:
    const std::uint64_t m_limit;
    std::atomic<std::uint64_t> m_in_use{0};
};

// The text of a request refused because the budget is spent:
// "程序为服务器数据预留的内存（<N> MiB）已用尽，已停止：请等其他传输或列表完成后再试".
std::string memory_budget_spent_text(const MemoryBudget& budget);

// One holder's share of a budget, given back when the share ends. A share
// without a budget (default-made) takes any amount; tests and callers that
// hold nothing from peers use it. Move-only; one thread at a time.
class MemoryShare
{
public:
    MemoryShare() = default;
    explicit MemoryShare(std::shared_ptr<MemoryBudget> budget) : m_budget(std::move(budget)) {}
    MemoryShare(MemoryShare&& other) noexcept;
    MemoryShare& operator=(MemoryShare&& other) noexcept;
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;
    ~MemoryShare() { release(); }

    // Adds `bytes` to the share; false (and nothing taken) when they do not fit.
    [[nodiscard]] bool grow(std::uint64_t bytes);
    // Gives back up to `bytes` of the share.
    void shrink(std::uint64_t bytes);
    // Gives back the whole share.
    void release();

    std::uint64_t bytes() const { return m_bytes; }
    const std::shared_ptr<MemoryBudget>& budget() const { return m_budget; }

private:
    std::shared_ptr<MemoryBudget> m_budget;
    std::uint64_t m_bytes = 0;
};

} // namespace quorvex
