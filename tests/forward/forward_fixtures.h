#pragma once

// Peers and drivers for the forward engine's tests: a forward's real worker
// on its own runtime driven from the test thread, loopback TCP servers on
// threads of their own, and blocking socket helpers for the test's clients.

#include "core/channel.h"
#include "core/runtime.h"
#include "core/unique_fd.h"
#include "forward/worker.h"
#include "host/records.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::forward::testing {

using namespace std::chrono_literals;

// An sshd of its own for a test, logged into as the scratch account, with
// a client set-up that trusts its host key.
struct SshServer {
    explicit SshServer(std::vector<std::string> config_lines = {}, host::LoginMethod login = host::LoginMethod::Key,
                       std::uint16_t port = 0);
    testing_support::TempDir dir;
    std::unique_ptr<testing_support::SshdFixture> sshd;
    ssh::SshEnvironment environment;
    host::ConnectionProfile profile;
};

// Reconnection delays short enough for tests (the program waits 1, 3, 10 s).
std::shared_ptr<const std::vector<Duration>> quick_delays();

host::ForwardRecord forward_record(host::ForwardKind kind, std::string bind_host, std::uint16_t bind_port,
                                   std::optional<host::ForwardTarget> target = std::nullopt);

// One run of the real worker. The destructor stops it and waits for its end.
class WorkerRun
{
public:
    WorkerRun(const ssh::SshEnvironment& environment, const host::ConnectionProfile& profile,
              const host::ForwardRecord& forward, std::shared_ptr<const std::vector<Duration>> delays = quick_delays(),
              ForwardTimings timings = {}, std::shared_ptr<RelayGauge> relay_gauge = nullptr);
    ~WorkerRun();

    // The next report, or nothing when none came in time (or the run is over).
    std::optional<ForwardWorkerEvent> next(std::chrono::milliseconds limit = 60s);
    // Reports up to the first of type E (kept in `seen`).
    template <typename E> std::optional<E> wait_for(std::chrono::milliseconds limit = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            auto event = next(left);
            if (!event)
                return std::nullopt;
            if (auto* e = std::get_if<E>(&*event))
                return *e;
        }
    }
    // The text of the run's Ended report (nothing for Finished or no end in time).
    std::optional<std::string> ended_text(std::chrono::milliseconds limit = 60s);
    void stop();
    void answer(std::uint64_t token, ssh::PromptAnswer answer);
    std::vector<std::string> notices() const;
    bool saw_connecting() const;
    // The reports so far, for failure messages ("Connecting, Ended(text), ...").
    std::string describe() const;

    std::vector<ForwardWorkerEvent> seen;

private:
    std::unique_ptr<Runtime> m_runtime;
    Sender<ForwardControl> m_control;
    Receiver<ForwardWorkerEvent> m_events;
    bool m_ended = false;
};

// A TCP server on 127.0.0.1 (or ::1) that runs `serve` for each connection
// on a thread of its own. Stops accepting and joins on destruction.
class TcpServer
{
public:
    using Handler = std::function<void(UniqueFd)>;
    explicit TcpServer(Handler serve, bool ipv6 = false);
    ~TcpServer();
    std::uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    UniqueFd m_listener;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// Handlers: echo everything until EOF, then close.
void echo(UniqueFd socket);

// Blocking client helpers. The deadlines only keep a broken forward from
// hanging the test: they are wide, for a machine that is busy elsewhere.
UniqueFd connect_to(const std::string& host, std::uint16_t port);
bool send_all(int fd, std::string_view bytes);
// Reads until EOF (or the deadline, or `limit` bytes).
std::string read_to_end(int fd, std::chrono::milliseconds deadline = 120s, std::size_t limit = SIZE_MAX);
std::string read_exactly(int fd, std::size_t count, std::chrono::milliseconds deadline = 60s);
// Whether the peer closed (EOF or reset) within the deadline, no data read.
bool closed_within(int fd, std::chrono::milliseconds deadline);

// Runs `count` clients at once, each opening its connection with `open`,
// sending `bytes` distinct bytes, half-closing and reading the echo back;
// returns how many got exactly their bytes.
int concurrent_echoes(int count, std::size_t bytes, const std::function<UniqueFd()>& open);

// Deterministic bytes for stream checks.
std::string pattern(std::size_t size, std::uint32_t seed = 1);

// Whether something listens on 127.0.0.1:port right now.
bool is_listening(const std::string& host, std::uint16_t port);

}  // namespace quorvex::forward::testing

namespace quorvex::forward::testing {
using testing_support::descendant_processes;
using testing_support::kill_descendants;
using testing_support::kill_processes;
// The local addresses `ss -ltn` lists for a port ("127.0.0.1", "[::1]", "0.0.0.0").
std::vector<std::string> listening_addresses(std::uint16_t port);
}  // namespace quorvex::forward::testing
