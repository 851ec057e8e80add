/*
 * Runs a forward's worker under test control and supplies the peers it talks to. WorkerRun joins
 * test and worker by two channels: stop requests and prompt answers go in, reports come out
 * through next(), which records them in `seen` for the other queries to search. TcpServer plays
 * the destination, accepting on one thread and handing each connection to a handler thread such as
 * echo. The socket helpers play the client and wait through one deadline-based poll, and
 * concurrent_echoes combines them into a load test whose streams are checked against pattern().
 */
#include "forward_fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorvex::forward::testing {

namespace {

// Returns poll's result: positive when ready, 0 at the deadline, negative on error. The time left
// is computed anew in each round, so interrupted waits do not extend the deadline. A hang-up or
// socket error also counts as ready, and the following recv reveals it.
int wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        return rc;
    }
}

}  // namespace

SshServer::SshServer(std::vector<std::string> config_lines, host::LoginMethod login, std::uint16_t port)
    : dir("qv-forward")
{
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));  // sshd reads the keys as that user
    // The environment and the profile are both derived from the running sshd, so it has to be
    // started first.
    sshd = ssh::testing::start_sshd(dir.path() / "sshd", std::move(config_lines), port);
    environment = ssh::testing::trusting_environment(*sshd, dir.path());
    profile = ssh::testing::scratch_account_profile(*sshd, login);
}

std::shared_ptr<const std::vector<Duration>> quick_delays()
{
    return std::make_shared<const std::vector<Duration>>(std::vector<Duration>{100ms, 200ms, 300ms});
}

host::ForwardRecord forward_record(host::ForwardKind kind, std::string bind_host, std::uint16_t bind_port,
                                   std::optional<host::ForwardTarget> target)
{
    host::ForwardRecord r;
    r.id = 1;
    r.host_id = 1;
    r.name = "test";
    r.kind = kind;
    r.bind_host = std::move(bind_host);
    r.bind_port = bind_port;
    r.target = std::move(target);
    return r;
}

WorkerRun::WorkerRun(const ssh::SshEnvironment& environment, const host::ConnectionProfile& profile,
                     const host::ForwardRecord& forward, std::shared_ptr<const std::vector<Duration>> delays,
                     ForwardTimings timings, std::shared_ptr<RelayGauge> relay_gauge)
    : m_runtime(std::make_unique<Runtime>("quorvex-forward"))
{
    // The test keeps the sending end of the control channel and the receiving end of the events;
    // the worker gets the opposite ends.
    auto [control_sender, control_receiver] = make_channel<ForwardControl>();
    auto [event_sender, event_receiver] = make_channel<ForwardWorkerEvent>();
    m_control = std::move(control_sender);
    m_events = std::move(event_receiver);
    auto body = make_forward_worker(environment, std::move(delays), timings, forward, profile, std::move(relay_gauge));
    body(*m_runtime, std::move(control_receiver), std::move(event_sender));
}

WorkerRun::~WorkerRun()
{
    stop();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits up to 5 s for the final report. Reports read here are not added to `seen`, and a run
    // already known to be over skips the wait.
    while (!m_ended) {
        auto event = m_events.recv_until(deadline);
        if (!event)
            break;
        if (std::holds_alternative<worker_event::Ended>(*event) || std::holds_alternative<worker_event::Finished>(*event))
            break;
    }
    // Ends the runtime while both channel ends still exist. Left to member order it would go last,
    // after they were destroyed.
    m_runtime.reset();
}

std::optional<ForwardWorkerEvent> WorkerRun::next(std::chrono::milliseconds limit)
{
    // After the final report nothing more will come, so return at once instead of waiting out the
    // limit.
    if (m_ended)
        return std::nullopt;
    auto event = m_events.recv_for(limit);
    if (!event)
        return std::nullopt;
    if (std::holds_alternative<worker_event::Ended>(*event) || std::holds_alternative<worker_event::Finished>(*event))
        m_ended = true;
    // Store the copy before the event is moved out to the caller.
    seen.push_back(*event);
    return std::move(*event);
}

std::optional<std::string> WorkerRun::ended_text(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !next(left))
            return std::nullopt;
    }
    // m_ended is set only in next(), which appends the final report right after, so the last entry
    // is either Ended or Finished.
    if (auto* ended = std::get_if<worker_event::Ended>(&seen.back()))
        return ended->text;
    return std::nullopt;
}

// The send result is ignored because the worker may already be gone, as when the destructor calls
// this after the run has ended.
void WorkerRun::stop()
{
    (void)m_control.send(control::Stop{});
}

void WorkerRun::answer(std::uint64_t token, ssh::PromptAnswer answer)
{
    (void)m_control.send(control::Answer{std::move(answer), token});
}

std::vector<std::string> WorkerRun::notices() const
{
    std::vector<std::string> out;
    for (const auto& event : seen) {
        if (auto* n = std::get_if<worker_event::Notice>(&event))
            out.push_back(n->text);
    }
    return out;
}

bool WorkerRun::saw_connecting() const
{
    for (const auto& event : seen) {
        if (std::holds_alternative<worker_event::Connecting>(event))
            return true;
    }
    return false;
}

std::string WorkerRun::describe() const
{
    // Indexed by the variant's position, so the names must keep the order of ForwardWorkerEvent's
    // alternatives, and a new alternative needs a name here.
    static const char* names[] = {"Connecting", "Prompt", "Running", "Connections", "Notice", "Reconnecting", "Ended", "Finished"};
    std::string out;
    for (const auto& event : seen) {
        if (!out.empty())
            out += ", ";
        out += names[event.index()];
        if (auto* e = std::get_if<worker_event::Ended>(&event))
            out += "(" + e->text + ")";
        if (auto* n = std::get_if<worker_event::Notice>(&event))
            out += "(" + n->text + ")";
    }
    return out;
}

TcpServer::TcpServer(Handler serve, bool ipv6)
{
    m_listener = UniqueFd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(m_listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads it back.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener.get(), 512) != 0)
        throw std::runtime_error("test server cannot listen");
    ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Started last, when listener and port are set. Each connection gets its own copy of the
    // handler.
    m_thread = std::thread([this, serve = std::move(serve)] {
        while (!m_stop) {
            pollfd p{m_listener.get(), POLLIN, 0};
            // The 50 ms timeout bounds how long a stop request goes unnoticed while no client
            // connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client)
                continue;
            ++m_accepted;
            // The descriptor travels as a plain number and is wrapped again on the new thread, so
            // the handler owns and closes it.
            m_workers.emplace_back([serve, fd = client.release()]() mutable { serve(UniqueFd(fd)); });
        }
    });
}

// The accept thread is joined first, after which m_workers can no longer grow. Joining the workers
// waits for their handlers, so with echo the peers must have closed or half-closed by then.
TcpServer::~TcpServer()
{
    m_stop = true;
    m_thread.join();
    for (auto& worker : m_workers)
        worker.join();
}

void echo(UniqueFd socket)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        // Each chunk is sent back in full before the next read, so a peer that does not read will
        // stall the echo.
        if (!send_all(socket.get(), std::string_view(buffer, static_cast<std::size_t>(n))))
            return;
    }
}

UniqueFd connect_to(const std::string& host, std::uint16_t port)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
    // A colon marks an IPv6 address. The host has to be a numeric address without brackets, since
    // nothing is resolved here.
    if (host.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = family = AF_INET6;
        in6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &in->sin_addr);
        length = sizeof *in;
    }
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return UniqueFd();
    return fd;
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
        // would end the test program. A short send is continued with the rest.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Gives back whatever arrived before EOF, an error, the deadline or `max`; the result does not
// tell which of them ended it.
std::string read_to_end(int fd, std::chrono::milliseconds limit, std::size_t max)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buffer[65536];
    while (out.size() < max) {
        if (wait_fd(fd, POLLIN, deadline) <= 0)
            break;
        // Never asks for more than is still wanted: with 5 of 12 bytes read it requests at most 7,
        // leaving later data in the socket.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, max - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_exactly(int fd, std::size_t count, std::chrono::milliseconds limit)
{
    return read_to_end(fd, limit, count);
}

bool closed_within(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (wait_fd(fd, POLLIN, deadline) <= 0)
        return false;
    // A byte of data means the peer is still sending: the answer is false and that byte is
    // consumed.
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

int concurrent_echoes(int count, std::size_t bytes, const std::function<UniqueFd()>& open)
{
    std::atomic<int> intact{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i) {
        // The index is copied because the loop changes it. Everything else may be held by
        // reference, as all threads are joined before the function returns.
        clients.emplace_back([&, i] {
            UniqueFd c = open();
            if (!c)
                return;
            // Each client has its own seed, so bytes that end up in another client's stream are
            // noticed.
            const std::string sent = pattern(bytes, 100 + static_cast<std::uint32_t>(i));
            // Writing and reading run side by side; sending everything first could fill the
            // buffers in both directions and block for good. The half-close lets the echo see EOF
            // and end the reading.
            std::thread writer([&] {
                send_all(c.get(), sent);
                ::shutdown(c.get(), SHUT_WR);
            });
            const std::string back = read_to_end(c.get());
            writer.join();
            if (back == sent)
                ++intact;
        });
    }
    for (auto& t : clients)
        t.join();
    return intact.load();
}

std::string pattern(std::size_t size, std::uint32_t seed)
{
    std::string out(size, '\0');
    // The added 1 keeps seed 0 from giving state 0, which the shifts and XORs would never leave.
    // With seed 0 the state goes from 1 to 270369 (0x42021), so the first byte is 0x21.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

// Makes a real connection and closes it at once, so the server being probed sees one more client.
bool is_listening(const std::string& host, std::uint16_t port)
{
    return static_cast<bool>(connect_to(host, port));
}

}  // namespace quorvex::forward::testing

#include "support/process.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

namespace quorvex::forward::testing {

std::vector<std::string> listening_addresses(std::uint16_t port)
{
    // Asks ss for listening TCP sockets with numeric addresses and no header line, filtered by
    // local port.
    auto listed = testing_support::run_process({"ss", "-Hltn", "sport = :" + std::to_string(port)});
    std::vector<std::string> out;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string state, recv_q, send_q, local;
        fields >> state >> recv_q >> send_q >> local;
        // The last colon separates the port, because IPv6 addresses contain colons themselves:
        // "[::1]:8080" gives "[::1]".
        const auto colon = local.rfind(':');
        if (colon != std::string::npos)
            out.push_back(local.substr(0, colon));
    }
    // Sorted so that comparisons do not depend on the order ss prints; duplicates stay.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quorvex::forward::testing
