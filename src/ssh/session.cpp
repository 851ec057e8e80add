#include "ssh/session.h"

#include "core/runtime.h"

#include <libssh/server.h>

#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvex::ssh {

using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
// Poll rounds of libssh (4 KiB of input each) that one wake-up of the
// driver runs at most: 256 KiB.
constexpr int kInputRoundsPerWake = 64;
// What libssh 0.10 reads from the socket per poll round.
constexpr std::uint64_t kLibsshReadSize = 4096;
// wait_io() returns after this long without activity.
constexpr std::chrono::milliseconds kWaitIoLimit{100};
}

void ForwardedChannelQueue::push(ForwardedChannel channel)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;  // nobody receives: the channel is dropped with the message
    m_items.push_back(std::move(channel));
    m_waiters.wake_all();
}

void ForwardedChannelQueue::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_items.clear();
    m_waiters.wake_all();
}

bool ForwardedChannelQueue::is_closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::optional<ForwardedChannel> ForwardedChannelQueue::try_next()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return std::nullopt;
    ForwardedChannel c = std::move(m_items.front());
    m_items.pop_front();
    return c;
}

asio::awaitable<std::optional<ForwardedChannel>> ForwardedChannelQueue::next()
{
    co_await wait_until(m_mutex, m_waiters, [this] { return m_closed || !m_items.empty(); });
    co_return try_next();
}

SshSession::SshSession(asio::any_io_executor ex, UniqueSshSession session, platform::NativeSocket fd)
    : m_executor(ex), m_session(std::move(session)), m_socket(ex, fd), m_fd(fd),
      m_fd_identity(platform::SocketIdentity::of(fd))
{
}

void SshSession::close_descriptor()
{
    if (m_fd == platform::kNoSocket)
        return;
    // libssh 0.10 leaves a descriptor handed to it (SSH_OPTIONS_FD) open and
    // forgets it at ssh_disconnect, so it is ours to close. Should libssh have
    // closed it on some error path after all, the number may since name
    // something else: close it only while it is still our socket.
    if (m_fd_identity.still_names(m_fd))
        platform::close_socket(m_fd);
    m_fd = platform::kNoSocket;
}

SshSession::~SshSession()
{
    m_closed = true;
    if (m_keepalive_timer)
        m_keepalive_timer->cancel();
    if (m_tick)
        m_tick->cancel();
    if (m_forwarded)
        m_forwarded->close();
    std::error_code ec;
    m_socket.cancel(ec);
    // Out of the reactor; the descriptor itself is closed once libssh is done with it.
    if (m_socket.is_open())
        (void)m_socket.release();
    if (m_session && ssh_is_connected(m_session.get()))
        send_disconnect({});
    if (m_event && m_session)
        ssh_event_remove_session(m_event.get(), m_session.get());
    m_event.reset();
    m_session.reset();
    close_descriptor();
    // Last: a jump pump sees this session's end of the pair close, and drains.
    m_upstream.reset();
}

asio::awaitable<void> SshSession::wait_socket()
{
    const bool want_write = (ssh_get_poll_flags(m_session.get()) & SSH_WRITE_PENDING) != 0;
    if (want_write)
        co_await (m_socket.async_wait(platform::WaitableSocket::wait_read, asio::use_awaitable) ||
                  m_socket.async_wait(platform::WaitableSocket::wait_write, asio::use_awaitable));
    else
        co_await m_socket.async_wait(platform::WaitableSocket::wait_read, asio::use_awaitable);
}

asio::awaitable<void> SshSession::wait_io()
{
    if (!m_started) {
        co_await wait_socket();
        co_return;
    }
    // A wake-up that the next activity or the session's tick ends: no race
    // of two waits, whose loser would end in an exception on every wake-up,
    // and no deadline of its own, which would re-arm the reactor's clock on
    // every wait. A wait stopped early leaves its entry to the next wake-up,
    // which the tick brings within kWaitIoLimit.
    AsyncWakeup wakeup(m_executor);
    if (!wake_on_activity(wakeup.callback()))
        co_return;
    co_await wakeup.wait();
}

bool SshSession::wake_on_activity(quorvex::detail::ReadyCallback wake)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    (void)m_waiters.add(std::move(wake));
    if (m_tick_parked) {
        m_tick_parked = false;
        m_tick->cancel();
    }
    return true;
}

std::optional<std::uint64_t> SshSession::wake_on_end(quorvex::detail::ReadyCallback wake)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return std::nullopt;
    return m_end_waiters.add(std::move(wake));
}

void SshSession::forget_end_waiter(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_end_waiters.remove(id);
}

bool SshSession::flush_output()
{
    // Flush here; the driver is woken only when output is left over, so that a
    // caller polling a request (SSH_AGAIN) does not spin the driver.
    if (m_closed || !m_started)
        return false;
    const bool pending = ssh_blocking_flush(m_session.get(), 0) == SSH_AGAIN;
    if (pending && !m_write_pending) {
        m_write_pending = true;
        // Ends the driver's wait (it waits on nothing else), so that it
        // waits for writability as well.
        std::error_code ignored;
        m_socket.cancel(ignored);
    }
    return pending;
}

void SshSession::wake_all()
{
    std::lock_guard lock(m_mutex);
    ++m_activity;
    m_waiters.wake_all();
}

void SshSession::start()
{
    if (m_started)
        return;
    m_started = true;
    ssh_set_counters(m_session.get(), &m_socket_counter, &m_packet_counter);
    m_event.reset(ssh_event_new());
    if (m_event)
        ssh_event_add_session(m_event.get(), m_session.get());
    m_keepalive_timer = std::make_shared<asio::steady_timer>(m_executor);
    m_tick = std::make_shared<asio::steady_timer>(m_executor);
    asio::co_spawn(m_executor, drive(weak_from_this()), asio::detached);
    asio::co_spawn(m_executor, tick(weak_from_this()), asio::detached);
    asio::co_spawn(m_executor, keepalive(weak_from_this()), asio::detached);
}

void SshSession::mark_closed(ConnectError reason)
{
    if (m_closed)
        return;
    m_closed = true;
    m_end_reason = std::move(reason);
    if (m_forwarded)
        m_forwarded->close();
    wake_all();
    std::lock_guard lock(m_mutex);
    m_end_waiters.wake_all();
}

ForwardedChannel::ForwardedChannel(UniqueSshMessage open_request) : m_request(std::move(open_request))
{
    ssh_message m = m_request.get();
    if (const char* destination = ssh_message_channel_request_open_destination(m))
        connected_address = destination;
    if (const char* originator = ssh_message_channel_request_open_originator(m))
        originator_address = originator;
    connected_port = static_cast<std::uint32_t>(ssh_message_channel_request_open_destination_port(m));
    originator_port = static_cast<std::uint32_t>(ssh_message_channel_request_open_originator_port(m));
}

UniqueSshChannel ForwardedChannel::accept()
{
    UniqueSshMessage request = std::move(m_request);
    if (!request)
        return nullptr;
    return UniqueSshChannel(ssh_message_channel_request_open_reply_accept(request.get()));
}

void ForwardedChannel::refuse()
{
    UniqueSshMessage request = std::move(m_request);
    if (request)
        (void)ssh_message_reply_default(request.get());  // fails only with the session, which then ends
}

void SshSession::accept_forwarded_channels()
{
    if (!m_forwarded)
        return;
    // libssh queues what the server asks of a client as messages. Forwarded
    // channels are handed on still pending, so that a channel is confirmed
    // only once its local target is connected; anything else (a global
    // request such as hostkeys-00@openssh.com) gets libssh's default answer.
    while (UniqueSshMessage message{ssh_message_get(m_session.get())}) {
        if (ssh_message_type(message.get()) == SSH_REQUEST_CHANNEL_OPEN &&
            ssh_message_subtype(message.get()) == SSH_CHANNEL_FORWARDED_TCPIP) {
            m_forwarded->push(ForwardedChannel(std::move(message)));
            continue;
        }
        (void)ssh_message_reply_default(message.get());
    }
}

bool SshSession::process_input(bool readable)
{
    if (m_closed)
        return false;
    // libssh takes at most 4 KiB from the socket per poll round: go round
    // while input keeps coming (up to a bound, to stay fair to everything
    // else on this thread), so that a bulk transfer wakes the channel users
    // once per batch of packets rather than once per 4 KiB. A round that
    // read less than 4 KiB found the socket drained, so that no round polls
    // in vain: on a slow link input comes a frame at a time, and a wake-up
    // per frame must cost little more than that frame's read.
    std::uint64_t read_before = m_socket_counter.in_bytes;
    int rc = m_event ? ssh_event_dopoll(m_event.get(), 0) : SSH_ERROR;
    bool idle = rc == SSH_AGAIN;
    int round = 1;
    while (rc == SSH_OK && round < kInputRoundsPerWake && ssh_is_connected(m_session.get())) {
        if (m_socket_counter.in_bytes - read_before < kLibsshReadSize) {
            idle = true;
            break;
        }
        read_before = m_socket_counter.in_bytes;
        rc = ssh_event_dopoll(m_event.get(), 0);
        idle = rc == SSH_AGAIN;
        ++round;
    }
    if (rc == SSH_AGAIN)
        rc = SSH_OK;
    // Flush what channel users queued; wait for writability only while
    // something is really left over.
    const bool was_pending = m_write_pending;
    m_write_pending = ssh_blocking_flush(m_session.get(), 0) == SSH_AGAIN;
    if (readable)
        ++m_input_generation;
    // Only a whole packet can carry a message or news for a waiter: input
    // that ends inside a packet (a frame of a large one) wakes nobody.
    const bool packets_came = m_packet_counter.in_packets != m_packets_seen;
    m_packets_seen = m_packet_counter.in_packets;
    if (packets_came)
        accept_forwarded_channels();
    if (rc == SSH_ERROR || !ssh_is_connected(m_session.get())) {
        const char* text = ssh_get_error(m_session.get());
        mark_closed(ConnectError::ssh(SshErrorKind::ClosedByRemote, text && *text ? text : "connection closed"));
        return false;
    }
    if (packets_came || (was_pending && !m_write_pending))
        wake_all();
    return idle;
}

asio::awaitable<void> SshSession::drive(std::weak_ptr<SshSession> weak)
{
    // Whether the last round left the socket without input. The reactor is
    // edge-triggered, but each wait re-arms the descriptor, which reports
    // input that is already there: only a round that may have left input
    // behind needs to look before waiting (and then goes on without a wait).
    bool idle = false;
    for (;;) {
        platform::WaitableSocket* socket = nullptr;
        bool want_write = false;
        bool ready_now = false;
        {
            auto self = weak.lock();
            if (!self || self->m_closed)
                co_return;
            socket = &self->m_socket;
            want_write = self->m_write_pending;
            const short events = POLLIN | (want_write ? POLLOUT : 0);
            const short ready = idle || self->m_fd == platform::kNoSocket ? 0 : platform::poll_socket(self->m_fd, events);
            if (ready != 0) {
                idle = self->process_input((ready & (POLLIN | POLLHUP | POLLERR)) != 0);
                ready_now = true;
            }
        }
        if (ready_now) {
            // Let the channel users take what arrived before the next round.
            co_await asio::post(socket->get_executor(), asio::use_awaitable);
            continue;
        }
        // flush_output() cancels these waits when output is left over, so
        // that the next round waits for writability too.
        bool readable = false;
        if (want_write) {
            auto r = co_await (socket->async_wait(platform::WaitableSocket::wait_read, kNoThrow) ||
                               socket->async_wait(platform::WaitableSocket::wait_write, kNoThrow));
            readable = r.index() == 0 && !std::get<0>(std::get<0>(r));
        } else {
            auto [ec] = co_await socket->async_wait(platform::WaitableSocket::wait_read, kNoThrow);
            readable = !ec;
        }
        auto self = weak.lock();
        if (!self || self->m_closed)
            co_return;
        idle = self->process_input(readable);
    }
}

asio::awaitable<void> SshSession::tick(std::weak_ptr<SshSession> weak)
{
    // Wakes every waiter at least every kWaitIoLimit: input that a libssh
    // call other than the driver's took (a channel write, a flush) wakes
    // nobody by itself. Sleeps while nobody waits.
    for (;;) {
        std::shared_ptr<asio::steady_timer> timer;
        {
            auto self = weak.lock();
            if (!self || self->m_closed)
                co_return;
            timer = self->m_tick;
            std::lock_guard lock(self->m_mutex);
            self->m_tick_parked = self->m_waiters.empty();
            timer->expires_at(self->m_tick_parked ? asio::steady_timer::time_point::max()
                                                  : asio::steady_timer::clock_type::now() + kWaitIoLimit);
        }
        auto [ec] = co_await timer->async_wait(kNoThrow);
        auto self = weak.lock();
        if (!self || self->m_closed)
            co_return;
        if (!ec)
            self->wake_all();
    }
}

asio::awaitable<void> SshSession::keepalive(std::weak_ptr<SshSession> weak)
{
    for (;;) {
        std::shared_ptr<asio::steady_timer> timer;
        {
            auto self = weak.lock();
            if (!self || self->m_closed)
                co_return;
            timer = self->m_keepalive_timer;
        }
        timer->expires_after(kKeepaliveInterval);
        auto [ec] = co_await timer->async_wait(kNoThrow);
        auto self = weak.lock();
        if (!self || self->m_closed || ec)
            co_return;
        if (self->m_input_generation != self->m_last_seen_input) {
            self->m_last_seen_input = self->m_input_generation;
            self->m_silent_intervals = 0;
            continue;
        }
        if (++self->m_silent_intervals > kKeepaliveMax) {
            self->mark_closed(ConnectError::ssh(SshErrorKind::KeepaliveTimeout, "keepalive timeout"));
            co_return;
        }
        (void)self->poll_keepalive();
        (void)self->send_keepalive();
    }
}

bool SshSession::send_keepalive()
{
    if (m_closed)
        return false;
    if (m_keepalive_outstanding)
        return true;
    (void)ssh_send_keepalive(m_session.get());
    m_keepalive_outstanding = true;
    note_activity();
    return true;
}

SshSession::KeepaliveReply SshSession::poll_keepalive()
{
    if (!m_keepalive_outstanding)
        return KeepaliveReply::NoneInFlight;
    // libssh 0.10 reads the reply to a global request wherever it reads
    // input (the driver, a channel read) and keeps it for the next
    // global-request call, which settles it; ssh_send_keepalive() drops what
    // it learns. While a request is in flight, cancel-tcpip-forward sends
    // nothing and reports that request's state: SSH_AGAIN until the reply
    // has been read, then the server's success or failure. (No forward of
    // port 0 exists, should libssh have settled the request already and
    // send it: its answer then stands for the keepalive's.)
    const int rc = ssh_channel_cancel_forward(m_session.get(), "", 0);
    note_activity();
    if (rc == SSH_AGAIN && !m_closed)
        return KeepaliveReply::Waiting;
    m_keepalive_outstanding = false;
    // The call read the end of the connection before the driver did.
    if (rc == SSH_ERROR && !ssh_is_connected(m_session.get())) {
        const char* text = ssh_get_error(m_session.get());
        mark_closed(ConnectError::ssh(SshErrorKind::ClosedByRemote, text && *text ? text : "connection closed"));
    }
    return KeepaliveReply::Answered;
}

void SshSession::send_disconnect(std::string_view description)
{
    ssh_session s = m_session.get();
    // libssh writes to its socket only when its own poll has seen the socket
    // writable since the previous write; otherwise it just queues. ssh_disconnect
    // queues the message and lets go of the socket in one go, so right after
    // any other write (the channel's EOF and close, a keepalive) the message
    // would be dropped unsent. Let libssh's poll run until no output waits.
    UniqueSshEvent own;
    ssh_event event = m_event.get();
    if (!event) {
        own.reset(ssh_event_new());
        event = own.get();
        if (event && ssh_event_add_session(event, s) != SSH_OK)
            event = nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + kDisconnectFlushLimit;
    while (event && ssh_is_connected(s) && (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ssh_event_dopoll(event, static_cast<int>(left.count())) == SSH_ERROR)
            break;
    }
    if (!description.empty())
        (void)ssh_session_set_disconnect_message(s, std::string(description).c_str());
    if (m_event)
        ssh_event_remove_session(m_event.get(), s);
    m_event.reset();
    if (own)
        ssh_event_remove_session(own.get(), s);
    own.reset();
    if (ssh_is_connected(s))
        ssh_disconnect(s);
}

std::string SshSession::issue_banner() const
{
    char* banner = ssh_get_issue_banner(m_session.get());
    if (!banner)
        return {};
    std::string text(banner);
    ssh_string_free_char(banner);
    return text;
}

std::string SshSession::server_version() const
{
    const char* version = ssh_get_serverbanner(m_session.get());
    return version ? std::string(version) : std::string();
}

void SshSession::disconnect(std::string_view description)
{
    if (m_closed && !ssh_is_connected(m_session.get()))
        return;
    std::error_code ec;
    m_socket.cancel(ec);
    if (ssh_is_connected(m_session.get())) {
        (void)m_socket.release();
        send_disconnect(description);
        close_descriptor();
    }
    mark_closed(ConnectError::ssh(SshErrorKind::Disconnected, "disconnected"));
}

}  // namespace quorvex::ssh
