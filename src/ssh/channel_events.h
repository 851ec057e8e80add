#pragma once

// The messages of one session channel, in the order the server sent them.
// libssh keeps standard output and standard error in two buffers, which
// loses their interleaving; its channel callbacks see every message as it
// is parsed, so this queue takes them there (on the session's thread, while
// the driver processes input) and the channel's user drains it after each
// wait_io(). src/ssh only.

#include "core/channel.h"
#include "ssh/libssh_handles.h"

#include <libssh/callbacks.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quorvex::ssh {

namespace channel_event {
struct Data {
    std::string bytes;
    int stream = 0; // 0 standard output, 1 standard error, -1 any other extended type
};
struct ExitStatus {
    std::uint32_t status = 0;
};
struct ExitSignal {
    std::string name; // as the server sent it ("TERM", "KILL", ...)
};
struct Eof {
};
struct Closed {
};
} // namespace channel_event

using ChannelEvent = std::variant<channel_event::Data, channel_event::ExitStatus, channel_event::ExitSignal,
                                  channel_event::Eof, channel_event::Closed>;

class ChannelEvents
{
public:
    // Registers on `channel`, which must outlive this object.
    explicit ChannelEvents(ssh_channel channel);
    ~ChannelEvents();
    ChannelEvents(const ChannelEvents&) = delete;
    ChannelEvents& operator=(const ChannelEvents&) = delete;

    std::optional<ChannelEvent> next();
    // Returns an event taken by next() to the front of the queue.
    void put_back(ChannelEvent event);
    bool is_closed() const { return m_closed; }
    bool has_events() const { return !m_queue.empty(); }
    // Calls `wake` at the next event queued, however libssh came to parse
    // it (the driver's read, a channel write that took input): a reader
    // that waits for its channel needs no periodic look.
    void wake_on_event(quorvex::detail::ReadyCallback wake) { m_wake = std::move(wake); }
    void forget_waiter() { m_wake = nullptr; }

    // While held, data is left in libssh's channel buffer: libssh then does
    // not widen the channel's window, and the server stops sending once the
    // window is used up. Releasing reads the held data back into the queue
    // where it belongs. Not from inside a libssh callback.
    void hold();
    void release();
    bool is_held() const { return m_held; }

private:
    static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* self);
    static void on_eof(ssh_session, ssh_channel, void* self);
    static void on_close(ssh_session, ssh_channel, void* self);
    static void on_exit_status(ssh_session, ssh_channel, int status, void* self);
    static void on_exit_signal(ssh_session, ssh_channel, const char* signal, int core, const char* errmsg,
                               const char* lang, void* self);

    ssh_channel m_channel;
    ssh_channel_callbacks_struct m_callbacks{};
    std::deque<ChannelEvent> m_queue;
    void queued();

    quorvex::detail::ReadyCallback m_wake; // called once, at the next event
    bool m_closed = false;
    bool m_held = false;
    std::size_t m_held_at = 0; // where data held in libssh goes back into the queue
};

// The signal's name the way this program reports it: the twelve POSIX names
// it knows as they are, any other as Custom("name").
std::string reported_signal_name(const std::string& server_name);

} // namespace quorvex::ssh
