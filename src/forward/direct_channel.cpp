// Direct TCP/IP channels, with the local forward's connection task, which
// relays one between its TCP connection and the channel.

#include "forward/engine_internal.h"

#include "core/text.h"
#include "ssh/channel_ops.h"
#include "ssh/channel_relay.h"

#include <charconv>
#include <utility>

namespace quorvex::forward {

// Reads the number between "error (" and the next ")": "channel 43 error (2) ..." gives 2. A
// missing mark, a missing number, one too large for int or a missing bracket gives nothing.
std::optional<int> refusal_reason(std::string_view text)
{
    constexpr std::string_view kMark = "error (";
    const auto at = text.find(kMark);
    if (at == std::string_view::npos)
        return std::nullopt;
    int reason = 0;
    const char* begin = text.data() + at + kMark.size();
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(begin, end, reason);
    // stop == end is tested before *stop is read, because text that ends right after the digits
    // leaves no character to look at.
    if (ec != std::errc() || stop == end || *stop != ')')
        return std::nullopt;
    return reason;
}

Task<std::expected<ssh::UniqueSshChannel, ChannelOpenFailure>> open_direct_channel(
    std::shared_ptr<ssh::SshSession> session, std::string host, std::uint16_t port, std::string originator,
    std::uint16_t originator_port, Duration limit)
{
    ssh::UniqueSshChannel channel(ssh_channel_new(session->raw()));
    if (!channel)
        co_return std::unexpected(ChannelOpenFailure{});
    ssh_channel ch = channel.get();
    // The closure owns copies of both strings, so the c_str() pointers stay valid whenever the
    // call is made.
    auto open = [ch, host, port, originator, originator_port] {
        return ssh_channel_open_forward(ch, host.c_str(), port, originator.c_str(), originator_port);
    };
    Error late{ErrorKind::TimedOut, "", {}};
    auto opened = co_await with_timeout(ssh::drive_call(*session, std::move(open)), limit, std::move(late));
    if (!opened)
        co_return std::unexpected(ChannelOpenFailure{ChannelOpenFailure::Kind::TimedOut, 0});
    if (*opened == SSH_OK)
        co_return channel;
    // The reason lives in the session's error text, not in the channel. A dead session, or a
    // denial without a readable code, falls through to Other.
    if (session->is_alive() && ssh_get_error_code(session->raw()) == SSH_REQUEST_DENIED) {
        // libssh 0.10 keeps the server's reason code only in its error text.
        if (auto reason = refusal_reason(ssh_get_error(session->raw())))
            co_return std::unexpected(ChannelOpenFailure{ChannelOpenFailure::Kind::Refused, *reason});
    }
    co_return std::unexpected(ChannelOpenFailure{});
}

TaskText channel_open_failure_text(const ChannelOpenFailure& failure, const std::string& target)
{
    switch (failure.kind) {
    case ChannelOpenFailure::Kind::TimedOut:
        return ModelText::tr("服务器连接 %1 超时", {target});
    case ChannelOpenFailure::Kind::Other:
        // No text means that the owner of the task is told nothing about this failure.
        return std::nullopt;
    case ChannelOpenFailure::Kind::Refused:
        break;
    }
    // These are the channel open failure codes of the SSH connection protocol; the default covers
    // any other number a server sends.
    switch (failure.reason) {
    case 1:
        return ModelText::tr("服务器禁止转发到 %1（AllowTcpForwarding 或 PermitOpen 限制）", {target});
    case 2:
        return ModelText::tr("服务器无法连接 ") + target;
    case 3:
        return std::string(ModelText::tr("服务器不支持端口转发"));
    case 4:
        return std::string(ModelText::tr("服务器资源不足，无法建立转发连接"));
    default:
        return ModelText::tr("服务器拒绝了到 %1 的连接", {target});
    }
}

// Taking the connection and session by value keeps the socket open and the session alive until the
// relay has ended. The channel is opened with the bare host, while the failure text uses the
// display form, which brackets an IPv6 address.
Task<TaskText> serve_local_connection(AcceptedConnection connection, std::shared_ptr<ssh::SshSession> session,
                                      ForwardEndpoint target, ForwardTimings timings,
                                      std::shared_ptr<RelayGauge> gauge)
{
    auto channel = co_await open_direct_channel(session, bare_host(target.host), target.port,
                                                connection.peer_address, connection.peer_port, timings.channel_open);
    if (!channel)
        co_return channel_open_failure_text(channel.error(), format_host_port(target));
    // A named local: GCC 12 destroys a braced temporary around co_await twice.
    ssh::ChannelRelayOptions relay;
    relay.gauge = std::move(gauge);
    co_await ssh::relay_channel(*session, channel->get(), connection.socket.get(), std::move(relay));
    co_return std::nullopt;
}

}  // namespace quorvex::forward
