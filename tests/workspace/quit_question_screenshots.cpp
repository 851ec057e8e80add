// Manual check: the questions a quit asks, over the workspace, saved as PNG
// files: local terminals that run a program (one tab, two tabs).
//   quit_question_screenshots OUT_DIR WIDTHxHEIGHT [--dark] [--english]
// Run under Xvfb (scripts/quit-question-screenshots) or offscreen. File
// names: quit-programs-<tabs>-<width>x<height>[-en]-<theme>.png.

#include "host/store.h"
#include "settings/store.h"
#include "support/qt_wait.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/center_tab.h"
#include "workspace/explorer_tabs.h"
#include "workspace/terminal_tabs.h"
#include "workspace/workspace_view.h"
#include "terminal/terminal_view.h"

#include <QApplication>
#include <QCloseEvent>

#include <cstdio>

using namespace quorvex;

namespace {

// Opens a workspace over an in-memory host store, starts programs in local terminals, sends the
// window a close event and saves a picture of the question that appears. `main` shoots once with
// one busy tab and again with two, cancelling the dialog after each shot so that the workspace can
// be used for the next. Pauses between the steps give the window time to catch up before it is
// grabbed. The exit code is 2 for bad arguments, 1 when a program does not start and 0 otherwise.
void settle()
{
    // The condition can't become true, so this lasts the full 250 ms.
    testing_support::wait_until([] { return false; }, std::chrono::milliseconds(250));
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the count check because Qt removes the options it knows, such as -platform,
    // from argc and argv.
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    // "1280x800" splits into two parts; "1280" gives one and ends the program with 2.
    const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
    if (size.size() != 2)
        return 2;
    const bool dark = app.arguments().contains(QStringLiteral("--dark"));
    const bool english = app.arguments().contains(QStringLiteral("--english"));
    // Set before any terminal starts, so the shell taken from the environment is the same for
    // every user.
    qputenv("SHELL", "/bin/sh");
    ui::Kit::init().set_locale(english ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    settings::AppSettings initial;
    initial.appearance = dark ? settings::Appearance::Dark : settings::Appearance::Light;
    if (english)
        initial.language = settings::Language::En;
    settings::SettingsStore settings(initial, std::nullopt);
    auto hosts = host::HostStore::in_memory();

    // Declared after the settings and hosts that its content uses, so it is destroyed before them.
    ui::RootView root;
    root.resize(size[0].toInt(), size[1].toInt());
    auto* view = new workspace::Workspace(*hosts, settings, workspace::WorkspaceOptions{{}, false});
    root.set_content(view);
    workspace::install_terminal_tabs(*view, *hosts, {});
    workspace::install_quit_question(*view, root);
    root.show();
    ui::Kit::instance()->themes().set_mode(dark ? ui::ThemeMode::Dark : ui::ThemeMode::Light);
    settle();

    // For 1280x800 with --english and --dark this gives "-1280x800-en-dark.png".
    const QString suffix = QStringLiteral("-%1%2-%3.png")
                               .arg(argv[2], english ? QStringLiteral("-en") : QString(), dark ? "dark" : "light");
    // Starts `command` in a new local terminal and waits until it holds the terminal.
    auto run_in_new_terminal = [&](const std::string& command) -> bool {
        // Read before the terminal is created, while the next id is still the one the new tab will
        // get.
        const ui::TabId id = view->next_id(ui::CenterTab::Kind::LocalTerminal);
        view->new_local_terminal();
        workspace::CenterTabPanel* tab = view->tab(ui::CenterTab::local_terminal(id));
        if (!tab || !testing_support::wait_until([&] { return tab->link() == workspace::TabLink::Connected; }))
            return false;
        // The carriage return is what the Enter key sends to a terminal.
        tab->findChild<terminal::TerminalView*>()->engine().write_input(command + "\r");
        return testing_support::wait_until([&] { return tab->runs_program(); });
    };
    auto shot = [&](const QString& name) {
        QCloseEvent close;
        // Delivers the event directly and at once; unlike QWidget::close, this does not hide the
        // window afterwards.
        QApplication::sendEvent(&root, &close);
        settle();
        const QString path = out + QLatin1Char('/') + name + suffix;
        root.grab().save(path);
        std::printf("%s\n", qPrintable(path));
        // A dialog left open would still be there in the next shot.
        for (ui::Dialog* dialog : root.findChildren<ui::Dialog*>(QStringLiteral("quit-programs-dialog")))
            dialog->cancel();
        settle();
    };
    if (!run_in_new_terminal("vi notes.txt"))
        return 1;
    shot(QStringLiteral("quit-programs-one"));
    // `vi` still runs in the first tab, so the second question covers two programs.
    if (!run_in_new_terminal("cat"))
        return 1;
    shot(QStringLiteral("quit-programs-two"));
    return 0;
}
