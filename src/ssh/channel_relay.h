#pragma once

// The relay between a channel and a stream socket: a forward's TCP
// connection, or the local end of the socket pair on which a jump hop's
// next session runs. It copies both ways until both directions have ended
// (then it closes the channel), one side fails, the session ends, or a
// stop has drained. Runs on the session's thread.
//
// Back-pressure comes from the SSH windows and the socket buffers: the
// socket is read only while the channel has window and the session has
// sent what it queued, and the channel only once the socket took the last
// bytes. So the relay holds at most one buffer per direction, however slow
// a peer is, and libssh at most the receive window (4 MiB; 2 MiB on a link
// with a short round trip, 8 MiB on one with a long round trip: the
// window's data in libssh and one read of it in the relay's buffer, for
// the direction into the socket).

#include "core/runtime.h"
#include "platform/socket_handle.h"
#include "ssh/libssh_handles.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quorvex::ssh {

class SshSession;

// What a relay holds for its socket side: bytes that came on the channel
// and are not yet written to the socket, in libssh's buffer and the
// relay's. For tests and benchmarks that bound a connection's memory
// behind a slow reader; the program runs without one.
struct RelayGauge {
    std::atomic<std::uint64_t> most_held{0};  // the most one relay held at once

    void note_held(std::uint64_t bytes)
    {
        std::uint64_t most = most_held.load(std::memory_order_relaxed);
        while (bytes > most && !most_held.compare_exchange_weak(most, bytes, std::memory_order_relaxed)) {
        }
    }
};

// Ends a relay from outside, on the relay's thread: from then on it goes on
// carrying what is left for at most its drain limit, and closes the
// channel. (A jump hop's pump once the next hop's session has gone: what
// that session wrote last still reaches its server.)
struct RelayStop {
    bool stopped = false;
    quorvex::detail::ReadyCallback wake;  // ends the relay's wait; set while it runs

    void stop()
    {
        stopped = true;
        if (wake)
            wake();
    }
};

struct ChannelRelayOptions {
    std::shared_ptr<RelayGauge> gauge;
    std::shared_ptr<RelayStop> stop;
    std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(1);
    // Reads the socket only once the session has sent all it queued, so
    // that the connections of one session take turns on it. Without, the
    // relay queues as far as the channel's window goes (a jump hop's only
    // channel: its next session then finds a deep pipeline at each hop).
    bool read_after_flush = true;
    // For a channel whose session runs on TCP to a server that leaves Nagle
    // on (a jump host's): its small packets wait for our ACK, which the
    // relay sends at once around each round's libssh calls and after each
    // input of the session.
    bool acknowledge_input = false;
    // For a channel whose session runs on another channel (a later jump
    // hop): input that a round answered with nothing gets an SSH_MSG_IGNORE
    // back, and the hop before relays our ACK with it.
    bool answer_idle_input = false;
};

// The receive window a relay opens, and how much of it the relay takes
// before it tops it up, from the shortest round trip measured on the
// session's connection (absent when that is not a TCP socket).
struct RelayWindow {
    std::uint32_t size;
    std::uint32_t step;
};
RelayWindow relay_receive_window(std::optional<std::chrono::microseconds> lowest_round_trip);

Task<void> relay_channel(SshSession& session, ssh_channel channel, platform::NativeSocket socket,
                         ChannelRelayOptions options);

}  // namespace quorvex::ssh
