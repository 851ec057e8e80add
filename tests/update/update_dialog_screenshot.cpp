// Manual check: the update dialog over the workspace, saved as PNG files.
//   update_dialog_screenshot OUT_DIR [--dark] [--english] [--size=WxH]
// Drives a real updater on the local feed to each state it pictures:
// found (notes), downloading, ready (restart note), failed download.
// Run under Xvfb (scripts/update-dialog-screenshots) or offscreen.

#include "update/update_dialog.h"

#include "settings/store.h"
#include "support/screenshot_size.h"
#include "support/qt_wait.h"
#include "support/updater_fixture.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/update_actions.h"
#include "workspace/workspace_test_support.h"
#include "workspace/workspace_view.h"

#include <QApplication>

#include <cstdio>

using namespace quorvex;
using Kind = update::UpdateState::Kind;

// Wires the workspace, its hosts and the fixture's updater first, then drives the updater from
// state to state with one picture at each. Returns 2 without an output folder. The status text
// printed beside each path tells which state was really pictured.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Checked after QApplication, which takes its own options such as -platform out of argc and
    // argv, so argv[1] is still the output folder when those come first.
    if (argc < 2)
        return 2;
    const std::string out = argv[1];
    const bool dark = app.arguments().contains("--dark");
    const bool english = app.arguments().contains("--english");
    const QSize size = testing_support::screenshot_size(app.arguments(), QSize(1280, 800));
    ui::Kit::init().set_locale(english ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    settings::AppSettings initial;
    initial.appearance = dark ? settings::Appearance::Dark : settings::Appearance::Light;
    if (english)
        initial.language = settings::Language::En;
    // With automatic updating on, a found update goes straight to its download and there would be
    // no Available state to picture.
    initial.update.automatic = false;
    initial.update.channel = settings::UpdateChannel::Stable;
    settings::SettingsStore settings(initial, std::nullopt);
    auto hosts = host::HostStore::in_memory();

    testing_support::UpdaterFixture f;
    ui::RootView root;
    root.resize(size);
    auto* view = new workspace::Workspace(*hosts, settings, workspace::WorkspaceOptions{{}, false});
    root.set_content(view);
    view->set_terminal_factory([&](ui::TabId id, host::HostId host) {
        return new workspace::test_support::TestTab(ui::CenterTab::terminal(id), host, *hosts);
    });
    workspace::install_update_actions(*view, settings, *f.updater);
    f.updater->set_build_info(f.build_info());
    const host::HostId web = hosts->create_host(workspace::test_support::host_settings("web-01", "192.0.2.10"));
    view->connect_host(web);
    // The cast holds because the factory set above makes a TestTab for the terminal; the factory
    // must be in place before connect_host.
    static_cast<workspace::test_support::TestTab*>(view->tabs_of_kind(ui::CenterTab::Kind::Terminal)[0])
        ->set_link(workspace::TabLink::Connected);
    view->set_running_forwards(2);
    root.show();

    // Built from the end forwards: --dark --english --size=900x600 gives "-900x600-en-dark.png".
    std::string suffix = dark ? "-dark.png" : "-light.png";
    if (english)
        suffix = "-en" + suffix;
    if (size != QSize(1280, 800))
        suffix = "-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + suffix;
    auto shot = [&](const std::string& name) {
        // The condition is never true, so this spends the full 300 ms turning the event loop,
        // which lets layout and painting settle before the grab.
        testing_support::wait_until([] { return false; }, std::chrono::milliseconds(300));
        const std::string path = out + "/update-" + name + suffix;
        root.grab().save(QString::fromStdString(path));
        std::printf("%s: %s\n", path.c_str(), update::update_status_text(f.updater->status_view()).text.c_str());
    };

    f.publish({.asset = std::string(400, 'q'),
               .extra = {{"notes", "## 0.2.0 的新功能\n\n- SFTP 传输断点续传更快\n- 终端支持 **同步输出**\n- 修复了跳板机重连的问题\n\n"
                                   "[完整更新说明](https://example.test/notes)"}}});
    // Replaces the asset that publish just served with a slow one, so it must come second. The 400
    // bytes are the same, so the published digest still matches and Ready can be reached.
    f.server.serve_bytes("/files/Quorvex-0.2.0.AppImage", std::string(400, 'q'), {{"trickle", 0.01}});
    f.updater->check();
    f.wait_for(Kind::Available);
    // Opened once; the later pictures show the same dialog following the updater.
    ui::dispatch(ShowUpdate{}, view);
    shot("available");
    f.updater->download();
    testing_support::wait_until([&] {
        const auto s = f.updater->status_view().state;
        // Past 150 of 400 bytes the bar stands visibly between empty and full.
        return s.is(Kind::Downloading) && s.downloaded > 150;
    });
    shot("downloading");
    f.wait_for(Kind::Ready);
    shot("ready");

    // A digest of 64 zeros does not match the asset, so this download ends in Failed. The new
    // version number keeps it apart from 0.2.0, which is already downloaded.
    f.publish({.version = "0.2.1", .declared_sha256 = std::string(64, '0')});
    f.updater->set_build_info(f.build_info());
    f.updater->check();
    f.wait_for(Kind::Available);
    f.updater->download();
    f.wait_for(Kind::Failed);
    shot("failed");
    return 0;
}
