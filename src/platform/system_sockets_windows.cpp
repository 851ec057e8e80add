/*
 * Puts readiness waits and plain socket calls on top of Winsock. A WaitableSocket pairs a socket
 * with a shared SocketWatch, which ties one event to it: begin_wait() attaches the event, ready()
 * decides by a zero-timeout poll whether a wait is over, and end_wait() detaches the event after
 * the last wait. Cancelling and releasing move the watch's generation on and wake what is pending,
 * and a closed watch no longer touches the socket. The free functions open, connect and transfer
 * without blocking and leave their error code to be read from Winsock; open_socket_pair() builds a
 * connected pair over loopback TCP.
 */
#include "platform/sockets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include <mstcpip.h>
#include <ws2tcpip.h>

namespace quorvex::platform {

namespace {

bool set_non_blocking(NativeSocket socket) noexcept
{
    u_long non_blocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

std::error_code socket_error(int code)
{
    return {code, asio::error::get_system_category()};
}

} // namespace

namespace detail {

SocketWatch::SocketWatch(const asio::any_io_executor& executor, NativeSocket socket, HANDLE event)
    : m_executor(executor), m_socket(socket), m_signal(executor, event)
{
}

// True means the wait is over, whether by readiness or by failure; `ec` is set only if the poll
// itself fails or a write wait finds an error code.
bool SocketWatch::ready(wait_type what, std::error_code& ec)
{
    ec.clear();
    // Resets the event before the probe, so that what comes after the probe
    // signals it again and no wake-up is lost.
    WSANETWORKEVENTS events{};
    // Enumerating clears the socket's recorded events, so a failed connect is seen here only once.
    // It is kept in m_connect_error for later calls, such as a second wait on the same socket.
    if (::WSAEnumNetworkEvents(m_socket, m_signal.native_handle(), &events) == 0 &&
        (events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] != 0)
        m_connect_error = events.iErrorCode[FD_CONNECT_BIT];
    WSAPOLLFD probe{};
    probe.fd = m_socket;
    // A wait for errors asks for nothing: WSAPoll reports POLLERR, POLLHUP and POLLNVAL unasked.
    probe.events = what == asio::socket_base::wait_read ? POLLIN : what == asio::socket_base::wait_write ? POLLOUT : 0;
    if (::WSAPoll(&probe, 1, 0) < 0) {
        ec = socket_error(::WSAGetLastError());
        return true;
    }
    const bool failed = (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    switch (what) {
    case asio::socket_base::wait_read:
        // A hang-up or error ends a read wait without setting `ec`; the receive that follows gets
        // the end of stream or the error itself.
        return (probe.revents & POLLIN) != 0 || failed;
    case asio::socket_base::wait_write:
        // A failure flag alongside POLLOUT still counts as writable. Only a recorded connect
        // error, or a failure without POLLOUT, is looked up as an error, and if SO_ERROR then
        // holds 0 the wait ends with `ec` clear.
        if (m_connect_error != 0 || (failed && (probe.revents & POLLOUT) == 0)) {
            const int error = m_connect_error != 0 ? m_connect_error : connect_result(m_socket);
            if (error != 0)
                ec = socket_error(error);
            return true;
        }
        return (probe.revents & POLLOUT) != 0;
    default:
        return m_connect_error != 0 || failed;
    }
}

std::error_code SocketWatch::begin_wait()
{
    if (m_closed)
        return asio::error::operation_aborted;
    // Only the first of several overlapping waits attaches the event; the others share it. If
    // attaching fails the count stays as it was, so a failed begin_wait() must not be paired with
    // end_wait().
    if (m_pending_waits == 0 &&
        ::WSAEventSelect(m_socket, m_signal.native_handle(), FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT | FD_OOB) != 0)
        return socket_error(::WSAGetLastError());
    ++m_pending_waits;
    return {};
}

void SocketWatch::end_wait()
{
    // After close() the handle may already belong to someone else, so it is left alone.
    if (--m_pending_waits == 0 && !m_closed)
        (void)::WSAEventSelect(m_socket, nullptr, 0);
}

void SocketWatch::recheck_waits()
{
    std::error_code ignored;
    m_signal.cancel(ignored);
}

void SocketWatch::abort()
{
    // Moved on before the cancel, so that whatever the cancel wakes finds the new generation.
    // recheck_waits() alone leaves the generation unchanged.
    ++m_generation;
    recheck_waits();
}

void SocketWatch::close()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_generation;
    // Detached here, while the handle is still the watch's to use, because end_wait() skips this
    // once m_closed is set.
    if (m_pending_waits > 0)
        (void)::WSAEventSelect(m_socket, nullptr, 0);
    std::error_code ignored;
    m_signal.close(ignored);
}

} // namespace detail

WaitableSocket::WaitableSocket(const executor_type& executor, NativeSocket socket) : m_executor(executor)
{
    std::error_code ec;
    assign(socket, ec);
    if (ec)
        throw std::system_error(ec, "WaitableSocket");
}

// Ends the waits but does not close the socket: the handle that release() returns is dropped here.
WaitableSocket::~WaitableSocket()
{
    (void)release();
}

// Each socket gets a watch and event of its own, so waits begun on the previous socket stay with
// the closed watch. On failure m_socket is left at kNoSocket and the new handle is not taken over.
void WaitableSocket::assign(NativeSocket socket, std::error_code& ec)
{
    ec.clear();
    (void)release();
    start_sockets();
    WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        ec = socket_error(::WSAGetLastError());
        return;
    }
    m_watch = std::make_shared<detail::SocketWatch>(m_executor, socket, event);
    m_socket = socket;
}

NativeSocket WaitableSocket::release()
{
    if (m_watch) {
        // The pending waits hold the watch; they end as aborted.
        m_watch->close();
        m_watch.reset();
    }
    return std::exchange(m_socket, kNoSocket);
}

// Unlike release(), this leaves the watch open, so new waits can begin afterwards.
void WaitableSocket::cancel(std::error_code& ec)
{
    ec.clear();
    if (m_watch)
        m_watch->abort();
}

void close_socket(NativeSocket socket) noexcept
{
    ::closesocket(socket);
}

int last_socket_error() noexcept
{
    return ::WSAGetLastError();
}

bool would_block(int error) noexcept
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

// Codes without a case here pass through as Winsock numbers, so a result is not necessarily an
// errno value. WSAESHUTDOWN becomes EPIPE, which is what POSIX gives for sending after a shutdown.
int socket_errno(int error) noexcept
{
    switch (error) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN: return EHOSTUNREACH;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAENOTCONN: return ENOTCONN;
    case WSAENETDOWN: return ENETDOWN;
    case WSAESHUTDOWN: return EPIPE;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEINVAL: return EINVAL;
    case WSAEACCES: return EACCES;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEINTR: return EINTR;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    default: return error;
    }
}

std::string socket_error_text(int error)
{
    // The category asio reports socket errors in, so texts agree.
    return std::system_category().message(error);
}

NativeSocket open_tcp_socket(int family) noexcept
{
    start_sockets();
    NativeSocket socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == kNoSocket)
        return kNoSocket;
    if (!set_non_blocking(socket)) {
        // closesocket() may overwrite the thread's last error, so the reason for the failure is
        // saved and put back for the caller.
        const int error = ::WSAGetLastError();
        ::closesocket(socket);
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return socket;
}

bool connect_in_progress(int error) noexcept
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

// Zero means that no error is recorded, which is also so while a connect is still under way; ask
// once the socket has become writable or failed.
int connect_result(NativeSocket socket) noexcept
{
    int so_error = 0;
    int length = sizeof so_error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0)
        so_error = ::WSAGetLastError();
    return so_error;
}

bool set_no_delay(NativeSocket socket) noexcept
{
    BOOL one = TRUE;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

std::ptrdiff_t receive_some(NativeSocket socket, char* bytes, std::size_t size) noexcept
{
    // The length is an int in Winsock, so a request of 3 GiB is cut to 2147483647 bytes. Callers
    // must go by the returned count; 0 for a non-empty buffer means that the peer has finished
    // sending.
    const int n = ::recv(socket, bytes, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

std::ptrdiff_t send_some(NativeSocket socket, const char* bytes, std::size_t size) noexcept
{
    const int n = ::send(socket, bytes, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void shutdown_send(NativeSocket socket) noexcept
{
    (void)::shutdown(socket, SD_SEND);
}

bool acknowledge_at_once(NativeSocket socket) noexcept
{
    // A frequency of 1 acknowledges every segment as it arrives, instead of delaying the
    // acknowledgement.
    DWORD frequency = 1;
    DWORD returned = 0;
    return ::WSAIoctl(socket, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0, &returned, nullptr,
                      nullptr) == 0;
}

namespace {

bool same_address(const sockaddr_in& a, const sockaddr_in& b) noexcept
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The one connection of a listener on 127.0.0.1 that only the caller knows
// the port of; one from someone else (whose address is not `client`'s) is
// refused.
bool pair_through_listener(UniqueSocket& client, UniqueSocket& accepted) noexcept
{
    UniqueSocket listener(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!listener)
        return false;
    // The port stays 0, so bind() picks a free one; getsockname() then writes it into `address`,
    // which the connect below uses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    client.reset(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    // Both sockets still block here. The connect completes through the listener's backlog, before
    // accept() is called, so one thread can do both ends.
    if (!client || ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    sockaddr_in client_address{};
    length = sizeof client_address;
    if (::getsockname(client.get(), reinterpret_cast<sockaddr*>(&client_address), &length) != 0)
        return false;
    sockaddr_in peer{};
    length = sizeof peer;
    accepted.reset(::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
    if (!accepted)
        return false;
    // No Winsock call has failed at this point, so an error code is set for the caller to read.
    if (!same_address(peer, client_address)) {
        ::WSASetLastError(WSAECONNREFUSED);
        return false;
    }
    return true;
}

} // namespace

bool open_socket_pair(UniqueSocket& first, UniqueSocket& second) noexcept
{
    start_sockets();
    UniqueSocket client;
    UniqueSocket accepted;
    if (!pair_through_listener(client, accepted))
        return false;
    // accept() hands out an inheritable handle.
    (void)::SetHandleInformation(reinterpret_cast<HANDLE>(accepted.get()), HANDLE_FLAG_INHERIT, 0);
    // Switched only now, since the connect and accept above rely on blocking. `first` and `second`
    // are assigned after the last step that can fail, so a failure leaves them unchanged.
    if (!set_non_blocking(client.get()) || !set_non_blocking(accepted.get()))
        return false;
    (void)set_no_delay(client.get());
    (void)set_no_delay(accepted.get());
    first = std::move(client);
    second = std::move(accepted);
    return true;
}

void start_sockets()
{
    // Winsock counts its starts; this one lasts for the process.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data{};
        (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Returns 0 both when nothing is ready and when the poll fails; the result can also carry error or
// hang-up flags that `events` did not ask for.
short poll_socket(NativeSocket socket, short events) noexcept
{
    WSAPOLLFD probe{};
    probe.fd = socket;
    probe.events = events;
    return ::WSAPoll(&probe, 1, 0) > 0 ? probe.revents : 0;
}

} // namespace quorvex::platform
