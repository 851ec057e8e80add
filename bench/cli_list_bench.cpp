// `quorvex-cli list` of 10,000 saved hosts through the running server (the
// real binary, standard output a pipe and a pseudo-terminal) against
// `sqlite3 -json` printing the same rows of the same quorvex.db (piped, and
// on a pseudo-terminal for what the terminal costs), interleaved, median of
// 20 each (QUORVEX_BENCH_ROUNDS). QUORVEX_CLI_BASELINE names another
// quorvex-cli to time beside this build, piped and on a pty; the report says
// whether the two print the same bytes. Reports; asserts nothing.

#include "../tests/console/console_runner.h"
#include "bench_support.h"
#include "cli/server.h"
#include "host/database.h"
#include "host/store.h"
#include "main/data_dir.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "workspace/cli_host_directory.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace quorvex;
using namespace quorvex::testing_support;
using Clock = std::chrono::steady_clock;

using quorvex::benchmarks::median;

namespace {

// Host ids run from 1 to this number. The address pattern in build_database gives distinct, valid
// addresses only for ids below 65536.
constexpr int kHosts = 10000;
constexpr int kGroups = 100;

// Unwraps a fixture step's result, or prints its error and ends the process with code 1. The value
// is moved out, so a type that cannot be copied can pass through too.
template <typename T> T take(Result<T> result)
{
    if (!result) {
        std::fprintf(stderr, "fixture: %s\n", result.error().message.c_str());
        std::exit(1);
    }
    return std::move(*result);
}

void check(Result<void> result)
{
    if (!result) {
        std::fprintf(stderr, "fixture: %s\n", result.error().message.c_str());
        std::exit(1);
    }
}

// Fills the database through the program's own open_database, and the inserts rely on that call
// having made the tables. The connection is closed on return, before main opens the file again for
// the store.
void build_database(const std::filesystem::path& path)
{
    auto db = take(host::open_database(path));
    // One transaction around the 10,100 inserts; without it SQLite would commit each row on its
    // own, which is far slower.
    check(db.execute("BEGIN"));
    // ?1 stands in two places, so the one bound id is also the sort order.
    auto group = take(db.prepare("INSERT INTO groups (id, name, parent_id, sort_order) VALUES (?1, ?2, NULL, ?1)"));
    for (int id = 1; id <= kGroups; ++id) {
        check(group.bind(1, std::int64_t{id}));
        check(group.bind(2, std::string_view("团队 " + std::to_string(id))));
        check(group.run());
        // A statement that has run must be reset before it can be bound and run for the next row.
        group.reset();
    }
    auto host = take(db.prepare("INSERT INTO hosts (id, public_id, group_id, sort_order, name, address, port, auth, "
                                "username, route, notes, os) VALUES (?1, ?2, ?3, ?1, ?4, ?5, 22, 'password', 'root', "
                                "'direct', '', ?6)"));
    for (int id = 1; id <= kHosts; ++id) {
        check(host.bind(1, std::int64_t{id}));
        check(host.bind(2, std::string_view(host::unique_public_id({}))));
        // Every fourth host has no group. The others go to group id % 100 + 1, so host 101 lands
        // in group 2 and host 99 in group 100. As multiples of four are left out, groups 1, 5, 9
        // and so on up to 97 stay empty and the other 75 hold 100 hosts each.
        check(host.bind(3, id % 4 == 0 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(id % kGroups + 1)));
        check(host.bind(4, std::string_view((id % 3 == 0 ? "数据库-" : "web-") + std::to_string(id))));
        check(host.bind(5, std::string_view("10." + std::to_string(id / 256) + "." + std::to_string(id % 256) + ".1")));
        // Odd ids get an os and even ids NULL, so the output covers both cases.
        check(host.bind(6, id % 2 ? std::optional<std::string>("debian") : std::optional<std::string>()));
        check(host.run());
        host.reset();
    }
    check(db.execute("COMMIT"));
}

// Wall time in milliseconds, with fractions. What run returns is dropped, so a caller that needs
// it has to store it inside the callable.
template <typename F> double time_ms(F&& run)
{
    const auto t0 = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the store and the server, so it outlives both.
    TempDir dir;
    const auto db_path = dir.path() / "quorvex.db";
    build_database(db_path);
    auto store = take(host::HostStore::load(take(host::open_database(db_path))));

    const std::string pipe = app::pipe_name(dir.path());
    // No backend is passed, as the commands timed here only list hosts and execute nothing on
    // them.
    auto server = cli::start_cli_server(pipe, nullptr);
    if (!server) {
        std::fprintf(stderr, "server: %s\n", server.error().message.c_str());
        return 1;
    }
    server->state()->enabled = true;
    // The directory is built from the store once, here, so this conversion stays out of the timed
    // rounds.
    server->state()->replace_hosts(workspace::cli_host_directory(*store));
    ::setenv("QUORVEX_DATA_DIR", dir.path().c_str(), 1);

    // The LEFT JOIN keeps the 2,500 hosts without a group; an inner join would print only 7,500
    // rows and make the peer's work smaller.
    const std::string query = "SELECT h.public_id AS id, h.name, g.name AS \"group\", h.username AS user, "
                              "h.address AS host, h.port, h.os FROM hosts h LEFT JOIN groups g ON g.id = h.group_id "
                              "ORDER BY h.sort_order";
    struct Command {
        const char* label;
        std::function<std::size_t()> run; // bytes printed
        std::vector<double> ms;
        std::size_t bytes = 0;
    };
    // The order matters: the ratios below pick their medians by index, 0 to 3 for these four and 4
    // and 5 for the baseline. A new command belongs after them, or the indices must change too.
    std::vector<Command> commands;
    commands.push_back({"quorvex-cli list, piped (JSON)",
                        [] { return run_process({console::testing::cli_path(), "list"}).out.size(); }});
    commands.push_back({"quorvex-cli list, on a pty (table)",
                        [] { return console::testing::run_cli({"list"}, {.stdout_on_tty = true}).out.size(); }});
    commands.push_back({"sqlite3 -json, same rows, piped",
                        [&] { return run_process({"sqlite3", "-json", db_path.string(), query}).out.size(); }});
    // The same peer on a pseudo-terminal: what the terminal itself costs.
    commands.push_back({"sqlite3 -json, same rows, on a pty", [&] {
                            return console::testing::run_cli({"-json", db_path.string(), query},
                                                             {.stdout_on_tty = true, .program = "/usr/bin/sqlite3"})
                                .out.size();
                        }});
    // Another build of quorvex-cli beside this one: a change's before and after.
    const char* baseline = std::getenv("QUORVEX_CLI_BASELINE");
    if (baseline) {
        commands.push_back({"QUORVEX_CLI_BASELINE list, piped (JSON)",
                            [baseline] { return run_process({baseline, "list"}).out.size(); }});
        commands.push_back({"QUORVEX_CLI_BASELINE list, on a pty (table)", [baseline] {
                                return console::testing::run_cli({"list"}, {.stdout_on_tty = true, .program = baseline})
                                    .out.size();
                            }});
    }

    // Each round starts one command later, so that none always runs right
    // after the same other one: the first run after a pause is slower.
    const auto rounds = benchmarks::env_number("QUORVEX_BENCH_ROUNDS", 20);
    // With four commands, round 5 runs them in the order 1, 2, 3, 0. Over 20 rounds each of the
    // four then starts a round five times.
    for (std::uint64_t round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            Command& command = commands[(round + k) % commands.size()];
            // The byte count is overwritten each time, so the report shows that of the last round.
            command.ms.push_back(time_ms([&] { command.bytes = command.run(); }));
        }
    }
    std::printf("%d hosts, %llu rounds, medians:\n", kHosts, static_cast<unsigned long long>(rounds));
    for (const Command& command : commands)
        std::printf("  %-42s %7.1f ms  %zu bytes\n", command.label, median(command.ms), command.bytes);
    const double piped = median(commands[0].ms), tty = median(commands[1].ms);
    const double peer = median(commands[2].ms), peer_tty = median(commands[3].ms);
    // The last ratio has a pseudo-terminal on both sides, so the terminal's cost is in both
    // figures; the middle one sets our terminal run against the piped peer.
    std::printf("ratio piped / sqlite3: %.2f, pty / sqlite3: %.2f, pty / sqlite3 on a pty: %.2f\n", piped / peer,
                tty / peer, tty / peer_tty);
    if (baseline) {
        std::printf("ratio to QUORVEX_CLI_BASELINE: piped %.2f, pty %.2f\n", piped / median(commands[4].ms),
                    tty / median(commands[5].ms));
        // Both builds are run once more for this, after the timed rounds, so the comparison does
        // not touch the medians. It is byte for byte, and a difference is only printed: the exit
        // code stays 0.
        const bool same_json = run_process({console::testing::cli_path(), "list"}).out ==
                               run_process({baseline, "list"}).out;
        const bool same_table = console::testing::run_cli({"list"}, {.stdout_on_tty = true}).out ==
                                console::testing::run_cli({"list"}, {.stdout_on_tty = true, .program = baseline}).out;
        std::printf("output of the two builds: JSON %s, table %s\n", same_json ? "identical" : "DIFFERS",
                    same_table ? "identical" : "DIFFERS");
    }
    // Read after the last run, so the figure includes the load the benchmark itself made. fgets
    // keeps the line's newline, which is why the format has none; if the file cannot be opened,
    // the line is left out.
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load))
            std::printf("load average after: %s", text);
        std::fclose(load);
    }
    return 0;
}
