#pragma once

// The worker runtime: single-threaded asio io_contexts driven by C++20
// coroutines (asio::awaitable). Each worker owns one Runtime, a named thread
// running one io_context; code that already has its own thread (a request
// thread, the terminal transport thread) runs a coroutine there with
// block_on(). On top of that: coroutine receives for the channels of
// core/channel.h, timers, time limits, cancellation, fd readiness waits for
// libssh sessions, TCP connect, and a blocking helper for calls that cannot
// be made asynchronous (name resolution).
//
// Cancellation: with_timeout() and with_cancel() race a task against a timer
// or a CancelToken; the losing task is stopped at its pending wait and its
// frame released with everything it opened. Every wait here honours that.
// A stopped wait ends by throwing asio's operation_aborted through the
// abandoned task, which the racing helper absorbs; do not catch it.
//
// GCC 12 trap: inside a coroutine, an aggregate temporary (Error{...}, a
// braced struct) in the same full-expression as a co_await is destroyed
// twice when that await ends by an exception, which is how a cancelled or
// timed-out await ends. Name such values in a local first:
//     Error late{ErrorKind::TimedOut, "连接超时", {}};
//     auto r = co_await with_timeout(step(), 15s, std::move(late));
// For the same reason no coroutine here has default arguments.
//
// Heavy header: include it only where coroutines run, never from widely
// included headers (channel.h has the runtime-free half).

#include "core/channel.h"
#include "core/result.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/unique_fd.h"
#include "platform/socket_handle.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex {

template <typename T> using Task = asio::awaitable<T>;

// One named thread running one io_context. The destructor stops the loop,
// destroys on that thread every coroutine still waiting (so their sockets,
// sessions and channel ends are released) and joins it. Any thread may post
// or spawn while the Runtime lives; it must not be destroyed from its own
// thread.
class Runtime
{
public:
    // Starts the thread ("quorvex-<role>"). Failing to create a thread
    // throws std::system_error: the owners treat that as fatal.
    explicit Runtime(std::string thread_name);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context::executor_type executor() noexcept { return m_context->get_executor(); }
    bool is_current_thread() const noexcept { return std::this_thread::get_id() == m_thread.id(); }

    template <typename F> void post(F&& fn) { asio::post(*m_context, std::forward<F>(fn)); }

    // Runs the task on this runtime; its result is dropped. An exception
    // escaping a task is a bug and ends the program.
    template <typename T> void spawn(Task<T> task) { asio::co_spawn(*m_context, discard(std::move(task)), rethrow); }

    // Runs the task; the receiver gets its result, or only the end when the
    // runtime was destroyed first.
    template <typename T> Receiver<T> spawn_with_result(Task<T> task)
    {
        auto [sender, receiver] = make_oneshot<T>();
        asio::co_spawn(*m_context, deliver(std::move(task), std::move(sender)), rethrow);
        return std::move(receiver);
    }

private:
    template <typename T> static Task<void> discard(Task<T> task)
    {
        (void)co_await std::move(task); // the caller asked for fire-and-forget
    }
    template <typename T> static Task<void> deliver(Task<T> task, OneshotSender<T> sender)
    {
        sender.send(co_await std::move(task));
    }
    static void rethrow(std::exception_ptr e)
    {
        if (e)
            std::rethrow_exception(e);
    }

    struct Loop;
    std::unique_ptr<Loop> m_loop;
    asio::io_context* m_context = nullptr;
    NamedThread m_thread;
};

// An io_context for the calling thread, with its reactor (the epoll, timer
// and wakeup descriptors) made at once: a system that cannot give those
// fails here, as a value whose message is the system's text, rather than
// inside the first task. For owners that run a task on their own thread
// and report a runtime that cannot be built.
Result<std::unique_ptr<asio::io_context>> make_local_context();

// Runs the task on a fresh io_context on the calling thread and returns its
// result. Coroutines it spawned that are still waiting when it ends are
// destroyed before block_on returns.
template <typename T> T block_on(Task<T> task)
{
    asio::io_context context(1);
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> out;
    auto body = [](Task<T> t, auto& slot) -> Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            slot.emplace();
        } else {
            slot.emplace(co_await std::move(t));
        }
    };
    asio::co_spawn(context, body(std::move(task), out), [&](std::exception_ptr e) {
        if (e)
            std::rethrow_exception(e);
        context.stop();
    });
    context.run();
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration);
Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);
// Lets the other coroutines of this io_context (and a pending stop) run.
Task<void> yield_now();

// A coroutine started beside its owner, which may stop it. asio keeps a
// spawned coroutine's cancellation state in the memory of the signal it
// was bound to, so the signal here lives as long as the coroutine does,
// whichever of the two ends first. Used on the executor's thread only.
class StoppableTask
{
public:
    StoppableTask() = default;
    StoppableTask(const asio::any_io_executor& executor, Task<void> task);
    // A terminal cancellation; nothing once the coroutine has ended.
    void stop();

private:
    std::shared_ptr<asio::cancellation_signal> m_signal;
};

// Waits on a timer used as a wake-up: its expiry or a cancel() from the
// timer's own thread ends the wait. One timer can so stand for several
// events, with no race of waits whose losers would throw on every wake-up.
// A cancel() finds only a wait that is under way: the waiter looks at its
// condition and starts the wait in one go, with no suspension in between,
// and whoever makes the condition true cancels on the same thread (where
// that cannot be promised, use AsyncWakeup). A wait that ends because the
// awaiting coroutine itself was stopped throws operation_aborted, as every
// wait here does.
Task<void> wait_woken(asio::steady_timer& timer);
// The same, but false instead of the exception: for waits that lose a race
// on every normal run, where a throw per race would dominate.
Task<bool> wait_woken_unless_stopped(asio::steady_timer& timer);

// Lets any thread end the current (or next) wait() of one coroutine.
// Lives in the coroutine frame; callbacks that fire after it is gone, or
// while its io_context shuts down, do nothing. A callback on the
// coroutine's own thread ends the wait at once, any other through a post.
// A wake-up that comes while no wait is under way (the coroutine has listed
// its callback and awaits something else first, or the post runs before the
// wait starts) is kept, and the next wait returns at once: none is lost.
// Several callbacks may stand for several events on one wait; wake-ups
// that come together end one wait.
class AsyncWakeup
{
public:
    explicit AsyncWakeup(const asio::any_io_executor& executor);
    ~AsyncWakeup();
    AsyncWakeup(const AsyncWakeup&) = delete;
    AsyncWakeup& operator=(const AsyncWakeup&) = delete;

    detail::ReadyCallback callback() const;
    // Returns after callback() ran (occasionally spuriously: callers loop).
    // Throws operation_aborted when the coroutine was cancelled.
    Task<void> wait();
    // The same, but returns after `limit` at the latest.
    Task<void> wait_for(std::chrono::steady_clock::duration limit);
    // The same as wait(), but false instead of the exception: for waits that
    // lose a race on every normal run, where a throw per race would dominate.
    Task<bool> wait_unless_stopped();

    struct Shared;

private:
    asio::steady_timer m_timer;
    std::shared_ptr<Shared> m_shared;
};

// The waits of several coroutines on one condition that its owner guards
// with a mutex of its own; every member is called with that mutex held. A
// wait lists its wake-up, and whoever makes the condition true wakes them
// all. A wait that ends any other way (a race lost to another event, a stop)
// takes its entry off again: a list that is seldom woken, like a stop
// signal's, would otherwise keep one entry for every wait ever made.
class WaiterList
{
public:
    // The id for remove(); never 0.
    std::uint64_t add(detail::ReadyCallback wake);
    void remove(std::uint64_t id);
    bool empty() const noexcept { return m_waiters.empty(); }
    std::size_t size() const noexcept { return m_waiters.size(); }
    // Calls every listed wake-up once and empties the list.
    void wake_all();

private:
    std::vector<std::pair<std::uint64_t, detail::ReadyCallback>> m_waiters;
    std::uint64_t m_last_id = 0;
};

// Suspends until pred() holds; pred is evaluated under `mutex`, and whoever
// makes it true calls list.wake_all() under the same mutex. Throws
// operation_aborted when the awaiting coroutine itself is stopped. However
// the wait ends, its entry is off the list afterwards.
Task<void> wait_until(std::mutex& mutex, WaiterList& list, std::function<bool()> pred);

namespace detail {

// A coroutine whose receives always find a message never suspends, which
// would starve its neighbours and keep a Runtime from stopping. Receives
// that complete at once therefore yield every so often.
bool spend_budget() noexcept;
void refill_budget() noexcept;

template <typename F> class OnExit
{
public:
    explicit OnExit(F fn) : m_fn(std::move(fn)) {}
    ~OnExit() { m_fn(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F m_fn;
};

template <typename T> struct ResultFor {
    using type = Result<T>;
};
template <typename T> struct ResultFor<Result<T>> {
    using type = Result<T>;
};
template <> struct ResultFor<void> {
    using type = Result<void>;
};

template <typename T> using Settled = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T> Task<std::optional<Settled<T>>> settle(Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return std::monostate{};
    } else {
        co_return std::optional<Settled<T>>(std::in_place, co_await std::move(task));
    }
}

// Turns a task's value into the Result that the racing helpers return.
template <typename T> struct IsResult : std::false_type {
};
template <typename T> struct IsResult<Result<T>> : std::true_type {
};

template <typename T> typename ResultFor<T>::type to_result(Settled<T>&& value)
{
    if constexpr (std::is_void_v<T>)
        return {};
    else if constexpr (IsResult<T>::value)
        return std::move(value);
    else
        return typename ResultFor<T>::type(std::in_place, std::move(value));
}

} // namespace detail

// Next message, or nullopt once the channel has ended. The receiver must
// outlive the wait.
template <typename T> Task<std::optional<T>> async_recv(Receiver<T>& receiver)
{
    AsyncWakeup wakeup(co_await asio::this_coro::executor);
    detail::OnExit forget([&] { receiver.cancel_notify(); });
    for (;;) {
        if (detail::spend_budget())
            co_await yield_now();
        auto r = receiver.try_recv_or_notify(wakeup.callback());
        if (r)
            co_return std::optional<std::remove_cvref_t<decltype(*r)>>(std::in_place, std::move(*r));
        if (r.error() == RecvError::Ended)
            co_return std::nullopt;
        co_await wakeup.wait();
    }
}

namespace detail {

template <typename T>
Task<std::optional<Versioned<T>>> wait_changed(Watch<T> watch, std::uint64_t seen, bool quiet_when_stopped)
{
    AsyncWakeup wakeup(co_await asio::this_coro::executor);
    std::uint64_t waiter = 0;
    OnExit forget([&] {
        if (waiter != 0)
            watch.cancel_notify(waiter);
    });
    for (;;) {
        if (spend_budget())
            co_await yield_now();
        auto r = watch.changed_or_notify(seen, wakeup.callback(), waiter);
        if (r)
            co_return std::optional<std::remove_cvref_t<decltype(*r)>>(std::in_place, std::move(*r));
        if (r.error() == RecvError::Ended)
            co_return std::nullopt;
        if (!quiet_when_stopped) {
            co_await wakeup.wait();
        } else {
            const bool woken = co_await wakeup.wait_unless_stopped();
            if (!woken)
                co_return std::nullopt;
        }
    }
}

} // namespace detail

// The first version other than `seen`; nullopt when the cell was closed first.
template <typename T> Task<std::optional<Versioned<T>>> async_wait_changed(Watch<T> watch, std::uint64_t seen)
{
    return detail::wait_changed(std::move(watch), seen, false);
}

// The same for the side of a race that normally loses (a stop signal raced
// against each step): when the race stops this wait, it ends with nullopt
// instead of an exception, so the normal path throws nothing.
template <typename T>
Task<std::optional<Versioned<T>>> async_wait_changed_or_stopped(Watch<T> watch, std::uint64_t seen)
{
    return detail::wait_changed(std::move(watch), seen, true);
}

// Returns once the token is cancelled (possibly never).
Task<void> async_wait_cancelled(CancelToken token);

// Runs the task with a time limit. Gives the task's value as a Result
// (a task that returns a Result gives that Result), or `on_timeout` when the
// time ran out first; the task is then stopped and released.
template <typename T>
Task<typename detail::ResultFor<T>::type> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit,
                                                       Error on_timeout)
{
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (detail::settle(std::move(task)) || sleep_for(limit));
    if (outcome.index() == 1)
        co_return fail(std::move(on_timeout));
    co_return detail::to_result<T>(std::move(*std::get<0>(outcome)));
}

// Runs the task until it ends or the token is cancelled (also before it
// started); a cancelled task is stopped and released and `on_cancel` returned.
template <typename T>
Task<typename detail::ResultFor<T>::type> with_cancel(CancelToken token, Task<T> task, Error on_cancel)
{
    using namespace asio::experimental::awaitable_operators;
    if (token.is_cancelled())
        co_return fail(std::move(on_cancel));
    auto outcome = co_await (detail::settle(std::move(task)) || async_wait_cancelled(token));
    if (outcome.index() == 1)
        co_return fail(std::move(on_cancel));
    co_return detail::to_result<T>(std::move(*std::get<0>(outcome)));
}

// The same with the generic texts "操作超时" and "操作已取消".
template <typename T>
Task<typename detail::ResultFor<T>::type> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit)
{
    return with_timeout(std::move(task), limit, Error{ErrorKind::TimedOut, ModelText::tr("操作超时"), {}});
}
template <typename T> Task<typename detail::ResultFor<T>::type> with_cancel(CancelToken token, Task<T> task)
{
    return with_cancel(std::move(token), std::move(task), Error{ErrorKind::Cancelled, ModelText::tr("操作已取消"), {}});
}

// Runs a blocking call on a new thread of its own and awaits its result
// (a call that returns a Result gives that Result). The thread is detached:
// it ends when the call returns; if the awaiting task was stopped meanwhile,
// the result is dropped. For calls without an asynchronous form only
// (getaddrinfo): each call costs a thread start.
template <typename F>
auto run_blocking(std::string thread_name, F fn) -> Task<typename detail::ResultFor<std::invoke_result_t<F&>>::type>
{
    using R = std::invoke_result_t<F&>;
    auto [sender, receiver] = make_oneshot<detail::Settled<R>>();
    auto job = std::make_shared<std::pair<F, OneshotSender<detail::Settled<R>>>>(std::move(fn), std::move(sender));
    try {
        NamedThread thread(std::move(thread_name), [job](std::stop_token) {
            if constexpr (std::is_void_v<R>) {
                job->first();
                job->second.send(std::monostate{});
            } else {
                job->second.send(job->first());
            }
        });
        thread.detach(); // ends by itself when the call returns; see above
    } catch (const std::system_error& e) {
        co_return fail(ErrorKind::Internal, ModelText::tr("无法启动后台线程"), e.what());
    }
    job.reset();
    auto value = co_await async_recv(receiver);
    if (!value)
        co_return fail(ErrorKind::Internal, ModelText::tr("后台任务意外结束"));
    co_return detail::to_result<R>(std::move(*value));
}

// Waits for readiness of a descriptor it does not own, inside a coroutine on
// the executor given. One FdWaiter per descriptor and io_context: the
// reactor accepts a descriptor once. A descriptor in error or hung up counts
// as ready, so the caller's next read or write sees the failure.
class FdWaiter
{
public:
    FdWaiter(const asio::any_io_executor& executor, platform::NativeSocket fd);
    ~FdWaiter(); // leaves the descriptor open
    FdWaiter(const FdWaiter&) = delete;
    FdWaiter& operator=(const FdWaiter&) = delete;

    Task<Result<void>> readable();
    Task<Result<void>> writable();
    platform::NativeSocket fd() const noexcept { return m_fd; }

private:
    Task<Result<void>> wait(bool for_write);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    platform::NativeSocket m_fd;
};

// One-off waits on the current executor (each registers the descriptor anew).
Task<Result<void>> wait_readable(platform::NativeSocket fd);
Task<Result<void>> wait_writable(platform::NativeSocket fd);

// Resolves host (a name, or an IP literal used as is, IPv6 with or without
// brackets) with port and tries each address in the resolver's order; the
// first that connects wins. The socket comes back non-blocking, not
// inherited by child processes, with TCP_NODELAY set. Failures: Network (the errno of the
// last attempt in detail, see error_errno), TimedOut "连接超时" when the
// budget (resolution included) ran out, Cancelled "连接已取消".
Task<Result<platform::UniqueSocket>> connect_tcp(std::string host, std::uint16_t port,
                                                 std::chrono::steady_clock::duration budget, CancelToken cancel);
Task<Result<platform::UniqueSocket>> connect_tcp(std::string host, std::uint16_t port,
                                                 std::chrono::steady_clock::duration budget);

// The errno recorded in an error's detail (" [errno N]"), if any.
std::optional<int> error_errno(const Error& error);

} // namespace quorvex
