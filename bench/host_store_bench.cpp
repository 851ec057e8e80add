// The host store at the size of a large installation: 10,000 hosts in 1,000
// groups, a third of them behind two jump hosts, with bookmarks, forwards and
// credentials. Measures the start-up load, one drag-and-drop move among 1,000
// siblings (which rewrites every placement in one transaction) and one host
// edit written through to the file. The peer of the load is SQLite itself:
// the same queries stepped through the C library, every column copied out,
// without our checks or records. Runs every benchmark 9 times in random
// interleaved order and prints min, median and max of each (the flags
// --benchmark_repetitions and --benchmark_enable_random_interleaving
// override that).

#include "host/database.h"
#include "host/store.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace quorvex::host;
using quorvex::testing_support::TempDir;

constexpr int kGroups = 1000;
constexpr int kHosts = 10000;
// Must not exceed kHosts. Hosts above this bound are spread over groups 2 to 1000, so group 1
// holds exactly these 1,000 and one move there has a known number of siblings.
constexpr int kSiblings = 1000; // hosts 1..1000 share group 1
constexpr int kCredentials = 20;

// Evaluates the expression once and ends the process on failure, since figures from a half-built
// fixture would mean nothing. The do/while makes it a single statement that needs its semicolon,
// so it also fits under a bare if or for.
#define BENCH_TRY(expr)                                                                                                \
    do {                                                                                                               \
        auto bench_result_ = (expr);                                                                                   \
        if (!bench_result_) {                                                                                          \
            std::fprintf(stderr, "fixture: %s\n", bench_result_.error().message.c_str());                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// The counterpart of BENCH_TRY for calls whose value is needed. It takes the result by value and
// moves the content out, so move-only values such as the store's unique_ptr pass through; on an
// error it prints the message and aborts.
template <typename T> T take(quorvex::Result<T> result)
{
    if (!result) {
        std::fprintf(stderr, "fixture: %s\n", result.error().message.c_str());
        std::abort();
    }
    return std::move(*result);
}

// Fills each table after the tables whose ids it refers to: groups and credentials, then hosts,
// each followed by its jumps, then bookmarks and forwards. All values derive from the row's id by
// division and remainder, so apart from the public ids every run gets the same data. The
// statements are declared after db and are therefore destroyed before it.
void build_fixture(const std::filesystem::path& path)
{
    auto db = take(open_database(path));
    // One transaction around all the inserts. Without it SQLite would commit each of the many
    // thousand rows on its own, which is far slower on a file.
    BENCH_TRY(db.execute("BEGIN"));
    auto group = take(db.prepare("INSERT INTO groups (id, name, parent_id, sort_order) VALUES (?1, ?2, ?3, ?4)"));
    // Ids above 100 take id % 100 + 1 as parent, which stays within 1..100, so the parent's row is
    // already there: group 101 goes under 2, 199 under 100 and 200 under 1. Each top-level group
    // ends up with nine children.
    for (int id = 1; id <= kGroups; ++id) {
        BENCH_TRY(group.bind(1, std::int64_t{id}));
        BENCH_TRY(group.bind(2, std::string_view("group " + std::to_string(id))));
        // 100 top-level groups, the others one level below them.
        BENCH_TRY(group.bind(3, id <= 100 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(id % 100 + 1)));
        BENCH_TRY(group.bind(4, std::int64_t{id}));
        BENCH_TRY(group.run());
        // SQLite takes new bindings only on a statement that has been reset after its last step. A
        // reset keeps the old bindings, which is why each round binds every parameter again, the
        // empty ones included.
        group.reset();
    }
    auto credential = take(db.prepare(
        "INSERT INTO credentials (id, keychain_id, name, kind, username, key_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    for (int id = 1; id <= kCredentials; ++id) {
        // Of the 20 credentials 6 are keys, 7 passwords and 7 agents. Only the keys get a key_path
        // below; the condition there has to match this one.
        const char* kind = id % 3 == 0 ? "key" : id % 3 == 1 ? "password" : "agent";
        BENCH_TRY(credential.bind(1, std::int64_t{id}));
        BENCH_TRY(credential.bind(2, std::string_view("keychain" + std::to_string(id))));
        BENCH_TRY(credential.bind(3, std::string_view("credential " + std::to_string(id))));
        BENCH_TRY(credential.bind(4, std::string_view(kind)));
        BENCH_TRY(credential.bind(5, std::string_view("deploy")));
        BENCH_TRY(credential.bind(6, id % 3 == 0 ? std::optional<std::string>("/keys/k" + std::to_string(id))
                                                 : std::optional<std::string>()));
        BENCH_TRY(credential.run());
        credential.reset();
    }
    auto host = take(db.prepare(
        "INSERT INTO hosts (id, public_id, group_id, sort_order, name, address, port, auth, username, credential_id, "
        "route, proxy_kind, proxy_host, proxy_port, proxy_username, notes, last_connected_at) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, 22, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"));
    auto jump = take(db.prepare("INSERT INTO host_jumps (host_id, position, jump_id) VALUES (?1, ?2, ?3)"));
    for (int id = 1; id <= kHosts; ++id) {
        const bool uses_credential = id % 10 == 0;
        // A host that jumps uses the two ids just below its own, so the lowest one, host 3, needs
        // hosts 1 and 2. This picks 3,333 of the 10,000 hosts.
        const bool jumps = id % 3 == 0 && id > 2;
        // A host has a single route, so jumping wins where both conditions hold: host 7 gets a
        // proxy, host 21 gets jumps. The route text and the four proxy columns below all follow
        // from these two flags.
        const bool proxied = !jumps && id % 7 == 0;
        // The remainder by 999 is 0..998, so the result is 2..1000 and never group 1: host 1001
        // goes to group 4, host 1997 to group 1000 and host 1998 to group 2.
        const std::int64_t group_id = id <= kSiblings ? 1 : 2 + (id % (kGroups - 1));
        BENCH_TRY(host.bind(1, std::int64_t{id}));
        BENCH_TRY(host.bind(2, std::string_view(unique_public_id({}))));
        BENCH_TRY(host.bind(3, group_id));
        BENCH_TRY(host.bind(4, std::int64_t{id}));
        BENCH_TRY(host.bind(5, std::string_view("host-" + std::to_string(id) + ".internal.example.com")));
        // Distinct for each host, with every part in range: id / 256 reaches 39 at most. Host 1503
        // becomes 10.5.223.1.
        BENCH_TRY(
            host.bind(6, std::string_view("10." + std::to_string(id / 256) + "." + std::to_string(id % 256) + ".1")));
        BENCH_TRY(host.bind(7, std::string_view(uses_credential ? "credential" : "password")));
        BENCH_TRY(host.bind(8, uses_credential ? std::optional<std::string>() : std::optional<std::string>("root")));
        // Only multiples of ten get here, so dividing by ten first lets the hosts go through all
        // 20 credentials: host 10 uses 2, host 190 uses 20 and host 200 uses 1. Each credential
        // serves 50 hosts.
        BENCH_TRY(host.bind(9, uses_credential ? std::optional<std::int64_t>(id / 10 % kCredentials + 1)
                                               : std::optional<std::int64_t>()));
        BENCH_TRY(host.bind(10, std::string_view(jumps ? "jump" : proxied ? "proxy" : "direct")));
        BENCH_TRY(host.bind(11, proxied ? std::optional<std::string>("socks5") : std::nullopt));
        BENCH_TRY(host.bind(12, proxied ? std::optional<std::string>("proxy.example.com") : std::nullopt));
        BENCH_TRY(host.bind(13, proxied ? std::optional<std::int64_t>(1080) : std::nullopt));
        BENCH_TRY(host.bind(14, proxied ? std::optional<std::string>("proxyuser") : std::nullopt));
        BENCH_TRY(host.bind(15, std::string_view(id % 5 == 0 ? "a note that is long enough to be on the heap" : "")));
        // Sets a time on 100 hosts, all different, so the order of the recently connected hosts
        // depends on the time alone. The others stay NULL and drop out of that query.
        BENCH_TRY(host.bind(16, id % 100 == 0 ? std::optional<std::int64_t>(1'700'000'000 + id) : std::nullopt));
        BENCH_TRY(host.run());
        host.reset();
        if (!jumps)
            continue;
        // Host 1503 goes through 1502 first and then 1501. Neither of the two ids below a multiple
        // of three is itself one, so a jump host has no jumps of its own and no cycle can arise.
        for (std::int64_t position = 0; position < 2; ++position) {
            BENCH_TRY(jump.bind(1, std::int64_t{id}));
            BENCH_TRY(jump.bind(2, position));
            BENCH_TRY(jump.bind(3, std::int64_t{id - 1 - position}));
            BENCH_TRY(jump.run());
            jump.reset();
        }
    }
    auto bookmark = take(db.prepare("INSERT INTO bookmarks (host_id, side, path, sort_order) VALUES (?1, ?2, ?3, ?4)"));
    // Runs on across all hosts, so no two bookmarks share a sort_order and the load query never
    // needs its further sort columns.
    std::int64_t order = 0;
    for (int id = 1; id <= kHosts; id += 3) {
        for (const char* path : {"/var/log", "/srv/app/releases/current"}) {
            BENCH_TRY(bookmark.bind(1, std::int64_t{id}));
            BENCH_TRY(bookmark.bind(2, std::string_view(id % 2 ? "remote" : "local")));
            BENCH_TRY(bookmark.bind(3, std::string_view(path)));
            BENCH_TRY(bookmark.bind(4, ++order));
            BENCH_TRY(bookmark.run());
            bookmark.reset();
        }
    }
    auto forward = take(db.prepare("INSERT INTO forwards (id, host_id, kind, bind_host, bind_port, target_host, "
                                   "target_port) VALUES (?1, ?2, 'local', '127.0.0.1', ?3, 'localhost', 80)"));
    // The factor 20 ties the count to kHosts: forward 500 belongs to host 10000, the last one.
    // Raising the count alone would refer to hosts that do not exist.
    for (int id = 1; id <= 500; ++id) {
        BENCH_TRY(forward.bind(1, std::int64_t{id}));
        BENCH_TRY(forward.bind(2, std::int64_t{id * 20}));
        BENCH_TRY(forward.bind(3, std::int64_t{10000 + id}));
        BENCH_TRY(forward.run());
        forward.reset();
    }
    BENCH_TRY(db.execute("COMMIT"));
}

class Fixture
{
public:
    // The directory member is initialized before the constructor's body runs, so path() is already
    // usable here.
    Fixture() { build_fixture(path()); }
    std::filesystem::path path() const { return m_dir / "quorvex.db"; }

private:
    TempDir m_dir{"qv-host-bench"};
};

Fixture& fixture()
{
    static Fixture instance; // built once for all benchmarks
    return instance;
}

// Opens a connection of its own for each call, but on the one shared file. What the move and edit
// benchmarks write is therefore what later loads read; they change values, not the number of rows.
std::unique_ptr<HostStore> load_store()
{
    return take(HostStore::load(take(open_database(fixture().path()))));
}

// The connection is opened before the loop, so only load_all is timed, together with freeing its
// result at the end of each iteration. raw_sqlite_read frees its values inside the loop too, which
// keeps the two comparable.
void load_all_rows(benchmark::State& state)
{
    auto db = take(open_database(fixture().path()));
    for (auto _ : state) {
        auto loaded = take(load_all(db));
        benchmark::DoNotOptimize(loaded);
    }
    // Every benchmark sets the same counters: the CSV reporter refuses rows that differ.
    state.counters["hosts"] = kHosts;
}

// The rows load_all reads, in its own queries and order.
constexpr const char* kLoadQueries[] = {
    "SELECT id, name, parent_id, sort_order, expanded FROM groups ORDER BY id",
    "SELECT id, public_id, group_id, sort_order, name, address, port, auth, username, credential_id, route, "
    "proxy_kind, proxy_host, proxy_port, proxy_username, notes, os FROM hosts ORDER BY id",
    "SELECT host_id, jump_id FROM host_jumps ORDER BY host_id, position",
    "SELECT id FROM hosts WHERE last_connected_at IS NOT NULL ORDER BY last_connected_at DESC, id DESC",
    "SELECT host_id, side, path FROM bookmarks ORDER BY sort_order, host_id, side, path",
    "SELECT id, host_id, name, kind, bind_host, bind_port, target_host, target_port, auto_start, sort_order "
    "FROM forwards ORDER BY sort_order, id",
    "SELECT id, keychain_id, name, kind, username, key_path, sort_order FROM credentials ORDER BY sort_order, id",
};

using RawValue = std::variant<std::monostate, std::int64_t, std::string>;

// The peer goes to the C library on purpose, past our wrapper.
struct RawClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct RawFinalize {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// Appends every column of every row to values, without separating rows or queries. Returns true
// only if the statement ran to its end; on a failure halfway, the values read so far stay in the
// vector.
bool raw_read(sqlite3* db, const char* sql, std::vector<RawValue>& values)
{
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr) != SQLITE_OK)
        return false;
    // Takes ownership right after a successful prepare, so the statement is finalized on every way
    // out, also when an append throws. After a failed prepare SQLite leaves the pointer null and
    // there is nothing to release.
    const std::unique_ptr<sqlite3_stmt, RawFinalize> statement(prepared);
    const int columns = sqlite3_column_count(prepared);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(prepared, column)) {
            case SQLITE_NULL:
                values.emplace_back();
                break;
            case SQLITE_INTEGER:
                values.emplace_back(std::int64_t{sqlite3_column_int64(prepared, column)});
                break;
            default: {
                // The text has to be fetched before the byte count: fetching may convert the
                // value, and the count then applies to the converted form. SQLite owns the buffer
                // only until the next step, hence the copy into a string.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, column));
                values.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(prepared, column))));
            }
            }
        }
    }
    // The loop ends on anything but a row, so this tells the regular end from an error such as a
    // busy or damaged file.
    return rc == SQLITE_DONE;
}

void raw_sqlite_read(benchmark::State& state)
{
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(fixture().path().c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // Owned before the code is checked, because SQLite usually hands out a handle even when
    // opening fails, and that one must be closed as well.
    const std::unique_ptr<sqlite3, RawClose> db(opened);
    if (rc != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // Starts empty in each iteration, so the growth of the vector is part of the measured
        // time.
        std::vector<RawValue> values;
        for (const char* sql : kLoadQueries) {
            if (!raw_read(db.get(), sql, values))
                state.SkipWithError(sqlite3_errmsg(db.get()));
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["hosts"] = kHosts;
}

void open_and_load_store(benchmark::State& state)
{
    for (auto _ : state) {
        auto store = load_store();
        benchmark::DoNotOptimize(store);
        state.PauseTiming();
        // Leaves the pointer null, so nothing remains to be destroyed at the end of the iteration,
        // after the timer is running again.
        store.reset(); // its destruction (thread join) is not part of the load
        state.ResumeTiming();
    }
    state.counters["hosts"] = kHosts;
}

void move_among_siblings(benchmark::State& state)
{
    // Loaded once, outside the timing. The siblings are read anew in each iteration because the
    // previous move changed their order.
    auto store = load_store();
    bool to_end = true;
    for (auto _ : state) {
        // The first host to the end and back again: renumbers all 1,000 siblings.
        const auto siblings = store->child_hosts(1);
        // From the order 1, 2, ..., 1000 the first pass puts host 1 behind host 1000; the second
        // finds it at the back and puts it before host 2, which restores the order. Going by front
        // and back instead of fixed ids also works when an earlier run stopped after an odd number
        // of moves.
        const HostId moved = to_end ? siblings.front() : siblings.back();
        const auto target = to_end ? HostTreeTarget::after(HostTreeNode::host(siblings.back()))
                                   : HostTreeTarget::before(HostTreeNode::host(siblings.front()));
        if (!store->move_node(HostTreeNode::host(moved), target))
            state.SkipWithError("move refused");
        to_end = !to_end;
    }
    state.counters["hosts"] = kHosts;
}

void edit_host(benchmark::State& state)
{
    auto store = load_store();
    const HostId id = 1503; // behind two jump hosts, and used as a jump host by two others
    bool flip = false;
    for (auto _ : state) {
        // A copy of the current settings, so all fields but the two changed here are written back
        // as they were. Notes and port alternate between two values, so successive iterations
        // never store the same settings.
        auto settings = store->find_host(id)->settings();
        settings.notes = flip ? "edited" : "edited again";
        settings.port = flip ? 2222 : 22;
        flip = !flip;
        if (!store->update_host(id, settings))
            state.SkipWithError("edit refused");
    }
    state.counters["hosts"] = kHosts;
}

// Gets one value per repetition. The list must not be empty, since the iterator is dereferenced
// unchecked; the same holds for max_of.
double min_of(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

double max_of(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

// Adds to the statistics the library computes by itself; the median is among those, so only the
// two extremes are needed here.
void with_spread(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of)->ComputeStatistics("max", max_of);
}

// Registration runs before main and only records the functions; the fixture is built when the
// first of them runs.
BENCHMARK(load_all_rows)->Apply(with_spread);
BENCHMARK(raw_sqlite_read)->Apply(with_spread);
BENCHMARK(open_and_load_store)->Apply(with_spread);
BENCHMARK(move_among_siblings)->Apply(with_spread);
BENCHMARK(edit_host)->Apply(with_spread);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // vault results are delivered through its event queue
    // Defaults first, so that flags on the command line win.
    std::vector<char*> args{argv[0]};
    // Writable arrays, because Initialize takes char** and a string literal does not convert to
    // that. They live in main and so outlast the run.
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleaving, aggregates});
    // The library reads flags from left to right and a later one replaces an earlier one: with
    // --benchmark_repetitions=3 on the command line, 9 is set first and then 3.
    args.insert(args.end(), argv + 1, argv + argc);
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
