// SSH agent step. Our own client opens the agent and lists its identities
// without blocking (so that "no agent", "no keys" and "no answer" are told
// apart, and a cancel or the open limit ends the wait); libssh then offers
// one identity at a time and has the agent sign, through a relay thread that
// shows it only that identity and ends the exchange when the connection is
// cancelled (libssh's agent I/O blocks).

#include "ssh/connection_internal.h"

#include "core/text.h"
#include "core/thread_name.h"
#include "core/runtime.h"

#include <asio/experimental/awaitable_operators.hpp>
#if defined(_WIN32)
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/posix/stream_descriptor.hpp>
#endif
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(_WIN32)
#include "platform/agent_streams.h"
#include "platform/socket_handle.h"

#include <climits>

#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
// libssh 0.10 builds its agent login on Windows too but declares it for
// other systems only; the agent socket it reads is ours (see AgentRelay).
extern "C" int ssh_userauth_agent(ssh_session session, const char* username);
#endif

namespace quorvex::ssh {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
#if defined(_WIN32)
// Windows names its agent by the service that runs it.
constexpr const char* kAgentUnset = QT_TRANSLATE_NOOP("ModelText", "OpenSSH Authentication Agent 服务没有运行");
constexpr const char* kAgentNotListening = kAgentUnset;
constexpr const char* kAgentPipe = "\\\\.\\pipe\\openssh-ssh-agent";
#else
constexpr const char* kAgentUnset = QT_TRANSLATE_NOOP("ModelText", "SSH_AUTH_SOCK 未设置，没有可用的 SSH Agent");
constexpr const char* kAgentNotListening = QT_TRANSLATE_NOOP("ModelText", "SSH_AUTH_SOCK 所指的 %1 上没有 SSH Agent 在运行");
#endif
constexpr const char* kNoAnswer = QT_TRANSLATE_NOOP("ModelText", "没有响应");
constexpr std::chrono::milliseconds kBusyRetry{50};
// An agent message larger than this is refused (OpenSSH's agent allows 256 KiB).
constexpr std::uint32_t kMaxAgentMessage = 256 * 1024;
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kSignRequest = 13;
constexpr unsigned char kAgentFailure = 5;

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put32(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void put_string(std::string& out, std::string_view s)
{
    put32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

// Reads an SSH string at `at`; false when it runs past the end.
bool take_string(std::string_view body, std::size_t& at, std::string_view& out)
{
    if (body.size() - at < 4)
        return false;
    const std::uint32_t n = be32(reinterpret_cast<const unsigned char*>(body.data() + at));
    at += 4;
    if (body.size() - at < n)
        return false;
    out = body.substr(at, n);
    at += n;
    return true;
}

struct Identity {
    std::string blob;  // the public key (a certificate's own key, not the certificate)
    std::string comment;
};

// A certificate is offered as the key it certifies: the key's type without
// the certificate suffix, then its own fields, which follow the nonce.
std::string bare_key(std::string_view blob)
{
    static constexpr std::string_view kSuffix = "-cert-v01@openssh.com";
    std::size_t at = 0;
    std::string_view type;
    if (!take_string(blob, at, type) || !type.ends_with(kSuffix))
        return std::string(blob);
    const std::string_view base = type.substr(0, type.size() - kSuffix.size());
    int fields = 0;
    if (base == "ssh-ed25519")
        fields = 1;
    else if (base == "ssh-rsa" || base.starts_with("ecdsa-sha2-"))
        fields = 2;
    std::string_view nonce;
    if (fields == 0 || !take_string(blob, at, nonce))
        return std::string(blob);
    std::string out;
    put_string(out, base);
    for (int i = 0; i < fields; ++i) {
        std::string_view field;
        if (!take_string(blob, at, field))
            return std::string(blob);
        put_string(out, field);
    }
    return out;
}

// SSH_AGENT_IDENTITIES_ANSWER's body after its type byte; nullopt when malformed.
std::optional<std::vector<Identity>> parse_identities(std::string_view body)
{
    if (body.size() < 4)
        return std::nullopt;
    const std::uint32_t count = be32(reinterpret_cast<const unsigned char*>(body.data()));
    std::size_t at = 4;
    std::vector<Identity> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view blob, comment;
        if (!take_string(body, at, blob) || !take_string(body, at, comment) || blob.empty())
            return std::nullopt;
        const bool certificate = bare_key(blob) != blob;
        out.push_back({bare_key(blob), certificate ? std::string() : std::string(comment)});
    }
    return out;
}

#if defined(_WIN32)
using AgentHandle = platform::UniqueHandle;  // the agent's pipe
#else
using AgentHandle = UniqueFd;
#endif

struct Opened {
    AgentHandle fd;
    std::vector<Identity> identities;
};

// Unavailable: the problem; else the agent connection and its identities.
using OpenResult = std::variant<AgentProblem, Opened>;

AgentProblem unreachable(std::string reason)
{
    return AgentProblem{AgentProblemKind::Unreachable, std::move(reason)};
}

AgentProblem no_answer()
{
    return AgentProblem{AgentProblemKind::Unreachable, ModelText::tr(kNoAnswer), true};
}

#if defined(_WIN32)
// Opens the agent's pipe: while every instance is busy, tried again every
// 50 ms until the limit runs out.
asio::awaitable<std::variant<AgentProblem, AgentHandle>> connect_agent(const std::string& path,
                                                                       Clock::time_point deadline)
{
    for (;;) {
        auto pipe = platform::open_pipe_client(std::filesystem::path(path));
        if (pipe)
            co_return std::move(*pipe);
        switch (pipe.error().failure) {
        case platform::PipeOpenFailure::NotFound:
            co_return unreachable(ModelText::tr(kAgentNotListening));
        case platform::PipeOpenFailure::Other:
            co_return unreachable(pipe.error().text);
        case platform::PipeOpenFailure::Busy:
            break;
        }
        if (Clock::now() + kBusyRetry > deadline)
            co_return no_answer();
        co_await sleep_for(kBusyRetry);
    }
}

bool is_closed_stream(const std::error_code& ec)
{
    return ec == asio::error::eof || ec == asio::error::broken_pipe ||
           (ec.category() == asio::error::get_system_category() && ec.value() == ERROR_BROKEN_PIPE);
}

std::string stream_error_text(const std::error_code& ec)
{
    return platform::system_error_text(static_cast<unsigned long>(ec.value()));
}
#else
// Waits for `fd` to become writable, at most until `deadline`; false when it did not.
asio::awaitable<bool> wait_writable(int fd, Clock::time_point deadline)
{
    auto ex = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor d(ex, ::dup(fd));
    asio::steady_timer timer(ex, deadline);
    auto r = co_await (d.async_wait(asio::posix::descriptor_base::wait_write, kNoThrow) ||
                       timer.async_wait(kNoThrow));
    co_return r.index() == 0;
}

// Opens the agent's socket: a listener whose queue is full is busy, tried
// again every 50 ms until the limit runs out.
asio::awaitable<std::variant<AgentProblem, UniqueFd>> connect_agent(const std::string& path, Clock::time_point deadline)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        co_return unreachable(IoError::from_errno(ENAMETOOLONG).text);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            co_return unreachable(IoError::from_errno(errno).text);
        int e = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
        if (e == EINPROGRESS) {
            if (!co_await wait_writable(fd.get(), deadline))
                co_return no_answer();
            socklen_t len = sizeof e;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &e, &len) != 0)
                e = errno;
        }
        if (e == 0)
            co_return std::move(fd);
        if (e == ENOENT || e == ECONNREFUSED)
            co_return unreachable(ModelText::tr(kAgentNotListening, {path}));
        if (e != EAGAIN)
            co_return unreachable(IoError::from_errno(e).text);
        if (Clock::now() + kBusyRetry > deadline)
            co_return no_answer();
        co_await sleep_for(kBusyRetry);
    }
}

bool is_closed_stream(const std::error_code& ec)
{
    return ec == asio::error::eof;
}

std::string stream_error_text(const std::error_code& ec)
{
    return IoError::from_errno(ec.value()).text;
}
#endif

// SSH_AGENTC_REQUEST_IDENTITIES -> SSH_AGENT_IDENTITIES_ANSWER, within the
// open limit: an agent that takes the connection and never answers is one
// that does not respond.
asio::awaitable<OpenResult> open_agent(const std::string& path, std::chrono::milliseconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    auto connected = co_await connect_agent(path, deadline);
    if (auto* problem = std::get_if<AgentProblem>(&connected))
        co_return std::move(*problem);
    AgentHandle fd = std::move(std::get<AgentHandle>(connected));

    auto ex = co_await asio::this_coro::executor;
#if defined(_WIN32)
    // The stream closes its own handle; the relay goes on with the original.
    platform::UniqueHandle copy = platform::duplicate_handle(fd.get());
    if (!copy)
        co_return unreachable(platform::system_error_text(::GetLastError()));
    asio::windows::stream_handle stream(ex, copy.release());
#else
    asio::posix::stream_descriptor stream(ex, ::dup(fd.get()));
#endif
    asio::steady_timer timer(ex, deadline);
    const unsigned char request[5] = {0, 0, 0, 1, kRequestIdentities};
    struct Exchange {
        std::optional<AgentProblem> problem;
        std::string body;
    };
    auto closed_or = [](const std::error_code& ec) {
        return unreachable(is_closed_stream(ec) ? ModelText::tr("SSH Agent 关闭了连接") : stream_error_text(ec));
    };
    auto exchange = [&]() -> asio::awaitable<Exchange> {
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(request), kNoThrow);
        if (wec)
            co_return Exchange{closed_or(wec), {}};
        unsigned char head[4];
        auto [hec, hn] = co_await asio::async_read(stream, asio::buffer(head), kNoThrow);
        if (hec)
            co_return Exchange{closed_or(hec), {}};
        const std::uint32_t len = be32(head);
        if (len < 1 || len > kMaxAgentMessage)
            co_return Exchange{unreachable(ModelText::tr("SSH Agent 的回复无效")), {}};
        std::string body(len, '\0');
        auto [bec, bn] = co_await asio::async_read(stream, asio::buffer(body), kNoThrow);
        if (bec)
            co_return Exchange{closed_or(bec), {}};
        co_return Exchange{std::nullopt, std::move(body)};
    };
    auto raced = co_await (exchange() || timer.async_wait(kNoThrow));
    if (raced.index() != 0)
        co_return no_answer();
    Exchange answer = std::move(std::get<0>(raced));
    if (answer.problem)
        co_return std::move(*answer.problem);
    const std::string& body = answer.body;
    if (static_cast<unsigned char>(body[0]) != kIdentitiesAnswer)
        co_return unreachable(ModelText::tr("SSH Agent 拒绝列出密钥"));
    auto identities = parse_identities(std::string_view(body).substr(1));
    if (!identities)
        co_return unreachable(ModelText::tr("SSH Agent 的回复无效"));
    Opened opened;
    opened.fd = std::move(fd);
    opened.identities = std::move(*identities);
    co_return opened;
}

// Between libssh (which talks to one end of a socket pair, blocking) and
// the agent: lists answer with the identity being offered, sign requests go
// to the agent, anything else is refused. Ends when libssh's end closes, the
// relay is dropped or the connection is cancelled; its end then closes, so
// a blocked libssh read returns.
#if defined(_WIN32)
using RelayEnd = platform::UniqueSocket;
#else
using RelayEnd = UniqueFd;
#endif

class AgentRelay {
public:
    AgentRelay(AgentHandle agent, RelayEnd ours, CancelToken cancel)
        : m_agent(std::move(agent)), m_ours(std::move(ours)), m_cancel(std::move(cancel))
    {
        m_thread = NamedThread("quorvex-ssh-agent-relay", [this](std::stop_token) { run(); });
    }
    ~AgentRelay()
    {
        m_stop = true;
        m_thread.join();
    }
    AgentRelay(const AgentRelay&) = delete;
    AgentRelay& operator=(const AgentRelay&) = delete;

    void offer(Identity identity)
    {
        std::lock_guard lock(m_mutex);
        m_offered = std::move(identity);
    }

private:
    bool ended() const { return m_stop || m_cancel.is_cancelled(); }

#if defined(_WIN32)
    // libssh's peer is a non-blocking loopback socket, the agent a pipe.
    bool wait(SOCKET socket, short events) const
    {
        for (;;) {
            if (ended())
                return false;
            WSAPOLLFD p{socket, events, 0};
            const int r = ::WSAPoll(&p, 1, static_cast<int>(kBusyRetry.count()));
            if (r > 0)
                return true;
            if (r < 0)
                return false;
        }
    }
    bool read_exactly(SOCKET socket, char* data, std::size_t n) const
    {
        while (n > 0) {
            if (!wait(socket, POLLIN))
                return false;
            const int r = ::recv(socket, data, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
            if (r < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK)
                continue;
            if (r <= 0)
                return false;
            data += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool write_all(SOCKET socket, std::string_view data) const
    {
        while (!data.empty()) {
            if (!wait(socket, POLLOUT))
                return false;
            const int r = ::send(socket, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)), 0);
            if (r < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK)
                continue;
            if (r <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(r));
        }
        return true;
    }
    bool read_exactly(HANDLE pipe, char* data, std::size_t n) const
    {
        return platform::read_pipe_exactly(pipe, std::span(data, n), kBusyRetry, [this] { return ended(); });
    }
    bool write_all(HANDLE pipe, std::string_view data) const
    {
        return platform::write_pipe_all(pipe, std::span(data.data(), data.size()), kBusyRetry,
                                        [this] { return ended(); });
    }
#else
    // Waits in short slices so that a stop or a cancel is seen; false when it came first.
    bool wait(int fd, short events) const
    {
        for (;;) {
            if (ended())
                return false;
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(kBusyRetry.count()));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }
    bool read_exactly(int fd, char* data, std::size_t n) const
    {
        while (n > 0) {
            if (!wait(fd, POLLIN))
                return false;
            const ssize_t r = ::recv(fd, data, n, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (r <= 0)
                return false;
            data += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool write_all(int fd, std::string_view data) const
    {
        while (!data.empty()) {
            if (!wait(fd, POLLOUT))
                return false;
            const ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (r <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(r));
        }
        return true;
    }
#endif
    // One framed message (length and body) or nullopt.
    template <typename Stream> std::optional<std::string> read_message(Stream fd) const
    {
        char head[4];
        if (!read_exactly(fd, head, 4))
            return std::nullopt;
        const std::uint32_t len = be32(reinterpret_cast<unsigned char*>(head));
        if (len < 1 || len > kMaxAgentMessage)
            return std::nullopt;
        std::string message(head, 4);
        message.resize(4 + len);
        if (!read_exactly(fd, message.data() + 4, len))
            return std::nullopt;
        return message;
    }

    void run()
    {
        const std::string failure("\0\0\0\1\5", 5);
        for (;;) {
            auto request = read_message(m_ours.get());
            if (!request)
                break;
            const auto type = static_cast<unsigned char>((*request)[4]);
            std::string reply;
            if (type == kRequestIdentities) {
                std::lock_guard lock(m_mutex);
                std::string body(1, static_cast<char>(kIdentitiesAnswer));
                put32(body, m_offered ? 1 : 0);
                if (m_offered) {
                    put_string(body, m_offered->blob);
                    put_string(body, m_offered->comment);
                }
                put32(reply, static_cast<std::uint32_t>(body.size()));
                reply += body;
            } else if (type == kSignRequest && !m_agent_broken) {
                auto answer = write_all(m_agent.get(), *request) ? read_message(m_agent.get()) : std::nullopt;
                if (answer) {
                    reply = std::move(*answer);
                } else {
                    m_agent_broken = true;  // later requests are refused at once
                    reply = failure;
                }
            } else {
                (void)kAgentFailure;
                reply = failure;
            }
            if (ended() || !write_all(m_ours.get(), reply))
                break;
        }
#if defined(_WIN32)
        ::shutdown(m_ours.get(), SD_BOTH);
#else
        ::shutdown(m_ours.get(), SHUT_RDWR);
#endif
    }

    AgentHandle m_agent;
    RelayEnd m_ours;
    CancelToken m_cancel;
    std::atomic<bool> m_stop{false};
    bool m_agent_broken = false;  // relay thread only
    std::mutex m_mutex;
    std::optional<Identity> m_offered;
    NamedThread m_thread;
};

}  // namespace

bool SilentAgents::is_silent(const std::string& socket) const
{
    std::lock_guard lock(m_mutex);
    return !m_socket.empty() && m_socket == socket && Clock::now() - m_since < m_remember_for;
}

void SilentAgents::remember(const std::string& socket)
{
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    m_since = Clock::now();
}

asio::awaitable<ConnectResult<AgentOutcome>> agent_authenticate(std::shared_ptr<SshSession> session,
                                                                const std::string& user, CancelToken cancel,
                                                                std::chrono::milliseconds open_limit,
                                                                std::shared_ptr<SilentAgents> silent_agents)
{
    AgentOutcome outcome;
    outcome.kind = AgentOutcome::Kind::Unavailable;
#if defined(_WIN32)
    const std::string sock = kAgentPipe;
#else
    const char* sock = std::getenv("SSH_AUTH_SOCK");
    if (!sock || !*sock) {
        outcome.problem = unreachable(ModelText::tr(kAgentUnset));
        co_return outcome;
    }
#endif
    if (silent_agents && silent_agents->is_silent(sock)) {
        outcome.problem = no_answer();
        co_return outcome;
    }
    auto opened = co_await open_agent(sock, open_limit);
    if (auto* problem = std::get_if<AgentProblem>(&opened)) {
        if (problem->silent && silent_agents)
            silent_agents->remember(sock);
        outcome.problem = std::move(*problem);
        co_return outcome;
    }
    Opened& agent = std::get<Opened>(opened);
    if (agent.identities.empty()) {
        outcome.problem = {AgentProblemKind::NoKeys, {}};
        co_return outcome;
    }
    ssh_session s = session->raw();
    // libssh chooses the RSA signature hash from the server's server-sig-algs
    // while the session can still be asked; a session that cannot is past
    // choosing one.
    if (!ssh_is_connected(s))
        co_return fail_connect(ConnectError::message(ModelText::tr("无法协商 SSH Agent 签名算法")));

#if defined(_WIN32)
    // libssh reads its agent with recv and takes EAGAIN for a failure (Winsock
    // leaves errno alone), so its end blocks; the relay's waits with WSAPoll.
    RelayEnd libssh_end;
    RelayEnd relay_end;
    u_long blocking = 0;
    if (!platform::open_socket_pair(libssh_end, relay_end) ||
        ::ioctlsocket(libssh_end.get(), FIONBIO, &blocking) != 0) {
        outcome.problem = unreachable(platform::socket_error_text(platform::last_socket_error()));
        co_return outcome;
    }
#else
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        outcome.problem = unreachable(IoError::from_errno(errno).text);
        co_return outcome;
    }
    UniqueFd libssh_end(pair[0]);
    UniqueFd relay_end(pair[1]);
    // The relay's end is non-blocking: it waits with poll and a stop check.
    (void)::fcntl(relay_end.get(), F_SETFL, ::fcntl(relay_end.get(), F_GETFL) | O_NONBLOCK);
#endif
    // libssh owns its end from here and closes it with the session.
    if (ssh_set_agent_socket(s, libssh_end.get()) != SSH_OK) {
        outcome.problem = unreachable(ssh_get_error(s));
        co_return outcome;
    }
    (void)libssh_end.release();
    AgentRelay relay(std::move(agent.fd), std::move(relay_end), cancel);

    bool rejected = false;
    for (Identity& identity : agent.identities) {
        relay.offer(std::move(identity));
        ++outcome.keys_tried;
        int rc;
        for (;;) {
            rc = ssh_userauth_agent(s, user.c_str());
            if (rc != SSH_AUTH_AGAIN)
                break;
            if (session_closed(s)) {
                rc = SSH_AUTH_ERROR;
                break;
            }
            co_await session->wait_socket();
        }
        if (cancel.is_cancelled())
            co_return fail_connect(ConnectError::cancelled());
        // Offering the next identity to a server that has closed the
        // login would find nobody listening.
        if (rc == SSH_AUTH_ERROR && session_closed(s))
            co_return fail_connect(login_cut_short(outcome.keys_tried));
        if (rc == SSH_AUTH_SUCCESS) {
            outcome.kind = AgentOutcome::Kind::Authenticated;
            co_return outcome;
        }
        // A failure reply replaces the one before; an error (the agent did
        // not sign, the session could not take the request) is passed over.
        if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
            rejected = true;
            outcome.partial_success = rc == SSH_AUTH_PARTIAL;
        }
    }
    if (rejected) {
        outcome.kind = AgentOutcome::Kind::Rejected;
        co_return outcome;
    }
    outcome.problem = {AgentProblemKind::SignRefused, {}};
    co_return outcome;
}

}  // namespace quorvex::ssh
