// Peak memory of one terminal engine under hostile output.
//
//   terminal_memory_bench
//
// Each scenario runs in a child process of its own (so that peaks do not
// add up), with its address space capped at 2 GiB, and reports the child's
// peak resident set: a title pushed 100,000 times onto the title stack
// (CSI 22 t after a 512 KiB title), 200 MB of `yes`, 64 MiB of an OSC
// string that never ends, and `cat /dev/urandom` for 20 s over SSH to a
// loopback sshd. The local scenarios run in /bin/sh on a pseudo-terminal.

#include "ssh/ssh_fixtures.h"
#include "ssh/transport.h"
#include "support/temp_dir.h"
#include "terminal/engine.h"
#include "terminal/local_pty.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace quorvex;
using namespace quorvex::terminal;

namespace {

long peak_rss_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Runs `command` in the engine's session until `done` says so (or `limit` passes).
void drive(TerminalEngine& engine, const std::string& command, std::chrono::seconds limit,
           const std::function<bool(TerminalEngine&)>& done)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (engine.status().kind != TransportStatus::Kind::Connected && std::chrono::steady_clock::now() < give_up) {
        engine.pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    engine.write_input(command);
    while (!done(engine) && std::chrono::steady_clock::now() < give_up) {
        engine.pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

bool exited(TerminalEngine& engine)
{
    return engine.status().kind == TransportStatus::Kind::Exited || engine.status().kind == TransportStatus::Kind::Failed;
}

void run_local(const std::string& command)
{
    setenv("SHELL", "/bin/sh", 1);
    TerminalEngine engine(std::make_shared<LocalTerminalTarget>());
    engine.resize(TerminalSize{200, 50, 8, 16});
    drive(engine, command + "; exit\r", std::chrono::seconds(300), exited);
}

void run_ssh_flood()
{
    testing_support::TempDir dir("memory-bench");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto sshd = ssh::testing::start_sshd(dir.path() / "sshd");
    const ssh::SshEnvironment env = ssh::testing::trusting_environment(*sshd, dir.path());
    const host::ConnectionProfile profile = ssh::testing::scratch_account_profile(*sshd, host::LoginMethod::Key);
    TerminalEngine engine(ssh::terminal_target(env, profile));
    engine.resize(TerminalSize{200, 50, 8, 16});
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    drive(engine, "cat /dev/urandom\r", std::chrono::seconds(40),
          [&](TerminalEngine&) { return std::chrono::steady_clock::now() >= stop; });
}

struct Scenario {
    const char* name;
    std::function<void()> run;
};

} // namespace

int main()
{
    const Scenario scenarios[] = {
        {"title stack (512 KiB title, 100,000 pushes)",
         [] {
             run_local("python3 -c \"import sys; w=sys.stdout.write; w('\\033]2;'+'t'*524288+'\\007'); "
                       "[w('\\033[22t') for _ in range(100000)]\"");
         }},
        {"200 MB of yes", [] { run_local("yes | head -c 200000000"); }},
        {"64 MiB of unterminated OSC", [] { run_local("printf '\\033]2;'; head -c 67108864 /dev/zero | tr '\\0' x"); }},
        {"cat /dev/urandom over SSH, 20 s", [] { run_ssh_flood(); }},
    };
    std::printf("peak resident set of one engine per scenario (address space capped at 2 GiB):\n");
    for (const Scenario& scenario : scenarios) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const rlimit cap{2ul << 30, 2ul << 30};
            setrlimit(RLIMIT_AS, &cap);
            try {
                scenario.run();
            } catch (const std::exception& e) {
                std::printf("  %-45s failed: %s\n", scenario.name, e.what());
                _exit(1);
            }
            std::printf("  %-45s %8.1f MB\n", scenario.name, double(peak_rss_kib()) / 1024.0);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status))
            std::printf("  %-45s ended by signal %d (over the cap?)\n", scenario.name, WTERMSIG(status));
    }
    return 0;
}
