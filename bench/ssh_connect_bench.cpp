// Connect + authenticate to sshd on loopback (direct, and through one jump
// host), median of 20 runs, against OpenSSH's `ssh -o BatchMode=yes ... true`
// measured in the same run. Reports figures only.

#include "bench_support.h"
#include "ssh/connection.h"
#include "ssh/trust_file.h"

#include "ssh/connection_support.h"
#include "ssh/ssh_fixtures.h"
#include "ssh/test_runtime.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

using namespace quorvex;
using namespace quorvex::ssh;
using namespace quorvex::ssh::testing;
using Clock = std::chrono::steady_clock;

using quorvex::benchmarks::median;

namespace {

// Rounds, not connections in total: each round times all six cases once, so 20 rounds take 120
// samples. It must stay at least 1, since the summary dereferences the minimum and maximum of each
// case.
constexpr int kRuns = 20;

// Takes its arguments by value, so the coroutine frame owns them across every suspension. The
// result tells only whether the connection and login succeeded.
asio::awaitable<bool> connect_only(SshEnvironment env, host::ConnectionProfile profile, bool run_true)
{
    CancelToken rx;
    // Every prompt is refused, so a login that would need an answer cannot wait for one; the host
    // keys therefore have to be in known_hosts already.
    auto handler = ClientHandler::create([](const PromptRequest&) { return false; }, rx);
    auto r = co_await connection::connect(std::move(env), std::move(profile), handler);
    if (!r)
        co_return false;
    // The command's outcome is dropped: the exec is here for the time it adds.
    if (run_true)
        (void)co_await run_command(r->session, "true");
    co_return true;
}

// One sample on an io_context of its own, so no event loop state carries over from one sample to
// the next.
bool ours(const SshEnvironment& env, const host::ConnectionProfile& profile, bool run_true)
{
    asio::io_context io;
    const bool ok = run_coroutine(io, connect_only(env, profile, run_true));
    // Gives work still pending on the context a chance to finish before it is destroyed. The
    // caller's clock is still running, so this counts in the sample.
    io.run();
    return ok;
}

}  // namespace

int main()
{
    testing_support::TempDir dir("ssh-bench");
    // Other accounts, such as the one logged in to, may enter and read the folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    ensure_test_user();
    auto target = start_sshd(dir / "target");
    // The jump host may forward to the target's port and nowhere else.
    auto jump = start_sshd(dir / "jump", {"PermitOpen 127.0.0.1:" + std::to_string(target->port())});
    // Both hosts trusted beforehand, as after a first connection.
    SshEnvironment env;
    env.known_hosts_path = dir / "known_hosts";
    for (const SshdFixture* s : {target.get(), jump.get()}) {
        HostKey key;
        const std::string pub = testing_support::read_file(s->dir() / "host_ed25519.pub");
        // The key is the text between the first two spaces: in "ssh-ed25519 AAAA... name", a is
        // 11, so the substring starts at 12 and stops before b.
        const auto a = pub.find(' '), b = pub.find(' ', a + 1);
        decode_public_key(pub.substr(a + 1, b - a - 1), key);
        (void)append_trust_line("127.0.0.1", s->port(), key, env.known_hosts_path);
    }
    auto direct = make_profile(target->port(), kTestUser, host::LoginMethod::Key);
    direct.key_path = target->client_key();
    auto jump_profile = make_profile(jump->port(), kTestUser, host::LoginMethod::Key);
    jump_profile.key_path = jump->client_key();
    // Same target and key as the direct profile; only the route differs.
    auto via_jump = direct;
    via_jump.route = host::JumpProfileRoute{{host::JumpHop{"jump", jump_profile}}};

    const std::string cfg = (dir / "ssh_config").string();
    // "Host *" covers the jump host as well, hence both identity files. BatchMode makes ssh fail
    // instead of asking.
    testing_support::write_file(cfg, "Host *\n User " + std::string(kTestUser) + "\n IdentitiesOnly yes\n IdentityFile " +
                                         target->client_key().string() + "\n IdentityFile " + jump->client_key().string() +
                                         "\n UserKnownHostsFile " + env.known_hosts_path.string() +
                                         "\n StrictHostKeyChecking yes\n BatchMode yes\n LogLevel ERROR\n");
    // Extra options go before the address, because ssh takes what follows it as the remote
    // command. Exit code 0 needs both the login and "true" to succeed.
    const auto openssh = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {"ssh", "-F", cfg};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"-p", std::to_string(target->port()), "127.0.0.1", "true"});
        return testing_support::run_process(argv).exit_code == 0;
    };

    // The four commands run in turn, so that a change in the machine's load
    // moves ours and OpenSSH's figures alike.
    std::vector<std::function<bool()>> cases = {
        [&] { return ours(env, direct, false); },
        [&] { return ours(env, direct, true); },
        [&] { return openssh({}); },
        [&] { return ours(env, via_jump, false); },
        [&] { return ours(env, via_jump, true); },
        [&] { return openssh({"-J", "127.0.0.1:" + std::to_string(jump->port())}); },
    };
    // ms[i] holds the samples of cases[i]. The report below relies on that order (0 to 2 direct, 3
    // to 5 through the jump host), so a reordered case needs its indexes and names changed too.
    std::vector<std::vector<double>> ms(cases.size());
    for (int run = 0; run < kRuns; ++run) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto t0 = Clock::now();
            // One failed sample ends the bench without a report, so no median rests on fewer
            // rounds.
            if (!cases[i]()) {
                std::fprintf(stderr, "run failed\n");
                return 1;
            }
            ms[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    std::vector<double> m;
    for (auto& v : ms)
        m.push_back(median(v));

    std::printf("ssh_connect_bench: median of %d interleaved runs, loopback sshd, ed25519 keys, user with /bin/sh\n",
                kRuns);
    // The ratio sets our exec case against ssh, which runs "true" too: 30 ms against 40 ms gives
    // 0.75, and below 1 ours is faster.
    std::printf("  direct   connect+auth %.1f ms | +exec true %.1f ms | ssh ... true %.1f ms | ratio (exec) %.2f\n",
                m[0], m[1], m[2], m[1] / m[2]);
    std::printf("  one jump connect+auth %.1f ms | +exec true %.1f ms | ssh -J ... true %.1f ms | ratio (exec) %.2f\n",
                m[3], m[4], m[5], m[4] / m[5]);
    const char* names[] = {"direct connect+auth", "direct +exec true", "ssh ... true",
                           "jump connect+auth",   "jump +exec true",   "ssh -J ... true"};
    for (std::size_t i = 0; i < ms.size(); ++i) {
        const auto [min, max] = std::minmax_element(ms[i].begin(), ms[i].end());
        std::printf("  %-20s min %7.1f ms  median %7.1f ms  max %7.1f ms\n", names[i], *min, m[i], *max);
    }
    // The scratch account stays: test programs running beside this one log in with it.
    return 0;
}
