// The connect step of every forward (with a remote forward's listening
// request), the forwarded channels of remote forwards, and closing a session.

#include "forward/engine_internal.h"

#include "core/text.h"
#include "ssh/channel_ops.h"
#include "ssh/channel_relay.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <cerrno>
#include <cstring>

namespace quorvex::forward {

using namespace asio::experimental::awaitable_operators;

namespace {

// Disconnect by application (reason 11). libssh 0.10 sends its own
// description and no way to leave it empty.
void disconnect(ssh::SshSession& session)
{
    session.disconnect();
}

Task<EstablishOutcome> connect_and_request(const ForwardWorkerSpec& job, std::shared_ptr<ssh::ClientHandler> handler,
                                           std::optional<Duration> limit)
{
    ssh::ConnectResult<ssh::UnattendedConnection> connected = ssh::fail_connect(ssh::ConnectError::timed_out());
    if (limit) {
        auto attempt = ssh::connection::connect_unattended(job.environment, job.profile, handler);
        auto raced = co_await (std::move(attempt) || sleep_for(*limit));
        if (raced.index() == 0)
            connected = std::move(std::get<0>(raced));
        // else: the limit ran out first; the attempt was abandoned with everything it opened
    } else {
        connected = co_await ssh::connection::connect_unattended(job.environment, job.profile, handler);
    }
    if (!connected)
        co_return EstablishFailed{std::move(connected).error()};
    if (job.kind != host::ForwardKind::Remote)
        co_return Established{std::move(*connected)};

    auto session = connected->connected.session;
    const std::string address = bare_host(job.bind.host);
    const int port = job.bind.port;
    ssh_session raw = session->raw();
    auto listen = [raw, address, port] { return ssh_channel_listen_forward(raw, address.c_str(), port, nullptr); };
    const int rc = co_await ssh::drive_call(*session, std::move(listen));
    if (rc == SSH_OK)
        co_return Established{std::move(*connected)};
    EstablishFailed failed;
    if (!session->is_alive())
        failed.error = ssh::ConnectError::ssh(ssh::SshErrorKind::Disconnected, "disconnected");
    else if (ssh_get_error_code(raw) != SSH_REQUEST_DENIED)
        failed.error = ssh::ConnectError::ssh(ssh::SshErrorKind::SendFailed, ssh_get_error(raw));
    // A refusal carries no error: the session loop words it with the bind endpoint.
    disconnect(*session);
    co_return failed;
}

// One value, so that a race does not flatten the outcome's own alternatives into its result.
struct Attempt {
    EstablishOutcome outcome;
};

Task<Attempt> attempt_connect(const ForwardWorkerSpec& job, std::shared_ptr<ssh::ClientHandler> handler,
                              std::optional<Duration> limit)
{
    EstablishOutcome outcome = co_await connect_and_request(job, std::move(handler), limit);
    co_return Attempt{std::move(outcome)};
}

std::string target_connect_reason(const Error& error)
{
    if (error.kind == ErrorKind::TimedOut)
        return ModelText::tr("连接超时");
    if (auto code = error_errno(error)) {
        if (*code == ECONNREFUSED)
            return ModelText::tr("连接被拒绝，该端口上没有服务在监听");
        return std::strerror(*code);
    }
    return error.message;
}

}  // namespace

Task<EstablishOutcome> establish_session(const ForwardWorkerSpec& job, std::shared_ptr<ssh::ClientHandler> handler,
                                         std::optional<Duration> limit, CancelToken stop,
                                         Receiver<AcceptedConnection>* accepts)
{
    if (stop.is_cancelled())
        co_return EstablishStopped{};
    auto raced = co_await (attempt_connect(job, std::move(handler), limit) || async_wait_cancelled(stop) ||
                           refuse_accepted(accepts));
    if (raced.index() == 0)
        co_return std::move(std::get<0>(raced).outcome);
    co_return EstablishStopped{};
}

Task<void> close_session(const ForwardWorkerSpec& job, std::shared_ptr<ssh::SshSession> session)
{
    if (job.kind == host::ForwardKind::Remote && session->is_alive()) {
        const std::string address = bare_host(job.bind.host);
        const int port = job.bind.port;
        ssh_session raw = session->raw();
        auto cancel = [raw, address, port] { return ssh_channel_cancel_forward(raw, address.c_str(), port); };
        // The outcome does not matter: the disconnect follows.
        (void)co_await (ssh::drive_call(*session, std::move(cancel)) || sleep_for(job.timings.close_session));
    }
    disconnect(*session);
}

Task<TaskText> serve_forwarded_channel(ssh::ForwardedChannel channel, std::shared_ptr<ssh::SshSession> session,
                                       ForwardEndpoint target, ForwardTimings timings,
                                       std::shared_ptr<RelayGauge> gauge)
{
    auto socket = co_await connect_tcp(bare_host(target.host), target.port, timings.target_connect);
    if (!socket) {
        channel.refuse();  // libssh 0.10 sends reason 1 only: see ForwardedChannel::refuse
        session->note_activity();
        co_return ModelText::tr("无法连接本机目标 %1：%2", {format_host_port(target), target_connect_reason(socket.error())});
    }
    // Confirmed only now: the server holds the client's bytes until then.
    ssh::UniqueSshChannel accepted = channel.accept();
    session->note_activity();
    if (!accepted)
        co_return std::nullopt;
    // A named local: GCC 12 destroys a braced temporary around co_await twice.
    ssh::ChannelRelayOptions relay;
    relay.gauge = std::move(gauge);
    co_await ssh::relay_channel(*session, accepted.get(), socket->get(), std::move(relay));
    co_return std::nullopt;
}

}  // namespace quorvex::forward
