#include "ssh/channel_events.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace quorvex::ssh {

namespace {
// Room a joined buffer grows to at once: about what the session driver
// takes in one wake-up, so that joining does not copy it again and again.
constexpr std::size_t kJoinedReserve = 512 * 1024;
} // namespace

ChannelEvents::ChannelEvents(ssh_channel channel) : m_channel(channel)
{
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &ChannelEvents::on_data;
    m_callbacks.channel_eof_function = &ChannelEvents::on_eof;
    m_callbacks.channel_close_function = &ChannelEvents::on_close;
    m_callbacks.channel_exit_status_function = &ChannelEvents::on_exit_status;
    m_callbacks.channel_exit_signal_function = &ChannelEvents::on_exit_signal;
    ssh_callbacks_init(&m_callbacks);
    (void)ssh_set_channel_callbacks(m_channel, &m_callbacks); // fails only for a null channel
}

ChannelEvents::~ChannelEvents()
{
    (void)ssh_remove_channel_callbacks(m_channel, &m_callbacks);
}

std::optional<ChannelEvent> ChannelEvents::next()
{
    if (m_queue.empty())
        return std::nullopt;
    ChannelEvent event = std::move(m_queue.front());
    m_queue.pop_front();
    if (m_held && m_held_at > 0)
        --m_held_at;
    return event;
}

void ChannelEvents::put_back(ChannelEvent event)
{
    m_queue.push_front(std::move(event));
    if (m_held)
        ++m_held_at;
}

void ChannelEvents::hold()
{
    if (m_held)
        return;
    m_held = true;
    m_held_at = m_queue.size();
}

void ChannelEvents::release()
{
    if (!m_held)
        return;
    m_held = false;
    // What came while held waits in libssh's buffers, in front of the
    // messages (end of file, exit status, close) queued since.
    std::size_t at = std::min(m_held_at, m_queue.size());
    for (int stream = 0; stream < 2; ++stream) {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const int n = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, stream);
            if (n <= 0)
                break;
            bytes.append(buffer, std::size_t(n));
        }
        if (bytes.empty())
            continue;
        m_queue.insert(m_queue.begin() + std::ptrdiff_t(at), channel_event::Data{std::move(bytes), stream});
        ++at;
    }
}

void ChannelEvents::queued()
{
    if (auto wake = std::exchange(m_wake, nullptr))
        wake();
}

int ChannelEvents::on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* self)
{
    auto* events = static_cast<ChannelEvents*>(self);
    if (events->m_held)
        return 0; // left in libssh's buffer until release()
    // libssh reports every extended type as stderr; only type 1 exists in practice.
    const int stream = is_stderr ? 1 : 0;
    const std::string_view bytes(static_cast<const char*>(data), len);
    // Data that follows data of the same stream joins it, so that a bulk
    // transfer hands its reader one buffer per wake-up rather than one per
    // packet, each to be copied again to be joined.
    auto* last = events->m_queue.empty() ? nullptr : std::get_if<channel_event::Data>(&events->m_queue.back());
    if (last && last->stream == stream) {
        if (last->bytes.capacity() - last->bytes.size() < bytes.size())
            last->bytes.reserve(std::max(last->bytes.size() + bytes.size(), kJoinedReserve));
        last->bytes.append(bytes);
    } else {
        events->m_queue.push_back(channel_event::Data{std::string(bytes), stream});
    }
    events->queued();
    return static_cast<int>(len); // consumed: nothing stays in libssh's buffers
}

void ChannelEvents::on_eof(ssh_session, ssh_channel, void* self)
{
    auto* events = static_cast<ChannelEvents*>(self);
    events->m_queue.push_back(channel_event::Eof{});
    events->queued();
}

void ChannelEvents::on_close(ssh_session, ssh_channel, void* self)
{
    auto* events = static_cast<ChannelEvents*>(self);
    events->m_closed = true;
    events->m_queue.push_back(channel_event::Closed{});
    events->queued();
}

void ChannelEvents::on_exit_status(ssh_session, ssh_channel, int status, void* self)
{
    auto* events = static_cast<ChannelEvents*>(self);
    events->m_queue.push_back(channel_event::ExitStatus{static_cast<std::uint32_t>(status)});
    events->queued();
}

void ChannelEvents::on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                                   void* self)
{
    auto* events = static_cast<ChannelEvents*>(self);
    events->m_queue.push_back(channel_event::ExitSignal{signal ? signal : ""});
    events->queued();
}

std::string reported_signal_name(const std::string& server_name)
{
    static constexpr std::array<std::string_view, 12> kKnown{"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT",
                                                             "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"};
    for (std::string_view known : kKnown) {
        if (server_name == known)
            return server_name;
    }
    return "Custom(\"" + server_name + "\")";
}

} // namespace quorvex::ssh
