// Status bar texts for every form, the widget showing them offscreen in
// the current theme, and the bar following a real workspace: a local shell,
// a remote tab whose server refuses the connection, an SFTP-kind test tab.

#include "support/memory_vault.h"
#include "workspace/status_bar.h"

#include "../terminal/engine_support.h"
#include "core/secret_vault.h"
#include "shared/theme_follow.h"
#include "support/temp_dir.h"
#include "terminal/terminal_view.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/center_area.h"
#include "workspace/terminal_tabs.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvex::workspace::status_bar {
namespace {

using test_support::wait_until;

using Kind = terminal::TransportStatus::Kind;

// Covers the status bar in three layers: the plain functions that turn a status into icon, tone
// and texts, the widget that draws them, and the link that keeps the widget in step with a
// workspace. The first layer runs as a table of cases, the second reads labels and pixels from a
// bar without a workspace. The last builds a whole workspace and drives it through actions,
// waiting for the labels because terminals and connections report from their own threads. The
// small helpers for colours, ports and paints serve the upper layers.
host::HostRecord web(host::HostConnectionState state)
{
    host::HostRecord h;
    h.name = "web-01";
    h.address = "10.0.0.5";
    h.username = "deploy";
    h.port = 2222;
    h.connection_state = state;
    return h;
}

struct SectionCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    WorkspaceStatus status;
    const char* icon;
    Tone tone;
    const char* text;
    // An idle host is in danger, but the empty form is not, although both show the unplug icon and
    // begin with the same word.
    bool danger;
    // The login address of a host; absent for local terminals, for the empty form and for an SFTP
    // tab whose host was deleted.
    std::optional<std::string> detail;
};

const std::vector<SectionCase>& section_cases()
{
    // The number in ExplorerForm decides the SFTP cases, not the state in the host record, which
    // is idle in each of them: 0 reads as not connected, 1 as connecting and 2 as connected. The
    // same kind of message is appended to the host name at 0, ignored at 1 and shown alone at 2.
    static const std::vector<SectionCase> cases = {
        {"empty", HostForm{}, "icons/unplug.svg", Tone::Muted, "未连接", false, std::nullopt},
        {"connected_terminal",
         HostForm{web(host::HostConnectionState::Connected), TerminalSummary{{Kind::Connected}, 120, 32}},
         "icons/circle-check.svg", Tone::Success, "已连接 web-01", false, "deploy@10.0.0.5:2222"},
        {"connecting", HostForm{web(host::HostConnectionState::Connecting), std::nullopt}, "icons/loader-circle.svg",
         Tone::Warning, "连接中 web-01", false, "deploy@10.0.0.5:2222"},
        {"idle_is_danger", HostForm{web(host::HostConnectionState::Idle), std::nullopt}, "icons/unplug.svg",
         Tone::Danger, "未连接 web-01", true, "deploy@10.0.0.5:2222"},
        {"local_failed", LocalTerminalForm{TerminalSummary{{Kind::Failed, {}, 0, "no pty"}, 80, 24}},
         "icons/terminal.svg", Tone::Muted, "启动失败 本地终端", false, std::nullopt},
        {"local_running", LocalTerminalForm{TerminalSummary{{Kind::Connected}, 80, 24}}, "icons/circle-check.svg",
         Tone::Success, "运行中 本地终端", false, std::nullopt},
        {"sftp_host_deleted", ExplorerForm{std::nullopt, 0, std::nullopt}, "icons/unplug.svg", Tone::Danger,
         "未连接 SFTP", true, std::nullopt},
        {"sftp_connected_error", ExplorerForm{web(host::HostConnectionState::Idle), 2, "权限不足"},
         "icons/circle-x.svg", Tone::Danger, "权限不足", true, "deploy@10.0.0.5:2222"},
        {"sftp_idle_error", ExplorerForm{web(host::HostConnectionState::Idle), 0, "连接被拒绝"}, "icons/unplug.svg",
         Tone::Danger, "未连接 web-01：连接被拒绝", true, "deploy@10.0.0.5:2222"},
        {"sftp_connecting_ignores_message", ExplorerForm{web(host::HostConnectionState::Idle), 1, "旧错误"},
         "icons/loader-circle.svg", Tone::Warning, "连接中 web-01", false, "deploy@10.0.0.5:2222"},
    };
    // The table is a static built on first use, so the reference stays valid and the instantiation
    // below does not depend on the order in which globals are set up.
    return cases;
}

// Carries nothing but the parameter type; each row of the table runs as a test of its own.
class ConnectionSectionCases : public ::testing::TestWithParam<SectionCase>
{
};
TEST_P(ConnectionSectionCases, Cases)
{
    const SectionCase& c = GetParam();
    // Works on the status alone, so these cases need no widget and no theme.
    const ConnectionSection s = describe_connection(c.status);
    EXPECT_EQ(s.icon, c.icon);
    EXPECT_EQ(s.icon_tone, c.tone);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.text_is_danger, c.danger);
    EXPECT_EQ(s.detail, c.detail);
}
INSTANTIATE_TEST_SUITE_P(All, ConnectionSectionCases, ::testing::ValuesIn(section_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTerminalStatusText, EveryState)
{
    EXPECT_EQ(local_terminal_status_text({Kind::Starting}), "正在启动");
    EXPECT_EQ(local_terminal_status_text({Kind::Connected}), "运行中");
    EXPECT_EQ(local_terminal_status_text({Kind::Exited, std::nullopt, 0}), "已退出（退出码 0）");
    // A signal name goes in front of the exit code; without one, as in the case above, the
    // brackets hold the code alone.
    EXPECT_EQ(local_terminal_status_text({Kind::Exited, "KILL", 0}), "已退出（KILL，退出码 0）");
    // The reason is part of this text, while the bar's section for a failed local terminal leaves
    // it out and names the terminal instead.
    EXPECT_EQ(local_terminal_status_text({Kind::Failed, {}, 0, "无法启动"}), "启动失败：无法启动");
    EXPECT_EQ(local_terminal_status_text({Kind::Closing}), "正在关闭");
}

TEST(StatusBarWidget, ShowsSizeOnlyForTerminals)
{
    StatusBar bar;
    bar.show();
    auto* size = bar.findChild<QLabel*>("status-terminal-size");
    auto* text = bar.findChild<QLabel*>("status-connection-text");
    ASSERT_TRUE(size && text);
    // A new bar shows the same text as an empty form before any status has been set.
    EXPECT_EQ(text->text(), QStringLiteral("未连接"));
    EXPECT_FALSE(size->isVisible());
    bar.set_status(HostForm{web(host::HostConnectionState::Connected), TerminalSummary{{Kind::Connected}, 120, 32}});
    EXPECT_TRUE(size->isVisible());
    // Columns come first, then lines, joined by the multiplication sign and not by the letter x.
    EXPECT_EQ(size->text(), QStringLiteral("120×32"));
    EXPECT_EQ(size->toolTip(), QStringLiteral("终端尺寸：120 列，32 行"));
    EXPECT_EQ(bar.findChild<QLabel*>("status-detail")->text(), QStringLiteral("deploy@10.0.0.5:2222"));
}

// The colour of a tinted icon: its most opaque pixel, alpha dropped.
QRgb ink_of(const QPixmap& pixmap)
{
    // In this format the colour channels are not multiplied by alpha, so a half-transparent pixel
    // still gives its real colour.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // Starts fully transparent and gives way only to a higher alpha: the first of equally opaque
    // pixels wins, and an empty picture yields black.
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() > best.alpha())
                best = c;
    return best.rgb();
}

// Antialiased edges round the tint a little.
::testing::AssertionResult same_colour(QRgb got, const QColor& want)
{
    // The largest difference in one channel counts, not the sum: 200,10,10 against 203,10,14 gives
    // 4 and passes, and a 15 in the last place would fail.
    const int d = std::max(
        {std::abs(qRed(got) - want.red()), std::abs(qGreen(got) - want.green()), std::abs(qBlue(got) - want.blue())});
    if (d <= 4)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << QColor(got).name().toStdString() << " is not " << want.name().toStdString();
}

QLabel* icon_label(const QWidget& bar)
{
    // Null when no label has this name; the callers use the result without a check.
    return bar.findChild<QLabel*>("status-connection-icon");
}

struct ThemeLook {
    QRgb icon;
    QString text_style;
    QColor background;
};

// Takes icon, text style and background in one go, so that the values compared belong to the same
// moment.
ThemeLook look_of(StatusBar& bar)
{
    auto* text = bar.findChild<QLabel*>("status-connection-text");
    const QImage shot = bar.grab().toImage();
    // Samples two pixels from the left edge at half height, a spot that has to stay clear of icon
    // and text.
    return {ink_of(icon_label(bar)->pixmap()), text->styleSheet(), shot.pixelColor(2, shot.height() / 2)};
}

TEST(StatusBarWidget, ColoursFollowThemeSwitches)
{
    // The theme manager is shared by the whole process, so the mode is set outright instead of
    // relying on what an earlier test left.
    ui::ThemeManager& themes = ui::Kit::init().themes();
    themes.set_mode(ui::ThemeMode::Light);
    StatusBar bar;
    bar.resize(900, 28);
    bar.show();
    // An idle host is drawn in the danger colour in both icon and text, so one status tests both.
    bar.set_status(HostForm{web(host::HostConnectionState::Idle), std::nullopt});
    const ThemeLook light = look_of(bar);
    // A copy, because these values are still compared after the mode has changed.
    const ui::Theme light_tokens = ui::Kit::theme();
    EXPECT_TRUE(same_colour(light.icon, light_tokens.danger));
    EXPECT_TRUE(light.text_style.contains(shared::css_color(light_tokens.danger)));
    EXPECT_EQ(light.background.rgb(), light_tokens.background.rgb());

    themes.set_mode(ui::ThemeMode::Dark);
    // No status is set between the switch and this look: the bar has to recolour what it already
    // shows.
    const ThemeLook dark = look_of(bar);
    const ui::Theme dark_tokens = ui::Kit::theme();
    // If both themes had the same danger colour, the checks that follow would prove nothing.
    ASSERT_NE(dark_tokens.danger.rgb(), light_tokens.danger.rgb());
    EXPECT_TRUE(same_colour(dark.icon, dark_tokens.danger));
    EXPECT_TRUE(dark.text_style.contains(shared::css_color(dark_tokens.danger)));
    EXPECT_EQ(dark.background.rgb(), dark_tokens.background.rgb());

    // A value shown after the switch is drawn in the new theme too.
    bar.set_status(HostForm{web(host::HostConnectionState::Connected), std::nullopt});
    EXPECT_TRUE(same_colour(look_of(bar).icon, dark_tokens.success));
    // Switching back checks the other direction and leaves the shared theme light.
    themes.set_mode(ui::ThemeMode::Light);
    EXPECT_TRUE(same_colour(look_of(bar).icon, light_tokens.success));
}

// A loopback port that nothing listens on.
std::uint16_t closed_port()
{
    // The socket is bound but does not listen, and it is closed before the port is returned, so a
    // connection to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one in bind; getsockname then reads
    // back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Holds the size of the buffer on the way in and the length of the address on the way out.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order and has to be turned into the host's order for use
    // as a number.
    return ntohs(address.sin_port);
}

// What the status bar showed, and the grid, at each paint of a widget.
class PaintWatch : public QObject
{
public:
    using Probe = std::function<std::pair<QString, QString>()>;
    // The watch is not owned by the widget; Qt drops the filter by itself when the watch is
    // destroyed.
    PaintWatch(QWidget& widget, Probe probe) : m_probe(std::move(probe)) { widget.installEventFilter(this); }
    // The first paint whose grid differs from `old_grid`.
    std::optional<std::pair<QString, QString>> first_after_change(const QString& old_grid) const
    {
        // Entries are in paint order, so the first match is the first frame that shows a new grid;
        // until there is one the result is empty.
        for (const auto& seen : m_seen)
            if (seen.second != old_grid)
                return seen;
        return std::nullopt;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A filter runs before the widget handles the event, so the probe sees the state that this
        // paint is about to draw.
        if (event->type() == QEvent::Paint)
            m_seen.push_back(m_probe());
        // Lets the event go on; returning true would keep the widget from painting.
        return false;
    }

private:
    Probe m_probe;
    // The bar's text comes first in each pair, the text of the grid second.
    std::vector<std::pair<QString, QString>> m_seen;
};

class FollowWorkspaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Sets up the kit before the first widget is built and fixes the theme that the colour
        // checks compare with.
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        ssh::SshEnvironment environment;
        // Known hosts live in the temporary directory and secrets in memory, so a run leaves the
        // user's own files alone.
        environment.known_hosts_path = m_dir.path() / "known_hosts";
        environment.vault = std::make_shared<::quorvex::testing_support::MemoryVault>();
        install_terminal_tabs(*m_workspace, *m_hosts, environment);
        // SFTP tabs are replaced by a test tab whose link and message the test sets by hand, so no
        // SFTP connection is needed.
        m_workspace->set_explorer_factory([this](ui::TabId id, host::HostId host) -> CenterTabPanel* {
            return new test_support::TestTab(ui::CenterTab::explorer(id), host, *m_hosts);
        });
        m_workspace->set_settings_factory([this]() -> CenterTabPanel* {
            return new test_support::TestTab(ui::CenterTab::settings(), std::nullopt, *m_hosts);
        });
        m_bar = new StatusBar;
        m_workspace->set_status_bar(m_bar);
        // Comes after the terminals and factories are installed and before the window is shown, so
        // the bar follows the workspace from its first tab on.
        follow_workspace(*m_bar, *m_workspace, *m_hosts);
        m_root.show();
    }
    void TearDown() override
    {
        // Closes both kinds of terminal, since each may still run an engine thread.
        for (auto kind : {ui::CenterTab::Kind::Terminal, ui::CenterTab::Kind::LocalTerminal})
            for (CenterTabPanel* panel : m_workspace->tabs_of_kind(kind))
                m_workspace->close_tab(panel->identity());
        // Tabs may be deleted through deleteLater; carrying that out here destroys the views
        // before the wait for their threads.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        // A thread that outlives its tab fails the test instead of running on into the next one.
        EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
    }

    QString text() const { return m_bar->findChild<QLabel*>("status-connection-text")->text(); }
    QString detail() const
    {
        auto* label = m_bar->findChild<QLabel*>("status-detail");
        // A hidden label reads as empty, whatever text it still holds, so comparing with QString()
        // also accepts a detail that is not shown.
        return label->isVisible() ? label->text() : QString();
    }
    QLabel* size() const { return m_bar->findChild<QLabel*>("status-terminal-size"); }
    QRgb icon_ink() const { return ink_of(icon_label(*m_bar)->pixmap()); }
    bool shows(const QString& wanted) const
    {
        // Polls because the bar changes some time after the action; callers print the actual text
        // when this gives up.
        return wait_until([&] { return text() == wanted; });
    }
    void show_tab(ui::CenterTab identity)
    {
        CenterTabPanel* panel = m_workspace->tab(identity);
        // A failed assertion leaves this helper and not the test that called it; the test is
        // marked as failed but carries on.
        ASSERT_NE(panel, nullptr);
        m_workspace->center().group_of(panel)->setCurrentWidget(panel);
        ASSERT_EQ(m_workspace->active_tab(), identity);
    }
    static terminal::TerminalView* view_in(CenterTabPanel* panel)
    {
        // Passes a missing panel on as null, so callers have one pointer to check.
        return panel ? panel->findChild<terminal::TerminalView*>() : nullptr;
    }
    static QString size_text(const terminal::TerminalView& view)
    {
        // Built the same way as the text of the bar, so the two can be compared as strings.
        return QStringLiteral("%1×%2").arg(view.last_size().columns).arg(view.last_size().lines);
    }

    testing_support::TempDir m_dir{"status-bar"};
    // Hosts and settings stand before the root view, so the workspace inside it is destroyed while
    // they still exist.
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    Workspace* m_workspace = nullptr;
    StatusBar* m_bar = nullptr;
};

TEST_F(FollowWorkspaceTest, LocalTerminalShowsItsOwnFormThroughItsLife)
{
    testing_support::ScopedEnv shell("SHELL", "/bin/sh");
    EXPECT_EQ(text(), QStringLiteral("未连接"));
    EXPECT_FALSE(size()->isVisible());

    ui::dispatch(NewLocalTerminal(), m_workspace);
    // The first local terminal of a new workspace has id 1; the ids count separately for each kind
    // of tab.
    terminal::TerminalView* view = view_in(m_workspace->tab(ui::CenterTab::local_terminal(1)));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(shows(QStringLiteral("运行中 本地终端"))) << text().toStdString();
    EXPECT_TRUE(same_colour(icon_ink(), ui::Kit::theme().success));
    EXPECT_EQ(detail(), QString());
    // Waits for a real column count first, as a view that has not been measured yet has no size
    // worth comparing.
    ASSERT_TRUE(wait_until([&] { return view->last_size().columns > 0 && size()->text() == size_text(*view); }))
        << size()->text().toStdString();
    EXPECT_TRUE(size()->isVisible());
    EXPECT_EQ(size()->toolTip(),
              QStringLiteral("终端尺寸：%1 列，%2 行").arg(view->last_size().columns).arg(view->last_size().lines));

    // A smaller window gives the terminal fewer columns: the size follows,
    // in the very frame that first paints the new grid (no second frame
    // for the bar alone).
    const QString before = size()->text();
    // Watches the child widget that paints the grid, so each entry stands for one frame of the
    // terminal.
    PaintWatch watch(*view->findChild<QWidget*>("terminal-surface"), [&] {
        return std::pair(size()->text(), size_text(*view));
    });
    m_root.resize(900, 600);
    m_root.repaint(); // as the window system does right after a resize
    // Needs both conditions: right after the resize the bar and the view may still agree on the
    // old size.
    EXPECT_TRUE(wait_until([&] { return size()->text() != before && size()->text() == size_text(*view); }))
        << size()->text().toStdString();
    ASSERT_TRUE(wait_until([&] { return watch.first_after_change(before).has_value(); }));
    // Compares the two halves of a single entry, that is, what the bar said when the new grid was
    // first painted.
    const auto [shown, grid] = *watch.first_after_change(before);
    EXPECT_EQ(shown.toStdString(), grid.toStdString()) << "the bar lagged the frame of the new grid";

    view->engine().write_input("exit 3\r");
    // The exit code 3 does not appear: the bar uses the short form with the name of the terminal.
    ASSERT_TRUE(shows(QStringLiteral("已退出 本地终端"))) << text().toStdString();
    EXPECT_TRUE(same_colour(icon_ink(), ui::Kit::theme().muted_foreground));
    // The size stays after the shell has ended, for as long as the tab is open.
    EXPECT_TRUE(size()->isVisible());

    ui::dispatch(CloseLocalTerminal(1), m_workspace);
    EXPECT_TRUE(shows(QStringLiteral("未连接")));
    // Waited for separately, because the text alone does not show that the size has been hidden.
    EXPECT_TRUE(wait_until([&] { return !size()->isVisible(); }));
}

TEST_F(FollowWorkspaceTest, SwitchingTabsSwitchesForms)
{
    testing_support::ScopedEnv shell("SHELL", "/bin/sh");
    const std::uint16_t port = closed_port();
    const host::HostId host =
        m_hosts->create_host(host::HostSettings::make("refusing", "127.0.0.1", port, "deploy", false, std::nullopt));
    const QString login = QStringLiteral("deploy@127.0.0.1:%1").arg(port);

    // The remote tab fails to connect: its host is not connected, in the danger colour.
    ui::dispatch(ConnectHost(host), m_workspace);
    terminal::TerminalView* remote = view_in(m_workspace->tab(ui::CenterTab::terminal(1)));
    ASSERT_NE(remote, nullptr);
    // Allows 20 seconds, since the failure arrives from the engine after a real connection
    // attempt.
    ASSERT_TRUE(wait_until([&] { return remote->engine().status().kind == terminal::TransportStatus::Kind::Failed; },
                           std::chrono::seconds(20)));
    ASSERT_TRUE(shows(QStringLiteral("未连接 refusing"))) << text().toStdString();
    EXPECT_EQ(detail(), login);
    EXPECT_TRUE(same_colour(icon_ink(), ui::Kit::theme().danger));
    EXPECT_TRUE(m_bar->findChild<QLabel*>("status-connection-text")
                    ->styleSheet()
                    .contains(shared::css_color(ui::Kit::theme().danger)));
    // A terminal that failed to connect still has a grid, so its size is shown next to the danger
    // text.
    EXPECT_TRUE(wait_until([&] { return size()->isVisible() && size()->text() == size_text(*remote); }));

    ui::dispatch(NewLocalTerminal(), m_workspace);
    ASSERT_TRUE(shows(QStringLiteral("运行中 本地终端"))) << text().toStdString();
    EXPECT_EQ(detail(), QString());
    // An empty style sheet means that the danger colour of the tab before was taken off, not
    // covered by another one.
    EXPECT_TRUE(m_bar->findChild<QLabel*>("status-connection-text")->styleSheet().isEmpty());

    // Goes back to a tab that has not changed since, so the bar must read its state again on a
    // switch instead of waiting for news from it.
    show_tab(ui::CenterTab::terminal(1));
    EXPECT_TRUE(shows(QStringLiteral("未连接 refusing")));
    EXPECT_EQ(detail(), login);

    // The settings tab shows the host of the remote tab shown before it, without a size.
    ui::dispatch(OpenSettings(), m_workspace);
    ASSERT_EQ(m_workspace->active_tab(), ui::CenterTab::settings());
    // The size has to go although the host text remains, so the two are decided separately.
    EXPECT_TRUE(wait_until([&] { return !size()->isVisible(); }));
    EXPECT_EQ(text(), QStringLiteral("未连接 refusing"));
    EXPECT_EQ(detail(), login);

    // An SFTP tab shows its own connection share and host; renaming the host shows at once.
    ui::dispatch(OpenExplorer(host), m_workspace);
    // The cast gives the test access to set_link and set_status_message, which drive the steps
    // below.
    auto* explorer = dynamic_cast<test_support::TestTab*>(m_workspace->tab(ui::CenterTab::explorer(1)));
    ASSERT_NE(explorer, nullptr);
    EXPECT_TRUE(shows(QStringLiteral("连接中 refusing")));
    // The host's own terminal has failed, yet the bar turns to connected: an SFTP tab is judged by
    // its own link.
    explorer->set_link(TabLink::Connected);
    EXPECT_TRUE(shows(QStringLiteral("已连接 refusing")));
    // A pane's directory error is the tab's message until it goes.
    explorer->set_status_message("无法读取目录：Permission denied (os error 13)");
    EXPECT_TRUE(shows(QStringLiteral("无法读取目录：Permission denied (os error 13)")));
    // Clearing the message brings the connection text back, so the bar must not have lost the link
    // state.
    explorer->set_status_message(std::nullopt);
    EXPECT_TRUE(shows(QStringLiteral("已连接 refusing")));
    // Keeps address, port and user, so the name is all that can change the text.
    host::HostSettings renamed = host::HostSettings::make("renamed", "127.0.0.1", port, "deploy", false, std::nullopt);
    ASSERT_TRUE(m_hosts->update_host(host, renamed));
    EXPECT_TRUE(shows(QStringLiteral("已连接 renamed")));

    // Closing every tab leaves the recent-hosts page: no host is current any more.
    ui::dispatch(CloseExplorer(1), m_workspace);
    ui::dispatch(CloseTerminal(1), m_workspace);
    ui::dispatch(CloseLocalTerminal(1), m_workspace);
    m_workspace->close_tab(ui::CenterTab::settings());
    // Both parts are needed: the last tab must be gone and the bar must have followed.
    EXPECT_TRUE(wait_until([&] { return !m_workspace->active_tab() && text() == QStringLiteral("未连接"); }))
        << text().toStdString();
    EXPECT_EQ(detail(), QString());
    EXPECT_FALSE(size()->isVisible());
}

} // namespace
} // namespace quorvex::workspace::status_bar
