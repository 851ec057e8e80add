#include "core/runtime.h"

#include "core/os_error.h"
#include "core/resolve.h"
#include "core/text.h"

#include "platform/sockets.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/redirect_error.hpp>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace quorvex {

// ---------------------------------------------------------------- Runtime

struct Runtime::Loop {
    std::optional<asio::io_context> context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

Runtime::Runtime(std::string thread_name) : m_loop(std::make_unique<Loop>())
{
    platform::start_sockets();
    m_loop->context.emplace(1);
    m_loop->work.emplace(m_loop->context->get_executor());
    m_context = &*m_loop->context;
    m_thread = NamedThread(std::move(thread_name), [loop = m_loop.get()](std::stop_token) {
        loop->context->run();
        // Destroy the coroutines that still wait here, on the thread that ran
        // them, before the thread leaves the registry.
        loop->work.reset();
        loop->context.reset();
    });
}

Runtime::~Runtime()
{
    assert(!is_current_thread() && "a Runtime cannot be destroyed from its own thread");
    m_context->stop();
    m_thread.join();
}

// Runs when the system may have no descriptor left. UBSan's type check
// probes memory through a pipe and, without one, calls every object invalid:
// it is off here, where descriptors running out is the case being handled.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize)
__attribute__((no_sanitize("vptr")))
#endif
#endif
Result<std::unique_ptr<asio::io_context>> make_local_context()
{
    try {
        auto context = std::make_unique<asio::io_context>(1);
        // A timer makes the reactor, which is what needs descriptors.
        asio::steady_timer probe(*context);
        return context;
    } catch (const std::system_error& e) {
        return fail(ErrorKind::Unavailable, os_error_text(e.code().value()), std::string("io_context: ") + e.what());
    }
}

// ---------------------------------------------------------------- timers

Task<void> sleep_for(std::chrono::steady_clock::duration duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point deadline)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<void> yield_now()
{
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

StoppableTask::StoppableTask(const asio::any_io_executor& executor, Task<void> task)
    : m_signal(std::make_shared<asio::cancellation_signal>())
{
    // The completion may run inside the coroutine's last step; the signal is
    // let go in a later turn, once the coroutine's frames are gone.
    asio::co_spawn(
        executor, std::move(task),
        asio::bind_cancellation_slot(m_signal->slot(), [executor, signal = m_signal](std::exception_ptr) mutable {
            asio::post(executor, [signal = std::move(signal)] {});
        }));
}

void StoppableTask::stop()
{
    if (m_signal)
        m_signal->emit(asio::cancellation_type::terminal);
}

Task<void> wait_woken(asio::steady_timer& timer)
{
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    detail::refill_budget(); // this wait let the neighbours run
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw std::system_error(asio::error::operation_aborted);
}

Task<bool> wait_woken_unless_stopped(asio::steady_timer& timer)
{
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    detail::refill_budget();
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
}

// ---------------------------------------------------------------- wakeups

namespace detail {

namespace {
constexpr int kReceiveBudget = 128;
thread_local int t_receive_budget = kReceiveBudget; // per io_context thread
} // namespace

bool spend_budget() noexcept
{
    if (--t_receive_budget > 0)
        return false;
    t_receive_budget = kReceiveBudget;
    return true;
}

void refill_budget() noexcept
{
    t_receive_budget = kReceiveBudget;
}

} // namespace detail

struct AsyncWakeup::Shared {
    std::mutex mutex;
    bool alive = true;
    // A wake-up that no wait has taken: it came while no wait was under way
    // (the coroutine had listed its wake-up and was busy elsewhere), or its
    // post has not run yet. The next wait takes it and returns at once.
    bool woken = false;
    asio::any_io_executor executor;
    asio::steady_timer* timer = nullptr;

    // On the io_context's thread, with `mutex` held: ends the wait under
    // way, which takes the wake-up; without one the wake-up stays for the
    // next wait.
    void deliver_locked()
    {
        if (alive && woken && timer && timer->cancel() > 0)
            woken = false;
    }
};

namespace {

// Tracks the wakeups of one io_context so that they all go quiet when it
// shuts down: from then on no other thread may post into it. Asio shuts the
// newest service down first, so this runs before the scheduler discards its
// queue.
class WakeupRegistry : public asio::execution_context::service
{
public:
    using key_type = WakeupRegistry;
    static inline asio::execution_context::id id;

    explicit WakeupRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

    void add(const std::shared_ptr<AsyncWakeup::Shared>& shared)
    {
        std::lock_guard lock(m_mutex);
        if (m_shut_down) {
            std::lock_guard inner(shared->mutex);
            shared->alive = false;
            return;
        }
        m_live.insert(shared.get());
    }
    void remove(AsyncWakeup::Shared* shared)
    {
        std::lock_guard lock(m_mutex);
        m_live.erase(shared);
    }

private:
    void shutdown() override
    {
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
        for (auto* shared : m_live) {
            std::lock_guard inner(shared->mutex);
            shared->alive = false;
        }
    }

    std::mutex m_mutex;
    bool m_shut_down = false;
    std::set<AsyncWakeup::Shared*> m_live;
};

WakeupRegistry& registry_of(const asio::any_io_executor& executor)
{
    return asio::use_service<WakeupRegistry>(asio::query(executor, asio::execution::context));
}

} // namespace

AsyncWakeup::AsyncWakeup(const asio::any_io_executor& executor)
    : m_timer(executor, asio::steady_timer::time_point::max()), m_shared(std::make_shared<Shared>())
{
    m_shared->executor = executor;
    m_shared->timer = &m_timer;
    registry_of(executor).add(m_shared);
}

AsyncWakeup::~AsyncWakeup()
{
    registry_of(m_shared->executor).remove(m_shared.get());
    std::lock_guard lock(m_shared->mutex);
    m_shared->alive = false;
    m_shared->timer = nullptr;
}

detail::ReadyCallback AsyncWakeup::callback() const
{
    return [shared = m_shared] {
        std::lock_guard lock(shared->mutex);
        if (!shared->alive || shared->woken)
            return; // gone, or a wake-up is on its way already
        shared->woken = true;
        // The timer is touched on its own thread only: at once when that is
        // this one, otherwise through a post. (target() points into
        // shared->executor, which lives as long as `shared`.)
        const auto* own = shared->executor.target<asio::io_context::executor_type>();
        if (own && own->running_in_this_thread()) {
            shared->deliver_locked();
            return;
        }
        asio::post(shared->executor, [shared] {
            std::lock_guard inner(shared->mutex);
            shared->deliver_locked();
        });
    };
}

namespace {

using WakeClock = asio::steady_timer::clock_type;

// When the next wait ends at the latest: at once when a wake-up came before
// it, which the wait then takes (through a timer due now, so that the wait
// still lets the neighbours run), otherwise at `latest`.
WakeClock::time_point wait_deadline(AsyncWakeup::Shared& shared, WakeClock::time_point latest)
{
    std::lock_guard lock(shared.mutex);
    return std::exchange(shared.woken, false) ? WakeClock::now() : latest;
}

} // namespace

// Each hands the caller wait_woken's own frame: every receive passes here,
// and a second coroutine frame per wait would cost them all.
Task<void> AsyncWakeup::wait()
{
    m_timer.expires_at(wait_deadline(*m_shared, WakeClock::time_point::max()));
    return wait_woken(m_timer);
}

Task<void> AsyncWakeup::wait_for(std::chrono::steady_clock::duration limit)
{
    m_timer.expires_at(wait_deadline(*m_shared, WakeClock::now() + limit));
    return wait_woken(m_timer);
}

Task<bool> AsyncWakeup::wait_unless_stopped()
{
    m_timer.expires_at(wait_deadline(*m_shared, WakeClock::time_point::max()));
    return wait_woken_unless_stopped(m_timer);
}

std::uint64_t WaiterList::add(detail::ReadyCallback wake)
{
    m_waiters.emplace_back(++m_last_id, std::move(wake));
    return m_last_id;
}

void WaiterList::remove(std::uint64_t id)
{
    std::erase_if(m_waiters, [id](const auto& entry) { return entry.first == id; });
}

void WaiterList::wake_all()
{
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& [id, wake] : waiters)
        wake();
}

Task<void> wait_until(std::mutex& mutex, WaiterList& list, std::function<bool()> pred)
{
    AsyncWakeup wakeup(co_await asio::this_coro::executor);
    std::uint64_t listed = 0;
    // Runs however the wait ends: woken (the list is empty of it already),
    // stopped, or torn down with its coroutine when a race went elsewhere.
    detail::OnExit unlist([&] {
        std::lock_guard lock(mutex);
        list.remove(listed);
    });
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (pred())
                co_return;
            listed = list.add(wakeup.callback());
        }
        co_await wakeup.wait();
    }
}

Task<void> async_wait_cancelled(CancelToken token)
{
    std::uint64_t seen = token.watch().version();
    while (!token.is_cancelled()) {
        auto changed = co_await async_wait_changed(token.watch(), seen);
        if (!changed) {
            // A token is never closed; should it be, it can no longer cancel.
            asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::use_awaitable);
        }
        seen = changed->version;
    }
}

// ---------------------------------------------------------------- fd waits

struct FdWaiter::Impl {
    Impl(const asio::any_io_executor& executor) : descriptor(executor) {}
    platform::WaitableSocket descriptor;
    asio::error_code assign_error;
};

FdWaiter::FdWaiter(const asio::any_io_executor& executor, platform::NativeSocket fd)
    : m_impl(std::make_unique<Impl>(executor)), m_fd(fd)
{
    m_impl->descriptor.assign(fd, m_impl->assign_error);
}

FdWaiter::~FdWaiter()
{
    if (m_impl->descriptor.is_open())
        (void)m_impl->descriptor.release(); // the descriptor belongs to the caller
}

Task<Result<void>> FdWaiter::readable()
{
    return wait(false);
}

Task<Result<void>> FdWaiter::writable()
{
    return wait(true);
}

Task<Result<void>> FdWaiter::wait(bool for_write)
{
    if (m_impl->assign_error)
        co_return fail(ErrorKind::Internal, ModelText::tr("无法等待网络连接"),
                       "register fd " + std::to_string(m_fd) + ": " + m_impl->assign_error.message() + " [errno " +
                           std::to_string(platform::socket_errno(m_impl->assign_error.value())) + "]");
    // The reactor is edge-triggered: readiness that arrived before this wait
    // would not be reported again, so look first.
    if (platform::poll_socket(m_fd, for_write ? POLLOUT : POLLIN) != 0)
        co_return Result<void>{};
    asio::error_code ec;
    co_await m_impl->descriptor.async_wait(for_write ? platform::WaitableSocket::wait_write
                                                     : platform::WaitableSocket::wait_read,
                                           asio::redirect_error(asio::use_awaitable, ec));
#if defined(_WIN32)
    // A write wait ends with a failed connect's error; as on Linux, the
    // socket is then ready, and whoever waits reads the outcome.
    if (for_write && ec && ec != asio::error::operation_aborted)
        ec.clear();
#endif
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw std::system_error(asio::error::operation_aborted);
    if (ec)
        co_return fail(ErrorKind::Network, ModelText::tr("等待网络连接时出错"),
                       "wait on fd " + std::to_string(m_fd) + ": " + ec.message() + " [errno " +
                           std::to_string(platform::socket_errno(ec.value())) + "]");
    co_return Result<void>{};
}

Task<Result<void>> wait_readable(platform::NativeSocket fd)
{
    FdWaiter waiter(co_await asio::this_coro::executor, fd);
    co_return co_await waiter.readable();
}

Task<Result<void>> wait_writable(platform::NativeSocket fd)
{
    FdWaiter waiter(co_await asio::this_coro::executor, fd);
    co_return co_await waiter.writable();
}

// ---------------------------------------------------------------- TCP connect

namespace {

using Endpoint = SocketAddress;

// `err` is the system's socket error; the mark carries its errno value.
std::string errno_detail(std::string_view what, int err)
{
    return std::string(what) + ": " + platform::socket_error_text(err) + " [errno " +
           std::to_string(platform::socket_errno(err)) + "]";
}

std::string endpoint_text(const Endpoint& endpoint)
{
    char text[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (endpoint.family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&endpoint.address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
        return std::string(text) + ":" + std::to_string(port);
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&endpoint.address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(text) + "]:" + std::to_string(port);
}

// The user-facing reason for a failed connect.
std::string connect_failure_text(int err, const std::string& host, std::uint16_t port)
{
    switch (platform::socket_errno(err)) {
    case ECONNREFUSED:
        return ModelText::tr("连接被拒绝，该端口上没有服务在监听");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return ModelText::tr("主机不可达");
    case ETIMEDOUT:
        return ModelText::tr("连接超时");
    default:
        return ModelText::tr("无法连接到 ") + host + ":" + std::to_string(port);
    }
}

// getaddrinfo in the resolver's order; blocking for names.
Result<std::vector<Endpoint>> resolve(const std::string& host, std::uint16_t port, bool numeric)
{
    platform::start_sockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
#if defined(_WIN32)
        // gai_strerror is the UTF-16 form in a UNICODE build.
        std::string detail = "getaddrinfo " + host + ": " + ::gai_strerrorA(rc) + " [gai " + std::to_string(rc) + "]";
#else
        std::string detail = "getaddrinfo " + host + ": " + ::gai_strerror(rc) + " [gai " + std::to_string(rc) + "]";
        if (rc == EAI_SYSTEM)
            detail += " [errno " + std::to_string(errno) + "]";
#endif
        return fail(ErrorKind::Network, ModelText::tr("无法解析主机名 ") + host, std::move(detail));
    }
    std::vector<Endpoint> endpoints;
    for (addrinfo* it = list; it; it = it->ai_next) {
        if ((it->ai_family != AF_INET && it->ai_family != AF_INET6) || it->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.address, it->ai_addr, it->ai_addrlen);
        endpoint.length = it->ai_addrlen;
        endpoint.family = it->ai_family;
        endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(list);
    if (endpoints.empty())
        return fail(ErrorKind::Network, ModelText::tr("无法解析主机名 ") + host, "could not resolve to any address");
    return endpoints;
}

Task<Result<platform::UniqueSocket>> connect_endpoint(Endpoint endpoint, std::string host, std::uint16_t port)
{
    platform::UniqueSocket fd(platform::open_tcp_socket(endpoint.family));
    if (!fd) {
        int err = platform::last_socket_error();
        co_return fail(ErrorKind::Network, connect_failure_text(err, host, port), errno_detail("socket", err));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
        int err = platform::last_socket_error();
        if (!platform::connect_in_progress(err))
            co_return fail(ErrorKind::Network, connect_failure_text(err, host, port),
                           errno_detail("connect " + endpoint_text(endpoint), err));
        auto writable = co_await wait_writable(fd.get());
        if (!writable)
            co_return fail(std::move(writable.error()));
        int so_error = platform::connect_result(fd.get());
        if (so_error != 0)
            co_return fail(ErrorKind::Network, connect_failure_text(so_error, host, port),
                           errno_detail("connect " + endpoint_text(endpoint), so_error));
    }
    // libssh sets nothing on a socket it is handed.
    (void)platform::set_no_delay(fd.get());
    co_return fd;
}

Task<Result<platform::UniqueSocket>> connect_unbounded(std::string host, std::uint16_t port)
{
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    Result<std::vector<Endpoint>> endpoints = co_await resolve_tcp(name, port);
    if (!endpoints)
        co_return fail(std::move(endpoints.error()));
    Error last;
    for (const Endpoint& endpoint : *endpoints) {
        auto fd = co_await connect_endpoint(endpoint, host, port);
        if (fd)
            co_return fd;
        last = std::move(fd.error());
    }
    co_return fail(std::move(last));
}

} // namespace

bool is_ip_literal(const std::string& host)
{
    in6_addr scratch{};
    return ::inet_pton(AF_INET, host.c_str(), &scratch) == 1 || ::inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
}

Task<Result<std::vector<SocketAddress>>> resolve_tcp(std::string host, std::uint16_t port)
{
    if (is_ip_literal(host))
        co_return resolve(host, port, true);
    auto lookup = [host, port] { return resolve(host, port, false); };
    co_return co_await run_blocking("quorvex-resolver", std::move(lookup));
}

Task<Result<platform::UniqueSocket>> connect_tcp(std::string host, std::uint16_t port,
                                                 std::chrono::steady_clock::duration budget, CancelToken cancel)
{
    // Named, not temporaries of the co_await expression: see runtime.h.
    Error timed_out{ErrorKind::TimedOut, ModelText::tr("连接超时"), {}};
    Error cancelled{ErrorKind::Cancelled, ModelText::tr("连接已取消"), {}};
    auto bounded = with_timeout(connect_unbounded(std::move(host), port), budget, std::move(timed_out));
    co_return co_await with_cancel(std::move(cancel), std::move(bounded), std::move(cancelled));
}

Task<Result<platform::UniqueSocket>> connect_tcp(std::string host, std::uint16_t port,
                                                 std::chrono::steady_clock::duration budget)
{
    return connect_tcp(std::move(host), port, budget, CancelToken{});
}

std::optional<int> error_errno(const Error& error)
{
    constexpr std::string_view kMark = "[errno ";
    std::string_view detail = error.detail;
    auto at = detail.rfind(kMark);
    if (at == std::string_view::npos)
        return std::nullopt;
    int value = 0;
    const char* begin = detail.data() + at + kMark.size();
    auto [end, ec] = std::from_chars(begin, detail.data() + detail.size(), value);
    if (ec != std::errc() || end == detail.data() + detail.size() || *end != ']')
        return std::nullopt;
    return value;
}

} // namespace quorvex
