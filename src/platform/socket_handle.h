#pragma once

// The system's handle of a socket and the calls on it whose spelling
// differs between the systems: a file descriptor on Linux, a SOCKET on
// Windows (closed with closesocket, its errors from WSAGetLastError). The
// rest of the program reads socket errors as errno values: socket_errno()
// gives a Windows error's POSIX twin.

#include <cstddef>
#include <string>

#if defined(_WIN32)
#include <utility>

#include <winsock2.h>
#else
#include "core/unique_fd.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorvex::platform {

#if defined(_WIN32)

using NativeSocket = SOCKET;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;

// Closes a socket handle.
void close_socket(NativeSocket socket) noexcept;
// The calling thread's last socket error.
int last_socket_error() noexcept;
// Whether `error` says a non-blocking call would have had to wait.
bool would_block(int error) noexcept;

// Owns one socket and closes it exactly once.
class UniqueSocket
{
public:
    UniqueSocket() = default;
    explicit UniqueSocket(NativeSocket socket) noexcept : m_socket(socket) {}
    UniqueSocket(UniqueSocket&& other) noexcept : m_socket(std::exchange(other.m_socket, kNoSocket)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_socket, kNoSocket));
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() { reset(); }

    NativeSocket get() const noexcept { return m_socket; }
    bool is_valid() const noexcept { return m_socket != kNoSocket; }
    explicit operator bool() const noexcept { return is_valid(); }
    NativeSocket release() noexcept { return std::exchange(m_socket, kNoSocket); }
    void reset(NativeSocket socket = kNoSocket) noexcept
    {
        if (m_socket != kNoSocket && m_socket != socket)
            close_socket(m_socket);
        m_socket = socket;
    }

private:
    NativeSocket m_socket = kNoSocket;
};

#else

using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
using UniqueSocket = UniqueFd;

inline void close_socket(NativeSocket socket) noexcept
{
    ::close(socket);
}
inline int last_socket_error() noexcept
{
    return errno;
}
inline bool would_block(int error) noexcept
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

#endif

// The errno value that a socket error (last_socket_error(), an asio error's
// value) stands for; on Linux the error itself.
int socket_errno(int error) noexcept;
// The system's text for a socket error.
std::string socket_error_text(int error);
// A new TCP socket of `family`, non-blocking and not inherited by child
// processes; kNoSocket (last_socket_error() says why) when the system refused.
NativeSocket open_tcp_socket(int family) noexcept;
// Whether a non-blocking connect's error means that it is under way.
bool connect_in_progress(int error) noexcept;
// The error a connect ended with (SO_ERROR), 0 when it connected.
int connect_result(NativeSocket socket) noexcept;
// Request-reply traffic (SSH, SFTP) stalls on Nagle's algorithm. False when
// the system refused, which only costs speed.
bool set_no_delay(NativeSocket socket) noexcept;
// Has the system acknowledge what arrives at once instead of delaying the
// ACK: until the next read on Linux (TCP_QUICKACK wears off), for good on
// Windows (an ACK frequency of 1). False when the system refused, or
// `socket` is no TCP socket.
bool acknowledge_at_once(NativeSocket socket) noexcept;

// One recv/send on a non-blocking socket: the bytes moved, 0 at the end of
// the stream (receive), -1 with last_socket_error() set. A send to a peer
// that has gone fails instead of raising SIGPIPE.
std::ptrdiff_t receive_some(NativeSocket socket, char* bytes, std::size_t size) noexcept;
std::ptrdiff_t send_some(NativeSocket socket, const char* bytes, std::size_t size) noexcept;
// Sends the end of the stream (shutdown for writing).
void shutdown_send(NativeSocket socket) noexcept;

// A connected pair of stream sockets, both non-blocking and not inherited:
// a Unix socket pair on Linux, a loopback TCP pair on Windows (whose
// Unix sockets not every version has). False, with last_socket_error()
// set, when the system refused.
bool open_socket_pair(UniqueSocket& first, UniqueSocket& second) noexcept;

#if !defined(_WIN32)
inline std::ptrdiff_t receive_some(NativeSocket socket, char* bytes, std::size_t size) noexcept
{
    return ::recv(socket, bytes, size, 0);
}
inline std::ptrdiff_t send_some(NativeSocket socket, const char* bytes, std::size_t size) noexcept
{
    return ::send(socket, bytes, size, MSG_NOSIGNAL);
}
inline void shutdown_send(NativeSocket socket) noexcept
{
    (void)::shutdown(socket, SHUT_WR);
}
inline bool open_socket_pair(UniqueSocket& first, UniqueSocket& second) noexcept
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return false;
    first.reset(pair[0]);
    second.reset(pair[1]);
    return true;
}
inline int socket_errno(int error) noexcept
{
    return error;
}
inline std::string socket_error_text(int error)
{
    return std::strerror(error);
}
inline NativeSocket open_tcp_socket(int family) noexcept
{
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}
inline bool connect_in_progress(int error) noexcept
{
    return error == EINPROGRESS || error == EINTR;
}
inline int connect_result(NativeSocket socket) noexcept
{
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0)
        so_error = errno;
    return so_error;
}
inline bool set_no_delay(NativeSocket socket) noexcept
{
    int one = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}
inline bool acknowledge_at_once(NativeSocket socket) noexcept
{
    int one = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one) == 0;
}
#endif

// Prepares the process for sockets (WSAStartup on Windows, once; nothing on
// Linux). Any thread, any number of times.
#if defined(_WIN32)
void start_sockets();
#else
inline void start_sockets() {}
#endif

} // namespace quorvex::platform
