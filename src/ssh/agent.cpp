// SSH agent step: our own client lists the agent's identities (so that "no
// agent" and "no keys" are told apart); libssh offers them and has the agent sign.

#include "ssh/connection_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvex::ssh {

namespace {

constexpr const char* kAgentNotRunning = "OpenSSH Authentication Agent 服务没有运行";

bool read_all(int fd, void* data, std::size_t n)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct IdentityList {
    std::size_t count = 0;
    std::string error;  // empty on success
    bool unreachable = false;
};

// SSH_AGENTC_REQUEST_IDENTITIES (11) -> SSH_AGENT_IDENTITIES_ANSWER (12).
IdentityList list_identities(const std::string& socket_path)
{
    IdentityList out;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (!fd || socket_path.size() >= sizeof addr.sun_path) {
        out.unreachable = true;
        out.error = IoError::from_errno(fd ? ENAMETOOLONG : errno).text;
        return out;
    }
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        out.unreachable = true;
        out.error = (e == ENOENT || e == ECONNREFUSED) ? kAgentNotRunning : IoError::from_errno(e).text;
        return out;
    }
    timeval tv{5, 0};
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const unsigned char request[5] = {0, 0, 0, 1, 11};
    unsigned char head[4];
    if (!write_all(fd.get(), request, sizeof request) || !read_all(fd.get(), head, 4)) {
        out.error = "agent connection failed";
        return out;
    }
    const std::uint32_t len = be32(head);
    if (len < 5 || len > 256 * 1024) {
        out.error = "invalid agent answer";
        return out;
    }
    std::vector<unsigned char> body(len);
    if (!read_all(fd.get(), body.data(), len) || body[0] != 12) {
        out.error = "agent refused the identities request";
        return out;
    }
    out.count = be32(body.data() + 1);
    return out;
}

}  // namespace

asio::awaitable<ConnectResult<AgentOutcome>> agent_authenticate(std::shared_ptr<SshSession> session,
                                                                const std::string& user)
{
    AgentOutcome outcome;
    outcome.kind = AgentOutcome::Kind::Unavailable;
    const char* sock = std::getenv("SSH_AUTH_SOCK");
    if (!sock || !*sock) {
        outcome.problem = {AgentProblemKind::Unreachable, kAgentNotRunning};
        co_return outcome;
    }
    const IdentityList ids = list_identities(sock);
    if (!ids.error.empty()) {
        outcome.problem = {AgentProblemKind::Unreachable, ids.error};
        co_return outcome;
    }
    if (ids.count == 0) {
        outcome.problem = {AgentProblemKind::NoKeys, {}};
        co_return outcome;
    }
    ssh_session s = session->raw();
    (void)ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, sock);
    int rc;
    for (;;) {
        rc = ssh_userauth_agent(s, user.c_str());
        if (rc != SSH_AUTH_AGAIN)
            break;
        co_await session->wait_socket();
    }
    switch (rc) {
    case SSH_AUTH_SUCCESS: outcome.kind = AgentOutcome::Kind::Authenticated; break;
    case SSH_AUTH_PARTIAL:
    case SSH_AUTH_DENIED:
        outcome.kind = AgentOutcome::Kind::Rejected;
        outcome.partial_success = rc == SSH_AUTH_PARTIAL;
        break;
    default: outcome.problem = {AgentProblemKind::SignRefused, {}}; break;
    }
    co_return outcome;
}

}  // namespace quorvex::ssh
