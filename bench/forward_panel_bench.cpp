// The forward list beside the host panel, both at 1,000 records: one search
// keystroke in each (measured in the same run), one notification of the
// forward manager with 20 running forwards whose connection counts moved
// (goal: under 2 ms, no relayout), and the main-thread CPU of an open
// forward dialog while its diagram animates (goal: under 5 % of one core).
// Run with --benchmark_repetitions=N --benchmark_report_aggregates_only=true
// for medians.

#include "forward/diagram.h"
#include "forward/forward_dialog.h"
#include "forward/forward_panel.h"
#include "forward/manager.h"
#include "host/host_panel.h"
#include "host/host_tree_view.h"
#include "host/store.h"
#include "scripted_workers.h"
#include "support/qt_wait.h"
#include "ui/root_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <string>

namespace {

using namespace quorvex;
using namespace std::chrono_literals;

constexpr int kRecords = 1000;
constexpr int kRunning = 20;

struct Bench {
    Bench()
    {
        store = host::HostStore::in_memory();
        manager = std::make_unique<forward::ForwardManager>(*store, workers.factory());
        for (int i = 0; i < kRecords; ++i) {
            const std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            const host::HostId id = store->create_host(
                host::HostSettings::make("host-" + std::to_string(i), address, 22, "deploy", true, std::nullopt));
            host::ForwardFields fields;
            fields.host_id = id;
            fields.name = i % 3 == 0 ? std::string() : "fwd-" + std::to_string(i);
            fields.kind = static_cast<host::ForwardKind>(i % 3);
            fields.bind_host = "127.0.0.1";
            fields.bind_port = static_cast<std::uint16_t>(20000 + i);
            if (fields.kind != host::ForwardKind::Dynamic)
                fields.target = host::ForwardTarget{"db-" + std::to_string(i), 5432};
            (void)store->create_forward(fields);
        }
        for (int i = 0; i < kRunning; ++i) {
            const host::ForwardId id = store->forwards()[static_cast<std::size_t>(i * 50)].id;
            running.push_back(id);
            manager->start(id);
        }
        for (auto& run : workers.runs)
            run->events.send(forward::worker_event::Running{});
        (void)testing_support::wait_until([&] { return manager->running_count() == kRunning; }, 10s);
    }
    ~Bench()
    {
        workers.finish_all();
        (void)testing_support::wait_until([&] { return manager->running_count() == 0; }, 5s);
    }
    // Every running forward reports a new count; waits until the manager applied them (not timed).
    void move_counts(std::uint64_t count)
    {
        for (auto& run : workers.runs)
            run->events.send(forward::worker_event::Connections{count});
        const host::ForwardId last = running.back();
        (void)testing_support::wait_until(
            [&] { return manager->status(last) == forward::ForwardStatus(forward::status::Running{count}); }, 5s);
    }

    forward::testing::ScriptedWorkers workers;
    std::unique_ptr<host::HostStore> store;
    std::unique_ptr<forward::ForwardManager> manager;
    std::vector<host::ForwardId> running;
};

Bench& shared()
{
    static Bench bench;
    return bench;
}

const char* const kWord = "host-12";

std::string next_query(std::size_t& length, bool& growing)
{
    const std::string word = kWord;
    if (growing && length == word.size())
        growing = false;
    if (!growing && length == 0)
        growing = true;
    length += growing ? 1 : -1;
    return word.substr(0, length);
}

void BM_HostPanelKeystroke(benchmark::State& state)
{
    host::HostPanel panel(*shared().store);
    panel.resize(320, 800);
    panel.show();
    std::size_t length = 0;
    bool growing = true;
    for (auto _ : state) {
        panel.search_field()->setText(QString::fromStdString(next_query(length, growing)));
        panel.tree_view()->doItemsLayout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}
BENCHMARK(BM_HostPanelKeystroke)->Unit(benchmark::kMillisecond);

void BM_ForwardPanelKeystroke(benchmark::State& state)
{
    QWidget origin;
    forward::ForwardPanel panel(*shared().store, *shared().manager, &origin);
    panel.resize(320, 800);
    panel.show();
    std::size_t length = 0;
    bool growing = true;
    // Every row has been seen once before timing starts, as in a panel that has been used.
    panel.search_input()->setText(QStringLiteral("x"));
    panel.search_input()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (auto _ : state) {
        panel.search_input()->setText(QString::fromStdString(next_query(length, growing)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}
BENCHMARK(BM_ForwardPanelKeystroke)->Unit(benchmark::kMillisecond);

// The panel's share of one poll in which every running forward's count
// moved: the time its slot takes for each of the 20 signals, summed. Two
// connections around the panel's own take the times; the manager's poll
// itself (50 ms apart) is not counted.
void BM_ManagerNotification(benchmark::State& state)
{
    Bench& bench = shared();
    QElapsedTimer clock;
    clock.start();
    qint64 started = 0;
    qint64 spent = 0;
    QObject before;
    QObject::connect(bench.manager.get(), &forward::ForwardManager::forward_display_changed, &before,
                     [&] { started = clock.nsecsElapsed(); });
    QWidget origin;
    forward::ForwardPanel panel(*bench.store, *bench.manager, &origin);
    QObject after;
    QObject::connect(bench.manager.get(), &forward::ForwardManager::forward_display_changed, &after,
                     [&] { spent += clock.nsecsElapsed() - started; });
    panel.resize(320, 800);
    panel.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const std::uint64_t layouts = panel.layout_changes();
    std::uint64_t count = 1;
    for (auto _ : state) {
        spent = 0;
        bench.move_counts(count++);
        state.SetIterationTime(static_cast<double>(spent) / 1e9);
    }
    state.counters["relayouts"] = static_cast<double>(panel.layout_changes() - layouts);
}
// Each iteration waits for a poll of the manager: a fixed count keeps the run short.
BENCHMARK(BM_ManagerNotification)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);  // the main thread: the workers of other runs are not the dialog's
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Two seconds of an open dialog, one second after it opened, with its
// diagram animating (argument 1) or hidden (0); reports the main thread's
// CPU per wall second.
void BM_DialogAnimation(benchmark::State& state)
{
    ui::RootView root;
    auto* content = new QWidget;
    new QVBoxLayout(content);
    root.set_content(content);
    root.resize(1280, 800);
    root.show();
    forward::ForwardForm* form =
        forward::open_forward_dialog(forward::ForwardDialogMode::create(), false, *shared().store, content);
    double share = 0;
    if (state.range(0) == 0 && form)
        form->diagram()->hide();  // the same dialog without its animation, for comparison
    // The dialog's opening (first layout and paint, the fade-in) is not the animation's cost.
    {
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        share = (cpu_seconds() - cpu_before) / (static_cast<double>(wall.elapsed()) / 1000.0);
    }
    state.counters["cpu_share_pct"] = share * 100.0;
    state.counters["animating"] = form && form->diagram()->is_animating() ? 1 : 0;
}
BENCHMARK(BM_DialogAnimation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
