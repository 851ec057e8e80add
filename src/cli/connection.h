#pragma once

// One connection of the CLI link over the user's local socket, and the client
// side of opening it. The client refuses a listener that is neither this user
// nor the administrator before writing a byte, so that another user cannot collect
// requests (or an activation) meant for our own instance.

#include "cli/protocol.h"
#include "platform/local_socket.h"

#include <string_view>

namespace quorvex::cli {

class Connection final : public protocol::ByteReader, public protocol::ByteWriter
{
public:
    Connection() = default;
    explicit Connection(platform::LocalStream stream) : m_stream(std::move(stream)) {}

    [[nodiscard]] Result<std::size_t> read_some(std::span<std::byte> buffer) override
    {
        return m_stream.read_some(buffer);
    }
    [[nodiscard]] Result<void> write_all(std::span<const std::byte> bytes) override
    {
        return m_stream.write_all(bytes);
    }

    platform::LocalStream& stream() { return m_stream; }
    void close() { m_stream.close(); }

private:
    platform::LocalStream m_stream;
};

enum class ClientFailure {
    NotRunning,   // no listener for this data directory
    AccessDenied, // the socket exists but is not ours to open
    NotOwner,     // a listener of another user: closed, nothing written
    Busy,         // the listener's queue stayed full through every wait
    Other,
};

struct ClientError {
    ClientFailure failure = ClientFailure::Other;
    Error error;
};

// Connects to the server of `pipe_name` (app::pipe_name), looking in every
// place a server may listen (platform::local_socket_candidates) in turn,
// waiting out a full accept queue or busy pipe, and checks the listener's user.
[[nodiscard]] std::expected<Connection, ClientError> connect_to_server(std::string_view pipe_name,
                                                                       const platform::ConnectOptions& options = {});

} // namespace quorvex::cli
