// The settings tab's costs, each against its own peer in the same run:
//  1. a control change until settings.json is on disk, against
//     SettingsStore::save of the same record alone (goal: at most 1.1x);
//  2. the first open: the longest main-thread stall while the monospace
//     font list is computed, against that computation's own time (goal:
//     at most 0.25x), and the panel's construction;
//  3. 1,000 updater progress notifications with the About page shown: main
//     thread per notification, painting included (goal: at most 0.2 ms),
//     and whether any widget was recreated.
// Reports medians; asserts nothing. Run offscreen: QT_QPA_PLATFORM=offscreen.

#include "bench_support.h"
#include "cli/cli_integration.h"
#include "settings/about_item.h"
#include "settings/font_list.h"
#include "settings/settings_panel.h"
#include "settings/store.h"
#include "shared/settings_facility.h"
#include "support/temp_dir.h"
#include "ui/kit.h"
#include "update/updater.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quorvex;
using Clock = std::chrono::steady_clock;

using quorvex::benchmarks::median;

namespace {

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void first_open()
{
    cli::CliIntegration integration;
    update::Updater updater;
    settings::SettingsStore store;
    Clock::time_point computing_from{}, computing_to{};
    bool done = false;
    settings::SettingsPanelOptions options;
    options.monospace_fonts = [&] {
        auto promise = std::make_shared<QPromise<QStringList>>();
        promise->start();
        QFuture<QStringList> future = promise->future();
        QThreadPool::globalInstance()->start([promise, &computing_from, &computing_to] {
            computing_from = Clock::now();
            promise->addResult(settings::monospace_font_names());
            computing_to = Clock::now();
            promise->finish();
        });
        return future;
    };
    // The window around the tab has drawn Chinese text already.
    QLabel warm(QStringLiteral("主机 设置 本地终端"));
    (void)warm.sizeHint();
    const auto build_start = Clock::now();
    settings::SettingsPanel panel(store, integration, updater, options);
    const double build_ms = ms_since(build_start);
    QObject::connect(&panel, &settings::SettingsPanel::monospace_fonts_arrived, [&] { done = true; });
    panel.resize(1000, 700);
    panel.show();

    // Every gap between two turns of the event loop; those that overlap the
    // computation are the stalls it causes.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> gaps;
    auto last = Clock::now();
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        gaps.emplace_back(last, now);
        last = now;
    });
    tick.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double longest_ms = 0;
    double first_paint_ms = 0;
    for (const auto& [from, to] : gaps) {
        const auto overlap_from = std::max(from, computing_from);
        const auto overlap_to = std::min(to, computing_to);
        if (overlap_to > overlap_from)
            longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(overlap_to - overlap_from).count());
        if (to <= computing_from)
            first_paint_ms = std::max(first_paint_ms, std::chrono::duration<double, std::milli>(to - from).count());
    }
    const double computation_ms = std::chrono::duration<double, std::milli>(computing_to - computing_from).count();
    std::printf("first open: panel built in %.2f ms, first paint %.2f ms; font list %.2f ms on the pool (%lld "
                "families kept); longest main-thread stall meanwhile %.2f ms = %.3fx (goal <= 0.25x)\n",
                build_ms, first_paint_ms, computation_ms, static_cast<long long>(panel.monospace_fonts().size()),
                longest_ms, computation_ms > 0 ? longest_ms / computation_ms : 0.0);
}

void control_change(int rounds)
{
    testing_support::TempDir dir("settings-bench");
    const auto path = dir / "settings.json";
    auto store = settings::SettingsStore::load(path).store;
    cli::CliIntegration integration;
    update::Updater updater;
    settings::SettingsPanel panel(*store, integration, updater, settings::SettingsPanelOptions{{}});
    panel.resize(1000, 700);
    panel.show();
    QCoreApplication::processEvents();
    auto* size = panel.findChild<QComboBox*>("font-size");
    const auto peer_path = dir / "peer" / "settings.json";
    settings::AppSettings record = store->settings();

    std::vector<double> panel_ms, save_ms;
    for (int i = 0; i < rounds; ++i) {
        const int index = size->findData(i % 2 ? QStringLiteral("13") : QStringLiteral("14"));
        auto start = Clock::now();
        size->setCurrentIndex(index);
        Q_EMIT size->activated(index);
        panel_ms.push_back(ms_since(start));

        record.terminal_font.size = i % 2 ? 13.0f : 14.0f;
        start = Clock::now();
        if (!settings::SettingsStore::save(peer_path, record))
            std::fprintf(stderr, "peer save failed\n");
        save_ms.push_back(ms_since(start));
        QCoreApplication::processEvents();
    }
    const double a = median(panel_ms), b = median(save_ms);
    std::printf("control change to disk: %.3f ms median vs SettingsStore::save %.3f ms = %.2fx (goal <= 1.1x), "
                "%d rounds interleaved\n",
                a, b, b > 0 ? a / b : 0.0, rounds);
}

void progress_notifications(int count)
{
    cli::CliIntegration integration;
    update::Updater updater;
    settings::SettingsStore store;
    settings::SettingsPanel panel(store, integration, updater, settings::SettingsPanelOptions{{}});
    panel.resize(1000, 700);
    panel.facility().select_page(settings::SettingsPanel::AboutPage);
    panel.show();
    QCoreApplication::processEvents();
    settings::AboutItem& about = panel.about_item();
    update::UpdateStatus status;
    status.available = update::AvailableUpdate{*update::SemVer::parse("9.0.0"), {}, {}, {}, {}, {}, {}, 100'000'000};
    // The first download state shows the disabled check button; widgets
    // that Qt makes lazily on a first paint exist after this.
    status.state = update::UpdateState::downloading(0, 100'000'000);
    about.set_status(status);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QList<QWidget*> before = panel.findChildren<QWidget*>();
    std::vector<double> each;
    for (int i = 0; i < count; ++i) {
        status.state = update::UpdateState::downloading(static_cast<std::uint64_t>(i) * 100'000, 100'000'000);
        const auto start = Clock::now();
        about.set_status(status);
        QCoreApplication::processEvents(); // the repaint it asked for
        each.push_back(ms_since(start));
    }
    const bool same = panel.findChildren<QWidget*>() == before;
    std::printf("%d progress notifications on the About page: %.4f ms median, %.4f ms max each (goal <= 0.2 ms); "
                "widgets recreated: %s\n",
                count, median(each), *std::max_element(each.begin(), each.end()), same ? "none" : "SOME");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::Kit::init();
    first_open(); // first: the list is computed once per process
    control_change(200);
    progress_notifications(1000);
    return 0;
}
