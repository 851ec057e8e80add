// Manual check: a local and a remote file pane side by side, saved as a PNG.
//   explorer_pane_screenshot OUT.png [--dark] [--narrow] [--connecting] [--english] [--queue] [--size=WxH]
// --queue puts the transfer queue under the panes, its first row being stopped.
// Run under Xvfb (scripts/pane-screenshot) or offscreen.

#include "pane_harness.h"

#include "explorer/queue_view.h"
#include "explorer/transfer_queue.h"
#include "support/screenshot_size.h"
#include "support/temp_dir.h"
#include "ui/kit.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>

#include <filesystem>

using namespace quorvex;
using namespace quorvex::explorer;

namespace {

// The mode is given in octal with its file type bits, and the target kind is passed only for a
// symlink.
FileEntry entry(std::string name, EntryKind kind, std::uint64_t size, std::uint32_t mode,
                std::optional<EntryKind> target = std::nullopt)
{
    FileEntry e;
    e.name = std::move(name);
    e.kind = kind;
    e.link_target = target;
    e.size = size;
    // Derives a time within one day of the base from the size, so rows differ and repeated runs
    // agree: 48234567 % 86400 adds 23367 seconds.
    e.modified = 1765800000 + std::int64_t(size % 86400);
    e.permissions = mode;
    e.owner = "deploy";
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    // QApplication takes argc by reference and removes the options it handles itself, so the count
    // is checked after it.
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const bool dark = app.arguments().contains("--dark");
    const bool narrow = app.arguments().contains("--narrow");
    const bool connecting = app.arguments().contains("--connecting");
    const bool english = app.arguments().contains("--english");
    const bool queued = app.arguments().contains("--queue");
    const QSize size = testing_support::screenshot_size(app.arguments(), QSize(narrow ? 640 : 1280, 720));
    ui::Kit::init().set_locale(english ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    ui::Kit::init().themes().set_mode(dark ? ui::ThemeMode::Dark : ui::ThemeMode::Light);

    testing_support::TempDir temp("qv-pane-shot");
    namespace fs = std::filesystem;
    const fs::path home = explorer::testing::make_sample_project(temp.path());
    testing_support::write_file(home / "line\nbreak.txt", "x");
    testing_support::write_file(home / "数据.csv", std::string(123456, 'd'));
    testing_support::write_file(home / "disk.img", "x");
    fs::resize_file(home / "disk.img", std::uint64_t(1) << 30); // sparse: a size column of a large file
    const std::string start = fs::canonical(home).string();

    explorer::testing::PaneWindow window(start, {{"主目录", start}, {"文稿", start + "/文档"}});
    // The queue takes the bottom of the area, as in the tab.
    const int queue_height = queued ? 200 : 0;
    // Window and queue together fill the requested height: with the default 720 they get 520 and
    // 200.
    window.root().resize(size.width(), size.height() - queue_height);
    window.load_local(start);
    window.local().state().click_row("README.md", SelectMode::Plain);
    // With --connecting nothing is answered, so the remote pane keeps its connecting state.
    if (!connecting) {
        window.connect_remote("/srv/www/releases/2026-12");
        // The rows cover a symlink to a directory, a setuid mode (0104755), a size just over 5 TiB
        // and a name in Greek capitals.
        window.answer_remote(DirectoryListing{
            "/srv/www/releases/2026-12",
            {entry("assets", EntryKind::Directory, 4096, 040755), entry("current", EntryKind::Symlink, 7, 0120777, EntryKind::Directory),
             entry("app.tar.gz", EntryKind::File, 48234567, 0100644),
             entry("backup.tar", EntryKind::File, (std::uint64_t(5) << 40) + 3, 0100640), entry("deploy.sh", EntryKind::File, 1832, 0104755),
             entry("notes.txt", EntryKind::File, 512, 0100600), entry("ΟΔΟΣ.md", EntryKind::File, 20480, 0100644)}});
        // Toggle adds an entry or takes it out again, so the final selection and cursor depend on
        // the order of these calls.
        window.remote().state().click_row("app.tar.gz", SelectMode::Plain);
        window.remote().state().click_row("deploy.sh", SelectMode::Toggle);
        window.remote().state().move_cursor(CursorMove::Down, false, 0);
        window.remote().state().click_row("deploy.sh", SelectMode::Toggle);
        window.remote().state().click_row("app.tar.gz", SelectMode::Toggle);
        window.remote().state().click_row("notes.txt", SelectMode::Toggle);
    }
    window.focus(window.remote());
    TransferQueue queue;
    // The queue is filled even without --queue; only its view depends on the option. Claiming
    // comes before the progress below, which describes the second file of this first transfer.
    queue.enqueue({TransferDirection::Upload, {start + "/数据.csv", start + "/disk.img"}, "/srv/www/releases/2026-12"});
    queue.enqueue({TransferDirection::Download, {"/srv/www/releases/2026-12/app.tar.gz"}, start});
    queue.claim_next_transfer();
    sftp::TransferSnapshot running;
    running.source = start + "/disk.img";
    running.target = "/srv/www/releases/2026-12/disk.img";
    // The sum of both uploaded files: disk.img with 1 GiB and the 123456 bytes of the CSV, which
    // counts as the one file done.
    running.total_bytes = (std::uint64_t(1) << 30) + 123456;
    // Multiplying first keeps the integer division exact to the byte: 37 % of 1073865280 is
    // 397330153. At the speed below that takes about 31.6 seconds, in line with the elapsed time.
    running.bytes_done = running.total_bytes * 37 / 100;
    running.total_files = 2;
    running.files_done = 1;
    running.speed = 12 << 20;
    running.elapsed = std::chrono::seconds(31);
    running.state = sftp::TransferState::Running;
    queue.store_progress(sftp::event::Progress{running});
    queue.mark_stopping();
    QueueView queue_view(queue, explorer::testing::PaneWindow::kExplorerId);
    if (queued) {
        queue_view.resize(size.width(), queue_height);
        queue_view.refresh(true);
        queue_view.show();
    }
    // The local read is delivered through the event loop, which runs only from app.exec() on, so a
    // grab made right here would miss it. The captured locals outlive the timer because main waits
    // in exec().
    QTimer::singleShot(400, &app, [&] {
        // A new QImage has undefined pixels; the two grabs are sized to cover all of it.
        QImage shot(size, QImage::Format_RGB32);
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, window.root().grab());
        if (queued)
            painter.drawPixmap(0, size.height() - queue_height, queue_view.grab());
        painter.end();
        app.exit(shot.save(out) ? 0 : 1);
    });
    return app.exec();
}
