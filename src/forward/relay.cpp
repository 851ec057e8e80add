// Direct TCP/IP channels and the relay between a TCP connection and a
// channel, with the local forward's connection task.

#include "forward/engine_internal.h"

#include "core/text.h"
#include "ssh/channel_ops.h"
#include "ssh/channel_window.h"

#include <libssh/callbacks.h>

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <utility>

namespace quorvex::forward {

namespace {

// What one round takes from the TCP side.
constexpr std::size_t kRelayBuffer = 64 * 1024;
// The channel's receive window: several round trips' worth of what a
// connection carries on a long, fast link (OpenSSH's client opens 2 MiB).
// A relay holds at most twice this for the direction into TCP: the
// window's data in libssh, and one read of it in the relay's buffer.
constexpr std::uint32_t kReceiveWindow = 4u << 20;
// Rounds of work in a row before the relay lets its neighbours run.
constexpr int kRoundsBeforeYield = 16;

// Wakes one relay when anything it waits for happens: libssh has processed
// something for its channel (data, left in libssh's buffer for the relay to
// read when the TCP side has room; end of file; close), the TCP socket can
// be read or written, or the session had activity (output flushed, input
// read: a window adjust among it). One timer stands for all of them, so a
// wait is a single timer wait: a race of waits would start a coroutine per
// event and throw in each loser, on every wake-up of a busy relay. The flag
// keeps a wake-up that arrives while the relay is busy. Everything runs on
// the forward's thread: the libssh callbacks inside the session's driver or
// the relay's own libssh calls, the socket and session wake-ups as handlers
// of its io_context. libssh 0.10 has no callback for a window adjust
// (write_wontblock follows the socket, not the window): a relay whose
// channel window is closed watches the session's activity instead.
class RelayWake
{
public:
    RelayWake(ssh_channel channel, int tcp, const asio::any_io_executor& executor)
        : m_channel(channel), m_socket(executor), m_timer(executor, asio::steady_timer::time_point::max()),
          m_state(std::make_shared<State>())
    {
        m_state->timer = &m_timer;
        m_callbacks.userdata = m_state.get();
        m_callbacks.channel_data_function = &RelayWake::on_data;
        m_callbacks.channel_eof_function = &RelayWake::on_eof;
        m_callbacks.channel_close_function = &RelayWake::on_close;
        m_callbacks.channel_write_wontblock_function = &RelayWake::on_window;
        ssh_callbacks_init(&m_callbacks);
        (void)ssh_set_channel_callbacks(m_channel, &m_callbacks);  // fails only for a null channel
        m_socket.assign(tcp, m_assign_error);
    }
    ~RelayWake()
    {
        (void)ssh_remove_channel_callbacks(m_channel, &m_callbacks);
        // The socket's waits end as aborted, after this: their handlers find no timer.
        m_state->timer = nullptr;
        if (m_socket.is_open())
            (void)m_socket.release();  // the descriptor belongs to the connection
    }
    RelayWake(const RelayWake&) = delete;
    RelayWake& operator=(const RelayWake&) = delete;

    // False when the reactor refused the socket: the relay could not wait for it.
    bool can_watch_socket() const { return !m_assign_error; }
    void clear() { m_state->signalled = false; }
    bool signalled() const { return m_state->signalled; }

    // Whether libssh may hold something new for the channel since the last
    // call: it processes the channel's messages only in calls that run the
    // callbacks, whoever makes them. Starts true.
    bool take_channel_news() { return std::exchange(m_state->channel_news, false); }
    // What libssh buffers of the channel's data, as its last data callback
    // said, less what the relay has read since.
    std::size_t channel_buffered() const { return m_state->channel_buffered; }
    void note_read(std::size_t bytes) { m_state->channel_buffered -= std::min(bytes, m_state->channel_buffered); }
    // A socket whose wait is armed and has not fired would only answer
    // EAGAIN again (the wait began after an EAGAIN; readiness since then
    // fires it).
    bool may_read_socket() const { return !m_state->reading; }
    bool may_write_socket() const { return !m_state->writing; }

    // Wakes the relay when the socket becomes readable or writable. Called
    // only after a recv or send in the same round would have blocked (with
    // no suspension since): the reactor is edge-triggered, and readiness
    // that comes after that answer is a new edge. A wait stays armed until
    // it fires, across rounds that do not want it.
    void watch_socket(bool read, bool write)
    {
        if (read && !m_state->reading) {
            m_state->reading = true;
            m_socket.async_wait(asio::posix::stream_descriptor::wait_read, [state = m_state](const asio::error_code&) {
                state->reading = false;
                state->fire();
            });
        }
        if (write && !m_state->writing) {
            m_state->writing = true;
            m_socket.async_wait(asio::posix::stream_descriptor::wait_write, [state = m_state](const asio::error_code&) {
                state->writing = false;
                state->fire();
            });
        }
    }
    // Wakes the relay at the session's next activity (or its tick).
    void watch_session(ssh::SshSession& session)
    {
        if (m_state->session_listed)
            return;
        // The session may wake its waiters from another thread (its end,
        // for one): the relay's state is touched on the relay's own.
        m_state->session_listed = session.wake_on_activity([state = m_state, executor = m_timer.get_executor()] {
            asio::dispatch(executor, [state] {
                state->session_listed = false;
                state->fire();
            });
        });
        if (!m_state->session_listed)
            m_state->fire();  // the session has ended, which the relay sees next round
    }

    Task<void> wait()
    {
        // No frame of its own; when already signalled, an expired timer ends the wait at once.
        m_timer.expires_at(m_state->signalled ? asio::steady_timer::time_point::min()
                                              : asio::steady_timer::time_point::max());
        return wait_woken(m_timer);
    }

private:
    // Shared with the socket's and the session's pending wake-ups, which
    // may run after the relay has ended.
    struct State {
        bool signalled = false;
        bool reading = false;         // a wait for readability is armed
        bool writing = false;         // a wait for writability is armed
        bool session_listed = false;  // listed with the session for its next activity
        bool channel_news = true;
        std::size_t channel_buffered = 0;
        asio::steady_timer* timer = nullptr;
        void fire()
        {
            signalled = true;
            if (timer)
                timer->cancel();
        }
    };

    static void on_news(void* state)
    {
        static_cast<State*>(state)->channel_news = true;
        static_cast<State*>(state)->fire();
    }
    static int on_data(ssh_session, ssh_channel, void*, std::uint32_t length, int is_stderr, void* state)
    {
        if (is_stderr == 0)  // libssh hands over all it buffers for the stream
            static_cast<State*>(state)->channel_buffered = length;
        on_news(state);
        return 0;  // nothing consumed: the bytes wait in libssh's buffer
    }
    static void on_eof(ssh_session, ssh_channel, void* state) { on_news(state); }
    static void on_close(ssh_session, ssh_channel, void* state) { on_news(state); }
    static int on_window(ssh_session, ssh_channel, std::uint32_t, void* state)
    {
        static_cast<State*>(state)->fire();
        return 0;
    }

    ssh_channel m_channel;
    ssh_channel_callbacks_struct m_callbacks{};
    asio::posix::stream_descriptor m_socket;
    asio::error_code m_assign_error;
    asio::steady_timer m_timer;
    std::shared_ptr<State> m_state;
};

bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// One direction's buffer: bytes read and not yet written on. Allocated at
// the first read, and written only as far as reads fill it.
struct Pending {
    explicit Pending(std::size_t capacity) : capacity(capacity) {}
    char* room()
    {
        if (!bytes)
            bytes = std::make_unique_for_overwrite<char[]>(capacity);
        return bytes.get();
    }
    std::size_t capacity;
    std::unique_ptr<char[]> bytes;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool source_ended = false;  // end of stream read; passed on once the buffer is empty
    bool ended = false;         // end passed on
};

}  // namespace

std::optional<int> refusal_reason(std::string_view text)
{
    constexpr std::string_view kMark = "error (";
    const auto at = text.find(kMark);
    if (at == std::string_view::npos)
        return std::nullopt;
    int reason = 0;
    const char* begin = text.data() + at + kMark.size();
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(begin, end, reason);
    if (ec != std::errc() || stop == end || *stop != ')')
        return std::nullopt;
    return reason;
}

Task<std::expected<ssh::UniqueSshChannel, ChannelOpenFailure>> open_direct_channel(
    std::shared_ptr<ssh::SshSession> session, std::string host, std::uint16_t port, std::string originator,
    std::uint16_t originator_port, Duration limit)
{
    ssh::UniqueSshChannel channel(ssh_channel_new(session->raw()));
    if (!channel)
        co_return std::unexpected(ChannelOpenFailure{});
    ssh_channel ch = channel.get();
    auto open = [ch, host, port, originator, originator_port] {
        return ssh_channel_open_forward(ch, host.c_str(), port, originator.c_str(), originator_port);
    };
    Error late{ErrorKind::TimedOut, "", {}};
    auto opened = co_await with_timeout(ssh::drive_call(*session, std::move(open)), limit, std::move(late));
    if (!opened)
        co_return std::unexpected(ChannelOpenFailure{ChannelOpenFailure::Kind::TimedOut, 0});
    if (*opened == SSH_OK)
        co_return channel;
    if (session->is_alive() && ssh_get_error_code(session->raw()) == SSH_REQUEST_DENIED) {
        // libssh 0.10 keeps the server's reason code only in its error text.
        if (auto reason = refusal_reason(ssh_get_error(session->raw())))
            co_return std::unexpected(ChannelOpenFailure{ChannelOpenFailure::Kind::Refused, *reason});
    }
    co_return std::unexpected(ChannelOpenFailure{});
}

TaskText channel_open_failure_text(const ChannelOpenFailure& failure, const std::string& target)
{
    switch (failure.kind) {
    case ChannelOpenFailure::Kind::TimedOut:
        return ModelText::tr("服务器连接 %1 超时", {target});
    case ChannelOpenFailure::Kind::Other:
        return std::nullopt;
    case ChannelOpenFailure::Kind::Refused:
        break;
    }
    switch (failure.reason) {
    case 1:
        return ModelText::tr("服务器禁止转发到 %1（AllowTcpForwarding 或 PermitOpen 限制）", {target});
    case 2:
        return ModelText::tr("服务器无法连接 ") + target;
    case 3:
        return std::string(ModelText::tr("服务器不支持端口转发"));
    case 4:
        return std::string(ModelText::tr("服务器资源不足，无法建立转发连接"));
    default:
        return ModelText::tr("服务器拒绝了到 %1 的连接", {target});
    }
}

// Back-pressure comes from the SSH windows and the TCP buffers: the TCP side
// is read only while the channel has window and the session has sent what
// it queued, and the channel only once the TCP side took the last bytes. So
// the relay holds at most one buffer per direction, however slow a peer is,
// and libssh at most the receive window.
Task<void> relay_streams(ssh::SshSession& session, ssh_channel channel, int tcp, std::shared_ptr<RelayGauge> gauge)
{
    auto executor = co_await asio::this_coro::executor;
    RelayWake wake(channel, tcp, executor);
    if (!wake.can_watch_socket())
        co_return;
    ssh::ChannelWindow window(channel, kReceiveWindow);
    Pending up(kRelayBuffer);      // TCP -> channel
    Pending down(window.size());  // channel -> TCP
    // The last read left something to learn: more data (it filled the
    // buffer), or the end, which only a read after the data reports.
    bool down_unread = false;
    int rounds = 0;
    for (;;) {
        wake.clear();
        bool progress = false;
        bool want_read = false;
        bool want_write = false;
        bool want_flush = false;
        bool want_window = false;

        if (!up.source_ended && up.length == 0) {
            if (ssh_channel_window_size(channel) == 0) {
                want_window = true;
            } else if (session.flush_output()) {
                want_flush = true;
            } else if (!wake.may_read_socket()) {
                want_read = true;
            } else {
                const ssize_t n = ::recv(tcp, up.room(), up.capacity, 0);
                if (n > 0) {
                    up.offset = 0;
                    up.length = static_cast<std::size_t>(n);
                    progress = true;
                } else if (n == 0) {
                    up.source_ended = true;
                    progress = true;
                } else if (errno == EINTR) {
                    progress = true;  // nothing said about readiness: again at once
                } else if (would_block(errno)) {
                    want_read = true;
                } else {
                    co_return;
                }
            }
        }
        if (up.length > 0) {
            const int n = ssh_channel_write(channel, up.bytes.get() + up.offset, static_cast<std::uint32_t>(up.length));
            session.note_activity();
            if (n == SSH_ERROR)
                co_return;
            if (n > 0) {
                up.offset += static_cast<std::size_t>(n);
                up.length -= static_cast<std::size_t>(n);
                progress = true;
            }
            if (up.length > 0 && ssh_channel_window_size(channel) == 0)
                want_window = true;
        }
        if (up.source_ended && up.length == 0 && !up.ended) {
            (void)ssh_channel_send_eof(channel);  // a closed channel ends the relay below
            session.note_activity();
            up.ended = true;
            progress = true;
        }

        // A read with nothing new in libssh would only poll the session's
        // socket; one that is due widens the window, new data or not.
        if (!down.source_ended && down.length == 0 &&
            (wake.take_channel_news() || down_unread || window.is_due())) {
            const int n = window.read(down.room());
            session.note_activity();  // reading may have granted the server more window
            down_unread = n == static_cast<int>(window.size()) || ssh_channel_is_eof(channel) ||
                          !ssh_channel_is_open(channel);
            if (n > 0) {
                wake.note_read(static_cast<std::size_t>(n));
                down.offset = 0;
                down.length = static_cast<std::size_t>(n);
                progress = true;
            } else if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(channel))) {
                // ssh_channel_is_eof holds only once libssh's buffer is empty.
                down.source_ended = true;
                progress = true;
            } else if (n == SSH_ERROR) {
                co_return;
            }
        }
        if (down.length > 0 && !wake.may_write_socket()) {
            want_write = true;
        } else if (down.length > 0) {
            const ssize_t n = ::send(tcp, down.bytes.get() + down.offset, down.length, MSG_NOSIGNAL);
            if (n > 0) {
                down.offset += static_cast<std::size_t>(n);
                down.length -= static_cast<std::size_t>(n);
                progress = true;
            } else if (n < 0 && errno == EINTR) {
                progress = true;
            } else if (n < 0 && would_block(errno)) {
                want_write = true;
            } else {
                co_return;
            }
        }
        if (down.source_ended && down.length == 0 && !down.ended) {
            (void)::shutdown(tcp, SHUT_WR);
            down.ended = true;
            progress = true;
        }

        if (gauge)
            gauge->note_held(down.length + wake.channel_buffered());
        if (up.ended && down.ended) {
            (void)ssh_channel_close(channel);
            session.note_activity();
            co_return;
        }
        if (!session.is_alive())
            co_return;
        if (progress || wake.signalled()) {
            if (++rounds >= kRoundsBeforeYield) {
                rounds = 0;
                co_await yield_now();
            }
            continue;
        }
        rounds = 0;
        // The adjust may have come in during this round's own libssh calls.
        if (want_window && ssh_channel_window_size(channel) > 0)
            continue;
        wake.watch_socket(want_read, want_write);
        if (want_flush || want_window)
            wake.watch_session(session);
        co_await wake.wait();
    }
}

Task<TaskText> serve_local_connection(AcceptedConnection connection, std::shared_ptr<ssh::SshSession> session,
                                      ForwardEndpoint target, ForwardTimings timings,
                                      std::shared_ptr<RelayGauge> gauge)
{
    auto channel = co_await open_direct_channel(session, bare_host(target.host), target.port,
                                                connection.peer_address, connection.peer_port, timings.channel_open);
    if (!channel)
        co_return channel_open_failure_text(channel.error(), format_host_port(target));
    co_await relay_streams(*session, channel->get(), connection.socket.get(), std::move(gauge));
    co_return std::nullopt;
}

}  // namespace quorvex::forward
