#include "platform/sockets.h"

#include <cerrno>
#include <mutex>

#include <mstcpip.h>
#include <ws2tcpip.h>

namespace quorvex::platform {

namespace {

std::error_code socket_error(int code)
{
    return {code, asio::error::get_system_category()};
}

// A second handle of the same connection, made without inheritance.
NativeSocket duplicate_socket(NativeSocket socket, WSAPROTOCOL_INFOW& info, std::error_code& ec)
{
    if (::WSADuplicateSocketW(socket, ::GetCurrentProcessId(), &info) != 0) {
        ec = socket_error(::WSAGetLastError());
        return kNoSocket;
    }
    NativeSocket copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == kNoSocket)
        ec = socket_error(::WSAGetLastError());
    return copy;
}

} // namespace

WaitableSocket::WaitableSocket(const executor_type& executor, NativeSocket socket) : m_duplicate(executor)
{
    std::error_code ec;
    assign(socket, ec);
    if (ec)
        throw std::system_error(ec, "WaitableSocket");
}

WaitableSocket::~WaitableSocket()
{
    (void)release();
}

void WaitableSocket::assign(NativeSocket socket, std::error_code& ec)
{
    ec.clear();
    (void)release();
    start_sockets();
    WSAPROTOCOL_INFOW info{};
    NativeSocket copy = duplicate_socket(socket, info, ec);
    if (copy == kNoSocket)
        return;
    const asio::generic::stream_protocol protocol(info.iAddressFamily, info.iProtocol);
    m_duplicate.assign(protocol, copy, ec);
    if (ec) {
        ::closesocket(copy);
        return;
    }
    m_original = socket;
}

NativeSocket WaitableSocket::release()
{
    std::error_code ignored;
    if (m_duplicate.is_open())
        m_duplicate.close(ignored); // closes only the duplicate
    return std::exchange(m_original, kNoSocket);
}

void WaitableSocket::cancel(std::error_code& ec)
{
    ec.clear();
    if (m_duplicate.is_open())
        m_duplicate.cancel(ec);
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
    u_long non_blocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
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

void start_sockets()
{
    // Winsock counts its starts; this one lasts for the process.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data{};
        (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

short poll_socket(NativeSocket socket, short events) noexcept
{
    WSAPOLLFD probe{};
    probe.fd = socket;
    probe.events = events;
    return ::WSAPoll(&probe, 1, 0) > 0 ? probe.revents : 0;
}

} // namespace quorvex::platform
