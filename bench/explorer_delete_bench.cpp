// A local delete of 1,000 files through the explorer's dispatcher, from the
// confirmed delete to the refreshed pane, beside `gio trash` of as many
// files on the same file system. Both trash into the bench's own data home
// (HOME and XDG_DATA_HOME point into the scratch folder), which is emptied
// after each round, untimed. Each round runs both once, so the machine's
// load drifts alike for both; the report gives medians with their minimum
// and maximum. Goal: ours at most as long as `gio trash`.
//
//   explorer_delete_bench [--rounds N]

#include "../tests/explorer/operations_harness.h"

#include "explorer_bench_series.h"
#include "support/process.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quorvex;
using namespace quorvex::explorer;
using bench::ms;
using bench::Series;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;

std::vector<std::string> make_files(const fs::path& dir)
{
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path path = dir / ("file-" + std::to_string(i) + ".txt");
        std::ofstream(path) << i;
        paths.push_back(path.string());
    }
    return paths;
}

std::size_t trashed(const fs::path& data_home)
{
    std::error_code error;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(data_home / "Trash" / "files", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 11;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::atoi(argv[i + 1]);

    // Never the user's own trash: HOME and the data home are the bench's.
    testing_support::TempDir scratch("qv-delete-bench");
    const fs::path home = scratch / "home";
    const fs::path data_home = home / ".local" / "share";
    fs::create_directories(data_home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1); // no gvfs daemon: gio moves the files itself, as we do
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    const fs::path ours_dir = scratch / "ours";
    const fs::path gio_dir = scratch / "gio";
    fs::create_directories(ours_dir);
    testing::OperationsWindow tab(ours_dir.string());
    FilePane& pane = tab.local();
    auto dialog = [&] { return ui::dialog_layer(tab.panel_widget())->top(); };

    Series ours, ours_with_dialog, gio;
    for (int round = 0; round < rounds; ++round) {
        // Ours: select all, the delete command, its confirmation, until the pane shows the empty folder.
        make_files(ours_dir);
        tab.window().load_local(ours_dir.string());
        if (pane.state().listing().row_count() != kFiles + 1) {
            std::fprintf(stderr, "the pane lists %zu rows\n", pane.state().listing().row_count());
            return 1;
        }
        pane.state().select_all();
        QElapsedTimer timer;
        timer.start();
        tab.send(command::DeleteSelection{PaneSide::Local});
        if (!testing_support::wait_until([&] { return dialog() != nullptr; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "no confirmation\n");
            return 1;
        }
        const double opened = ms(timer);
        timer.restart();
        dialog()->confirm();
        const bool refreshed = testing_support::wait_until(
            [&] { return pane.state().listing().row_count() == 1 && !pane.state().busy() && !pane.state().loading(); },
            std::chrono::seconds(60));
        const double deleted = ms(timer);
        if (!refreshed || trashed(data_home) != kFiles) {
            std::fprintf(stderr, "the delete did not finish (%zu in the trash)\n", trashed(data_home));
            return 1;
        }
        ours.add(deleted);
        ours_with_dialog.add(opened + deleted);
        fs::remove_all(data_home / "Trash");

        // gio trash of as many files in one call.
        std::vector<std::string> argv_gio = {"gio", "trash"};
        for (std::string& path : make_files(gio_dir))
            argv_gio.push_back(std::move(path));
        timer.restart();
        const auto result = testing_support::run_process(argv_gio, {}, std::chrono::minutes(2));
        gio.add(ms(timer));
        if (result.exit_code != 0 || trashed(data_home) != kFiles) {
            std::fprintf(stderr, "gio trash failed: %s\n", result.err.c_str());
            return 1;
        }
        fs::remove_all(data_home / "Trash");
    }

    std::printf("delete %d files to the trash, %d rounds (median [min .. max] ms)\n", kFiles, rounds);
    const auto line = [](const char* label, const Series& s) {
        std::printf("%-52s %8.2f  [%.2f .. %.2f]\n", label, s.median(), s.min(), s.max());
    };
    line("ours: confirmed delete to refreshed pane", ours);
    line("  with the command and its confirmation opening", ours_with_dialog);
    line("gio trash (peer)", gio);
    std::printf("ours / gio trash: %.2fx\n", ours.median() / gio.median());
    return 0;
}
