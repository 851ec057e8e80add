/*
 * Turns non-blocking libssh calls into coroutines that suspend in wait_io() when nothing moves,
 * and report to note_activity() after each call, before its result is judged.
 */
#include "ssh/channel_ops.h"

namespace quorvex::ssh {

asio::awaitable<int> drive_call(SshSession& session, std::function<int()> call)
{
    for (;;) {
        const int rc = call();
        session.note_activity();
        // Any other final code, SSH_EOF included, becomes SSH_ERROR.
        if (rc != SSH_AGAIN)
            co_return rc == SSH_OK ? SSH_OK : SSH_ERROR;
        if (!session.is_alive())
            co_return SSH_ERROR;
        co_await session.wait_io();
    }
}

asio::awaitable<bool> write_all(SshSession& session, ssh_channel channel, std::string_view bytes)
{
    while (!bytes.empty()) {
        const int n = ssh_channel_write(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        session.note_activity();
        if (n == SSH_ERROR || !session.is_alive())
            co_return false;
        // After a partial write the rest is tried at once; only a write of zero bytes suspends.
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        co_await session.wait_io(); // no window left: wait for the server's adjust
    }
    co_return true;
}

} // namespace quorvex::ssh
