#pragma once

// Channels between threads, with no dependency on the asynchronous runtime:
//   - make_channel<T>(): an unbounded multi-producer, single-consumer queue.
//     The channel ends when every Sender is gone; the Receiver sees the end
//     only after it has taken every queued message. A send never blocks.
//   - make_oneshot<T>(): at most one message; a plain Receiver<T> takes it.
//   - Watch<T>: a shared cell with a version that grows on every set().
//   - CancelToken: a cancel signal any thread may trigger.
// Every operation is thread-safe. Blocking receives are here; coroutine
// receives live in core/runtime.h (async_recv, async_wait_changed, ...).
// A poll()-based loop combines try_recv_or_notify() with a core/waker.h Waker.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvex {

// Why a receive returned no message.
enum class RecvError {
    Empty,    // nothing queued right now (try_recv)
    Ended,    // every sender is gone and the queue is drained, or the cell was closed
    TimedOut, // the wait ran out before a message arrived
};

template <typename T> using Received = std::expected<T, RecvError>;

namespace detail {

// Called once, outside every channel lock, when a waited-for channel may have
// become ready. The asynchronous receive of core/runtime.h sets it.
using ReadyCallback = std::function<void()>;

template <typename T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    ReadyCallback on_ready; // one waiter at most: there is one receiver

    bool is_ended() const { return senders == 0 && queue.empty(); }
    // Takes the front message; the caller holds the lock.
    Received<T> take_locked()
    {
        if (!queue.empty()) {
            // in_place: T may itself be an expected (a Result), which a
            // plain conversion would mistake for a converting copy.
            Received<T> value(std::in_place, std::move(queue.front()));
            queue.pop_front();
            return value;
        }
        return std::unexpected(senders == 0 ? RecvError::Ended : RecvError::Empty);
    }
};

} // namespace detail

template <typename T> class Receiver;

// The producing end. Copies are further producers of the same channel.
template <typename T> class Sender
{
public:
    Sender() = default; // sends nothing: send() returns false
    Sender(const Sender& other) : m_state(other.m_state)
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues the message; false (and the message dropped) when the receiver is gone.
    bool send(T value) const
    {
        if (!m_state)
            return false;
        detail::ReadyCallback wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive)
                return false;
            m_state->queue.push_back(std::move(value));
            wake = std::exchange(m_state->on_ready, nullptr);
        }
        m_state->ready.notify_one();
        if (wake)
            wake();
        return true;
    }

    // True when the receiver is gone (or this sender is empty).
    bool is_closed() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

    // Drops this producer; the last one to go ends the channel.
    void reset()
    {
        auto state = std::move(m_state);
        if (!state)
            return;
        detail::ReadyCallback wake;
        {
            std::lock_guard lock(state->mutex);
            if (--state->senders > 0)
                return;
            wake = std::exchange(state->on_ready, nullptr);
        }
        state->ready.notify_all();
        if (wake)
            wake();
    }

    explicit operator bool() const noexcept { return m_state != nullptr; }

private:
    template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// The consuming end; one per channel, move-only. Dropping it drops every
// queued message and makes further sends fail.
template <typename T> class Receiver
{
public:
    Receiver() = default; // an ended channel
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks for the next message; nullopt once the channel has ended.
    std::optional<T> recv()
    {
        if (!m_state)
            return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        auto r = m_state->take_locked();
        if (!r)
            return std::nullopt;
        return std::move(*r);
    }

    // Empty or Ended when nothing can be taken now.
    Received<T> try_recv()
    {
        if (!m_state)
            return std::unexpected(RecvError::Ended);
        std::lock_guard lock(m_state->mutex);
        return m_state->take_locked();
    }

    // Ended, or TimedOut when nothing arrived in time.
    template <typename Rep, typename Period> Received<T> recv_for(std::chrono::duration<Rep, Period> timeout)
    {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }
    Received<T> recv_until(std::chrono::steady_clock::time_point deadline)
    {
        if (!m_state)
            return std::unexpected(RecvError::Ended);
        std::unique_lock lock(m_state->mutex);
        bool ready =
            m_state->ready.wait_until(lock, deadline, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        if (!ready)
            return std::unexpected(RecvError::TimedOut);
        return m_state->take_locked();
    }

    // Takes a message if one is there; otherwise (Empty) arranges for
    // on_ready to be called once, from the thread that next sends or ends the
    // channel. A later call replaces the callback. For event loops: the
    // coroutine receive and poll() loops woken by a Waker.
    Received<T> try_recv_or_notify(detail::ReadyCallback on_ready)
    {
        if (!m_state)
            return std::unexpected(RecvError::Ended);
        std::lock_guard lock(m_state->mutex);
        auto r = m_state->take_locked();
        if (!r && r.error() == RecvError::Empty)
            m_state->on_ready = std::move(on_ready);
        return r;
    }
    // Forgets a callback set by try_recv_or_notify that has not run yet.
    void cancel_notify()
    {
        if (!m_state)
            return;
        detail::ReadyCallback dropped;
        std::lock_guard lock(m_state->mutex);
        dropped = std::exchange(m_state->on_ready, nullptr);
    }

    // True once every sender is gone and the queue is drained.
    bool is_ended() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->is_ended();
    }

    // Drops the queue and refuses further sends; the receiver is then ended.
    void close()
    {
        auto state = std::move(m_state);
        if (!state)
            return;
        std::deque<T> dropped;
        detail::ReadyCallback dropped_wake;
        std::lock_guard lock(state->mutex);
        state->receiver_alive = false;
        dropped.swap(state->queue);
        dropped_wake = std::exchange(state->on_ready, nullptr);
        // The messages are destroyed after the lock is released (declared
        // before the guard), so a message holding a Sender of this channel
        // cannot deadlock.
    }

private:
    template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// Sends at most one message; the receiving side is an ordinary Receiver<T>
// that sees the message and then the end, or only the end when the sender
// was dropped without sending.
template <typename T> class OneshotSender
{
public:
    OneshotSender() = default;
    explicit OneshotSender(Sender<T> sender) : m_sender(std::move(sender)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;

    // False when the receiver is gone or a message was already sent.
    bool send(T value)
    {
        Sender<T> sender = std::move(m_sender);
        return sender.send(std::move(value));
    }
    bool is_closed() const { return m_sender.is_closed(); }

private:
    Sender<T> m_sender;
};

template <typename T> std::pair<OneshotSender<T>, Receiver<T>> make_oneshot()
{
    auto [sender, receiver] = make_channel<T>();
    return {OneshotSender<T>(std::move(sender)), std::move(receiver)};
}

template <typename T> struct Versioned {
    T value;
    std::uint64_t version = 0;
};

// A shared cell with a version: 0 for the initial value, one more for every
// set(). Copies of a Watch are handles of the same cell. Waiters name the
// version they have seen and wake on any later one; close() ends every wait
// that has not seen a change.
template <typename T> class Watch
{
public:
    explicit Watch(T initial = T{}) : m_state(std::make_shared<State>(std::move(initial))) {}

    // Stores the value and returns its version.
    std::uint64_t set(T value) const
    {
        std::map<std::uint64_t, detail::ReadyCallback> wake;
        std::uint64_t version;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->value = std::move(value);
            version = ++m_state->version;
            wake.swap(m_state->waiters);
        }
        m_state->changed.notify_all();
        for (auto& [id, callback] : wake)
            callback();
        return version;
    }

    Versioned<T> get() const
    {
        std::lock_guard lock(m_state->mutex);
        return {m_state->value, m_state->version};
    }
    std::uint64_t version() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->version;
    }

    // Ends every wait that has no newer version to report, now and later.
    void close() const
    {
        std::map<std::uint64_t, detail::ReadyCallback> wake;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->closed = true;
            wake.swap(m_state->waiters);
        }
        m_state->changed.notify_all();
        for (auto& [id, callback] : wake)
            callback();
    }
    bool is_closed() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->closed;
    }

    // Blocks until the version differs from `seen`; nullopt when the cell
    // was closed without such a change.
    std::optional<Versioned<T>> wait_changed(std::uint64_t seen) const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return m_state->version != seen || m_state->closed; });
        if (m_state->version == seen)
            return std::nullopt;
        return Versioned<T>{m_state->value, m_state->version};
    }
    // Ended (closed) or TimedOut.
    template <typename Rep, typename Period>
    Received<Versioned<T>> wait_changed_for(std::uint64_t seen, std::chrono::duration<Rep, Period> timeout) const
    {
        std::unique_lock lock(m_state->mutex);
        bool ready =
            m_state->changed.wait_for(lock, timeout, [&] { return m_state->version != seen || m_state->closed; });
        if (!ready)
            return std::unexpected(RecvError::TimedOut);
        if (m_state->version == seen)
            return std::unexpected(RecvError::Ended);
        return Versioned<T>{m_state->value, m_state->version};
    }

    // The value if its version differs from `seen`; Ended when closed;
    // otherwise Empty, and on_ready is called once on the next set() or
    // close(). `waiter` identifies the registration for cancel_notify().
    Received<Versioned<T>> changed_or_notify(std::uint64_t seen, detail::ReadyCallback on_ready,
                                             std::uint64_t& waiter) const
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->version != seen)
            return Versioned<T>{m_state->value, m_state->version};
        if (m_state->closed)
            return std::unexpected(RecvError::Ended);
        waiter = ++m_state->next_waiter;
        m_state->waiters.emplace(waiter, std::move(on_ready));
        return std::unexpected(RecvError::Empty);
    }
    void cancel_notify(std::uint64_t waiter) const
    {
        detail::ReadyCallback dropped;
        std::lock_guard lock(m_state->mutex);
        auto it = m_state->waiters.find(waiter);
        if (it == m_state->waiters.end())
            return;
        dropped = std::move(it->second);
        m_state->waiters.erase(it);
    }

private:
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        std::condition_variable changed;
        T value;
        std::uint64_t version = 0;
        bool closed = false;
        std::uint64_t next_waiter = 0;
        std::map<std::uint64_t, detail::ReadyCallback> waiters;
    };
    std::shared_ptr<State> m_state;
};

// A cancel signal: any thread may cancel(); copies share it. Cancelling is
// final. Coroutines race their work against it with with_cancel() from
// core/runtime.h; blocking code polls is_cancelled() or waits with wait_for().
class CancelToken
{
public:
    CancelToken() : m_watch(false) {}

    void cancel() const
    {
        if (!is_cancelled())
            m_watch.set(true);
    }
    bool is_cancelled() const { return m_watch.get().value; }

    // True when cancelled before the time ran out.
    template <typename Rep, typename Period> bool wait_for(std::chrono::duration<Rep, Period> timeout) const
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto current = m_watch.get();
            if (current.value)
                return true;
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero())
                return false;
            if (!m_watch.wait_changed_for(current.version, left))
                return m_watch.get().value;
        }
    }

    const Watch<bool>& watch() const noexcept { return m_watch; }

private:
    Watch<bool> m_watch;
};

} // namespace quorvex
