#include "cli/connection.h"

namespace quorvex::cli {

std::expected<Connection, ClientError> connect_to_server(std::string_view pipe_name,
                                                         const platform::ConnectOptions& options)
{
    auto path = platform::local_socket_path(pipe_name, /*create_dir=*/false);
    if (!path) // no usable runtime directory: nobody can be listening there
        return std::unexpected(ClientError{ClientFailure::NotRunning, path.error()});
    auto stream = platform::connect_local_socket(*path, options);
    if (!stream) {
        ClientFailure failure = ClientFailure::Other;
        switch (stream.error().failure) {
        case platform::ConnectFailure::NotRunning:
            failure = ClientFailure::NotRunning;
            break;
        case platform::ConnectFailure::AccessDenied:
            failure = ClientFailure::AccessDenied;
            break;
        case platform::ConnectFailure::Busy:
        case platform::ConnectFailure::Other:
            break;
        }
        return std::unexpected(ClientError{failure, stream.error().error});
    }
    auto peer = stream->peer();
    if (!peer)
        return std::unexpected(ClientError{ClientFailure::Other, peer.error()});
    if (!platform::is_trusted_server(*peer))
        return std::unexpected(
            ClientError{ClientFailure::NotOwner, Error{ErrorKind::Auth, "外部 CLI 的管道不属于当前用户，已拒绝连接",
                                                       "listener uid " + std::to_string(peer->uid)}});
    return Connection(std::move(*stream));
}

} // namespace quorvex::cli
