// Manual check: the workspace window with a few test tabs, saved as a PNG.
//   workspace_screenshot OUT.png [--dark] [--english] [--empty] [--split] [--zoom] [--tooltip] [--many] [--size=WxH]
// --empty shows the recent-hosts page; --split puts the SFTP tab in a second
// group; --zoom zooms the shown tab's group; --tooltip shows the zoom
// control's tooltip (the screen is grabbed then, not the window); --many
// opens more tabs than the strip shows (its scroll arrows).
// Run under Xvfb (scripts/workspace-screenshot) or offscreen.

#include "support/screenshot_size.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/center_area.h"
#include "workspace/recent_hosts.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

using namespace quorvex;
using quorvex::workspace::test_support::host_settings;
using quorvex::workspace::test_support::TestTab;

// Builds the store, the settings and the window as locals, queues the zoom, tooltip and capture
// steps on timers, then runs the event loop. The exit code is 2 without an output path, 0 when the
// image was saved and 1 when saving failed. The root view is declared after the store and the
// settings, so it is destroyed before them; the test tabs keep a reference to the store.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // QApplication has already taken the options Qt knows, such as -platform, out of argc and
    // argv, so this check and argv[1] see what is left. The output path must come first, before
    // the switches.
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const bool dark = app.arguments().contains("--dark");
    const bool empty = app.arguments().contains("--empty");
    const bool zoom = app.arguments().contains("--zoom");
    const bool english = app.arguments().contains("--english");
    const bool split = app.arguments().contains("--split");
    const bool tooltip = app.arguments().contains("--tooltip");
    const bool many = app.arguments().contains("--many");
    const QSize size = testing_support::screenshot_size(app.arguments(), QSize(1280, 800));
    ui::Kit::init().set_locale(english ? QStringLiteral("en") : QStringLiteral("zh-CN"));

    auto hosts = host::HostStore::in_memory();
    const auto prod = hosts->create_group("Prod", std::nullopt);
    const host::HostId web = hosts->create_host(host_settings("web-01", "192.0.2.10", prod));
    hosts->set_host_os(web, host::OsKind::Ubuntu);
    const host::HostId db = hosts->create_host(host_settings("db-primary", "db.internal", prod));
    hosts->set_host_os(db, host::OsKind::Debian);
    const host::HostId box = hosts->create_host(host_settings("ßox", "10.0.0.7"));
    settings::AppSettings initial;
    initial.appearance = dark ? settings::Appearance::Dark : settings::Appearance::Light;
    if (english)
        initial.language = settings::Language::En;
    settings::SettingsStore settings(initial, std::nullopt);

    ui::RootView root;
    root.setWindowTitle("Quorvex");
    root.resize(size);
    auto* view =
        new workspace::Workspace(*hosts, settings, workspace::WorkspaceOptions{{}, false});
    root.set_content(view);
    // The factories below run later, inside connect_host() and open_explorer(). Capturing by
    // reference works because these locals stay alive until the event loop has ended.
    const auto make = [&](ui::CenterTab identity, std::optional<host::HostId> host) {
        return new TestTab(identity, host, *hosts);
    };
    view->set_terminal_factory(
        [&](ui::TabId id, host::HostId host) { return make(ui::CenterTab::terminal(id), host); });
    view->set_explorer_factory(
        [&](ui::TabId id, host::HostId host) { return make(ui::CenterTab::explorer(id), host); });
    auto* tree = new QLabel("  web-01\n  db-primary\n  ßox");
    tree->setObjectName("host-tree-placeholder");
    tree->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    view->sidebar().set_panel(workspace::SidebarMode::Hosts, {tree, nullptr, nullptr, {}});
    view->sidebar().set_panel(workspace::SidebarMode::Forwards, {new QLabel("forwards"), nullptr, nullptr, {}});
    view->set_running_forwards(2);
    view->set_update_notice(workspace::UpdateNotice{"新版本 1.2.0 可用", false});
    // Recorded from oldest to newest, since the latest connection goes to the front of the list:
    // the page shows web-01, then db-primary, then ßox.
    hosts->record_recent_connection(box, host::HostConnectionState::Idle);
    hosts->record_recent_connection(db, host::HostConnectionState::Idle);
    hosts->record_recent_connection(web, host::HostConnectionState::Connected);
    view->set_recent_hosts_view(new workspace::RecentHosts(*hosts));
    if (!empty) {
        view->connect_host(web);
        view->connect_host(db);
        view->open_explorer(box);
        // Ids count from 1 per kind, so terminal 1 is the web-01 tab. The other tabs stay in the
        // Connecting state a test tab starts with, so the picture shows both states. The cast
        // holds because the factories create nothing but TestTab.
        static_cast<TestTab*>(view->tab(ui::CenterTab::terminal(1)))->set_link(workspace::TabLink::Connected);
        if (split)
            view->center().split(view->tab(*view->active_tab())); // the SFTP tab, opened last
        // Without --many the condition fails at once. With it, even steps open web-01 and odd ones
        // db-primary: five and four more tabs, terminals 3 to 11.
        for (int i = 0; many && i < 9; ++i)
            view->connect_host(i % 2 ? db : web);
    }
    root.show();
    // The three delays set an order: zoom at 100 ms, tooltip at 250 ms, capture at 600 ms. The
    // tooltip has to look for its control after the zoom, which rebuilds the toolbar, and the
    // capture needs both to be drawn.
    if (zoom && !empty)
        QTimer::singleShot(100, &app, [&] { ui::dispatch(ui::ToggleDockZoom{}, view); });
    if (tooltip)
        QTimer::singleShot(250, &app, [&] {
            // The search can find several controls, one for a hidden group among them, hence the
            // visibility test. Qt shows one tooltip at a time, so with two visible groups the last
            // control found keeps it.
            for (QToolButton* control : view->findChildren<QToolButton*>(QStringLiteral("dock-zoom")))
                if (control->isVisible())
                    QToolTip::showText(control->mapToGlobal(control->rect().bottomLeft()), control->toolTip(), control);
        });
    QTimer::singleShot(600, &app, [&] {
        // A tooltip is a top-level window of its own, so root.grab() would leave it out; the
        // screen region under the window includes it.
        const QPixmap shot = tooltip ? root.screen()->grabWindow(0, root.x(), root.y(), root.width(), root.height())
                                     : root.grab();
        app.exit(shot.save(out) ? 0 : 1);
    });
    return app.exec();
}
