// The resident memory of a dynamic forward over a long life: after 100,000
// SOCKS connections that it rejects or that end during the handshake, and
// after an hour's worth of idle turns of its loop. The forward runs in a
// child process of its own so that the figures are the forward's alone; its
// loop turns once per connection report, which the child shortens so that
// the hour's turns take seconds. Prints figures; asserts nothing.
//
//   forward_memory_bench [connections, default 100000] [idle hours, default 1]

#include "bench_support.h"
#include "serving_child.h"
#include "forward/worker.h"

#include "forward_fixtures.h"
#include "ssh_fixtures.h"
#include "support/memory_vault.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace quorvex;
using quorvex::benchmarks::start_serving_child;
using namespace quorvex::forward;
using namespace quorvex::forward::testing;
using Clock = std::chrono::steady_clock;

namespace {

// What the program waits between connection reports, so one idle turn.
constexpr auto kProgramTurn = std::chrono::milliseconds(250);
// The child's turn: an hour of the program's turns (14,400) in about 15 s.
constexpr auto kBenchTurn = std::chrono::milliseconds(1);

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Openings the forward refuses or that end before a channel is asked for:
// a client sends one, reads until the forward closes (or closes first), and resets.
struct Opening {
    std::string sent;
    bool forward_closes;
};

const std::vector<Opening>& rejected_openings()
{
    static const std::vector<Opening> openings = {
        {"GET http://example.org/ HTTP/1.1\r\nHost: example.org\r\n\r\n", true},  // not SOCKS
        {bytes({5, 1, 2}), true},                                                  // no "no authentication"
        {bytes({5, 1, 0, 5, 9, 0, 1, 127, 0, 0, 1, 0, 80}), true},                 // unknown command
        {bytes({4, 2, 0, 80, 127, 0, 0, 1, 0}), true},                             // SOCKS4 BIND
        {bytes({5, 1, 0, 5, 1}), false},                                           // cut short
        {"", false},                                                               // nothing at all
    };
    return openings;
}

std::size_t rss_kib_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

// One short connection; a reset at the end leaves no TIME_WAIT behind, so
// 100,000 of them do not run out of loopback ports.
bool short_connection(std::uint16_t port, const Opening& opening)
{
    UniqueFd c = connect_to("127.0.0.1", port);
    if (!c)
        return false;
    (void)send_all(c.get(), opening.sent);
    if (opening.forward_closes)
        (void)read_to_end(c.get(), std::chrono::seconds(30), 64);
    const linger reset{1, 0};
    ::setsockopt(c.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return true;
}

// The child: forward_memory_bench --serve KNOWN_HOSTS SSH_PORT KEY PORT. It
// prints "ready" once the forward runs and serves until its standard input
// closes, reading the forward's reports as the program's manager would.
int serve(char** argv)
{
    ssh::SshEnvironment environment;
    environment.known_hosts_path = argv[2];
    environment.vault = std::make_shared<testing_support::MemoryVault>();
    host::ConnectionProfile profile;
    profile.address = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    profile.user = ssh::testing::kTestUser;
    profile.login = host::LoginMethod::Key;
    profile.key_path = argv[4];
    ForwardTimings timings;
    timings.connection_report = kBenchTurn;
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[5]));
    WorkerRun run(environment, profile, forward_record(host::ForwardKind::Dynamic, "127.0.0.1", port), quick_delays(),
                  timings);
    if (!run.wait_for<worker_event::Running>())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) {
            char byte = 0;
            if (::read(0, &byte, 1) <= 0)
                return 0;
        }
        (void)run.next(std::chrono::milliseconds(50));
        run.seen.clear();  // the manager keeps only the latest state
    }
}

double mib(std::size_t kib)
{
    return static_cast<double>(kib) / 1024.0;
}

double mib_grown(std::size_t before, std::size_t after)
{
    return (static_cast<double>(after) - static_cast<double>(before)) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--serve")
        return serve(argv);
    const std::size_t connections = argc > 1 ? std::stoul(argv[1]) : 100000;
    const double hours = argc > 2 ? std::atof(argv[2]) : 1.0;
    ::signal(SIGPIPE, SIG_IGN);

    SshServer server({"LogLevel ERROR"});
    const std::uint16_t port = ssh::testing::free_port();
    auto child = start_serving_child(argv[0], {server.environment.known_hosts_path.string(),
                                         std::to_string(server.sshd->port()), server.sshd->client_key().string(),
                                         std::to_string(port)});
    if (!child) {
        std::fprintf(stderr, "the forward did not come up\n");
        return 1;
    }
    std::printf("loadavg at start: %s\n", benchmarks::load_average().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t at_start = rss_kib_of(child->pid);
    std::printf("RSS at start:               %8.1f MiB\n", mib(at_start));

    // Four clients at a time, each kind of opening in turn.
    constexpr int kClients = 4;
    std::atomic<std::size_t> next{0}, failed{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            const auto& openings = rejected_openings();
            for (std::size_t n = next++; n < connections; n = next++)
                if (!short_connection(port, openings[n % openings.size()]))
                    ++failed;
        });
    for (auto& t : clients)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the last handshakes end
    const std::size_t after_connections = rss_kib_of(child->pid);
    std::printf("RSS after the connections:  %8.1f MiB (%+.1f MiB for %zu, %.0f bytes each; %.1f s, %zu failed)\n",
                mib(after_connections), mib_grown(at_start, after_connections), connections,
                1024.0 * 1024.0 * mib_grown(at_start, after_connections) / static_cast<double>(connections), seconds,
                failed.load());

    // The program's loop turns every 250 ms when idle; the child's every 1 ms
    // (a little more, the timer's slack): an hour is 14,400 turns.
    const auto turns = static_cast<std::size_t>(hours * 3600.0 * 1000.0 / static_cast<double>(kProgramTurn.count()));
    const auto idle = std::chrono::duration<double>(kBenchTurn * static_cast<double>(turns));
    std::this_thread::sleep_for(idle);
    const std::size_t after_idle = rss_kib_of(child->pid);
    std::printf("RSS after the idle turns:   %8.1f MiB (%+.1f MiB in %.1f s: at most %zu turns, %.1f h of them)\n",
                mib(after_idle), mib_grown(after_connections, after_idle), idle.count(), turns, hours);
    std::printf("loadavg at end: %s\n", benchmarks::load_average().c_str());
    return 0;
}
