// A file pane on a generated 10,000-entry directory (directories, links to
// directories and files, mixed case, Greek and Chinese names), timed beside
// `ls -l` of the same directory and a QFileSystemModel under a QTreeView
// loading it. Each round runs every measurement once, so the machine's
// load drifts alike for all; the report gives the median of the rounds with
// their minimum and maximum. Goals: a listing applied (convert, sort, model
// reset, first paint) and a header re-sort within one 60 Hz frame (16 ms),
// each key until painted within 8 ms, a local navigation with its read at
// most as long as `ls -l` and a tenth of the QFileSystemModel's load.
//
// The remote half lists the same directory through the SFTP worker logged
// in to sshd on loopback (internal-sftp) until the remote pane is painted,
// beside OpenSSH's `sftp -b` running `ls -l` of it, less the same batch on
// an empty directory (connection, log-in and start-up), interleaved in each
// round. Goal: ours at most as long as OpenSSH's listing.
//
//   explorer_pane_bench [--rounds N] [--keep DIR] [--local-only]

#include "../tests/explorer/operations_harness.h"

#include "explorer/file_sort.h"
#include "explorer/local_disk.h"
#include "explorer/remote_listing.h"
#include "explorer/text_case.h"
#include "explorer_bench_series.h"
#include "shared/searchable_select.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "worker_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quorvex;
using namespace quorvex::explorer;
using bench::ms;
using bench::Series;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 10000;

std::string name_for(int i)
{
    static const char* const kStems[] = {"Report", "archive", "ΟΔΟΣ", "οδηγός", "文件", "数据", "Zeta", "alpha", "README", "Ärger"};
    const char* stem = kStems[i % 10];
    const char* ext[] = {".txt", ".tar.gz", "", ".JSON", ".cpp", ".md"};
    return std::string(stem) + "-" + std::to_string(i) + ext[i % 6];
}

void generate(const fs::path& dir)
{
    fs::create_directories(dir);
    for (int i = 0; i < kEntries; ++i) {
        const fs::path path = dir / name_for(i);
        if (i % 5 == 0) {
            fs::create_directory(path);
        } else if (i % 10 == 1) {
            fs::create_symlink(i % 20 == 1 ? name_for(i - 1) : name_for(i + 1), path); // to a directory or a file
        } else {
            FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("x", f);
            std::fclose(f);
        }
    }
}

double time_ls(const fs::path& dir)
{
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const std::string path = dir.string();
    char* argv[] = {const_cast<char*>("ls"), const_cast<char*>("-l"), const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return ms(timer);
}

double time_file_system_model(const fs::path& dir)
{
    QElapsedTimer timer;
    timer.start();
    QFileSystemModel model;
    QTreeView view;
    view.resize(900, 600);
    view.setModel(&model);
    const QModelIndex root = model.setRootPath(QString::fromStdString(dir.string()));
    view.setRootIndex(root);
    view.show();
    testing_support::wait_until([&] { return model.rowCount(root) >= kEntries; }, std::chrono::seconds(60));
    view.repaint();
    return ms(timer);
}

void paint(QWidget* widget)
{
    widget->repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

double time_process(const std::vector<std::string>& argv)
{
    QElapsedTimer timer;
    timer.start();
    const auto result = testing_support::run_process(argv, {}, std::chrono::minutes(2));
    if (result.exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), result.err.c_str());
        std::exit(1);
    }
    return ms(timer);
}

// The remote half: `dir` through the SFTP worker on sshd on loopback, beside
// OpenSSH's sftp client on the same sshd as the same account.
void remote_rounds(const std::string& dir, int rounds, std::map<std::string, Series>& series)
{
    ssh::testing::ensure_test_user();
    testing_support::TempDir scratch("qv-pane-bench-sshd");
    sftp::peers::share_with_test_account(scratch.path());
    const auto sshd = sftp::peers::start_sshd(scratch / "sshd");
    const fs::path state = scratch / "state";
    const fs::path empty = scratch / "empty";
    fs::create_directories(state);
    fs::create_directories(empty);
    fs::permissions(empty, fs::perms(0755));

    testing::OperationsWindow tab(dir, sftp::peers::make_worker(*sshd, state, std::make_shared<sftp::peers::TestTransfers>()));
    if (!testing_support::wait_until([&] { return tab.connection_state() == ConnectionState::Connected; },
                                     std::chrono::seconds(30))) {
        std::fprintf(stderr, "the worker did not connect: %s\n", tab.disconnected().value_or("no answer").c_str());
        std::exit(1);
    }
    FilePane& pane = tab.remote();
    tab.window().root().resize(1200, 800);
    tab.window().root().show();
    // A second worker on its own, for the worker's share of the time.
    fs::create_directories(scratch / "alone");
    sftp::peers::WorkerHarness alone(
        sftp::peers::make_worker(*sshd, scratch / "alone", std::make_shared<sftp::peers::TestTransfers>()));
    if (!alone.next<sftp::event::Connected>(std::chrono::seconds(30))) {
        std::fprintf(stderr, "the second worker did not connect\n");
        std::exit(1);
    }

    std::vector<std::string> sftp_argv = {"sftp", "-q", "-b", "BATCH", "-P", std::to_string(sshd->port()),
                                          "-i", sshd->client_key().string(),
                                          "-o", "UserKnownHostsFile=" + (state / "known_hosts").string(),
                                          "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
                                          std::string(ssh::testing::kTestUser) + "@127.0.0.1"};
    auto sftp_batch = [&](const fs::path& listed, const char* name) {
        const fs::path batch = scratch / name;
        std::ofstream(batch) << "ls -l \"" << listed.string() << "\"\n";
        std::vector<std::string> argv = sftp_argv;
        argv[3] = batch.string();
        return argv;
    };
    const auto full = sftp_batch(dir, "full.batch");
    const auto none = sftp_batch(empty, "empty.batch");

    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        pane.state().navigate(dir, NavigationKind::Refresh);
        const bool listed = testing_support::wait_until(
            [&] {
                return !pane.state().loading() && pane.state().current_path() == dir &&
                       pane.state().listing().row_count() == kEntries + 1;
            },
            std::chrono::seconds(60));
        paint(&pane); // the remote pane only: the local one holds the same rows
        if (!listed) {
            std::fprintf(stderr, "the remote pane shows %zu rows: %s\n", pane.state().listing().row_count(),
                         pane.state().error().value_or("").c_str());
            std::exit(1);
        }
        series["r remote navigation with the read (worker, sshd)"].add(ms(timer));

        // Its parts: the worker's listing alone, and its event applied to the pane.
        timer.restart();
        alone.send(sftp::command::Navigate{dir, std::uint64_t(round) + 1});
        auto answer = alone.next<sftp::event::DirectoryListed>(std::chrono::seconds(60));
        series["  worker alone: Navigate to DirectoryListed"].add(ms(timer));
        if (!answer || !answer->result) {
            std::fprintf(stderr, "the second worker's listing failed\n");
            std::exit(1);
        }
        const std::uint64_t generation = pane.state().begin_loading(NavigationKind::Refresh);
        timer.restart();
        ListingResult converted = listing_from_remote(std::move(answer->result));
        const double convert = ms(timer);
        pane.state().apply_directory_listing(generation, std::move(converted));
        const double applied = ms(timer);
        paint(&pane); // the remote pane only: the local one holds the same rows
        series["  remote listing applied (convert, sort, reset, paint)"].add(ms(timer));
        series["    remote convert"].add(convert);
        series["    remote apply (fold, sort, reset, sync)"].add(applied - convert);

        const double whole = time_process(full);
        const double start_up = time_process(none);
        series["  sftp -b ls -l (peer)"].add(whole);
        series["  sftp -b ls -l of an empty directory"].add(start_up);
        series["  sftp listing: the difference (peer)"].add(whole - start_up);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    int rounds = 11;
    std::optional<fs::path> keep;
    bool apply_only = false; // for a profiler: only (a), many times
    bool local_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--apply-only")
            apply_only = true;
        else if (arg == "--local-only")
            local_only = true;
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--keep" && i + 1 < argc)
            keep = argv[++i];
    }
    const fs::path dir = keep ? *keep : fs::temp_directory_path() / ("qv-pane-bench-" + std::to_string(::getpid()));
    if (!fs::exists(dir / name_for(0)))
        generate(dir);
    const std::string dir_text = fs::canonical(dir).string();

    testing::PaneWindow window(dir_text);
    FilePane& pane = window.local();
    FileTableView* table = pane.table();
    const explorer::LocalDisk files;

    std::map<std::string, Series> series;
    for (int round = 0; round < rounds; ++round) {
        // (a) A listing applied: convert, sort, reset and first paint (the read is outside).
        Result<explorer::LocalListing> read = files.list_directory(dir_text);
        QElapsedTimer timer;
        timer.start();
        ListingResult listing = listing_from_local(std::move(read));
        const double converted = ms(timer);
        const std::uint64_t generation = pane.state().begin_loading(NavigationKind::Refresh);
        pane.state().apply_directory_listing(generation, std::move(listing));
        const double applied = ms(timer);
        paint(&window.root());
        series["a listing applied (convert, sort, reset, paint)"].add(ms(timer));
        series["  convert"].add(converted);
        series["  apply (fold, sort, reset, sync)"].add(applied - converted);
        if (apply_only)
            continue;

        // The sort alone: folding once per listing against folding in every comparison.
        {
            std::vector<SortRow> rows;
            for (std::size_t i = 0; i < pane.state().listing().row_count(); ++i)
                rows.push_back({pane.state().listing().entry(i), {}});
            timer.restart();
            for (SortRow& row : rows)
                row.folded_name = lower_case(row.entry.name);
            sort_rows(rows, "name", false);
            series["  fold once + sort"].add(ms(timer));
            std::vector<FileEntry> entries;
            for (const SortRow& row : rows)
                entries.push_back(row.entry);
            std::reverse(entries.begin() + 1, entries.end());
            timer.restart();
            std::stable_sort(entries.begin() + 1, entries.end(), [](const FileEntry& a, const FileEntry& b) {
                return compare_entries("name", false, a, b) < 0;
            });
            series["  folding in every comparison"].add(ms(timer));
        }

        // (b) Local navigation with the read, until painted.
        timer.restart();
        pane.state().navigate(dir_text, NavigationKind::Refresh);
        testing_support::wait_until([&] { return !pane.state().loading(); }, std::chrono::seconds(60));
        paint(&window.root());
        series["b local navigation with the read"].add(ms(timer));

        series["  ls -l (peer)"].add(time_ls(dir));
        series["  QFileSystemModel + QTreeView (peer)"].add(time_file_system_model(dir));

        // (c) Header re-sort by size, descending, until painted.
        QHeaderView* header = table->horizontalHeader();
        timer.restart();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
        paint(table);
        series["c header re-sort"].add(ms(timer));
        // Back to the name order (two more clicks), untimed.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));

        // (d) Keys until painted (the peer's window took the focus).
        window.root().activateWindow();
        window.focus(pane);
        struct Key {
            const char* label;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        const Key keys[] = {{"d key: down", Qt::Key_Down, {}},
                            {"d key: page down", Qt::Key_PageDown, {}},
                            {"d key: shift-end", Qt::Key_End, Qt::ShiftModifier},
                            {"d key: ctrl-a", Qt::Key_A, Qt::ControlModifier},
                            {"d key: space", Qt::Key_Space, {}}};
        pane.state().click_row(pane.state().listing().entry(1).name, SelectMode::Plain);
        table->scrollToTop();
        paint(table);
        for (const Key& key : keys) {
            timer.restart();
            QTest::keyClick(table, key.key, key.modifiers);
            paint(table);
            series[key.label].add(ms(timer));
        }
        shared::SearchableSelect* select = pane.path_select();
        select->open_popup();
        timer.restart();
        select->set_search_text(round % 2 ? QStringLiteral("ο") : QStringLiteral("文"));
        QApplication::processEvents();
        series["d key: a selector query"].add(ms(timer));
        select->close_popup();
    }

    if (!apply_only && !local_only)
        remote_rounds(dir_text, rounds, series);

    std::printf("explorer pane, %d entries, %d rounds (median [min .. max] ms)\n", kEntries, rounds);
    for (const auto& [label, s] : series)
        std::printf("%-48s %8.2f  [%.2f .. %.2f]\n", label.c_str(), s.median(), s.min(), s.max());
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
