#include "ssh/channel_relay.h"

#include "ssh/channel_window.h"
#include "ssh/connection_internal.h"
#include "ssh/session.h"

#include <libssh/callbacks.h>

#include "platform/sockets.h"
#include "platform/tcp_round_trip.h"

#include <asio/dispatch.hpp>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace quorvex::ssh {

namespace {

// What one round takes from the socket side: larger than a channel packet,
// as a read and a channel write per 32 KiB cost a system call and a flush
// each.
constexpr std::size_t kRelayBuffer = 256 * 1024;
// The channel's receive window: several round trips' worth of what a
// connection carries on a fast link (OpenSSH's client opens 2 MiB).
constexpr std::uint32_t kReceiveWindow = 4u << 20;
// From a round trip of 15 ms, twice that. The server's TCP paces its
// start-up at about three times the rate it has measured until the link
// itself, not our window, holds it back; with a window near what the link
// carries per round trip (4 MiB is that at 60 ms on a 500 Mbit/s link) the
// first streams of a session never got there, ran in start-up pacing,
// overflowed the link's queue and lost megabytes each, and carried 0.9
// times what OpenSSH's 2 MiB carried (which stays well below the queue).
// With 8 MiB the link holds the server back within the first stream, its
// start-up ends, and the streams after it run at the link's rate: from a
// session's first stream on, forwards ran ahead of OpenSSH's at 20 to
// 150 ms. At 5 and 10 ms, where a round trip's worth is far below 4 MiB,
// the larger window gained nothing.
constexpr std::chrono::milliseconds kLongRoundTrip{15};
constexpr std::uint32_t kLongLinkWindow = 8u << 20;
// On a link whose round trip is this short, OpenSSH's 2 MiB carries more
// than one connection decrypts (400 MiB/s at 5 ms). A larger window costs
// the server there: sshd fills a buffer for the channel up to our window,
// and the first time one of its sessions grows that buffer to 4 MiB, it
// spends most of its time copying and faulting in fresh pages. On a link
// without delay, where sshd's CPU sets the pace, the first stream of a
// session then carried its first 8 MiB at a third to a half of the speed;
// at 2 MiB it ran as fast as the later ones. On a longer link the round
// trips hide that once-per-session cost, and the larger window is what
// keeps the link busy.
constexpr std::chrono::milliseconds kShortRoundTrip{5};
constexpr std::uint32_t kShortLinkWindow = 2u << 20;
// How much of it the relay takes before it tops the window up: a 32nd.
// A quarter (1 MiB of 4) let the server send in bursts of a megabyte after
// each adjust and kept half a megabyte unused on average: on a 60 ms link
// that lost more to retransmits than OpenSSH's client, which tops up every
// 96 KiB. A fixed 256 KiB kept up to an eighth of the short link's 2 MiB
// unused, which shows where that window holds the stream back (behind a
// proxy, whose hop is all that TCP measures): there the relay carried 0.97
// times what OpenSSH's client did, and with 64 KiB as much. The adjusts
// this adds cost no packets: they leave with the ACKs our reads send anyway.
constexpr std::uint32_t kAdjustsPerWindow = 32;
// Rounds of work in a row before the relay lets its neighbours run (the
// sessions on its thread among them): up to 1 MiB from the socket.
constexpr int kRoundsBeforeYield = 4;

// The events that wake one relay, on one AsyncWakeup: libssh has processed
// something for its channel (data, left in libssh's buffer for the relay to
// read when the socket has room; end of file; close), the socket can be
// read or written, or the session had activity (output flushed, input
// read: a window adjust among it). The libssh callbacks run on the relay's
// thread, inside the session's driver or the relay's own libssh calls; the
// socket's wake-ups as handlers of its io_context. libssh 0.10 has no
// callback for a window adjust (write_wontblock follows the socket, not the
// window): a relay whose channel window is closed watches the session's
// activity instead.
class RelayWake
{
public:
    RelayWake(ssh_channel channel, platform::NativeSocket socket, const asio::any_io_executor& executor)
        : m_channel(channel), m_socket(executor), m_wakeup(executor), m_state(std::make_shared<State>())
    {
        m_state->wake = m_wakeup.callback();
        m_callbacks.userdata = m_state.get();
        m_callbacks.channel_data_function = &RelayWake::on_data;
        m_callbacks.channel_eof_function = &RelayWake::on_eof;
        m_callbacks.channel_close_function = &RelayWake::on_close;
        m_callbacks.channel_write_wontblock_function = &RelayWake::on_window;
        ssh_callbacks_init(&m_callbacks);
        (void)ssh_set_channel_callbacks(m_channel, &m_callbacks);  // fails only for a null channel
        m_socket.assign(socket, m_assign_error);
    }
    ~RelayWake()
    {
        (void)ssh_remove_channel_callbacks(m_channel, &m_callbacks);
        // The socket's waits end as aborted, after this: their wake-ups find no wait.
        if (m_socket.is_open())
            (void)m_socket.release();  // the descriptor belongs to the caller
    }
    RelayWake(const RelayWake&) = delete;
    RelayWake& operator=(const RelayWake&) = delete;

    // False when the reactor refused the socket: the relay could not wait for it.
    bool can_watch_socket() const { return !m_assign_error; }
    // A wake-up for others (a stop) to call, from any thread.
    quorvex::detail::ReadyCallback callback() const { return m_state->wake; }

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
            m_socket.async_wait(platform::WaitableSocket::wait_read, [state = m_state](const asio::error_code&) {
                state->reading = false;
                state->wake();
            });
        }
        if (write && !m_state->writing) {
            m_state->writing = true;
            m_socket.async_wait(platform::WaitableSocket::wait_write, [state = m_state](const asio::error_code&) {
                state->writing = false;
                state->wake();
            });
        }
    }
    // Wakes the relay at the session's next activity (or its tick).
    void watch_session(SshSession& session)
    {
        if (m_state->session_listed)
            return;
        // The session may wake its waiters from another thread (its end,
        // for one): the relay's state is touched on the relay's own.
        m_state->session_listed = session.wake_on_activity([state = m_state, executor = m_socket.get_executor()] {
            asio::dispatch(executor, [state] {
                state->session_listed = false;
                state->wake();
            });
        });
        if (!m_state->session_listed)
            m_state->wake();  // the session has ended, which the relay sees next round
    }

    // Until a wake-up, or the deadline; at once when one came since the last wait.
    Task<void> wait(std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        if (!deadline)
            return m_wakeup.wait();
        return m_wakeup.wait_for(std::max(*deadline - std::chrono::steady_clock::now(),
                                          std::chrono::steady_clock::duration::zero()));
    }

private:
    // Shared with the socket's and the session's pending wake-ups, which
    // may run after the relay has ended (and then wake nobody).
    struct State {
        bool reading = false;         // a wait for readability is armed
        bool writing = false;         // a wait for writability is armed
        bool session_listed = false;  // listed with the session for its next activity
        bool channel_news = true;
        std::size_t channel_buffered = 0;
        quorvex::detail::ReadyCallback wake;
    };

    static void on_news(void* state)
    {
        static_cast<State*>(state)->channel_news = true;
        static_cast<State*>(state)->wake();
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
        static_cast<State*>(state)->wake();
        return 0;
    }

    ssh_channel m_channel;
    ssh_channel_callbacks_struct m_callbacks{};
    platform::WaitableSocket m_socket;
    asio::error_code m_assign_error;
    AsyncWakeup m_wakeup;
    std::shared_ptr<State> m_state;
};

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
    bool ended = false;         // end passed on (or nothing more can go that way)
};

}  // namespace

RelayWindow relay_receive_window(std::optional<std::chrono::microseconds> lowest_round_trip)
{
    const auto of_size = [](std::uint32_t size) { return RelayWindow{size, size / kAdjustsPerWindow}; };
    // Unknown (a session on a channel or a pipe): the middle one, which a
    // short link only pays for once per session.
    if (!lowest_round_trip)
        return of_size(kReceiveWindow);
    if (*lowest_round_trip < kShortRoundTrip)
        return of_size(kShortLinkWindow);
    if (*lowest_round_trip < kLongRoundTrip)
        return of_size(kReceiveWindow);
    return of_size(kLongLinkWindow);
}

Task<void> relay_channel(SshSession& session, ssh_channel channel, platform::NativeSocket socket,
                         ChannelRelayOptions options)
{
    auto executor = co_await asio::this_coro::executor;
    RelayWake wake(channel, socket, executor);
    if (!wake.can_watch_socket())
        co_return;
    if (options.stop)
        options.stop->wake = wake.callback();
    const platform::NativeSocket session_fd =
        options.acknowledge_input ? ssh_get_fd(session.raw()) : platform::kNoSocket;
    const auto acknowledge_input = [&] {
        if (session_fd != platform::kNoSocket)
            (void)acknowledge_now(session_fd);
    };
    std::uint64_t seen_input = session.input_generation();  // the session's input rounds seen
    std::optional<std::chrono::steady_clock::time_point> drain_until;
    const RelayWindow sized = relay_receive_window(platform::lowest_round_trip(ssh_get_fd(session.raw())));
    ChannelWindow window(channel, sized.size, sized.step);
    Pending up(kRelayBuffer);     // socket -> channel
    Pending down(window.size());  // channel -> socket
    // The last read left something to learn: more data (it filled the
    // buffer), or the end, which only a read after the data reports.
    bool down_unread = false;
    int rounds = 0;
    for (;;) {
        if (options.stop && options.stop->stopped && !drain_until)
            drain_until = std::chrono::steady_clock::now() + options.drain_limit;
        if (drain_until && std::chrono::steady_clock::now() >= *drain_until)
            break;
        acknowledge_input();
        bool progress = false;
        bool want_read = false;
        bool want_write = false;
        bool want_flush = false;
        bool want_window = false;
        std::size_t moved_up = 0;  // into the channel, this round

        if (!up.source_ended && up.length == 0) {
            if (ssh_channel_window_size(channel) == 0) {
                want_window = true;
            } else if (options.read_after_flush && session.flush_output()) {
                want_flush = true;
            } else if (!wake.may_read_socket()) {
                want_read = true;
            } else {
                const std::ptrdiff_t n = platform::receive_some(socket, up.room(), up.capacity);
                const int error = n < 0 ? platform::last_socket_error() : 0;
                if (n > 0) {
                    up.offset = 0;
                    up.length = static_cast<std::size_t>(n);
                    progress = true;
                } else if (n == 0) {
                    up.source_ended = true;
                    progress = true;
                } else if (error == EINTR) {
                    progress = true;  // nothing said about readiness: again at once
                } else if (platform::would_block(error)) {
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
                moved_up = static_cast<std::size_t>(n);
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
        if (!down.ended && !down.source_ended && down.length == 0 &&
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
            const std::ptrdiff_t n = platform::send_some(socket, down.bytes.get() + down.offset, down.length);
            const int error = n < 0 ? platform::last_socket_error() : 0;
            if (n > 0) {
                down.offset += static_cast<std::size_t>(n);
                down.length -= static_cast<std::size_t>(n);
                progress = true;
            } else if (n < 0 && error == EINTR) {
                progress = true;
            } else if (n < 0 && platform::would_block(error)) {
                want_write = true;
            } else {
                // Nobody takes more on the socket; what it still sends goes on to the channel.
                down.length = 0;
                down.ended = true;
                progress = true;
            }
        }
        if (down.source_ended && down.length == 0 && !down.ended) {
            platform::shutdown_send(socket);
            down.ended = true;
            progress = true;
        }
        if (options.gauge)
            options.gauge->note_held(down.length + wake.channel_buffered());

        if (up.ended && down.ended)
            break;
        if (!session.is_alive())
            co_return;
        if (options.answer_idle_input) {
            const std::uint64_t input = session.input_generation();
            if (input != seen_input && moved_up == 0 && !up.ended) {
                (void)ssh_send_ignore(session.raw(), "");
                session.note_activity();
            }
            seen_input = input;
        }
        if (progress && ++rounds < kRoundsBeforeYield)
            continue;
        rounds = 0;
        acknowledge_input();
        if (progress) {
            co_await yield_now();
            continue;
        }
        // The adjust may have come in during this round's own libssh calls.
        if (want_window && ssh_channel_window_size(channel) > 0)
            continue;
        wake.watch_socket(want_read, want_write);
        // Input that wants an ACK or an answer comes as the session's
        // activity (libssh calls no channel callback for a window adjust).
        if (want_flush || want_window || options.acknowledge_input || options.answer_idle_input)
            wake.watch_session(session);
        co_await wake.wait(drain_until);
    }
    (void)ssh_channel_close(channel);
    session.note_activity();
}

}  // namespace quorvex::ssh
