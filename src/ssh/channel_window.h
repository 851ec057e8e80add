#pragma once

// Holds one channel's receive window (what the server may send before we
// grant more) at a size of our choosing. libssh 0.10 opens a channel with a
// 64,000-byte window and tops it up to 1,280,000 bytes only once less than
// 640,000 remain: on a fast link with some latency that is less than a round
// trip's worth, and the server then idles every round trip until our adjust
// arrives. libssh has no call to set the window, but its read widens the
// window to the count a caller asks for when that is more than it buffers
// plus the window. So the reader asks for the full size once step() bytes
// (a quarter of it unless the owner says less) have been used since the last
// widening: one adjust per step.
//
// Memory: what libssh buffers for the channel plus its open window stays
// within size() (and within libssh's own 1,280,000 when size() is smaller);
// the destination of a widening read must hold size() bytes, which only as
// many as arrive are ever written to. Used on the session's thread only.

#include "ssh/libssh_handles.h"

#include <cstddef>
#include <cstdint>

namespace quorvex::ssh {

class ChannelWindow
{
public:
    ChannelWindow(ssh_channel channel, std::uint32_t size);
    // A smaller step keeps the window fuller and its adjusts smaller, so
    // that the server sends evenly rather than a step at a time.
    ChannelWindow(ssh_channel channel, std::uint32_t size, std::uint32_t step);

    std::uint32_t size() const { return m_size; }
    std::uint32_t step() const { return m_step; }

    // Reads what libssh holds of the channel's data (stream 0), at most
    // size() bytes, into `into` (size() bytes long), widening the window
    // first when due. As ssh_channel_read_nonblocking: bytes read, 0 when
    // none are there, SSH_EOF at the end, SSH_ERROR.
    int read(char* into);

    // For a channel whose data callback takes the data: count what it took.
    void consumed(std::size_t bytes) { m_used += bytes; }
    // A step of the window has been used since the last widening.
    bool is_due() const { return m_used >= m_step; }
    // Widens the window when due. Data libssh buffered meanwhile lands in
    // `into` (size() bytes long): the count read, 0 or SSH_ERROR.
    int widen_if_due(char* into);

private:
    int widen(char* into);

    ssh_channel m_channel;
    std::uint32_t m_size;
    std::uint32_t m_step;
    // Granted but taken since the last widening: the window is size() - m_used
    // less what libssh still buffers. Starts due, as libssh opens small.
    std::size_t m_used;
};

} // namespace quorvex::ssh
