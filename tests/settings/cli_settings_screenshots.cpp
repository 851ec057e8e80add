// Manual check: the external-CLI page of the settings tab with the command
// row and the skill rows in each state, over files in a temporary home,
// saved as PNG files.
//   cli_settings_screenshots OUT_DIR [--dark]
// Run under Xvfb (scripts/cli-settings-screenshots). File names:
// cli-<state>-<theme>.png for the window, and cli-rows-<theme>.png with the
// command and skill rows of every state one below the other.

#include "cli/cli_integration.h"
#include "cli/integration.h"
#include "host/store.h"
#include "settings/settings_panel.h"
#include "settings/store.h"
#include "shared/settings_facility.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "update/updater.h"
#include "workspace/cli_integration_actions.h"
#include "workspace/settings_tab.h"
#include "workspace/workspace_view.h"

#include <QApplication>
#include <QFuture>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quorvex;
namespace fs = std::filesystem;
namespace integration = quorvex::cli::integration;

namespace {

void settle()
{
    // The condition is never true, so the wait lasts its full 250 ms and leaves the window time to
    // lay itself out and repaint before it is grabbed.
    testing_support::wait_until([] { return false; }, std::chrono::milliseconds(250));
}

// Replaces the file's whole content and creates the folders above it first, so callers can name a
// path in a tree that does not exist yet.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Moves the file's last-write time, as a new build of the program does.
void touch_later(const fs::path& path, int seconds)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    // UTIME_OMIT leaves the access time alone. The write time moves by whole seconds and loses its
    // fraction: 100.7 s with an offset of 10 becomes 110.0 s.
    const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

int main(int argc, char** argv)
{
    // The application object comes before any widget or Kit call. It also takes Qt's own options
    // out of argc and argv, so the check for OUT_DIR below counts what is left.
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const bool dark = app.arguments().contains(QStringLiteral("--dark"));
    ui::Kit::init().keys().install(ui::key_bindings());
    ui::Kit::instance()->themes().set_mode(dark ? ui::ThemeMode::Dark : ui::ThemeMode::Light);

    testing_support::TempDir dir("cli-settings-shots");
    // Each path lies in the temporary folder and the search path is a fixed text, so neither the
    // real home nor the caller's PATH affects the pictures.
    integration::IntegrationPaths paths;
    paths.home = dir / "home";
    paths.command_path = paths.home / ".local" / "bin" / "quorvex-cli";
    paths.source_path = dir / "app" / "quorvex-cli";
    paths.path_store.search_path = "/usr/local/bin:/usr/bin:/bin";
    paths.path_store.environment_file = paths.home / ".config" / "environment.d" / "60-quorvex-cli.conf";
    const std::string program = "#!/bin/sh\n# " + integration::console_marker() + "\n";
    write(paths.source_path, program);
    ::chmod(paths.source_path.c_str(), 0755);
    // The home starts empty: no command, no skill files and no environment file, which is the
    // state the first picture needs.
    fs::create_directories(paths.home);

    settings::AppSettings initial;
    initial.appearance = dark ? settings::Appearance::Dark : settings::Appearance::Light;
    initial.external_cli.enabled = true;
    settings::SettingsStore settings(initial, std::nullopt);
    auto hosts = host::HostStore::in_memory();
    update::Updater updater;
    ui::RootView root;
    root.resize(1280, 1000); // the whole page, the last skill row included
    workspace::WorkspaceOptions options{{}, false};
    options.cli_paths = paths;
    auto* view = new workspace::Workspace(*hosts, settings, std::move(options));
    workspace::install_cli_integration_actions(*view);
    workspace::install_settings_tab(*view, settings, updater,
                                    settings::SettingsPanelOptions{[] { return QFuture<QStringList>(); }});
    root.set_content(view);
    root.show();
    settle();
    ui::dispatch(OpenSettings(), view);
    workspace::CenterTabPanel* tab = view->tab(ui::CenterTab::settings());
    // Without a settings tab there is no panel to look in, and the program ends with code 1
    // instead of saving pictures of the wrong page.
    auto* panel = tab ? tab->findChild<settings::SettingsPanel*>() : nullptr;
    if (!panel)
        return 1;
    panel->facility().select_page(settings::SettingsPanel::ExternalCliPage);

    cli::CliIntegration& entity = view->cli_integration();
    const QString suffix = QStringLiteral("-%1.png").arg(dark ? "dark" : "light");
    std::vector<QImage> rows;
    // Looks again (as the page's 检查 button does), then shoots.
    auto shot = [&](const QString& name, const integration::IntegrationPaths& state_paths) {
        // Every state goes through the same path: new paths, a report, a pause for painting, then
        // the grab. The files on disk must therefore be arranged before shot is called.
        entity.set_paths(state_paths);
        testing_support::wait_until([&] { return entity.report().has_value(); }, std::chrono::seconds(10));
        settle();
        const QString path = out + QStringLiteral("/cli-") + name + suffix;
        root.grab().save(path);
        std::printf("%s\n", qPrintable(path));
        auto* command = panel->findChild<QWidget*>(QStringLiteral("setting-cli-binary"));
        auto* skills = panel->findChild<QWidget*>(QStringLiteral("setting-agent-skills"));
        // If either row cannot be found, the window's picture is still saved and just the combined
        // sheet goes without this state.
        if (command && skills) {
            // Both corners are mapped into the root view's coordinates, so the crop runs from the
            // top left of the command row to the bottom right of the skill rows, with whatever
            // lies between them.
            const QPoint top = command->mapTo(&root, QPoint(0, 0));
            const QPoint bottom = skills->mapTo(&root, QPoint(skills->width(), skills->height()));
            rows.push_back(root.grab(QRect(top, bottom)).toImage());
        }
    };
    auto on_path = paths;
    // From here on_path includes the command's folder and paths does not. Passing one or the other
    // to shot decides whether the same installed file counts as reachable.
    on_path.path_store.search_path += ":" + paths.command_path.parent_path().string();

    shot(QStringLiteral("not-installed"), on_path);

    (void)integration::install_cli_command(on_path);
    (void)integration::write_skill_file(paths, integration::SkillAgent::Claude);
    (void)integration::write_skill_file(paths, integration::SkillAgent::Codex);
    // Overwriting the Codex file after both were written leaves Claude's row current and Codex's
    // row with a differing text, so one picture shows both.
    write(integration::skill_path(paths, integration::SkillAgent::Codex), "an older skill\r\n");
    shot(QStringLiteral("installed"), on_path);

    (void)integration::install_cli_command(paths); // not on the PATH: our environment.d file
    shot(QStringLiteral("installed-next-login"), paths);

    // The source becomes ten seconds newer than it was when the command was installed.
    touch_later(paths.source_path, 10);
    shot(QStringLiteral("outdated"), on_path);

    // The environment file from the earlier install has to go, or the next look would still find
    // the PATH entry prepared for the next login. Installing again also clears the outdated state
    // left by the step above.
    fs::remove(paths.path_store.environment_file);
    (void)integration::install_cli_command(on_path);
    shot(QStringLiteral("not-on-path"), paths);

    // create_symlink fails on an existing name, so the installed command is removed first. The
    // "old-build" folder is not created, which leaves the link without a target.
    fs::remove(paths.command_path);
    fs::create_symlink(dir / "old-build" / "quorvex-cli", paths.command_path);
    shot(QStringLiteral("broken-link"), on_path);

    // Removing takes away the link itself. Writing without this step would follow the link towards
    // its missing target.
    fs::remove(paths.command_path);
    write(paths.command_path, "#!/bin/sh\necho another program\n");
    shot(QStringLiteral("held-by-other"), on_path);

    fs::remove(paths.command_path);
    fs::create_symlink("/usr/bin/env", paths.command_path); // a link to another program: reinstall
    shot(QStringLiteral("foreign-link"), on_path);

    // The command path stays empty from here on, so what the next picture shows comes from the
    // source's own folder being first on the search path.
    fs::remove(paths.command_path);
    auto shipped = paths; // an installed package: the program beside this one is on the PATH
    shipped.path_store.search_path = paths.source_path.parent_path().string() + ":/usr/bin:/bin";
    shot(QStringLiteral("shipped-on-path"), shipped);

    // No file exists at this source, and the command was removed above, so there is neither
    // something installed nor something to install.
    auto missing = on_path;
    missing.source_path = dir / "nowhere" / "quorvex-cli";
    shot(QStringLiteral("missing-source"), missing);

    // The sheet is as wide as the widest row, and each row adds 8 pixels of gap below it: rows of
    // 100 and 120 pixels need 108 + 128 = 236. The drawing loop must advance by the same step.
    int width = 0, height = 0;
    for (const QImage& row : rows) {
        width = std::max(width, row.width());
        height += row.height() + 8;
    }
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(Qt::magenta); // the gaps between states
    QPainter painter(&sheet);
    int y = 0;
    for (const QImage& row : rows) {
        painter.drawImage(0, y, row);
        y += row.height() + 8;
    }
    // Painting is finished before the image is written to disk.
    painter.end();
    const QString path = out + QStringLiteral("/cli-rows") + suffix;
    sheet.save(path);
    std::printf("%s\n", qPrintable(path));
    return 0;
}
