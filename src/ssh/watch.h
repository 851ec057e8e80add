#pragma once

// A watched value shared between threads: the caller's cancel signal and a
// connection's "a question is open" flag. A receiver remembers the version it
// last saw; any change after that, or the sender going away, counts as a
// change. Waiting for a change is in ssh/async_internal.h (it needs Asio).

#include <cstdint>
#include <memory>
#include <utility>

namespace quorvex::ssh {

namespace detail {
struct WatchState;
}

class WatchReceiver;

class WatchSender {
public:
    WatchSender() = default;
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept;
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    // Dropping the sender counts as a change for every receiver.
    ~WatchSender();

    void set(bool value);
    bool value() const;
    // A receiver that sees only changes made from now on.
    WatchReceiver subscribe() const;
    bool is_valid() const { return static_cast<bool>(m_state); }

private:
    friend std::pair<WatchSender, WatchReceiver> make_watch(bool initial);
    explicit WatchSender(std::shared_ptr<detail::WatchState> state) : m_state(std::move(state)) {}
    void close();
    std::shared_ptr<detail::WatchState> m_state;
};

class WatchReceiver {
public:
    WatchReceiver() = default;
    bool value() const;
    // True when the value changed after the version this receiver last saw,
    // or when the sender is gone.
    bool has_changed() const;
    bool is_closed() const;
    void mark_seen();

    const std::shared_ptr<detail::WatchState>& state() const { return m_state; }
    std::uint64_t seen_version() const { return m_seen; }

private:
    friend class WatchSender;
    friend std::pair<WatchSender, WatchReceiver> make_watch(bool initial);
    WatchReceiver(std::shared_ptr<detail::WatchState> state, std::uint64_t seen) : m_state(std::move(state)), m_seen(seen) {}
    std::shared_ptr<detail::WatchState> m_state;
    std::uint64_t m_seen = 0;
};

std::pair<WatchSender, WatchReceiver> make_watch(bool initial);

// The caller's cancel signal: raising it, or dropping the sender, cancels.
using CancelSender = WatchSender;
using CancelReceiver = WatchReceiver;

}  // namespace quorvex::ssh
