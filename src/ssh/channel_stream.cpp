#include "ssh/channel_stream.h"

#include "core/text.h"
#include "ssh/channel_events.h"
#include "ssh/channel_ops.h"
#include "ssh/channel_window.h"
#include "ssh/session.h"

#include "core/runtime.h"

#include <optional>
#include <utility>
#include <variant>

namespace quorvex::ssh {

namespace {
// The receive window of a subsystem channel. What the server sends on it
// answers our requests, so the requests in flight bound what arrives; the
// window only has to stay out of their way on a long, fast link: above a
// download's largest window (32 MiB) even when only three quarters of it
// are open, as between two widenings (ssh/channel_window.h).
constexpr std::uint32_t kReceiveWindow = 48u << 20;
} // namespace

struct ChannelStream::State {
    std::shared_ptr<SshSession> session;
    UniqueSshChannel channel;
    std::unique_ptr<ChannelEvents> events; // after the channel: unregistered first
    std::optional<ChannelWindow> window;
    // Where a widening read would put data that libssh kept; the callbacks
    // take every byte, so it is never written to (and takes no memory).
    std::unique_ptr<char[]> window_spill;
    std::optional<std::string> end;         // why the stream ended, once it has
    quorvex::detail::ReadyCallback reading; // ends the read waiting for an event
    bool closed_here = false;

    ~State()
    {
        events.reset();
        if (channel && is_open()) {
            (void)ssh_channel_close(channel.get());
            session->note_activity();
        }
        channel.reset();
    }

    // Open on both sides. A channel the server refused has no number there,
    // and libssh would address its close to the server's channel 0, which
    // is another's; one the server closed first is answered by
    // ssh_channel_free.
    bool is_open() const { return session->is_alive() && ssh_channel_is_open(channel.get()); }

    // Counts what the reader takes and grants the server more once due.
    void widen_window(std::string& bytes)
    {
        window->consumed(bytes.size());
        if (!window->is_due())
            return;
        if (!window_spill)
            window_spill = std::make_unique_for_overwrite<char[]>(window->size());
        const int kept = window->widen_if_due(window_spill.get());
        session->note_activity(); // sends the adjust
        if (kept > 0)
            bytes.append(window_spill.get(), std::size_t(kept));
    }

    // Until the channel has an event or the session ends. libssh parses the
    // channel's messages whoever drives it, and each one lands in `events`,
    // which wakes this wait: unlike wait_io() it needs no periodic tick, so
    // an idle stream costs nothing.
    asio::awaitable<void> wait_for_event()
    {
        AsyncWakeup wakeup(session->executor());
        const auto listed = session->wake_on_end(wakeup.callback());
        if (!listed)
            co_return;
        events->wake_on_event(wakeup.callback());
        reading = wakeup.callback();
        co_await wakeup.wait();
        reading = nullptr;
        events->forget_waiter();
        session->forget_end_waiter(*listed);
    }

    std::string session_end_text() const
    {
        if (auto reason = session->end_reason())
            return reason->own_text();
        return "connection closed";
    }
};

asio::awaitable<ConnectResult<std::unique_ptr<ChannelStream>>>
ChannelStream::open_subsystem(std::shared_ptr<SshSession> session, std::string subsystem)
{
    auto state = std::make_unique<State>();
    state->session = session;
    state->channel.reset(ssh_channel_new(session->raw()));
    if (!state->channel)
        co_return fail_connect(ConnectError::ssh(SshErrorKind::Other, ssh_get_error(session->raw())));
    // Registered before the open so that no early byte escapes the queue.
    state->events = std::make_unique<ChannelEvents>(state->channel.get());
    ssh_channel ch = state->channel.get();
    if (co_await drive_call(*session, [ch] { return ssh_channel_open_session(ch); }) != SSH_OK)
        co_return fail_connect(ConnectError::ssh(SshErrorKind::Other, ssh_get_error(session->raw())));
    if (co_await drive_call(*session, [ch, &subsystem] { return ssh_channel_request_subsystem(ch, subsystem.c_str()); }) !=
        SSH_OK) {
        if (ssh_get_error_code(session->raw()) == SSH_REQUEST_DENIED)
            co_return fail_connect(ConnectError::ssh(SshErrorKind::Other, ModelText::tr("服务器拒绝启动 %1 子系统", {subsystem})));
        co_return fail_connect(ConnectError::ssh(SshErrorKind::Other, ssh_get_error(session->raw())));
    }
    state->window.emplace(ch, kReceiveWindow);
    co_return std::unique_ptr<ChannelStream>(new ChannelStream(std::move(state)));
}

ChannelStream::ChannelStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}

ChannelStream::~ChannelStream() = default;

const std::shared_ptr<SshSession>& ChannelStream::session() const
{
    return m_state->session;
}

asio::awaitable<std::expected<std::string, std::string>> ChannelStream::read()
{
    State& s = *m_state;
    for (;;) {
        std::string bytes;
        while (!s.end) {
            auto event = s.events->next();
            if (!event)
                break;
            if (auto* data = std::get_if<channel_event::Data>(&*event)) {
                if (data->stream != 0)
                    continue; // a subsystem's standard error is not the stream
                if (bytes.empty())
                    bytes = std::move(data->bytes);
                else
                    bytes += data->bytes;
                continue;
            }
            if (std::holds_alternative<channel_event::Eof>(*event))
                s.end = "end of stream";
            else if (std::holds_alternative<channel_event::Closed>(*event))
                s.end = "channel closed";
        }
        if (!s.end)
            s.widen_window(bytes);
        // What arrived before the end is delivered first.
        if (!bytes.empty())
            co_return bytes;
        if (s.end)
            co_return std::unexpected(*s.end);
        if (!s.session->is_alive()) {
            s.end = s.session_end_text();
            continue;
        }
        if (!s.events->has_events()) // a widening read may have parsed some
            co_await s.wait_for_event();
    }
}

asio::awaitable<std::expected<void, std::string>> ChannelStream::write(std::string_view bytes)
{
    State& s = *m_state;
    if (s.end)
        co_return std::unexpected(*s.end);
    if (!co_await write_all(*s.session, s.channel.get(), bytes)) {
        if (!s.session->is_alive())
            co_return std::unexpected(s.session_end_text());
        co_return std::unexpected(std::string(ssh_get_error(s.session->raw())));
    }
    co_return std::expected<void, std::string>{};
}

void ChannelStream::close()
{
    State& s = *m_state;
    if (!s.end)
        s.end = "closed";
    if (auto reader = std::exchange(s.reading, nullptr))
        reader(); // it sees the end
    if (!s.closed_here && s.channel && s.is_open()) {
        s.closed_here = true;
        (void)ssh_channel_close(s.channel.get());
        s.session->note_activity();
    }
}

} // namespace quorvex::ssh
