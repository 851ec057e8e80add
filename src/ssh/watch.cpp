/*
 * Passes a boolean from one sender to its receivers through a shared state guarded by a mutex.
 * Each set() raises a version number, and a receiver detects changes by comparing it with the
 * version it last saw. Setting and closing happen under the lock and wake the waiters, among them
 * coroutines in wait_changed.
 */
#include "ssh/watch.h"

#include "ssh/async_internal.h"

#include "core/runtime.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>

namespace quorvex::ssh {

asio::awaitable<void> wait_changed(WatchReceiver& receiver)
{
    auto state = receiver.state();
    if (!state)
        co_return;
    const std::uint64_t seen = receiver.seen_version();
    // A change made before the wait already satisfies this condition, as it compares versions.
    co_await wait_until(state->mutex, state->waiters, [&] { return state->closed || state->version != seen; });
    receiver.mark_seen();
}

std::pair<WatchSender, WatchReceiver> make_watch(bool initial)
{
    auto state = std::make_shared<detail::WatchState>();
    state->value = initial;
    return {WatchSender(state), WatchReceiver(state, state->version)};
}

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept
{
    if (this != &other) {
        // Receivers of the old state must learn that their sender is gone before the pointer is
        // replaced.
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

WatchSender::~WatchSender()
{
    close();
}

void WatchSender::close()
{
    // A moved-from sender has no state, so its destructor closes nothing.
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->waiters.wake_all();
}

void WatchSender::set(bool value)
{
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->value = value;
    // Counts up even when the value stays the same.
    ++m_state->version;
    m_state->waiters.wake_all();
}

bool WatchSender::value() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->value;
}

WatchReceiver WatchSender::subscribe() const
{
    if (!m_state)
        return {};
    std::lock_guard lock(m_state->mutex);
    return WatchReceiver(m_state, m_state->version);
}

bool WatchReceiver::value() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->value;
}

// Once closed, this stays true even after mark_seen().
bool WatchReceiver::has_changed() const
{
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->closed || m_state->version != m_seen;
}

bool WatchReceiver::is_closed() const
{
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

void WatchReceiver::mark_seen()
{
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    m_seen = m_state->version;
}

}  // namespace quorvex::ssh
