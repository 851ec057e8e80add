// What one SFTP request round trip costs: N sequential LSTATs of one path
// over one session to sshd on loopback (chacha20-poly1305), each awaited
// before the next is sent.
//   - "lstat ours": SftpClient on a worker Runtime, as the SFTP worker runs it;
//   - "lstat libssh": the same loop with libssh's own blocking sftp_lstat on
//     a blocking session (the floor for this library);
//   - "cd sftp": OpenSSH's sftp -b running N `cd` commands (REALPATH, then
//     STAT: two round trips each), less a one-command batch's time.
// The session's set-up is not timed for ours and libssh; for both, the CPU
// time of the thread that runs the loop is reported beside the wall time.
// Interleaved rounds, medians; reports microseconds per round trip,
// asserts nothing.
//
//   QV_BENCH_REQUESTS  round trips per case (default 10000)
//   QV_BENCH_RUNS      interleaved rounds (default 3)
//   QV_BENCH_ONLY      only the cases whose name contains this text

#include "bench_support.h"
#include "core/runtime.h"
#include "sftp/client.h"
#include "ssh/client_handler.h"
#include "ssh/ssh_fixtures.h"
#include "core/channel.h"
#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace quorvex;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using quorvex::benchmarks::env_number;
using quorvex::benchmarks::median;

namespace {

struct Peer {
    ssh::SshEnvironment environment;
    host::ConnectionProfile profile;
    std::uint16_t port = 0;
    fs::path key;
    fs::path known_hosts;
};

// Wall and thread CPU seconds of one loop.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double thread_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class LoopClock
{
public:
    Timing stop() const
    {
        return {std::chrono::duration<double>(Clock::now() - m_wall).count(), thread_cpu_seconds() - m_cpu};
    }

private:
    Clock::time_point m_wall = Clock::now();
    double m_cpu = thread_cpu_seconds();
};

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// `count` LSTATs through our client on its own worker thread.
Timing ours(const Peer& peer, const std::string& path, std::uint64_t count)
{
    Runtime runtime("bench-sftp");
    auto body = [](const Peer& p, std::string target, std::uint64_t n) -> Task<Timing> {
        CancelToken cancel;
        auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
        auto client = co_await sftp::SftpClient::connect(p.environment, p.profile, handler, {});
        if (!client)
            fail("connect failed: " + client.error().chain_text());
        const LoopClock clock;
        for (std::uint64_t i = 0; i < n; ++i) {
            auto attributes = co_await (*client)->lstat(target);
            if (!attributes || !*attributes)
                fail("lstat failed");
        }
        co_return clock.stop();
    };
    auto result = runtime.spawn_with_result(body(peer, path, count));
    auto seconds = result.recv();
    if (!seconds)
        fail("the worker ended early");
    return *seconds;
}

// The same loop on a blocking libssh session and libssh's own SFTP client.
Timing libssh_floor(const Peer& peer, const std::string& path, std::uint64_t count)
{
    ssh_session s = ssh_new();
    const int no = 0;
    const long port = peer.port;
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, ssh::testing::kTestUser);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, peer.known_hosts.c_str());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, peer.known_hosts.parent_path().c_str());
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, "chacha20-poly1305@openssh.com");
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, "chacha20-poly1305@openssh.com");
    if (ssh_connect(s) != SSH_OK)
        fail(std::string("libssh connect: ") + ssh_get_error(s));
    if (ssh_session_is_known_server(s) != SSH_KNOWN_HOSTS_OK)
        fail("libssh: host key not trusted");
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(peer.key.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
        ssh_userauth_publickey(s, nullptr, key) != SSH_AUTH_SUCCESS)
        fail(std::string("libssh login: ") + ssh_get_error(s));
    ssh_key_free(key);
    sftp_session sftp = sftp_new(s);
    if (!sftp || sftp_init(sftp) != SSH_OK)
        fail(std::string("libssh sftp: ") + ssh_get_error(s));
    const LoopClock clock;
    for (std::uint64_t i = 0; i < count; ++i) {
        sftp_attributes a = sftp_lstat(sftp, path.c_str());
        if (!a)
            fail("libssh lstat failed");
        sftp_attributes_free(a);
    }
    const Timing timing = clock.stop();
    sftp_free(sftp);
    ssh_disconnect(s);
    ssh_free(s);
    return timing;
}

struct Case {
    std::string name;
    std::function<Timing()> run; // a whole loop
    std::vector<double> wall;    // per round trip
    std::vector<double> cpu;
};

} // namespace

int main()
{
    const std::uint64_t count = env_number("QV_BENCH_REQUESTS", 10000);
    const int runs = static_cast<int>(env_number("QV_BENCH_RUNS", 3));

    testing_support::TempDir dir("sftp-round-trip-bench");
    fs::permissions(dir.path(), fs::perms(0755));
    ssh::testing::ensure_test_user();
    auto sshd = ssh::testing::start_sshd(dir / "sshd", {"Ciphers chacha20-poly1305@openssh.com"});
    Peer peer;
    peer.environment = ssh::testing::trusting_environment(*sshd, dir.path());
    peer.profile = ssh::testing::scratch_account_profile(*sshd, host::LoginMethod::Key);
    peer.port = sshd->port();
    peer.key = sshd->client_key();
    peer.known_hosts = peer.environment.known_hosts_path;
    const fs::path target = dir / "target";
    fs::create_directories(target);
    fs::permissions(target, fs::perms(0755));
    const std::string path = target.string();

    const std::string cfg = (dir / "ssh_config").string();
    testing_support::write_file(cfg, "Host *\n User " + std::string(ssh::testing::kTestUser) +
                                         "\n IdentitiesOnly yes\n IdentityFile " + peer.key.string() +
                                         "\n UserKnownHostsFile " + peer.known_hosts.string() +
                                         "\n StrictHostKeyChecking yes\n BatchMode yes\n LogLevel ERROR\n"
                                         " Ciphers chacha20-poly1305@openssh.com\n");
    const auto sftp_batch = [&](const std::string& batch) {
        const fs::path batch_file = dir / "batch";
        testing_support::write_file(batch_file, batch);
        const auto start = Clock::now();
        const auto ran = testing_support::run_process(
            {"sftp", "-F", cfg, "-q", "-b", batch_file.string(), "-P", std::to_string(peer.port), "127.0.0.1"}, {},
            std::chrono::minutes(10));
        if (ran.exit_code != 0)
            fail("sftp failed: " + ran.err);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::string many_cds;
    for (std::uint64_t i = 0; i < count / 2; ++i)
        many_cds += "cd " + path + "\n";

    std::vector<Case> cases;
    cases.push_back({"lstat ours", [&] { return ours(peer, path, count); }, {}, {}});
    cases.push_back({"lstat libssh", [&] { return libssh_floor(peer, path, count); }, {}, {}});
    // Its client's CPU time is another process's: not shown.
    cases.push_back({"cd sftp", [&] {
                         const double login = sftp_batch("cd " + path + "\n");
                         const double all = sftp_batch(many_cds);
                         return Timing{(all - login) * double(count) / double(count / 2 * 2 - 2), -1};
                     },
                     {}, {}});
    if (const char* only = std::getenv("QV_BENCH_ONLY"); only && *only)
        std::erase_if(cases, [&](const Case& c) { return c.name.find(only) == std::string::npos; });

    const auto load = quorvex::benchmarks::load_average;
    const std::string load_at_start = load();
    for (int round = 0; round < runs; ++round) {
        for (Case& c : cases) {
            const Timing t = c.run();
            c.wall.push_back(t.wall / double(count));
            c.cpu.push_back(t.cpu / double(count));
            std::fprintf(stderr, "round %d  %-14s %8.1f us, cpu %6.1f us\n", round + 1, c.name.c_str(),
                         c.wall.back() * 1e6, c.cpu.back() * 1e6);
        }
    }
    std::printf("sftp_round_trip_bench: %llu sequential requests, median of %d interleaved rounds, loopback sshd\n",
                static_cast<unsigned long long>(count), runs);
    std::printf("  load average at start %s, at end %s\n", load_at_start.c_str(), load().c_str());
    for (const Case& c : cases) {
        std::printf("  %-14s %8.1f us per round trip", c.name.c_str(), median(c.wall) * 1e6);
        if (median(c.cpu) >= 0)
            std::printf(", thread CPU %6.1f us", median(c.cpu) * 1e6);
        std::printf("\n");
    }
    return 0;
}
