// Manual check, not a test: the forward list (its empty states, rows in
// every state, searches) and the forward dialog of each kind, written as PNG
// files for review. The dark run switches theme with the lists already open.
//   forward_screenshot OUT_DIR [--dark] [--english] [--size=WxH]   (scripts/forward-screenshots)

#include "support/screenshot_size.h"
#include "forward/forward_dialog.h"
#include "forward/forward_panel.h"
#include "forward_ui_fixture.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

using namespace quorvex;
using namespace quorvex::forward;

namespace {

// Writes what the widget shows at this moment as a PNG, prints the outcome and returns it. A
// failed write does not stop the run: main() folds the result into its exit code and goes on with
// the next picture.
bool save(QWidget* widget, const std::filesystem::path& path)
{
    // Delivers queued layout, style and repaint events first; without this the picture could still
    // show the widget as it was before the caller's last change.
    QApplication::processEvents();
    const bool ok = widget->grab().save(QString::fromStdString(path.string()));
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    return ok;
}

// A panel of its own in the window's workspace, at the size of a sidebar.
ForwardPanel* add_panel(testing::ForwardWindow& window)
{
    // The layout call below makes the workspace the parent of the panel, so Qt deletes it together
    // with the window and callers must not delete the returned pointer.
    auto* panel = new ForwardPanel(*window.store, *window.manager, window.workspace, window.workspace);
    panel->setFixedSize(320, 560);
    window.workspace->layout()->addWidget(panel);
    return panel;
}

// Plays a worker that reports a notice. The forward needs a run already, so call this after
// drive(). The wait result is dropped: after 3 seconds the pictures are taken anyway, just without
// the notice.
void send_notice(testing::ForwardWindow& window, host::ForwardId id, const std::string& text)
{
    // Goes from the newest run to the oldest, because a forward that was started more than once
    // has several runs and the notice belongs to the latest.
    for (auto it = window.workers.runs.rbegin(); it != window.workers.runs.rend(); ++it)
        if ((*it)->forward.id == id) {
            (*it)->events.send(worker_event::Notice{text});
            break;
        }
    (void)testing::wait_until([&] { return window.manager->notice(id).has_value(); }, std::chrono::seconds(3));
}

}  // namespace

// Returns 2 when OUT_DIR is absent, 1 when at least one picture could not be written and 0
// otherwise.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: forward_screenshot OUT_DIR [--dark]\n");
        return 2;
    }
    // The directory is taken by position, so it has to come before the options, which may follow
    // in any order.
    const std::filesystem::path out = argv[1];
    const bool dark = app.arguments().contains("--dark");
    const bool english = app.arguments().contains("--english");
    const QSize size = testing_support::screenshot_size(app.arguments(), QSize(1280, 800));
    std::filesystem::create_directories(out);
    ui::Kit::init().set_locale(english ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    // The suffix grows at the front: a dark English run at 1440 by 900 ends in
    // "-1440x900-en-dark.png". The default size adds nothing, so runs with different options can
    // share one directory without overwriting each other.
    std::string suffix = dark ? "-dark.png" : "-light.png";
    if (english)
        suffix = "-en" + suffix;
    if (size != QSize(1280, 800))
        suffix = "-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + suffix;

    // Combined with &= below, which evaluates its right side even when ok is already false, so one
    // failed picture does not skip the others.
    bool ok = true;
    {
        // The lists are built in the light theme; the dark run switches
        // afterwards, as a user would with the window open.
        testing::ForwardWindow no_hosts;
        no_hosts.root.resize(size);
        ForwardPanel* no_hosts_panel = add_panel(no_hosts);

        // One host but no forward: the second empty state, next to the window above that has
        // neither.
        testing::ForwardWindow no_forwards;
        no_forwards.root.resize(size);
        no_forwards.add_host("web-01");
        ForwardPanel* no_forwards_panel = add_panel(no_forwards);

        testing::ForwardWindow window;
        window.root.resize(size);
        const auto web = window.add_host("web-01");
        const auto db = window.add_host("db-primary");
        // From here on there is one forward for each state to be shown. The two whose ids are not
        // kept are never started, so they give the rows at rest.
        const auto running = window.add_forward(web, host::ForwardKind::Local, 8080, "管理后台");
        const auto idle = window.add_forward(web, host::ForwardKind::Local, 3000);
        const auto single = window.add_forward(web, host::ForwardKind::Local, 8443, "单个连接");
        const auto again = window.add_forward(db, host::ForwardKind::Local, 5432, "数据库");
        const auto failed = window.add_forward(web, host::ForwardKind::Remote, 9000);
        const auto connecting = window.add_forward(db, host::ForwardKind::Dynamic, 1080);
        const auto noticed = window.add_forward(db, host::ForwardKind::Remote, 80, "Webhook");
        window.add_forward(web, host::ForwardKind::Local, 6379, "Redis 缓存（很长的名字，看看省略号是否正常出现）");
        window.add_forward(db, host::ForwardKind::Dynamic, 1081);
        ForwardPanel* panel = add_panel(window);
        window.drive(running, status::Running{3});
        window.drive(idle, status::Running{0});
        window.drive(single, status::Running{1});
        window.drive(again, status::Reconnecting{2, 5});
        window.drive(failed, status::Failed{"无法在服务器上监听 0.0.0.0:9000：服务器拒绝了远程转发请求（端口可能已被占用，或 sshd 不允许）"});
        window.drive(noticed, status::Running{0});
        send_notice(window, noticed, "服务器只在 127.0.0.1 上监听（GatewayPorts 未开启）");
        // Started without a worker event, unlike the forwards given to drive(), so nothing moves
        // it on from connecting.
        window.manager->start(connecting);
        panel->on_row_click(again, 1);

        // Has to stay between building the lists and the first save(), or the pictures would not
        // match the theme named in their suffix.
        if (dark)
            ui::Kit::instance()->themes().set_mode(ui::ThemeMode::Dark);
        ok &= save(no_hosts_panel, out / ("forward-panel-no-hosts" + suffix));
        ok &= save(no_forwards_panel, out / ("forward-panel-no-forwards" + suffix));
        ok &= save(panel, out / ("forward-panel" + suffix));
        panel->search_input()->setText(QStringLiteral("没有这个"));
        ok &= save(panel, out / ("forward-panel-no-match" + suffix));
        // None of the forward names above contains this word, so a row can only match through its
        // other text. The blanks around it are deliberate input for the search.
        panel->search_input()->setText(QStringLiteral(" 远程 "));
        ok &= save(panel, out / ("forward-panel-search-remote" + suffix));
        // The dialog pictures below grab the whole window, so the list behind the dialog should be
        // unfiltered again.
        panel->search_input()->clear();

        // The last one is a local forward listening on a long IPv6 address.
        const char* kinds[] = {"local", "remote", "dynamic", "local-ipv6"};
        for (std::size_t i = 0; i < 4; ++i) {
            ForwardForm* form = open_forward_dialog(ForwardDialogMode::create(), false, *window.store, window.workspace);
            form->host_select()->setCurrentIndex(0);
            // The remainder turns 0, 1, 2, 3 into kinds 0, 1, 2, 0, which makes the fourth picture
            // a local forward again.
            form->on_kind_selected(i % 3);
            form->bind_host_input()->setText(i == 1 ? "0.0.0.0" : i == 3 ? "2001:db8::1" : "127.0.0.1");
            form->bind_port_input()->setText(i == 1 ? "80" : "8080");
            form->target_host_input()->setText(i == 1 ? "localhost" : "db.internal");
            form->target_port_input()->setText(i == 1 ? "3000" : "5432");
            QApplication::processEvents();
            ok &= save(&window.root, out / (std::string("forward-dialog-") + kinds[i] + suffix));
            // Closing in each pass keeps the next dialog from opening on top of this one.
            ui::close_top_dialog(&window.root);
        }
        // This forward still has the three connections it was driven to above, so the dialog is
        // shown for a forward in use.
        ForwardForm* edit = open_forward_dialog(ForwardDialogMode::edit(running), true, *window.store, window.workspace);
        (void)edit;
        ok &= save(&window.root, out / ("forward-dialog-edit-running" + suffix));
        ui::close_top_dialog(&window.root);
    }
    return ok ? 0 : 1;
}
