// Direct TCP/IP channels and the relay between a TCP connection and a
// channel, with the local forward's connection task.

#include "forward/engine_internal.h"

#include "core/text.h"
#include "ssh/channel_ops.h"
#include "ssh/channel_window.h"

#include <libssh/callbacks.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>

namespace quorvex::forward {

using namespace asio::experimental::awaitable_operators;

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

// Wakes one relay when libssh has processed something for its channel:
// data (left in libssh's buffer for the relay to read when the TCP side has
// room), end of file, close, or the session's socket taking output again.
// The callbacks run on the forward's thread, inside the session's driver or
// inside the relay's own libssh calls; the flag keeps a wake-up that arrives
// while the relay is busy. libssh 0.10 has no callback for a window adjust
// (write_wontblock follows the socket, not the window): a relay whose
// channel window is closed waits for the session's input instead.
class ChannelWake
{
public:
    ChannelWake(ssh_channel channel, const asio::any_io_executor& executor)
        : m_channel(channel), m_timer(executor, asio::steady_timer::time_point::max())
    {
        m_callbacks.userdata = this;
        m_callbacks.channel_data_function = &ChannelWake::on_data;
        m_callbacks.channel_eof_function = &ChannelWake::on_eof;
        m_callbacks.channel_close_function = &ChannelWake::on_close;
        m_callbacks.channel_write_wontblock_function = &ChannelWake::on_window;
        ssh_callbacks_init(&m_callbacks);
        (void)ssh_set_channel_callbacks(m_channel, &m_callbacks);  // fails only for a null channel
    }
    ~ChannelWake() { (void)ssh_remove_channel_callbacks(m_channel, &m_callbacks); }
    ChannelWake(const ChannelWake&) = delete;
    ChannelWake& operator=(const ChannelWake&) = delete;

    void clear() { m_signalled = false; }
    bool signalled() const { return m_signalled; }
    Task<void> wait()
    {
        // No frame of its own; when already signalled, an expired timer ends the wait at once.
        m_timer.expires_at(m_signalled ? asio::steady_timer::time_point::min() : asio::steady_timer::time_point::max());
        return wait_woken(m_timer);
    }

private:
    void fire()
    {
        m_signalled = true;
        m_timer.cancel();
    }
    static int on_data(ssh_session, ssh_channel, void*, std::uint32_t, int, void* self)
    {
        static_cast<ChannelWake*>(self)->fire();
        return 0;  // nothing consumed: the bytes wait in libssh's buffer
    }
    static void on_eof(ssh_session, ssh_channel, void* self) { static_cast<ChannelWake*>(self)->fire(); }
    static void on_close(ssh_session, ssh_channel, void* self) { static_cast<ChannelWake*>(self)->fire(); }
    static int on_window(ssh_session, ssh_channel, std::uint32_t, void* self)
    {
        static_cast<ChannelWake*>(self)->fire();
        return 0;
    }

    ssh_channel m_channel;
    ssh_channel_callbacks_struct m_callbacks{};
    asio::steady_timer m_timer;
    bool m_signalled = false;
};

Task<void> when(bool enabled, Task<Result<void>> wait)
{
    if (!enabled)
        co_await wait_forever();
    (void)co_await std::move(wait);  // a failed wait shows in the next read or write
}

Task<void> when(bool enabled, Task<void> wait)
{
    if (!enabled)
        co_await wait_forever();
    co_await std::move(wait);
}

bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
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
Task<void> relay_streams(ssh::SshSession& session, ssh_channel channel, int tcp)
{
    auto executor = co_await asio::this_coro::executor;
    ChannelWake wake(channel, executor);
    FdWaiter socket(executor, tcp);
    ssh::ChannelWindow window(channel, kReceiveWindow);
    Pending up(kRelayBuffer);      // TCP -> channel
    Pending down(window.size());  // channel -> TCP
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
            } else {
                const ssize_t n = ::recv(tcp, up.room(), up.capacity, 0);
                if (n > 0) {
                    up.offset = 0;
                    up.length = static_cast<std::size_t>(n);
                    progress = true;
                } else if (n == 0) {
                    up.source_ended = true;
                    progress = true;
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

        if (!down.source_ended && down.length == 0) {
            const int n = window.read(down.room());
            session.note_activity();  // reading may have granted the server more window
            if (n > 0) {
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
        if (down.length > 0) {
            const ssize_t n = ::send(tcp, down.bytes.get() + down.offset, down.length, MSG_NOSIGNAL);
            if (n > 0) {
                down.offset += static_cast<std::size_t>(n);
                down.length -= static_cast<std::size_t>(n);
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
        co_await (when(want_read, socket.readable()) || when(want_write, socket.writable()) || wake.wait() ||
                  when(want_flush || want_window, session.wait_io()));
    }
}

Task<TaskText> serve_local_connection(AcceptedConnection connection, std::shared_ptr<ssh::SshSession> session,
                                      ForwardEndpoint target, ForwardTimings timings)
{
    auto channel = co_await open_direct_channel(session, bare_host(target.host), target.port,
                                                connection.peer_address, connection.peer_port, timings.channel_open);
    if (!channel)
        co_return channel_open_failure_text(channel.error(), format_host_port(target));
    co_await relay_streams(*session, channel->get(), connection.socket.get());
    co_return std::nullopt;
}

}  // namespace quorvex::forward
