#include "ssh/channel_window.h"

#include <algorithm>

namespace quorvex::ssh {

ChannelWindow::ChannelWindow(ssh_channel channel, std::uint32_t size) : ChannelWindow(channel, size, size / 4) {}

ChannelWindow::ChannelWindow(ssh_channel channel, std::uint32_t size, std::uint32_t step)
    : m_channel(channel), m_size(size), m_step(std::clamp<std::uint32_t>(step, 1, size)), m_used(size)
{
}

int ChannelWindow::widen(char* into)
{
    // A non-blocking read that asks for size() bytes: libssh first grants the
    // window up to size() less what it buffers, then hands over what it has.
    const int n = ssh_channel_read_timeout(m_channel, into, m_size, 0, 0);
    if (n >= 0)
        m_used = static_cast<std::size_t>(n);
    return n;
}

int ChannelWindow::read(char* into)
{
    // ssh_channel_read_timeout answers a channel closed by the server with an
    // error; the caller learns of the end as the plain read reports it.
    if (!is_due() || !ssh_channel_is_open(m_channel) || ssh_channel_is_eof(m_channel)) {
        const int n = ssh_channel_read_nonblocking(m_channel, into, m_size, 0);
        if (n > 0)
            m_used += static_cast<std::size_t>(n);
        return n;
    }
    const int n = widen(into);
    if (n == 0 && ssh_channel_is_eof(m_channel))
        return SSH_EOF;
    return n;
}

int ChannelWindow::widen_if_due(char* into)
{
    if (!is_due() || !ssh_channel_is_open(m_channel) || ssh_channel_is_eof(m_channel))
        return 0;
    return widen(into);
}

} // namespace quorvex::ssh
