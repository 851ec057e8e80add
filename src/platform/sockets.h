#pragma once

// Waiting on sockets that someone else reads and writes (libssh, a relay, a
// proxy exchange): readiness waits on the runtime, a probe that does not
// wait, and a check that a handle still names the socket it named.
//
// On Linux WaitableSocket is asio's stream_descriptor and the probe is
// poll(). On Windows WaitableSocket waits on the SOCKET's network events
// (WSAEventSelect) and probes with WSAPoll, leaving the socket itself alone.

#include "platform/socket_handle.h"

#include <system_error>

#if defined(_WIN32)
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/socket_base.hpp>
#include <asio/windows/object_handle.hpp>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#else
#include <asio/posix/stream_descriptor.hpp>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvex::platform {

#if defined(_WIN32)

class WaitableSocket;

namespace detail {

// The network events of one SOCKET, selected into an event that asio waits
// on from its thread pool. The socket is never tied to a completion port: a
// tie belongs to the underlying socket and cannot always be undone (wine),
// so a socket tied once could never be waited on again.
class SocketWatch {
public:
    using wait_type = asio::socket_base::wait_type;

    SocketWatch(const asio::any_io_executor& executor, NativeSocket socket, HANDLE event);
    // Whether `what` holds now (a level, unlike the events): a read finds
    // data, the end or an error, a write room or a failed connect, whose
    // error `ec` then carries.
    bool ready(wait_type what, std::error_code& ec);
    asio::windows::object_handle& signal() { return m_signal; }
    const asio::any_io_executor& executor() const { return m_executor; }
    // Counted up by abort(): a wait begun before it ends as aborted.
    std::uint64_t generation() const { return m_generation; }
    bool closed() const { return m_closed; }
    // Selects the socket's events into the event while a wait is pending,
    // and only then: selected events forbid blocking mode, which libssh sets
    // once its connect is through.
    std::error_code begin_wait();
    void end_wait();
    // Has every pending wait look at the socket again.
    void recheck_waits();
    void abort();
    // Deselects the events and closes the event; the socket stays non-blocking.
    void close();

private:
    asio::any_io_executor m_executor;
    NativeSocket m_socket;
    asio::windows::object_handle m_signal;
    std::uint64_t m_generation = 0;
    int m_pending_waits = 0;
    int m_connect_error = 0;
    bool m_closed = false;
};

// One readiness wait; completes through the handler's executor, never inside
// the call that began it.
template <typename Handler> class SocketWaitOp {
public:
    SocketWaitOp(std::shared_ptr<SocketWatch> watch, SocketWatch::wait_type what, Handler handler)
        : m_watch(std::move(watch)), m_what(what), m_generation(m_watch->generation()),
          m_cancelled(std::make_shared<bool>(false)), m_handler(std::move(handler))
    {
    }

    void start()
    {
        auto slot = asio::get_associated_cancellation_slot(m_handler);
        if (const std::error_code ec = m_watch->begin_wait())
            return finish(ec, false);
        if (slot.is_connected())
            slot.assign([watch = m_watch.get(), cancelled = m_cancelled](asio::cancellation_type type) {
                if (type == asio::cancellation_type::none)
                    return;
                *cancelled = true;
                watch->recheck_waits();
            });
        step();
    }

    // The event's wait ended: signalled, or aborted so that this looks again.
    void operator()(const std::error_code& ec)
    {
        if (!ec)
            m_watch->recheck_waits(); // the other waits on the event may want what came
        step();
    }

private:
    void step()
    {
        if (*m_cancelled || m_watch->closed() || m_watch->generation() != m_generation)
            return finish(asio::error::operation_aborted);
        std::error_code ec;
        if (m_watch->ready(m_what, ec))
            return finish(ec);
        auto watch = m_watch;
        watch->signal().async_wait(std::move(*this));
    }

    void finish(std::error_code ec, bool waited = true)
    {
        if (waited)
            m_watch->end_wait();
        auto slot = asio::get_associated_cancellation_slot(m_handler);
        if (slot.is_connected())
            slot.clear();
        auto executor = asio::get_associated_executor(m_handler, m_watch->executor());
        asio::post(executor, [handler = std::move(m_handler), ec]() mutable { std::move(handler)(ec); });
    }

    std::shared_ptr<SocketWatch> m_watch;
    SocketWatch::wait_type m_what;
    std::uint64_t m_generation;
    std::shared_ptr<bool> m_cancelled;
    Handler m_handler;
};

// One recv or send of what the first non-empty buffer holds, after a wait
// when the socket has nothing (or no room) yet.
template <typename Buffers, typename Handler, bool kRead> class SocketTransferOp {
public:
    using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;

    SocketTransferOp(std::shared_ptr<SocketWatch> watch, NativeSocket socket, const Buffers& buffers, Handler handler)
        : m_watch(std::move(watch)), m_socket(socket), m_buffers(buffers), m_handler(std::move(handler))
    {
    }

    cancellation_slot_type get_cancellation_slot() const noexcept
    {
        return asio::get_associated_cancellation_slot(m_handler);
    }

    void start() { transfer(); }

    void operator()(const std::error_code& ec)
    {
        if (ec)
            return finish(ec, 0);
        transfer();
    }

private:
    void transfer()
    {
        auto buffer = first_buffer();
        if (buffer.second == 0)
            return finish({}, 0);
        const std::ptrdiff_t n = kRead ? receive_some(m_socket, static_cast<char*>(buffer.first), buffer.second)
                                       : send_some(m_socket, static_cast<const char*>(buffer.first), buffer.second);
        if (n > 0)
            return finish({}, static_cast<std::size_t>(n));
        if (n == 0)
            return finish(asio::error::eof, 0);
        const int error = last_socket_error();
        if (!would_block(error))
            return finish({error, asio::error::get_system_category()}, 0);
        auto watch = m_watch;
        SocketWaitOp<SocketTransferOp>(std::move(watch), kRead ? asio::socket_base::wait_read
                                                               : asio::socket_base::wait_write,
                                       std::move(*this))
            .start();
    }

    std::pair<void*, std::size_t> first_buffer() const
    {
        for (auto it = asio::buffer_sequence_begin(m_buffers); it != asio::buffer_sequence_end(m_buffers); ++it) {
            if (it->size() != 0)
                return {const_cast<void*>(static_cast<const void*>(it->data())), it->size()};
        }
        return {nullptr, 0};
    }

    void finish(std::error_code ec, std::size_t n)
    {
        auto executor = asio::get_associated_executor(m_handler, m_watch->executor());
        asio::post(executor, [handler = std::move(m_handler), ec, n]() mutable { std::move(handler)(ec, n); });
    }

    std::shared_ptr<SocketWatch> m_watch;
    NativeSocket m_socket;
    Buffers m_buffers;
    Handler m_handler;
};

} // namespace detail

// Readiness waits on a SOCKET the caller owns, through its network events:
// waits report a state that is already there, like a poll.
class WaitableSocket {
public:
    using executor_type = asio::any_io_executor;
    using wait_type = asio::socket_base::wait_type;
    static constexpr wait_type wait_read = asio::socket_base::wait_read;
    // Also ends, with the connect's error, when a connect failed.
    static constexpr wait_type wait_write = asio::socket_base::wait_write;
    static constexpr wait_type wait_error = asio::socket_base::wait_error;

    explicit WaitableSocket(const executor_type& executor) : m_executor(executor) {}
    // Throws std::system_error when the system has no event to give.
    WaitableSocket(const executor_type& executor, NativeSocket socket);
    ~WaitableSocket();
    WaitableSocket(const WaitableSocket&) = delete;
    WaitableSocket& operator=(const WaitableSocket&) = delete;

    void assign(NativeSocket socket, std::error_code& ec);
    bool is_open() const { return m_watch != nullptr; }
    NativeSocket native_handle() const { return m_socket; }
    // Ends the waits (as aborted); the socket stays open, non-blocking, and
    // is the caller's again.
    NativeSocket release();
    void cancel(std::error_code& ec);
    void cancel()
    {
        std::error_code ignored;
        cancel(ignored);
    }
    executor_type get_executor() { return m_executor; }

    template <typename Token> auto async_wait(wait_type what, Token&& token)
    {
        return asio::async_initiate<Token, void(std::error_code)>(
            [this](auto handler, std::shared_ptr<detail::SocketWatch> watch, wait_type what) {
                if (!watch) {
                    auto executor = asio::get_associated_executor(handler, m_executor);
                    asio::post(executor, [handler = std::move(handler)]() mutable {
                        std::move(handler)(std::error_code(asio::error::bad_descriptor));
                    });
                    return;
                }
                detail::SocketWaitOp<std::decay_t<decltype(handler)>>(std::move(watch), what, std::move(handler))
                    .start();
            },
            token, m_watch, what);
    }
    // For asio::async_read / async_write on the connection.
    template <typename Buffers, typename Token> auto async_read_some(const Buffers& buffers, Token&& token)
    {
        return async_transfer<true>(buffers, std::forward<Token>(token));
    }
    template <typename Buffers, typename Token> auto async_write_some(const Buffers& buffers, Token&& token)
    {
        return async_transfer<false>(buffers, std::forward<Token>(token));
    }

private:
    template <bool kRead, typename Buffers, typename Token> auto async_transfer(const Buffers& buffers, Token&& token)
    {
        return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                using Handler = std::decay_t<decltype(handler)>;
                if (!m_watch) {
                    auto executor = asio::get_associated_executor(handler, m_executor);
                    asio::post(executor, [handler = std::move(handler)]() mutable {
                        std::move(handler)(std::error_code(asio::error::bad_descriptor), 0);
                    });
                    return;
                }
                detail::SocketTransferOp<Buffers, Handler, kRead>(m_watch, m_socket, buffers, std::move(handler))
                    .start();
            },
            token, buffers);
    }

    executor_type m_executor;
    NativeSocket m_socket = kNoSocket;
    std::shared_ptr<detail::SocketWatch> m_watch;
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
