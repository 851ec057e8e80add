#pragma once

// Waiting on sockets that someone else reads and writes (libssh, a relay, a
// proxy exchange): readiness waits on the runtime, a probe that does not
// wait, and a check that a handle still names the socket it named.
//
// On Linux WaitableSocket is asio's stream_descriptor and the probe is
// poll(). On Windows WaitableSocket waits on a duplicate of the SOCKET:
// asio's IOCP service cannot give back a handle it was given, and closing
// the duplicate leaves the original (libssh's) open.

#include "platform/socket_handle.h"

#include <system_error>

#if defined(_WIN32)
#include <asio/any_io_executor.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/socket_base.hpp>

#include <utility>
#else
#include <asio/posix/stream_descriptor.hpp>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvex::platform {

#if defined(_WIN32)

// Readiness waits on a SOCKET the caller owns. Reads and writes through
// this object go to the same connection as the original's.
class WaitableSocket {
public:
    using executor_type = asio::any_io_executor;
    using wait_type = asio::socket_base::wait_type;
    static constexpr wait_type wait_read = asio::socket_base::wait_read;
    static constexpr wait_type wait_write = asio::socket_base::wait_write;
    // Where Windows reports a failed connect.
    static constexpr wait_type wait_error = asio::socket_base::wait_error;

    explicit WaitableSocket(const executor_type& executor) : m_duplicate(executor) {}
    // Throws std::system_error when the socket cannot be duplicated.
    WaitableSocket(const executor_type& executor, NativeSocket socket);
    ~WaitableSocket();
    WaitableSocket(const WaitableSocket&) = delete;
    WaitableSocket& operator=(const WaitableSocket&) = delete;

    void assign(NativeSocket socket, std::error_code& ec);
    bool is_open() const { return m_duplicate.is_open(); }
    NativeSocket native_handle() const { return m_original; }
    // Ends the waits (as aborted) and closes the duplicate; the original
    // stays open and is the caller's again. The socket is untied from the
    // completion port too, so that a later wait may tie it again; wine 8
    // cannot untie, and there a socket can be waited on through one port
    // tie only (asio's own release() of a socket throws there likewise).
    NativeSocket release();
    void cancel(std::error_code& ec);
    void cancel()
    {
        std::error_code ignored;
        cancel(ignored);
    }
    executor_type get_executor() { return m_duplicate.get_executor(); }

    // A read waits through a zero-byte overlapped receive, a write through
    // asio's select reactor thread; both report a state that is already
    // there, unlike the edge-triggered reactor on Linux.
    template <typename Token> auto async_wait(wait_type what, Token&& token)
    {
        return m_duplicate.async_wait(what, std::forward<Token>(token));
    }
    // For asio::async_read / async_write on the connection.
    template <typename Buffers, typename Token> auto async_read_some(const Buffers& buffers, Token&& token)
    {
        return m_duplicate.async_read_some(buffers, std::forward<Token>(token));
    }
    template <typename Buffers, typename Token> auto async_write_some(const Buffers& buffers, Token&& token)
    {
        return m_duplicate.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    NativeSocket m_original = kNoSocket;
    asio::generic::stream_protocol::socket m_duplicate;
};

#else

using WaitableSocket = asio::posix::stream_descriptor;

#endif

// Without waiting: which of POLLIN/POLLOUT (and POLLHUP/POLLERR) `socket`
// reports for `events`; 0 when none, or when the probe fails.
short poll_socket(NativeSocket socket, short events) noexcept;

// What a socket's handle names when taken, so that a later close can tell
// whether the number still names that socket: someone else may have closed
// it, and the number may since name something new.
class SocketIdentity {
public:
    SocketIdentity() = default;
    static SocketIdentity of(NativeSocket socket) noexcept;
    bool still_names(NativeSocket socket) const noexcept;

private:
#if !defined(_WIN32)
    dev_t m_device = 0;
    ino_t m_inode = 0;
#endif
};

#if defined(_WIN32)
// A SOCKET has no identity beside its handle to compare.
inline SocketIdentity SocketIdentity::of(NativeSocket) noexcept
{
    return {};
}
inline bool SocketIdentity::still_names(NativeSocket) const noexcept
{
    return true;
}
#else
inline SocketIdentity SocketIdentity::of(NativeSocket socket) noexcept
{
    SocketIdentity identity;
    struct stat st {};
    if (::fstat(socket, &st) == 0) {
        identity.m_device = st.st_dev;
        identity.m_inode = st.st_ino;
    }
    return identity;
}
inline bool SocketIdentity::still_names(NativeSocket socket) const noexcept
{
    struct stat st {};
    return ::fstat(socket, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

inline short poll_socket(NativeSocket socket, short events) noexcept
{
    pollfd probe{socket, events, 0};
    return ::poll(&probe, 1, 0) > 0 ? probe.revents : 0;
}
#endif

} // namespace quorvex::platform
