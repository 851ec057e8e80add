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

void WaiterList::wake_all()
{
    for (auto& weak : m_waiters) {
        auto w = weak.lock();
        if (!w)
            continue;
        // The timer belongs to the waiter's thread: cancel it there, at once
        // when that is this thread (a waiter registers and starts its wait
        // in one go, so the wait is already pending).
        // get_executor() returns a copy: keep it while target() points into it.
        const asio::any_io_executor executor = w->timer.get_executor();
        const auto* own = executor.target<asio::io_context::executor_type>();
        if (own && own->running_in_this_thread()) {
            w->timer.cancel();
            continue;
        }
        asio::post(executor, [weak] {
            if (auto s = weak.lock())
                s->timer.cancel();
        });
    }
    m_waiters.clear();
}

void WaiterList::remove(const std::shared_ptr<Waker>& w)
{
    std::erase_if(m_waiters,
                  [&w](const std::weak_ptr<Waker>& weak) { return !weak.owner_before(w) && !w.owner_before(weak); });
}

namespace {

// Takes a listed waiter off its list when its wait ends, by any cause:
// woken (wake_all has cleared the list already), cancelled, or torn down
// with its coroutine when another branch of a race won.
class Unlisting {
public:
    Unlisting(std::mutex& mutex, WaiterList& list, const std::shared_ptr<Waker>& waker)
        : m_mutex(mutex), m_list(list), m_waker(waker)
    {
    }
    ~Unlisting()
    {
        std::lock_guard lock(m_mutex);
        m_list.remove(m_waker);
    }
    Unlisting(const Unlisting&) = delete;
    Unlisting& operator=(const Unlisting&) = delete;

private:
    std::mutex& m_mutex;
    WaiterList& m_list;
    const std::shared_ptr<Waker>& m_waker;
};

}  // namespace

asio::awaitable<void> wait_until(std::mutex& mutex, WaiterList& list, std::function<bool()> pred)
{
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto waker = std::make_shared<Waker>(ex);
        {
            std::lock_guard lock(mutex);
            if (pred())
                co_return;
            list.add(waker);
        }
        const Unlisting unlisting(mutex, list, waker);
        co_await wait_woken(waker->timer);
    }
}

asio::awaitable<void> wait_changed(WatchReceiver& receiver)
{
    auto state = receiver.state();
    if (!state)
        co_return;
    const std::uint64_t seen = receiver.seen_version();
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
