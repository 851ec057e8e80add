// The host panel at the size of a large installation: 10,000 hosts in 1,000
// groups (100 top-level groups with 9 subgroups each). Measures building the
// tree (the row index, the rows and the panel with its view) and one
// keystroke in the search field, which rebuilds every row and lays the view
// out again; a keystroke should stay under one frame (16 ms). Run with
// --benchmark_repetitions=N --benchmark_report_aggregates_only=true for medians.

#include "host/host_panel.h"
#include "host/host_tree.h"
#include "host/host_tree_view.h"
#include "host/store.h"

#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace quorvex::host;

constexpr int kTopGroups = 100;
constexpr int kChildrenPerGroup = 9;
constexpr int kHosts = 10000;

std::unique_ptr<HostStore> make_store()
{
    auto store = HostStore::in_memory();
    std::vector<GroupId> groups;
    for (int top = 0; top < kTopGroups; ++top) {
        GroupId parent = *store->create_group("group-" + std::to_string(top), std::nullopt);
        groups.push_back(parent);
        for (int child = 0; child < kChildrenPerGroup; ++child)
            groups.push_back(*store->create_group("sub-" + std::to_string(child), parent));
    }
    for (int i = 0; i < kHosts; ++i) {
        const std::string address =
            "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
        store->create_host(HostSettings::make("host-" + std::to_string(i), address, 22, "user" + std::to_string(i % 50),
                                              true, groups[static_cast<std::size_t>(i) % groups.size()]));
    }
    return store;
}

HostStore& shared_store()
{
    static std::unique_ptr<HostStore> store = make_store();
    return *store;
}

std::unordered_set<GroupId> all_groups(const HostStore& store)
{
    std::unordered_set<GroupId> out;
    for (const GroupRecord& group : store.groups())
        out.insert(group.id);
    return out;
}

void BM_TreeRowsFromStore(benchmark::State& state)
{
    HostStore& store = shared_store();
    const auto expanded = all_groups(store);
    for (auto _ : state) {
        HostTreeIndex index(store.groups(), store.hosts());
        auto rows = index.build(std::nullopt, 0, "", false, expanded);
        auto data = build_tree_row_data(store.groups(), store.hosts(), "");
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(&data);
    }
}
BENCHMARK(BM_TreeRowsFromStore)->Unit(benchmark::kMillisecond);

void BM_PanelBuild(benchmark::State& state)
{
    HostStore& store = shared_store();
    for (auto _ : state) {
        HostPanel panel(store);
        panel.resize(320, 800);
        panel.tree_view()->doItemsLayout();
        benchmark::DoNotOptimize(&panel);
    }
}
BENCHMARK(BM_PanelBuild)->Unit(benchmark::kMillisecond);

// One keystroke: the query grows by one character, or shrinks back once it is whole.
void BM_SearchKeystroke(benchmark::State& state)
{
    HostStore& store = shared_store();
    HostPanel panel(store);
    panel.resize(320, 800);
    panel.set_all_groups_expanded(true);
    const std::string word = "host-123";
    std::size_t length = 0;
    bool growing = true;
    for (auto _ : state) {
        if (growing && length == word.size())
            growing = false;
        if (!growing && length == 0)
            growing = true;
        length += growing ? 1 : -1;
        panel.search_field()->setText(QString::fromStdString(word.substr(0, length)));
        panel.tree_view()->doItemsLayout();
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The rows alone for one keystroke, without the view.
void BM_SearchKeystrokeRowsOnly(benchmark::State& state)
{
    HostStore& store = shared_store();
    HostTreeIndex index(store.groups(), store.hosts());
    const std::unordered_set<GroupId> none;
    int i = 0;
    for (auto _ : state) {
        auto rows = index.build(std::nullopt, 0, (i++ % 2) ? "host-12" : "host-1", true, none);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_SearchKeystrokeRowsOnly)->Unit(benchmark::kMillisecond);

} // namespace
