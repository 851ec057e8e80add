// Exec round trip of `true` through the CLI socket (request frame, SSH
// connection, exec channel, exit reply), by an in-process client and by the
// real quorvex-cli binary, against `ssh -o BatchMode=yes ... true` on the
// same sshd, interleaved, median of 20 each. Both log in as the /bin/sh test
// account, so that neither figure is root's bash start-up. Reports; asserts
// nothing.

#include "bench_support.h"
#include "support/memory_vault.h"
#include "cli/backend_exec.h"
#include "cli/server.h"
#include "host/connection_profile.h"
#include "main/data_dir.h"
#include "ssh/ssh_fixtures.h"
#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace quorvex;
using namespace quorvex::testing_support;
using Clock = std::chrono::steady_clock;

using quorvex::benchmarks::median;

namespace {

// Builds one request frame: the byte 'J', the payload's length as four bytes with the highest
// first, then the payload. A payload of 300 bytes (0x012C) gets the length bytes 0, 0, 1, 44. The
// length is cut to 32 bits, so a payload has to stay below 4 GiB.
std::string frame_bytes(std::string_view payload)
{
    std::string out(1, 'J');
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>((n >> shift) & 0xff);
    return out + std::string(payload);
}

// Connects anew on each call, so connecting to the socket is part of the time measured. The
// verdict is an exact text match on the last reply, so a changed key order or an added field in
// the exit message would count as a failure.
bool exec_once(const std::string& pipe)
{
    auto connection = cli::connect_to_server(pipe);
    if (!connection)
        return false;
    const std::string wire =
        frame_bytes(R"({"version":2,"request":{"type":"exec","host":"BenchHost0000001","command":"true"}})");
    if (!connection->write_all(std::as_bytes(std::span(wire.data(), wire.size()))))
        return false;
    cli::protocol::BufferedReader reader(*connection);
    std::string last;
    // A read error and the end of the stream both just end the loop. Earlier frames are
    // overwritten, and if none came, last stays empty and the comparison below gives false.
    for (;;) {
        auto frame = cli::protocol::read_frame(reader);
        if (!frame || !*frame)
            break;
        last = (*frame)->payload;
    }
    return last == R"({"type":"exit","code":0})";
}

} // namespace

int main()
{
    // Declared first and so destroyed last: sshd, the known_hosts file and the CLI server all
    // depend on this directory while they run.
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755)); // sshd reads the keys as that user
    ssh::testing::ensure_test_user();
    auto sshd = SshdFixture::start(dir.path() / "sshd");
    if (!sshd) {
        std::fprintf(stderr, "sshd: %s\n", sshd.error().c_str());
        return 1;
    }
    const std::uint16_t port = (*sshd)->port();
    const auto known_hosts = dir.path() / "known_hosts";
    // The form [address]:port is how known_hosts names a host on a port other than 22. The key
    // comes from the .pub file beside the host key of the sshd just started.
    write_file(known_hosts,
               "[127.0.0.1]:" + std::to_string(port) + " " + read_file((*sshd)->host_key().string() + ".pub"));

    ssh::SshEnvironment env;
    env.known_hosts_path = known_hosts;
    env.vault = std::make_shared<::quorvex::testing_support::MemoryVault>();
    // The name is derived from the same directory that QUORVEX_DATA_DIR hands to the spawned
    // binary below, so the two have to stay the same.
    const std::string pipe = app::pipe_name(dir.path());
    auto server = cli::start_cli_server(pipe, std::make_shared<cli::SshCliBackend>(env));
    if (!server) {
        std::fprintf(stderr, "server: %s\n", server.error().message.c_str());
        return 1;
    }
    host::ConnectionProfile profile;
    profile.address = "127.0.0.1";
    profile.port = port;
    profile.user = ssh::testing::kTestUser;
    profile.login = host::LoginMethod::Key;
    profile.key_path = (*sshd)->client_key();
    server->state()->enabled = true;
    // The id has to match the one in exec_once's request and in cli_argv. The host list is in
    // place before the first timed run.
    server->state()->replace_hosts(
        {cli::CliHostEntry{cli::protocol::HostInfo{"BenchHost0000001", "bench", std::nullopt, profile.user,
                                                   profile.address, port, std::nullopt},
                           nullptr, std::make_shared<const host::ConnectionProfile>(profile)}});

    // With no host key check and /dev/null as its known hosts, ssh neither asks about the new key
    // nor remembers it. BatchMode keeps it from waiting for a password.
    const std::vector<std::string> ssh_argv = {"ssh", "-p", std::to_string(port), "-i", (*sshd)->client_key().string(),
                                               "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                               "-o", "BatchMode=yes", "-o", "LogLevel=ERROR",
                                               profile.user + "@127.0.0.1", "true"};
    ::setenv("QUORVEX_DATA_DIR", dir.path().c_str(), 1);
    const std::vector<std::string> cli_argv = {QUORVEX_CLI_PATH, "exec", "BenchHost0000001", "true"};
    std::vector<double> pipe_ms, cli_ms, ssh_ms;
    int failures = 0;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
    // A run's time is recorded whether or not it succeeded, so each series has 20 values. The
    // failure count covers the first two commands and can reach 40.
    for (int i = 0; i < 20; ++i) {
        auto t = Clock::now();
        if (!exec_once(pipe))
            ++failures;
        pipe_ms.push_back(since(t));
        t = Clock::now();
        if (run_process(cli_argv).exit_code != 0)
            ++failures;
        cli_ms.push_back(since(t));
        t = Clock::now();
        (void)run_process(ssh_argv);
        ssh_ms.push_back(since(t));
    }
    // With 20 values each median is the mean of the 10th and 11th in sorted order.
    const double p = median(pipe_ms), c = median(cli_ms), s = median(ssh_ms);
    std::printf("exec `true`, in-process client:  median %.1f ms (20 runs)\n", p);
    std::printf("quorvex-cli exec ID true:        median %.1f ms (20 runs)\n", c);
    std::printf("ssh -o BatchMode=yes ... true:   median %.1f ms (20 runs)\n", s);
    // Below 1 means faster than ssh: 12 ms against 60 ms prints 0.20. A zero ssh median prints
    // 0.00 instead of dividing by it.
    std::printf("failed runs: %d; ratio quorvex-cli / ssh: %.2f, in-process / ssh: %.2f\n", failures,
                s > 0 ? c / s : 0.0, s > 0 ? p / s : 0.0);
    // Failed runs show in the report but not in the exit code; 1 is returned only when sshd or the
    // server did not start.
    return 0;
}
