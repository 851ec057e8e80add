// The listen step of local and dynamic forwards, their accept tasks and
// the accept queue.

#include "forward/engine_internal.h"

#include "core/resolve.h"
#include "core/text.h"

#if defined(_WIN32)
#include <asio/redirect_error.hpp>
#include <asio/windows/object_handle.hpp>

#include <memory>
#include <system_error>

#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace quorvex::forward {

namespace {

constexpr int kBacklog = 128;
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);
#if defined(_WIN32)
constexpr auto kAcceptLookAgain = std::chrono::milliseconds(250);
#endif

using BindAddress = SocketAddress;

BindAddress loopback(int family, std::uint16_t port)
{
    BindAddress a;
    a.family = family;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&a.address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        a.length = sizeof(sockaddr_in6);
    }
    return a;
}

#if defined(_WIN32)
int socket_failure()
{
    return platform::socket_errno(platform::last_socket_error());
}

// A listening socket on exactly that address, or the errno twin of the failure.
std::expected<platform::UniqueSocket, int> listen_on(const BindAddress& a)
{
    platform::UniqueSocket fd(platform::open_tcp_socket(a.family));
    if (!fd)
        return std::unexpected(socket_failure());
    const BOOL one = TRUE;
    // SO_REUSEADDR on Windows lets a second program bind the same port; a
    // port left in TIME_WAIT binds again without it.
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    // "::" must not take IPv4 as well: the forward listens where it says.
    if (a.family == AF_INET6)
        (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a.address), static_cast<int>(a.length)) != 0)
        return std::unexpected(socket_failure());
    if (::listen(fd.get(), kBacklog) != 0)
        return std::unexpected(socket_failure());
    return fd;
}

// An accepted socket as the relay wants it: non-blocking, not inherited
// (accept hands out an inheritable handle); empty, with the error, when
// that failed.
platform::UniqueSocket accept_one(platform::NativeSocket listener, sockaddr_storage& peer, int& error)
{
    int length = sizeof peer;
    platform::UniqueSocket socket(::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length));
    if (!socket) {
        error = platform::last_socket_error();
        return {};
    }
    // It also takes over the listener's event selection (AcceptWaiter), which
    // the relay's own waits must not share.
    (void)::WSAEventSelect(socket.get(), nullptr, 0);
    u_long non_blocking = 1;
    if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) {
        error = platform::last_socket_error();
        return {};
    }
    (void)::SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT, 0);
    return socket;
}

// Waits for a connection on a listener. The runtime's socket waits read
// through a zero-byte receive, which a listening socket cannot take, so the
// listener sets an event (WSAEventSelect, FD_ACCEPT) that the runtime waits
// on. Every accept call re-arms the event, so a connection that arrives
// between a failed accept and the wait is not missed.
class AcceptWaiter
{
public:
    AcceptWaiter(const asio::any_io_executor& executor, platform::NativeSocket listener)
        : m_listener(listener), m_event(executor)
    {
        const WSAEVENT event = ::WSACreateEvent();
        if (event == WSA_INVALID_EVENT)
            return;
        std::error_code ignored;
        m_event.assign(event, ignored);
        m_selected = ::WSAEventSelect(listener, event, FD_ACCEPT) == 0;
    }
    ~AcceptWaiter()
    {
        if (m_selected)
            (void)::WSAEventSelect(m_listener, nullptr, 0);
    }
    AcceptWaiter(const AcceptWaiter&) = delete;
    AcceptWaiter& operator=(const AcceptWaiter&) = delete;

    // Returns when a connection may wait (a failure shows in the next
    // accept); throws operation_aborted when the task is cancelled.
    Task<void> ready()
    {
        if (!m_selected) {
            co_await sleep_for(kAcceptErrorPause);
            co_return;
        }
        // asio's wait on an object cannot be cancelled through the task's
        // slot by itself: the slot cancels it here.
        auto state = co_await asio::this_coro::cancellation_state;
        asio::cancellation_slot slot = state.slot();
        if (slot.is_connected())
            slot.assign([this](asio::cancellation_type) {
                std::error_code ignored;
                m_event.cancel(ignored);
            });
        // Wine does not always signal FD_ACCEPT for a connection that comes
        // while the system is busy: a look every so often bounds the wait.
        // (An expiry may already be on its way when the wait ends: it then
        // touches nothing.)
        auto waiting = std::make_shared<bool>(true);
        asio::steady_timer look_again(co_await asio::this_coro::executor, kAcceptLookAgain);
        look_again.async_wait([this, waiting](const std::error_code& expired) {
            std::error_code ignored;
            if (!expired && *waiting)
                m_event.cancel(ignored);
        });
        std::error_code ec;
        co_await m_event.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        *waiting = false;
        look_again.cancel();
        if (slot.is_connected())
            slot.clear();
        if (state.cancelled() != asio::cancellation_type::none)
            throw std::system_error(asio::error::operation_aborted);
        WSANETWORKEVENTS events{};
        (void)::WSAEnumNetworkEvents(m_listener, m_event.native_handle(), &events);  // resets the event
    }

private:
    platform::NativeSocket m_listener;
    asio::windows::object_handle m_event;
    bool m_selected = false;
};
#else
// A listening socket on exactly that address, or the errno of the failure.
std::expected<UniqueFd, int> listen_on(const BindAddress& a)
{
    UniqueFd fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd)
        return std::unexpected(errno);
    const int one = 1;
    // A restarted forward finds its port in TIME_WAIT from the last run.
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // "::" must not take IPv4 as well: the forward listens where it says.
    if (a.family == AF_INET6)
        (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0)
        return std::unexpected(errno);
    if (::listen(fd.get(), kBacklog) != 0)
        return std::unexpected(errno);
    return fd;
}
#endif

void peer_text(const sockaddr_storage& peer, AcceptedConnection& out)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        out.peer_port = ntohs(in->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        out.peer_port = ntohs(in6->sin6_port);
    }
    out.peer_address = text;
}

}  // namespace

std::string listen_failure_text(int error, const ForwardEndpoint& bind)
{
    const std::string port = std::to_string(bind.port);
    switch (error) {
    case EACCES:
    case EPERM:
        return ModelText::tr("没有权限监听端口 %1（1024 以下的端口需要管理员权限）", {port});
    case EADDRINUSE:
        return ModelText::tr("本机端口 %1 已被占用", {port});
    case EADDRNOTAVAIL:
        return ModelText::tr("本机没有地址 %1，无法监听", {bind.host});
    default:
        return ModelText::tr("无法监听 %1：%2", {format_host_port(bind), std::strerror(error)});
    }
}

Task<std::expected<std::vector<platform::UniqueSocket>, std::string>> listen_step(const ForwardEndpoint& bind)
{
    const std::string unresolvable = ModelText::tr("无法解析监听地址 ") + bind.host;
    const std::string host = bare_host(bind.host);
    std::vector<BindAddress> addresses;
    if (host.empty()) {
        // A passive lookup of "" would mean every interface: never wider than asked.
        co_return std::unexpected(unresolvable);
    } else if (host == "localhost") {
        // The loopback addresses themselves, whatever the hosts file says.
        addresses = {loopback(AF_INET, bind.port), loopback(AF_INET6, bind.port)};
    } else {
        auto resolved = co_await resolve_tcp(host, bind.port);
        if (resolved)
            addresses = std::move(*resolved);
    }
    if (addresses.empty())
        co_return std::unexpected(unresolvable);
    std::vector<platform::UniqueSocket> listeners;
    int last_error = 0;
    for (const BindAddress& a : addresses) {
        auto fd = listen_on(a);
        if (fd)
            listeners.push_back(std::move(*fd));
        else
            last_error = fd.error();
    }
    if (listeners.empty())
        co_return std::unexpected(listen_failure_text(last_error, bind));
    co_return listeners;
}

#if defined(_WIN32)
Task<TaskText> accept_loop(platform::NativeSocket listener, Sender<AcceptedConnection> queue)
{
    AcceptWaiter waiter(co_await asio::this_coro::executor, listener);
    for (;;) {
        sockaddr_storage peer{};
        int error = 0;
        platform::UniqueSocket socket = accept_one(listener, peer, error);
        if (!socket) {
            if (platform::would_block(error) || error == WSAEINTR) {
                co_await waiter.ready();
                continue;
            }
            co_await sleep_for(kAcceptErrorPause);  // out of buffers and the like: never reported
            continue;
        }
        (void)platform::set_no_delay(socket.get());
        AcceptedConnection connection;
        connection.socket = std::move(socket);
        peer_text(peer, connection);
        if (!queue.send(std::move(connection)))
            co_return std::nullopt;  // the run is over; the connection was closed with the message
    }
}
#else
Task<TaskText> accept_loop(int listener, Sender<AcceptedConnection> queue)
{
    FdWaiter waiter(co_await asio::this_coro::executor, listener);
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        UniqueFd socket(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                (void)co_await waiter.readable();  // an error shows in the next accept
                continue;
            }
            co_await sleep_for(kAcceptErrorPause);  // too many open files and the like: never reported
            continue;
        }
        const int one = 1;
        (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        AcceptedConnection connection;
        connection.socket = std::move(socket);
        peer_text(peer, connection);
        if (!queue.send(std::move(connection)))
            co_return std::nullopt;  // the run is over; the connection was closed with the message
    }
}
#endif

Task<std::optional<AcceptedConnection>> next_accepted(Receiver<AcceptedConnection>* queue)
{
    if (!queue) {
        co_await wait_forever();
        co_return std::nullopt;
    }
    co_return co_await async_recv(*queue);
}

Task<void> refuse_accepted(Receiver<AcceptedConnection>* queue)
{
    for (;;) {
        auto connection = co_await next_accepted(queue);
        if (!connection)
            co_await wait_forever();  // the queue has ended: nothing more will come
        // Dropped here: closed without a reply, so that nothing queues up during an outage.
    }
}

}  // namespace quorvex::forward
