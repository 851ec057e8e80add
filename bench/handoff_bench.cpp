// Time from starting a second instance of the real quorvex to its exit while
// a first one serves the same data directory, paired run by run against
// /bin/true (the cost of starting any process here). The first instance is
// this process's own CLI server. A probe (this program again, running the
// hand-off only) on a data directory nobody serves shows what the attempt
// costs when there is no one to hand off to.

#include "cli/server.h"
#include "main/data_dir.h"
#include "main/handoff.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from spawn to exit; -1 when the exit code is not `want`.
double run_ms(const char* program, const char* argument, int want = 0, char** env = environ)
{
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, env) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == want ? ms : -1;
}

void report(const char* name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("%-22s n=%zu  min %.2f ms  median %.2f ms  p90 %.2f ms  max %.2f ms\n", name, ms.size(), ms.front(),
                at(0.5), at(0.9), ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quorvex;
    if (argc > 1 && std::string(argv[1]) == "--second-instance")
        return app::activate_running_instance(app::pipe_name(app::data_dir())) ? 0 : 1;

    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    testing_support::TempDir data("qv-handoff-bench");
    ::setenv("QUORVEX_DATA_DIR", data.path().c_str(), 1);
    auto server = cli::start_cli_server(app::pipe_name(app::data_dir()), nullptr);
    if (!server) {
        std::fprintf(stderr, "server: %s\n", server.error().message.c_str());
        return 1;
    }
    // The same program on a data directory that nobody serves: what starting
    // it costs before and apart from the exchange.
    testing_support::TempDir lonely("qv-handoff-bench-none");
    std::string lonely_env = "QUORVEX_DATA_DIR=" + lonely.path().string();
    std::vector<char*> no_server_env;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).starts_with("QUORVEX_DATA_DIR="))
            continue;
        no_server_env.push_back(*e);
    }
    no_server_env.push_back(lonely_env.data());
    no_server_env.push_back(nullptr);

    std::vector<double> handoff, baseline, difference, nobody;
    Receiver<cli::ActivationRequest> activation_requests = server->state()->take_activations();
    int activations = 0;
    for (int i = 0; i < runs; ++i) {
        const double h = run_ms(QUORVEX_APP_PATH, nullptr);
        const double t = run_ms("/bin/true", nullptr);
        const double n = run_ms("/proc/self/exe", "--second-instance", 1, no_server_env.data());
        if (h < 0 || t < 0 || n < 0) {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        while (activation_requests.try_recv())
            ++activations;
        handoff.push_back(h);
        baseline.push_back(t);
        difference.push_back(h - t);
        nobody.push_back(n);
    }
    report("quorvex (2nd instance)", handoff);
    report("/bin/true", baseline);
    report("difference (paired)", difference);
    report("probe, nobody serving", nobody);
    std::printf("activations seen: %d of %d (goal: median under 100 ms)\n", activations, runs);
    return 0;
}
