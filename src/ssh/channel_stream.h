#pragma once

// A byte stream over one session channel that runs a subsystem ("sftp"):
// input as the channel callbacks take it (ChannelEvents), output through
// write_all(). The stream ends when the channel sends EOF or closes, or the
// session ends; read() then reports why. It keeps the session alive for as
// long as it lives, and closes its channel when released. Used on the
// session's thread only; one reader and one writer may wait at the same time.

#include "ssh/connect_error.h"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorvex::ssh {

class SshSession;

class ChannelStream
{
public:
    // Opens a session channel and starts `subsystem` on it, waiting for the
    // server's answer to the request. Errors carry the SSH layer's text.
    static asio::awaitable<ConnectResult<std::unique_ptr<ChannelStream>>>
    open_subsystem(std::shared_ptr<SshSession> session, std::string subsystem);

    ~ChannelStream();
    ChannelStream(const ChannelStream&) = delete;
    ChannelStream& operator=(const ChannelStream&) = delete;

    // Every byte that has arrived since the last call (at least one), or
    // why the stream has ended.
    asio::awaitable<std::expected<std::string, std::string>> read();
    // Queues all of `bytes`, waiting for window space; the error says why not.
    asio::awaitable<std::expected<void, std::string>> write(std::string_view bytes);
    // Ends the stream from our side: a waiting read() returns, and the
    // channel is closed.
    void close();

    const std::shared_ptr<SshSession>& session() const;

private:
    struct State;
    explicit ChannelStream(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace quorvex::ssh
