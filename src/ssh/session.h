#pragma once

// SshSession: one authenticated (or authenticating) libssh session, driven
// non-blocking on the runtime of the thread that made it. libssh sessions are
// not thread-safe: a session, its channels and everything below it are used
// on that one thread only.
//
// How channel users drive it: call libssh non-blocking (ssh_channel_read_nonblocking,
// ssh_channel_write, ...), and when nothing can be done, `co_await session.wait_io()`,
// then try again. After a call that queued output, call `note_activity()`
// so the driver flushes it. The session's driver task reads the socket,
// flushes libssh's output and wakes every waiter; the keepalive runs beside it.
// A session that came through jump hosts keeps the jump sessions it rides on.

#include "platform/sockets.h"
#include "ssh/connect_error.h"
#include "ssh/libssh_handles.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.h"

namespace quorvex::ssh {

// A channel the server wants to open for a remote forward (forwarded-tcpip),
// still pending: the receiver confirms it with accept() once it can serve
// it, or refuses it. Both run on the session's thread while the session
// lives; the caller then lets the session flush (note_activity).
class ForwardedChannel {
public:
    ForwardedChannel() = default;
    explicit ForwardedChannel(UniqueSshMessage open_request);

    // Confirms the channel; null when libssh could not (the session is gone).
    UniqueSshChannel accept();
    // Refuses it. libssh 0.10 can only send reason 1 (administratively
    // prohibited) with its own description.
    void refuse();
    bool is_pending() const { return static_cast<bool>(m_request); }

    std::string connected_address;
    std::string originator_address;
    std::uint32_t connected_port = 0;
    std::uint32_t originator_port = 0;

private:
    UniqueSshMessage m_request;
};

// Unbounded queue of forwarded channels; the receiver lives on the session's thread.
class ForwardedChannelQueue {
public:
    void push(ForwardedChannel channel);
    void close();
    bool is_closed() const;
    // Next channel, or nothing once the queue is closed and empty.
    asio::awaitable<std::optional<ForwardedChannel>> next();
    std::optional<ForwardedChannel> try_next();

private:
    mutable std::mutex m_mutex;
    std::deque<ForwardedChannel> m_items;
    bool m_closed = false;
    WaiterList m_waiters;
};

class SshSession : public std::enable_shared_from_this<SshSession> {
public:
    // Takes the connected socket (TCP, proxy tunnel or the local end of a jump pipe).
    SshSession(asio::any_io_executor ex, UniqueSshSession session, platform::NativeSocket fd);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    ssh_session raw() const { return m_session.get(); }
    // The login banner the server sent during authentication; empty without one.
    std::string issue_banner() const;
    // The server's version line ("SSH-2.0-OpenSSH_9.2p1 ..."); empty before the handshake.
    std::string server_version() const;
    const asio::any_io_executor& executor() const { return m_executor; }

    // Until the driver runs (handshake, authentication): waits until the socket
    // is readable, or writable while libssh holds unsent output.
    asio::awaitable<void> wait_socket();
    // After start(): completes at the next activity of the session (input
    // processed, output flushed, session ended) or after at most 100 ms
    // (the session's tick, which may come sooner).
    asio::awaitable<void> wait_io();
    // After start(): calls `wake` at the next activity of the session (or
    // its tick), for a wait that also watches other events on one wake-up
    // (no race of waits, whose losers would throw). False once the session
    // has ended: there is nothing to wait for.
    bool wake_on_activity(quorvex::detail::ReadyCallback wake);
    // Calls `wake` when the session ends, and at nothing else: for a wait
    // whose other events come by other ways (a channel's events), which the
    // session's tick then leaves asleep. The id for forget_end_waiter(), or
    // nullopt once the session has ended.
    std::optional<std::uint64_t> wake_on_end(quorvex::detail::ReadyCallback wake);
    // Takes off an end waiter whose wait ended otherwise.
    void forget_end_waiter(std::uint64_t id);
    // Wakes the driver to flush output queued by a libssh call.
    void note_activity() { (void)flush_output(); }
    // Sends what the socket takes now; true while output is left over, which
    // the driver then sends as the socket takes it. (libssh's own poll flags
    // can go on saying "write pending" after its buffer has emptied.)
    bool flush_output();

    // Starts the driver and the keepalive (after authentication).
    void start();
    bool is_alive() const { return !m_closed; }
    // Why the session ended (keepalive time-out, closed by the server, ...).
    std::optional<ConnectError> end_reason() const { return m_end_reason; }
    // Counts the driver's rounds that read input.
    std::uint64_t input_generation() const { return m_input_generation; }
    // Counts the SSH packets received, whoever's they are (a channel's
    // data, a window adjust, the answer to a keepalive).
    std::uint64_t packets_received() const { return m_packet_counter.in_packets; }

    // The session's keepalive request (keepalive@openssh.com, want-reply):
    // libssh keeps one global request in flight at a time, so this sends one
    // only when none is in flight (that one serves). False once the session
    // has ended.
    bool send_keepalive();
    enum class KeepaliveReply : std::uint8_t { NoneInFlight, Waiting, Answered };
    // Whether the server has answered the request in flight (success and
    // failure both count); an answered request is settled, so the next
    // send_keepalive() sends a new one.
    KeepaliveReply poll_keepalive();

    // Jump routes: this session rides on `upstream`'s channel through a pump.
    void keep_upstream(std::shared_ptr<void> upstream) { m_upstream = std::move(upstream); }
    // The forward worker's target session hands server-opened channels to this queue.
    void set_forwarded_channels(std::shared_ptr<ForwardedChannelQueue> queue) { m_forwarded = std::move(queue); }

    // Ends the session with an SSH disconnect (reason "by application") that
    // carries `description`; empty leaves libssh's own text. The language tag
    // is libssh's (empty): 0.10 has no way to set it. libssh frees every
    // channel of the session here, so whoever holds one lets it go first.
    void disconnect(std::string_view description = {});

    static constexpr std::chrono::seconds kKeepaliveInterval{30};
    static constexpr int kKeepaliveMax = 3;
    // How long disconnect() may block to get earlier output onto the socket.
    static constexpr std::chrono::milliseconds kDisconnectFlushLimit{500};

private:
    static asio::awaitable<void> drive(std::weak_ptr<SshSession> weak);
    static asio::awaitable<void> keepalive(std::weak_ptr<SshSession> weak);
    static asio::awaitable<void> tick(std::weak_ptr<SshSession> weak);
    // One wake-up's input rounds; true when the socket was found drained.
    bool process_input(bool readable);
    void accept_forwarded_channels();
    void mark_closed(ConnectError reason);
    void wake_all();
    void send_disconnect(std::string_view description);
    void close_descriptor();

    asio::any_io_executor m_executor;
    UniqueSshSession m_session;
    UniqueSshEvent m_event;
    platform::WaitableSocket m_socket;
    platform::NativeSocket m_fd = platform::kNoSocket; // what m_socket waits on, kept for closing after libssh is done
    platform::SocketIdentity m_fd_identity;
    std::shared_ptr<void> m_upstream;
    std::shared_ptr<ForwardedChannelQueue> m_forwarded;
    std::shared_ptr<asio::steady_timer> m_keepalive_timer;
    std::mutex m_mutex;  // guards m_waiters (wake-ups are posted)
    WaiterList m_waiters;
    WaiterList m_end_waiters; // guarded by m_mutex
    std::shared_ptr<asio::steady_timer> m_tick;
    bool m_tick_parked = false; // m_tick waits for the next waiter; guarded by m_mutex
    // libssh counts into these: bytes read from the socket, packets decrypted.
    ssh_counter_struct m_socket_counter{};
    ssh_counter_struct m_packet_counter{};
    std::uint64_t m_packets_seen = 0; // m_packet_counter.in_packets at the driver's last round
    std::uint64_t m_activity = 0;
    std::uint64_t m_input_generation = 0;
    std::uint64_t m_last_seen_input = 0;
    int m_silent_intervals = 0;
    bool m_keepalive_outstanding = false;
    bool m_write_pending = false;
    bool m_started = false;
    bool m_closed = false;
    std::optional<ConnectError> m_end_reason;
};

}  // namespace quorvex::ssh
