// Port forwards against OpenSSH's client on the same sshd and cipher,
// interleaved run by run: 1 GiB each way through a local forward (-L) and
// a dynamic forward (-D), the set-up latency of one connection (connect to
// the first echoed byte through -L; curl's first byte through socks5h://
// via -D), and peak memory. Prints medians; asserts nothing.
//
//   forward_bench [GiB per direction, default 1] [runs, default 3]

#include "bench_support.h"
#include "serving_child.h"
#include "core/runtime.h"
#include "forward/worker.h"

#include "forward_fixtures.h"
#include "ssh_fixtures.h"
#include "support/memory_vault.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// POSIX has programs declare this themselves; start_openssh hands it to posix_spawnp so ssh
// inherits this process's environment.
extern char** environ;

using namespace quorvex;
using quorvex::benchmarks::start_serving_child;
using namespace quorvex::forward;
using namespace quorvex::forward::testing;
using Clock = std::chrono::steady_clock;

using quorvex::benchmarks::median;

namespace {

// send_stream and expected_fold must step by the same size, since the payload restarts at each
// multiple of it. The last piece may be shorter: 0.1 GiB is 107374182 bytes, which is 409 full
// chunks and 157286 bytes of a 410th.
constexpr std::size_t kChunk = 256 * 1024;

// Running hash whose state goes in and comes out, so the way the data is cut does not matter:
// folding "ab" and then "c" equals folding "abc". That lets read_stream fold whatever recv returns
// and still match expected_fold. The product wraps modulo 2^64; the unsigned char cast keeps bytes
// above 0x7F from sign-extending into the high bits.
std::uint64_t fold(std::uint64_t h, const char* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return h;
}

// The bytes of one direction: a fixed chunk sent again and again.
const std::string& chunk()
{
    // Built on the first call; the language guards the initialisation, so concurrent first callers
    // still share one string.
    static const std::string c = pattern(kChunk, 42);
    return c;
}

// Works out the hash an intact stream must have without holding the stream in memory. The starting
// value has to equal the one in read_stream, or no transfer would compare as intact.
std::uint64_t expected_fold(std::size_t total)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t sent = 0; sent < total; sent += kChunk)
        h = fold(h, chunk().data(), std::min(kChunk, total - sent));
    return h;
}

// Closes just the write half at the end: the reader sees end of stream, while the other direction
// stays open for the reply to an upload. A failed send returns early, and the receiver's count and
// hash then show the shortfall.
void send_stream(int fd, std::size_t total)
{
    for (std::size_t sent = 0; sent < total; sent += kChunk)
        if (!send_all(fd, std::string_view(chunk().data(), std::min(kChunk, total - sent))))
            return;
    ::shutdown(fd, SHUT_WR);
}

// Reads until recv reports end of stream or an error and treats both alike, so callers compare
// count as well as the hash to tell a complete stream from one that was cut.
std::uint64_t read_stream(int fd, std::size_t& count)
{
    std::uint64_t h = 1469598103934665603ull;
    std::vector<char> buffer(1 << 20);
    count = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return h;
        h = fold(h, buffer.data(), static_cast<std::size_t>(n));
        count += static_cast<std::size_t>(n);
    }
}

// The far end: "U" + size reads that many bytes and answers their fold;
// "D" + size sends them; "E" echoes.
void target(UniqueFd s)
{
    char mode = 0;
    std::uint64_t size = 0;
    // Takes exactly the header's 9 bytes, because payload may follow at once and belongs to the
    // branch below. A connection that ends or stalls before that is dropped.
    std::string head = read_exactly(s.get(), 9, std::chrono::seconds(60));
    if (head.size() != 9)
        return;
    mode = head[0];
    std::memcpy(&size, head.data() + 1, 8);
    if (mode == 'U') {
        std::size_t got = 0;
        // The reply can be sent only after the client has shut down its write half, which is what
        // ends read_stream.
        const std::uint64_t h = read_stream(s.get(), got);
        const std::string reply = std::to_string(got) + " " + std::to_string(h);
        send_all(s.get(), reply);
    } else if (mode == 'D') {
        send_stream(s.get(), size);
    } else {
        echo(std::move(s));
    }
}

// One mode byte, then the size in host byte order, which suffices because target runs in this same
// process. memcpy is used since the size sits at offset 1, unaligned.
std::string header(char mode, std::uint64_t size)
{
    std::string h(9, '\0');
    h[0] = mode;
    std::memcpy(h.data() + 1, &size, 8);
    return h;
}

// A TCP connection through the forward: plain for -L, after a SOCKS5 CONNECT for -D.
UniqueFd open_through(std::uint16_t port, bool socks, std::uint16_t target_port)
{
    UniqueFd c = connect_to("127.0.0.1", port);
    if (!c || !socks)
        return c;
    std::string request = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1};
    // The port goes high byte first: 8080 is 0x1F90 and is sent as 0x1F, 0x90.
    request.push_back(static_cast<char>(target_port >> 8));
    request.push_back(static_cast<char>(target_port & 0xFF));
    // The 12 bytes are the 2-byte method reply plus the 10-byte CONNECT reply with an IPv4 bound
    // address. They must be consumed here, or they would be read as the start of the payload.
    if (!send_all(c.get(), request) || read_exactly(c.get(), 12).size() != 12)
        return UniqueFd();
    return c;
}

// MiB/s for one direction, or a negative value when the bytes were not intact.
double transfer(std::uint16_t port, bool socks, std::uint16_t target_port, char mode, std::size_t total)
{
    UniqueFd c = open_through(port, socks, target_port);
    if (!c)
        return -1;
    // The clock starts after the connect and any SOCKS exchange, so neither counts towards the
    // throughput.
    const auto t0 = Clock::now();
    send_all(c.get(), header(mode, total));
    bool intact = false;
    if (mode == 'U') {
        send_stream(c.get(), total);
        // Waiting for the far end's reply keeps the clock running until the data has arrived
        // there, not merely until it fits in socket buffers on the way.
        const std::string reply = read_to_end(c.get(), std::chrono::seconds(600));
        intact = reply == std::to_string(total) + " " + std::to_string(expected_fold(total));
    } else {
        std::size_t got = 0;
        // The order matters: read_stream fills got before && lets it be compared with total.
        intact = read_stream(c.get(), got) == expected_fold(total) && got == total;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // 1 GiB in 2 s gives 1024 / 2 = 512 MiB/s.
    return intact ? (static_cast<double>(total) / (1 << 20)) / seconds : -1;
}

// The local listener can accept before the far end is reached, so a bare connect would say little.
// The target consumes the 9-byte header and echoes the "x", which proves the whole path works.
double setup_ms(std::uint16_t port, std::uint16_t target_port)
{
    const auto t0 = Clock::now();
    UniqueFd c = connect_to("127.0.0.1", port);
    if (!c || !send_all(c.get(), header('E', 0) + "x") || read_exactly(c.get(), 1) != "x")
        return -1;
    (void)target_port;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double curl_first_byte_ms(std::uint16_t socks_port, std::uint16_t http_port)
{
    // With socks5h the proxy resolves "localhost", not curl. curl measures the time itself, so
    // starting its process is not included; it prints seconds, so 0.0042 becomes 4.2 ms.
    auto r = testing_support::run_process({"curl", "-s", "-o", "/dev/null", "-w", "%{time_starttransfer}", "-x",
                                           "socks5h://127.0.0.1:" + std::to_string(socks_port),
                                           "http://localhost:" + std::to_string(http_port) + "/"});
    if (r.exit_code != 0)
        return -1;
    return std::stod(r.out) * 1000;
}

struct OpenSsh {
    pid_t pid = -1;
    ~OpenSsh()
    {
        // The guard matters: kill with -1 would signal every process this user may signal. waitpid
        // then reaps the child.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// VmHWM is the kernel's high-water mark of resident memory, in KiB. The process must still be
// running when this is read; without the line the result is 0.
std::size_t peak_kib_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // stoul skips the padding after the 6-character label and stops before the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

std::unique_ptr<OpenSsh> start_openssh(const SshServer& server, const std::string& forward_option)
{
    const std::string key = server.sshd->client_key().string();
    // ExitOnForwardFailure makes ssh quit when it cannot bind its port, instead of staying up
    // without the forward.
    std::vector<std::string> args = {"ssh", "-N", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
                                     "ExitOnForwardFailure=yes", "-o", "Ciphers=chacha20-poly1305@openssh.com",
                                     "-i", key, "-p", std::to_string(server.sshd->port()),
                                     forward_option.substr(0, 2), forward_option.substr(3),
                                     std::string(ssh::testing::kTestUser) + "@127.0.0.1"};
    // These pointers refer into the strings of args, which must stay unchanged until the spawn;
    // the list has to end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto ssh = std::make_unique<OpenSsh>();
    if (::posix_spawnp(&ssh->pid, "ssh", nullptr, nullptr, argv.data(), environ) != 0)
        return nullptr;
    return ssh;
}

bool wait_listening(std::uint16_t port)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (is_listening("127.0.0.1", port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The forwards under test run in a child process of their own, so that its
// peak memory is the forwards' alone: forward_bench --serve KNOWN_HOSTS
// SSH_PORT KEY TARGET_PORT LOCAL_PORT DYNAMIC_PORT. It prints "ready" and
// serves until its standard input closes.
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
    const auto target_port = static_cast<std::uint16_t>(std::atoi(argv[5]));
    WorkerRun local(environment, profile,
                    forward_record(host::ForwardKind::Local, "127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[6])),
                                   host::ForwardTarget{"127.0.0.1", target_port}));
    WorkerRun dynamic(environment, profile,
                      forward_record(host::ForwardKind::Dynamic, "127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[7]))));
    if (!local.wait_for<worker_event::Running>() || !dynamic.wait_for<worker_event::Running>())
        return 1;
    std::printf("ready\n");
    // Without the flush, "ready" could sit in the buffer when stdout is a pipe, while the loop
    // below blocks.
    std::fflush(stdout);
    char byte = 0;
    // Input bytes are discarded; end of file ends the loop, so the child also stops when its
    // parent dies and the pipe closes.
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && std::string(argv[1]) == "--serve")
        return serve(argv);
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto total = static_cast<std::size_t>(gib * (1ull << 30));
    ::signal(SIGPIPE, SIG_IGN);

    SshServer server({"LogLevel ERROR", "Ciphers chacha20-poly1305@openssh.com"});
    TcpServer far_end(target);
    testing_support::TempDir site("qv-forward-bench-site");
    testing_support::write_file(site / "index.html", "ok\n");
    const std::uint16_t http_port = ssh::testing::free_port();
    // The redirect keeps the server's output out of the captured text, leaving the background
    // process id from $! for stoi.
    auto http = testing_support::run_shell("cd '" + site.path().string() + "' && (python3 -m http.server " +
                                           std::to_string(http_port) + " --bind 127.0.0.1 >/dev/null 2>&1 & echo $!)");
    const int http_pid = std::stoi(http.out);
    wait_listening(http_port);

    const std::uint16_t our_l = ssh::testing::free_port();
    const std::uint16_t our_d = ssh::testing::free_port();
    const std::uint16_t their_l = ssh::testing::free_port();
    const std::uint16_t their_d = ssh::testing::free_port();
    // The order must match argv[2] to argv[7] as serve reads them.
    auto ours = start_serving_child(argv[0], {server.environment.known_hosts_path.string(), std::to_string(server.sshd->port()),
                                     server.sshd->client_key().string(), std::to_string(far_end.port()),
                                     std::to_string(our_l), std::to_string(our_d)});
    auto ssh_l = start_openssh(server, "-L " + std::to_string(their_l) + ":127.0.0.1:" + std::to_string(far_end.port()));
    auto ssh_d = start_openssh(server, "-D 127.0.0.1:" + std::to_string(their_d));
    if (!ours || !ssh_l || !ssh_d ||
        !wait_listening(their_l) || !wait_listening(their_d)) {
        std::fprintf(stderr, "forwards did not come up\n");
        return 1;
    }

    std::printf("loadavg at start: ");
    // The command writes to the same stdout directly, so buffered text must go out first to appear
    // before it.
    std::fflush(stdout);
    (void)std::system("cut -d' ' -f1-3 /proc/loadavg");
    struct Row {
        const char* name;
        bool socks;
        char mode;
    };
    const Row rows[] = {{"-L up", false, 'U'}, {"-L down", false, 'D'}, {"-D up", true, 'U'}, {"-D down", true, 'D'}};
    for (const Row& row : rows) {
        std::vector<double> ours, theirs, ratio;
        // Each run measures both sides back to back, so drift in machine load affects a pair
        // alike. The ratio is taken per pair: 400, 500, 600 against 500, 500, 800 gives 0.80,
        // 1.00, 0.75 and a median of 0.80, where the medians alone would give 1.00.
        for (int i = 0; i < runs; ++i) {
            const double a = transfer(row.socks ? our_d : our_l, row.socks, far_end.port(), row.mode, total);
            const double b = transfer(row.socks ? their_d : their_l, row.socks, far_end.port(), row.mode, total);
            ours.push_back(a);
            theirs.push_back(b);
            ratio.push_back(a / b);
        }
        std::printf("%-8s %.2f GiB  quorvex %7.1f MiB/s  ssh %7.1f MiB/s  ratio %.2f (min %.2f max %.2f)\n", row.name,
                    gib, median(ours), median(theirs), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()));
    }

    constexpr int kSetups = 200;
    std::vector<double> ours_l, theirs_l, ours_d, theirs_d;
    for (int i = 0; i < kSetups; ++i) {
        ours_l.push_back(setup_ms(our_l, far_end.port()));
        theirs_l.push_back(setup_ms(their_l, far_end.port()));
        ours_d.push_back(curl_first_byte_ms(our_d, http_port));
        theirs_d.push_back(curl_first_byte_ms(their_d, http_port));
    }
    std::printf("-L setup (connect to first echoed byte, median of %d): quorvex %.3f ms  ssh %.3f ms  ratio %.2f\n",
                kSetups, median(ours_l), median(theirs_l), median(ours_l) / median(theirs_l));
    std::printf("-D setup (curl socks5h first byte, median of %d):     quorvex %.3f ms  ssh %.3f ms  ratio %.2f\n",
                kSetups, median(ours_d), median(theirs_d), median(ours_d) / median(theirs_d));
    // Read while all three processes are alive; the ssh clients are ended by their destructors
    // when main returns.
    std::printf("peak RSS: quorvex -L and -D in one process %zu KiB; ssh -L %zu KiB + ssh -D %zu KiB\n",
                peak_kib_of(ours->pid), peak_kib_of(ssh_l->pid), peak_kib_of(ssh_d->pid));
    std::printf("loadavg at end: ");
    std::fflush(stdout);
    (void)std::system("cut -d' ' -f1-3 /proc/loadavg");
    ::kill(http_pid, SIGTERM);
    return 0;
}
