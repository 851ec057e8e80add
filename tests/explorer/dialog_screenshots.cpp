// Manual check: the dialogs of the pane operations in each of their modes,
// over an SFTP tab's two panes, each saved as a PNG. They are opened the way
// a user opens them (commands through the dispatcher, the remote side on a
// scripted worker), except the transfer question, which a running batch asks.
//   explorer_dialog_screenshots OUT_DIR [--dark] [--english] [--size=WxH]
// Run under Xvfb (scripts/explorer-dialog-screenshots) or offscreen.

#include "operations_harness.h"

#include "core/text.h"
#include "explorer/file_drag_preview.h"
#include "explorer/transfer_dialog.h"
#include "support/screenshot_size.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <functional>

using namespace quorvex;
using namespace quorvex::explorer;
using namespace quorvex::explorer::command;
namespace fs = std::filesystem;

namespace {

// Makes one entry for the scripted remote listing. `target` is given for a link only and says what
// kind of item the link leads to.
sftp::ListingEntry listed(std::string name, sftp::FileKind kind, std::uint32_t mode, std::uint64_t size,
                          std::optional<sftp::FileKind> target = std::nullopt)
{
    sftp::ListingEntry entry;
    entry.name = std::move(name);
    entry.kind = kind;
    entry.link_target_kind = target;
    // The file type bits of a POSIX mode, in octal. They are joined with the permission bits
    // below, so a directory with 0755 becomes 040755.
    const std::uint32_t type = kind == sftp::FileKind::Directory ? 040000u
                               : kind == sftp::FileKind::Symlink ? 0120000u
                                                                 : 0100000u;
    entry.permissions = type | mode;
    entry.size = size;
    // A fixed base plus an offset of less than a day taken from the size, so the times differ
    // between entries but not between runs. The size 48234567 leaves 23367 seconds, the size 512
    // just 512.
    entry.modified = static_cast<std::uint32_t>(1765800000 + size % 86400);
    entry.owner = "deploy";
    entry.group = "www-data";
    return entry;
}

// The listing is scripted, connected to and waited for under this one path, so the three uses in
// take() have to agree.
constexpr const char* kRemoteHome = "/srv/www/releases/2026-12";

// Holds what the pictures have in common: the folder, the ending of the file names, the local
// fixture and the window size. take() builds a new tab for each picture, so a selection, a lost
// connection or an open dialog does not carry over to the next.
class Shots
{
public:
    // `theme` ends the file names: "dark", "en-light", "960x600-en-dark"…
    Shots(fs::path out, std::string theme, std::string local, QSize size)
        : m_out(std::move(out)), m_theme(std::move(theme)), m_local(std::move(local)), m_size(size)
    {
    }

    // A fresh tab (local pane at the fixture, remote pane connected at
    // kRemoteHome); `open` brings up the dialog, which is saved as NAME.
    void take(const char* name, const std::function<void(testing::OperationsWindow&)>& open)
    {
        testing::OperationsWindow tab(m_local);
        // Sized before the panes are filled, so that panes and dialog are laid out at the size of
        // the picture.
        tab.window().root().resize(m_size);
        tab.window().load_local(m_local);
        // Scripted before connecting, so the worker has an answer once the remote pane asks for
        // the folder. The modes are deliberately unlike: deploy.sh carries the setuid bit (04755)
        // and notes.txt is for its owner alone. "current" is a link to a directory.
        tab.worker().script_listing(
            kRemoteHome,
            sftp::DirectoryListing{kRemoteHome,
                                   {listed("assets", sftp::FileKind::Directory, 0755, 4096),
                                    listed("current", sftp::FileKind::Symlink, 0777, 7, sftp::FileKind::Directory),
                                    listed("app.tar.gz", sftp::FileKind::File, 0644, 48234567),
                                    listed("deploy.sh", sftp::FileKind::File, 04755, 1832),
                                    listed("notes.txt", sftp::FileKind::File, 0600, 512),
                                    listed("ΟΔΟΣ.md", sftp::FileKind::File, 0640, 20480)}});
        tab.connect_remote(kRemoteHome);
        // The callbacks select remote rows by name, so the listing has to be on screen before
        // `open` runs.
        tab.window().wait_shown(tab.remote(), kRemoteHome);
        open(tab);
        QTest::qWait(450); // the dialog's entrance and any notice settle
        // A missing dialog is reported on stderr and nothing more: the picture is still taken, the
        // run goes on and the exit code stays 0. Look at stderr as well as at the files.
        if (!dialog(tab))
            std::fprintf(stderr, "%s: no dialog\n", name);
        // For example "explorer-dialog-delete-local-en-dark.png". The name of a shot has to be
        // unique within the run, or the later picture replaces the earlier one.
        const fs::path file = m_out / ("explorer-dialog-" + std::string(name) + "-" + m_theme + ".png");
        // The root widget is grabbed, not the dialog, so the picture shows the dialog in its place
        // over the panes.
        if (!tab.window().root().grab().save(QString::fromStdString(file.string())))
            std::fprintf(stderr, "%s: not saved\n", file.c_str());
        std::printf("%s\n", file.c_str());
    }

    // The topmost dialog of the tab, or null when none is open; callers check for null before they
    // reach into it.
    static ui::Dialog* dialog(testing::OperationsWindow& tab) { return ui::dialog_layer(tab.panel_widget())->top(); }
    // Sends a command as the tab would and lets the event loop run for 50 ms, so that the dialog
    // is up when the next step looks for it.
    static void send(testing::OperationsWindow& tab, ExplorerCommand command)
    {
        tab.send(std::move(command));
        QTest::qWait(50);
    }
    // Selects rows the way clicks do. The first click is plain and replaces any earlier selection,
    // the others toggle and add to it: {"README.md", "CMakeLists.txt"} ends with both selected. A
    // name given twice would be toggled off again.
    static void select(FilePane& pane, std::initializer_list<const char*> names)
    {
        bool first = true;
        for (const char* name : names) {
            pane.state().click_row(name, first ? SelectMode::Plain : SelectMode::Toggle);
            first = false;
        }
    }

private:
    fs::path m_out;
    std::string m_theme;
    std::string m_local;
    QSize m_size;
};

} // namespace

int main(int argc, char** argv)
{
    // Comes before the arguments are read: QApplication takes the options it knows, such as
    // -platform, out of argc and argv, so argv[1] below is the first one left.
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    // The folder has to be the first argument, while the flags are searched for in the whole list
    // and may stand in any order after it.
    const fs::path out = argv[1];
    fs::create_directories(out);
    const bool dark = app.arguments().contains("--dark");
    const bool english = app.arguments().contains("--english");
    const QSize size = testing_support::screenshot_size(app.arguments(), QSize(1280, 720));
    // Language and theme are set before any widget or message is made. The question texts further
    // down are translated when their table is built, so they depend on this order too.
    ui::Kit::init().set_locale(english ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    ui::Kit::init().themes().set_mode(dark ? ui::ThemeMode::Dark : ui::ThemeMode::Light);
    // The ending grows from the back: "dark", then "en-dark", then "960x600-en-dark". Chinese and
    // the default size leave no mark. Runs with different options can therefore share a folder
    // without replacing each other's pictures.
    std::string theme = dark ? "dark" : "light";
    if (english)
        theme = "en-" + theme;
    if (size != QSize(1280, 720))
        theme = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "-" + theme;

    // Lives until main() returns, as each shot loads the local pane from the project inside it.
    testing_support::TempDir temp("qv-dialog-shot");
    const fs::path home = testing::make_sample_project(temp.path());
    // A long name with non-ASCII letters, which the rename and upload shots select to show how the
    // dialogs cope with it.
    testing_support::write_file(home / "发布说明-2026年12月版本的全部变更与已知问题.txt", std::string(5000, 'n'));
    // Gives CMakeLists.txt a set mode, readable and writable by its owner alone, for the shot that
    // shows its properties together with README.md.
    fs::permissions(home / "CMakeLists.txt", fs::perms(0600));
    // Resolves links in the temporary path, so the pane, the bookmarks and the dialogs work with
    // one spelling of the folder.
    const std::string local = fs::canonical(home).string();

    Shots shots(out, theme, local, size);

    // The drag preview, for one row and for several.
    for (const auto& [upload, count] : {std::pair{true, 1}, std::pair{false, 3}}) {
        // Declared before the preview, which is given its address: locals are destroyed in reverse
        // order, so the owner outlives it.
        QWidget owner;
        FileDragPreview preview(upload, count, &owner);
        preview.show();
        QTest::qWait(100);
        const fs::path file = out / ("explorer-drag-preview-" + std::to_string(count) + "-" + theme + ".png");
        preview.grab().save(QString::fromStdString(file.string()));
        std::printf("%s: %s\n", file.c_str(), preview.text().toUtf8().constData());
    }

    shots.take("delete-local", [](auto& tab) {
        Shots::select(tab.local(), {"README.md"});
        Shots::send(tab, DeleteSelection{PaneSide::Local});
    });
    // Three rows with a directory among them, where the local shot deletes a single file.
    shots.take("delete-remote", [](auto& tab) {
        Shots::select(tab.remote(), {"assets", "app.tar.gz", "notes.txt"});
        Shots::send(tab, DeleteSelection{PaneSide::Remote});
    });
    shots.take("name-new-folder", [](auto& tab) { Shots::send(tab, NewEntry{PaneSide::Local, NewEntryKind::Folder}); });
    // notes.txt is in the scripted listing, so the name is already taken when confirm() runs. The
    // picture needs the dialog to stay open after that.
    shots.take("name-new-file-taken", [](auto& tab) {
        Shots::send(tab, NewEntry{PaneSide::Remote, NewEntryKind::File});
        if (ui::Dialog* d = Shots::dialog(tab)) {
            d->findChild<QLineEdit*>("entry-name")->setText("notes.txt");
            d->confirm();
        }
    });
    shots.take("name-rename", [](auto& tab) {
        Shots::select(tab.local(), {"发布说明-2026年12月版本的全部变更与已知问题.txt"});
        Shots::send(tab, Rename{PaneSide::Local});
    });
    // The connection is dropped here and not in take(), because the remote pane must first have
    // shown its folder. State and error text are set before the command, which then meets a lost
    // connection.
    shots.take("connection-lost-reconnect", [](auto& tab) {
        tab.set_connection(ConnectionState::NotConnected);
        tab.remote().state().set_error("连接已断开：Socket error: Connection reset by peer");
        Shots::send(tab, Refresh{PaneSide::Remote});
    });
    // The same command on the same lost connection, with the worker marked busy beforehand: that
    // flag is the difference between this picture and the one before.
    shots.take("connection-lost-busy", [](auto& tab) {
        tab.set_connection(ConnectionState::NotConnected);
        tab.set_worker_busy(true);
        Shots::send(tab, Refresh{PaneSide::Remote});
    });
    shots.take("connection-lost-stopped-transfer", [](auto& tab) {
        tab.set_connection(ConnectionState::NotConnected);
        tab.set_first_open_stopped(true);
        Shots::send(tab, TransferSelection{PaneSide::Local});
    });
    shots.take("properties-local-file", [](auto& tab) {
        Shots::select(tab.local(), {"README.md"});
        Shots::send(tab, ShowProperties{PaneSide::Local});
    });
    shots.take("properties-local-mixed", [](auto& tab) {
        Shots::select(tab.local(), {"README.md", "CMakeLists.txt"});
        Shots::send(tab, ShowProperties{PaneSide::Local});
    });
    // The modes 0644, 04755 and 0600 agree on reading and writing for the owner and differ
    // elsewhere: group and others may read the first two files but not notes.txt. The dialog has
    // both shared and mixed permissions to show.
    shots.take("properties-remote-mixed", [](auto& tab) {
        Shots::select(tab.remote(), {"app.tar.gz", "deploy.sh", "notes.txt"});
        Shots::send(tab, ShowProperties{PaneSide::Remote});
    });
    // The recursive option is a matter for directories, so "assets" is selected alone. click()
    // toggles the box as a user would, with its signals.
    shots.take("properties-remote-directory-recursive", [](auto& tab) {
        Shots::select(tab.remote(), {"assets"});
        Shots::send(tab, ShowProperties{PaneSide::Remote});
        if (ui::Dialog* d = Shots::dialog(tab))
            d->findChild<QCheckBox*>("perm-recursive")->click();
    });
    // The digits are typed instead of set, since setText() sends no textEdited signal and passes
    // by a validator. 7 is an octal digit, 8 and 9 are not.
    shots.take("properties-remote-octal-error", [](auto& tab) {
        Shots::select(tab.remote(), {"notes.txt"});
        Shots::send(tab, ShowProperties{PaneSide::Remote});
        if (ui::Dialog* d = Shots::dialog(tab)) {
            auto* octal = d->findChild<QLineEdit*>("perm-octal");
            octal->clear();
            QTest::keyClicks(octal, "789");
        }
    });
    // "current" is listed as a link whose target is a directory, so the dialog opens on the link
    // itself.
    shots.take("properties-link", [](auto& tab) {
        Shots::select(tab.remote(), {"current"});
        Shots::send(tab, ShowProperties{PaneSide::Remote});
    });
    // The unfinished transfers are marked before the command, so the dialog finds them when it
    // opens. The selection mixes a short name, a folder and the long name.
    shots.take("transfer-upload-queued", [](auto& tab) {
        tab.set_unfinished_transfers(true);
        Shots::select(tab.local(), {"README.md", "src", "发布说明-2026年12月版本的全部变更与已知问题.txt"});
        Shots::send(tab, TransferSelection{PaneSide::Local});
        QTest::qWait(200); // the sources are looked at on the pane's pool
    });
    // A relative path is no valid target, and confirming it has to leave the dialog open with its
    // error. The wait before the lookup gives the dialog time to be ready for input.
    shots.take("transfer-download-target-error", [](auto& tab) {
        Shots::select(tab.remote(), {"app.tar.gz"});
        Shots::send(tab, TransferSelection{PaneSide::Remote});
        QTest::qWait(200);
        if (ui::Dialog* d = Shots::dialog(tab)) {
            // Without a name, findChild() gives the first line edit it meets. A new input placed
            // ahead of the path in this dialog would be filled instead.
            d->findChild<QLineEdit*>()->setText("relative/folder");
            d->confirm();
        }
    });
    // One question of a running batch, as the dialog gets it. `message` is a finished text,
    // already translated where it is the program's own.
    struct Question {
        const char* name;
        std::uint8_t kind;
        TransferDirection direction;
        const char* title;
        std::string message;
    };
    // The byte counts 48234567 and 1 ask for the plural and the singular form in English.
    // "Permission denied" is left untranslated, like an error text that comes from the system.
    const Question questions[] = {
        {"conflict-upload-exists", sftp::question::kConflict, TransferDirection::Upload,
         "/srv/www/releases/2026-12/app.tar.gz",
         ModelText::tr("远程项目已存在（%n 字节，修改时间 %1）。覆盖会替换这个文件或链接。", nullptr, 48234567,
                       {"2026/12/15 20:00:00"})},
        {"conflict-download-exists-one-byte", sftp::question::kConflict, TransferDirection::Download,
         "/home/me/Downloads/notes.txt",
         ModelText::tr("本地已有同名项目（%n 字节，修改时间 %1）。覆盖会替换它。", nullptr, 1,
                       {"2026/12/15 20:00:00"})},
        {"conflict-download-unfinished", sftp::question::kUnfinished, TransferDirection::Download,
         "/home/me/Downloads/app.tar.gz",
         ModelText::tr(
             "发现未完成的 .filepart 文件。续传会按它的现有大小跳过远程文件前缀，请确认远程文件仍是同一版本。")},
        {"conflict-upload-cannot-resume", sftp::question::kCannotResume, TransferDirection::Upload,
         "/srv/www/releases/2026-12/deploy.sh", ModelText::tr("本地文件在上次上传后已变化，无法续传。")},
        {"conflict-download-failed", sftp::question::kEntryFailed, TransferDirection::Download,
         "/srv/www/releases/2026-12/notes.txt", "Permission denied"},
    };
    // The callback holds `q` by reference, which is fine because take() runs it before it returns.
    for (const Question& q : questions)
        shots.take(q.name, [&](auto& tab) {
            // No command leads to this dialog, so it is opened directly. The target carries the
            // panel, id and attempt of this very tab, so the answer is addressed to the tab in the
            // picture.
            AnswerTarget target{tab.panel_widget(), tab.explorer_id(), tab.attempt()};
            open_conflict_dialog(tab.panel_widget(), target, TransferQuestion{7, q.title, q.message, q.kind},
                                 q.direction);
        });
    // The bookmarks are stored for the tab's host and the local side before the dialog opens, so
    // it has them to list: the fixture, a folder below it and one outside.
    shots.take("open-directory-local", [&](auto& tab) {
        tab.window().hosts().add_bookmark(tab.host_id(), host::PaneSide::Local, local);
        tab.window().hosts().add_bookmark(tab.host_id(), host::PaneSide::Local, local + "/文档");
        tab.window().hosts().add_bookmark(tab.host_id(), host::PaneSide::Local, "/var/log");
        Shots::send(tab, OpenDirectoryDialog{PaneSide::Local});
    });
    // Confirming an emptied path must not close the dialog, as the picture is taken afterwards.
    shots.take("open-directory-remote-blank", [](auto& tab) {
        Shots::send(tab, OpenDirectoryDialog{PaneSide::Remote});
        if (ui::Dialog* d = Shots::dialog(tab)) {
            d->findChild<QLineEdit*>()->clear();
            d->confirm();
        }
    });
    return 0;
}
