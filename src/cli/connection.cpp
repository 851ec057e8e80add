/*
 * Opens the client end of the link by trying each candidate socket path in order. A path without a
 * listener moves the search on, while the first connection or any other kind of failure ends it. A
 * stream becomes a Connection only after its peer has been identified and accepted.
 */
#include "cli/connection.h"

namespace quorvex::cli {

namespace {

ClientFailure client_failure(platform::ConnectFailure failure)
{
    switch (failure) {
    case platform::ConnectFailure::NotRunning:
        return ClientFailure::NotRunning;
    case platform::ConnectFailure::AccessDenied:
        return ClientFailure::AccessDenied;
    case platform::ConnectFailure::Busy:
        return ClientFailure::Busy;
    // Leaves the switch for the shared return, which also covers a value outside the enumerators.
    case platform::ConnectFailure::Other:
        break;
    }
    return ClientFailure::Other;
}

std::expected<Connection, ClientError> connect_in(const std::filesystem::path& path,
                                                  const platform::ConnectOptions& options)
{
    auto stream = platform::connect_local_socket(path, options);
    if (!stream)
        return std::unexpected(ClientError{client_failure(stream.error().failure), stream.error().error});
    auto peer = stream->peer();
    if (!peer)
        return std::unexpected(ClientError{ClientFailure::Other, peer.error()});
    if (!platform::is_trusted_server(*peer))
        return std::unexpected(
            ClientError{ClientFailure::NotOwner, Error{ErrorKind::Auth, "外部 CLI 的管道不属于当前用户，已拒绝连接",
                                                       "listener " + peer->text}});
    return Connection(std::move(*stream));
}

} // namespace

std::expected<Connection, ClientError> connect_to_server(std::string_view pipe_name,
                                                         const platform::ConnectOptions& options)
{
    // Returned as it stands when there is no candidate path; otherwise the latest NotRunning error
    // replaces it.
    ClientError last{ClientFailure::NotRunning,
                     Error{ErrorKind::Unavailable, "no runtime directory", "no private socket folder"}};
    for (const std::filesystem::path& path : platform::local_socket_candidates(pipe_name)) {
        auto connection = connect_in(path, options);
        // A listener that is busy, closed to us or another user's is reported at once, not hidden
        // by trying the next path.
        if (connection || connection.error().failure != ClientFailure::NotRunning)
            return connection;
        last = std::move(connection.error());
    }
    return std::unexpected(std::move(last));
}

} // namespace quorvex::cli
