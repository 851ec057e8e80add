/*
 * Drives a real workspace inside a root view through dispatched actions, mouse clicks and key
 * presses, then checks tabs, docks, host states and settings. The base fixture owns an in-memory
 * host store, the settings and the window, and plugs in factories that make test tabs, so a test
 * plays the connection by calling set_link(). Closed tabs are deleted later, so checks that need
 * them gone call settle() first. The UI kit is shared by all tests in the process, which is why
 * fixtures reset its theme and font size. Fixtures built on the base add parameter tables, the key
 * bindings and a settings tab; the last tests build their own workspace on a settings file.
 */
#include "workspace/workspace_view.h"

#include "platform/desktop_appearance.h"
#include "shared/closable_tab.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "workspace/appearance.h"
#include "workspace/center_area.h"
#include "workspace/dock_skin.h"
#include "workspace/recent_hosts.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::workspace::test_support::host_settings;
using quorvex::workspace::test_support::TestTab;

namespace {

// The member order matters: the root view is declared after the store and the settings, so it is
// destroyed first, and a tab still open at the end of a test never outlives the store it refers
// to.
class WorkspaceView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kit outlives the fixture, and some tests leave it dark. Without this reset, the
        // tooltip and theme checks would depend on which test ran before.
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        m_workspace->set_terminal_factory([this](ui::TabId id, host::HostId host) {
            return track(new TestTab(ui::CenterTab::terminal(id), host, *m_hosts));
        });
        m_workspace->set_explorer_factory([this](ui::TabId id, host::HostId host) {
            return track(new TestTab(ui::CenterTab::explorer(id), host, *m_hosts));
        });
        // A local terminal belongs to no host, so its tab gets no host id and cannot count towards
        // the state of one.
        m_workspace->set_local_terminal_factory([this](ui::TabId id) {
            return track(new TestTab(ui::CenterTab::local_terminal(id), std::nullopt, *m_hosts));
        });
        m_root.show();
    }

    // Remembers the tab through a QPointer, which turns null once the tab is deleted; a test can
    // thereby tell a closed tab from a deleted one. It returns its argument so that it can wrap
    // the new expression in a factory.
    TestTab* track(TestTab* tab)
    {
        m_opened.push_back(tab);
        return tab;
    }

    // Null when no such tab is open. The cast is valid because the fixtures' factories make
    // nothing but TestTab.
    TestTab* opened(ui::CenterTab tab) { return static_cast<TestTab*>(m_workspace->tab(tab)); }

    host::HostId add_host(const std::string& name, std::optional<host::GroupId> group = std::nullopt)
    {
        return m_hosts->create_host(host_settings(name, "10.0.0.1", group));
    }

    // The host must still be in the store: the result of find_host() is dereferenced unchecked.
    host::HostConnectionState state_of(host::HostId id) { return m_hosts->find_host(id)->connection_state; }

    // Searches below the workspace at any depth and returns null when nothing matches. Tests look
    // for the contents of dialogs from m_root instead.
    template <typename T> T* child(const char* name) { return m_workspace->findChild<T*>(QString::fromUtf8(name)); }

    // Ends with the deferred deletions, so closed tabs are really gone.
    void settle()
    {
        // processEvents() does not deliver deferred deletions outside a running event loop, so
        // they are sent explicitly. They go first; the remaining posted events, such as layout
        // requests, run after them. A deletion requested during processEvents() may therefore wait
        // for the next call.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    Workspace* m_workspace = nullptr;
    std::vector<QPointer<TestTab>> m_opened;
};

TEST_F(WorkspaceView, ElementTreeCarriesTheDockAndTitleBarIds)
{
    // The ids are Qt object names. They are looked up as plain QWidget, so this checks that the
    // element exists whatever its class; the failing id is printed.
    for (const char* id :
         {"title-bar", "sidebar-mode", "show-hosts", "toggle-hosts", "new-host", "new-local-terminal", "theme-toggle",
          "update-available", "quorvex-dock", "dock-area", "left-dock", "sidebar", "open-settings", "dock-area-center",
          "dock-split-frame-0", "recent-hosts-layer", "status-bar"}) {
        EXPECT_NE(child<QWidget>(id), nullptr) << id;
    }
    EXPECT_EQ(m_workspace->objectName(), "workspace");
    // Lists that are not plugged in yet have no mode button.
    EXPECT_TRUE(child<QToolButton>("show-forwards")->isHidden());
    EXPECT_TRUE(child<QToolButton>("show-credentials")->isHidden());
    EXPECT_TRUE(child<QToolButton>("update-available")->isHidden());
    EXPECT_TRUE(m_workspace->dock_skin().center_empty());
    EXPECT_TRUE(child<QWidget>("recent-hosts-layer")->isVisible());
    EXPECT_TRUE(m_workspace->is_left_dock_open());
    // The default dock width is 280, and a layout may round it by up to 2 pixels either way.
    EXPECT_NEAR(child<QWidget>("left-dock")->width(), 280, 2);
    EXPECT_TRUE(child<QToolButton>("show-hosts")->isChecked());
    EXPECT_EQ(child<QToolButton>("toggle-hosts")->toolTip(), "隐藏侧栏");
}

// Clicks the real buttons and counts or inspects what arrives, so a button that is wired to the
// wrong action fails here even when the action itself works.
TEST_F(WorkspaceView, TitleBarButtonsDispatchTheirActions)
{
    int new_hosts = 0;
    ui::on_action<NewHost>(m_workspace, [&](const NewHost&) { ++new_hosts; });
    QTest::mouseClick(child<QToolButton>("new-host"), Qt::LeftButton);
    EXPECT_EQ(new_hosts, 1);

    QTest::mouseClick(child<QToolButton>("toggle-hosts"), Qt::LeftButton);
    // Hiding the dock also unchecks the mode button: a checked button means that its list is
    // visible, not merely selected.
    EXPECT_FALSE(m_workspace->is_left_dock_open());
    EXPECT_EQ(child<QToolButton>("toggle-hosts")->toolTip(), "显示侧栏");
    EXPECT_FALSE(child<QToolButton>("show-hosts")->isChecked());

    // A mode button opens the dock again with that list.
    m_workspace->sidebar().set_panel(SidebarMode::Credentials, {new QLabel("credentials"), nullptr, nullptr, {}});
    // Plugging in a panel is what reveals its mode button. The assertion stops the test here
    // because a click on a hidden button would say nothing about the action.
    ASSERT_FALSE(child<QToolButton>("show-credentials")->isHidden());
    QTest::mouseClick(child<QToolButton>("show-credentials"), Qt::LeftButton);
    EXPECT_TRUE(m_workspace->is_left_dock_open());
    EXPECT_EQ(m_workspace->sidebar().mode(), SidebarMode::Credentials);
    EXPECT_EQ(m_workspace->sidebar().title_text(), "凭据");
    EXPECT_TRUE(child<QToolButton>("show-credentials")->isChecked());
    EXPECT_FALSE(child<QToolButton>("show-hosts")->isChecked());

    // The theme switch goes through the settings.
    EXPECT_EQ(child<QToolButton>("theme-toggle")->toolTip(), "切换为深色");
    QTest::mouseClick(child<QToolButton>("theme-toggle"), Qt::LeftButton);
    // The click must change three things in step: the stored setting, the theme of the kit and the
    // button's tooltip, which names the mode the next click leads to.
    EXPECT_EQ(m_settings.settings().appearance, settings::Appearance::Dark);
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);
    EXPECT_EQ(child<QToolButton>("theme-toggle")->toolTip(), "切换为浅色");

    int settings_opened = 0;
    ui::on_action<OpenSettings>(m_workspace, [&](const OpenSettings&) { ++settings_opened; });
    QTest::mouseClick(child<QPushButton>("open-settings"), Qt::LeftButton);
    EXPECT_EQ(settings_opened, 1);
}

// The running count appears as the button's text and in its accessible name, while the tooltip
// stays the plain list name. With nothing running the text is empty rather than "0".
TEST_F(WorkspaceView, RunningForwardsAndUpdateNoticeShowInTheTitleBar)
{
    m_workspace->sidebar().set_panel(SidebarMode::Forwards, {new QLabel("forwards"), nullptr, nullptr, {}});
    auto* forwards = child<QToolButton>("show-forwards");
    EXPECT_TRUE(forwards->text().isEmpty());
    EXPECT_EQ(forwards->accessibleName(), "端口转发");
    m_workspace->set_running_forwards(3);
    EXPECT_EQ(forwards->text(), "3");
    EXPECT_EQ(forwards->accessibleName(), "端口转发，3 条运行中");
    EXPECT_EQ(forwards->toolTip(), "端口转发");

    // The second field marks the notice as a failure. It colours the dot with the theme's warning
    // colour; the button becomes visible either way.
    m_workspace->set_update_notice(UpdateNotice{"新版本 1.2.0 下载失败", true});
    auto* update = child<QToolButton>("update-available");
    EXPECT_FALSE(update->isHidden());
    EXPECT_EQ(update->toolTip(), "新版本 1.2.0 下载失败");
    EXPECT_EQ(child<QWidget>("update-dot")->property("dotColor").value<QColor>(), ui::Kit::theme().warning);
}

// A host's state is worked out from all its tabs: one Connected tab makes it Connected, otherwise
// one Connecting tab makes it Connecting, otherwise it is Idle. The test walks through these ranks
// by changing one tab at a time.
TEST_F(WorkspaceView, HostStateFollowsItsTabs)
{
    const host::HostId web = add_host("web");
    ui::dispatch(ConnectHost(web), m_workspace);
    TestTab* first = opened(ui::CenterTab::terminal(1));
    ASSERT_NE(first, nullptr);
    // A new test tab starts as Connecting, so opening it is enough to move the host out of Idle
    // before any link report.
    EXPECT_EQ(state_of(web), host::HostConnectionState::Connecting);
    EXPECT_FALSE(m_workspace->dock_skin().center_empty());
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::terminal(1));
    EXPECT_EQ(m_workspace->status_host(), web);
    ASSERT_NE(child<QWidget>("terminal-tab-1"), nullptr);

    first->set_link(TabLink::Connected);
    EXPECT_EQ(state_of(web), host::HostConnectionState::Connected);
    EXPECT_EQ(m_hosts->recent_host_ids().front(), web);

    ui::dispatch(ConnectHost(web), m_workspace);
    TestTab* second = opened(ui::CenterTab::terminal(2));
    ASSERT_NE(second, nullptr);
    first->set_link(TabLink::None); // failed: the second one is still establishing
    EXPECT_EQ(state_of(web), host::HostConnectionState::Connecting);

    // An SFTP tab of the host counts too, a local terminal never does.
    ui::dispatch(OpenExplorer(web), m_workspace);
    // The second terminal is still Connecting and the first has failed, yet one connected SFTP tab
    // is enough to make the host Connected.
    opened(ui::CenterTab::explorer(1))->set_link(TabLink::Connected);
    EXPECT_EQ(state_of(web), host::HostConnectionState::Connected);
    ui::dispatch(NewLocalTerminal{}, m_workspace);
    EXPECT_NE(opened(ui::CenterTab::local_terminal(1)), nullptr);
    EXPECT_EQ(m_workspace->status_host(), web); // a shown local terminal keeps the host shown before it

    // Closing the SFTP tab and terminal 2 takes away the Connected and the Connecting share.
    // Terminal 1 with TabLink::None is all that remains, which gives Idle although a tab is still
    // open.
    ui::dispatch(CloseExplorer(1), m_workspace);
    ui::dispatch(CloseTerminal(2), m_workspace);
    EXPECT_EQ(state_of(web), host::HostConnectionState::Idle); // the failed tab counts for nothing
    ui::dispatch(CloseTerminal(1), m_workspace);
    ui::dispatch(CloseLocalTerminal(1), m_workspace);
    // The tabs leave the workspace at once but are deleted later. Without settle() the QPointers
    // below would still be set.
    settle();
    EXPECT_TRUE(m_workspace->dock_skin().center_empty());
    EXPECT_FALSE(m_workspace->active_tab().has_value());
    for (const auto& tab : m_opened)
        EXPECT_TRUE(tab.isNull());
}

// The recent list holds ten hosts, newest first. Eleven connections in a row leave hosts[10] at
// the front and drop hosts[0].
TEST_F(WorkspaceView, EleventhConnectedHostPushesTheOldestOutOfTheRecentList)
{
    std::vector<host::HostId> hosts;
    for (int i = 0; i < 11; ++i)
        hosts.push_back(add_host("host-" + std::to_string(i)));
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        m_workspace->connect_host(hosts[i]);
        // Terminal ids start at 1 while the vector starts at 0, so the tab of hosts[i] is terminal
        // i + 1. Reporting the link as Connected is what a real tab does once its session stands.
        opened(ui::CenterTab::terminal(i + 1))->set_link(TabLink::Connected);
    }
    const auto& recent = m_hosts->recent_host_ids();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), hosts[10]);
    EXPECT_EQ(std::find(recent.begin(), recent.end(), hosts[0]), recent.end());

    // A host already listed moves to the front; the list keeps its length.
    auto* tab = opened(ui::CenterTab::terminal(5));
    tab->set_link(TabLink::Connecting);
    tab->set_link(TabLink::Connected);
    EXPECT_EQ(m_hosts->recent_host_ids().front(), hosts[4]);
    EXPECT_EQ(m_hosts->recent_host_ids().size(), 10u);
}

// Each kind counts its own ids from 1. A host that no longer exists uses up no id, so the next
// terminal is still number 1, and a closed tab's id is not handed out again: after closing
// terminal 1 the next is terminal 2.
TEST_F(WorkspaceView, IdsCountPerKindAndADeletedHostOpensNothing)
{
    const host::HostId web = add_host("web");
    const host::HostId gone = add_host("gone");
    ASSERT_TRUE(m_hosts->delete_host(gone));
    m_workspace->connect_host(gone);
    EXPECT_EQ(m_workspace->next_id(ui::CenterTab::Kind::Terminal), 1u);
    m_workspace->open_explorer(web);
    m_workspace->connect_host(web);
    m_workspace->new_local_terminal();
    EXPECT_NE(opened(ui::CenterTab::explorer(1)), nullptr);
    EXPECT_NE(opened(ui::CenterTab::terminal(1)), nullptr);
    EXPECT_NE(opened(ui::CenterTab::local_terminal(1)), nullptr);
    ui::dispatch(CloseTerminal(1), m_workspace);
    m_workspace->connect_host(web);
    EXPECT_NE(opened(ui::CenterTab::terminal(2)), nullptr);
}

// Closing several tabs asks each one through request_close(), so one tab that holds back does not
// stop the others. Terminals 1 and 3 go at once while the SFTP tab waits for its callback.
TEST_F(WorkspaceView, CloseTabsClosesEachThroughItsOwnPath)
{
    const host::HostId web = add_host("web");
    for (int i = 0; i < 3; ++i)
        m_workspace->connect_host(web);
    m_workspace->open_explorer(web);
    TestTab* explorer = opened(ui::CenterTab::explorer(1));
    explorer->hold_close = true; // an SFTP tab with running transfers asks first

    ui::dispatch(CloseTabs(ui::CenterTab::terminal(2), ui::CloseScope::Others), m_workspace);
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(1)), nullptr);
    EXPECT_NE(m_workspace->tab(ui::CenterTab::terminal(2)), nullptr);
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(3)), nullptr);
    ASSERT_NE(m_workspace->tab(ui::CenterTab::explorer(1)), nullptr);
    ASSERT_TRUE(explorer->pending_close);
    // Plays the user's confirmation: the parked callback completes the close that CloseTabs began,
    // without a second dispatch.
    explorer->pending_close();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::explorer(1)), nullptr);

    ui::dispatch(CloseActiveTab{}, m_workspace);
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(2)), nullptr);
    ui::dispatch(CloseActiveTab{}, m_workspace); // nothing shown: nothing happens
    EXPECT_TRUE(m_workspace->dock_skin().center_empty());
}

// Menu items are enabled according to the tab's neighbours when the menu is built. Alone, the tab
// can close all but no others. With a second tab to its right, "关闭其他" (others) and "关闭右侧" (right)
// become enabled and "关闭左侧" (left) stays grey.
TEST_F(WorkspaceView, TabMenuGreysByPlaceInTheTabBar)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    auto* title = child<shared::ClosableTabTitle>("terminal-tab-1");
    ASSERT_NE(title, nullptr);
    auto single = title->build_menu();
    std::map<QString, bool> state;
    for (QAction* action : single->actions())
        state[action->text()] = action->isEnabled();
    EXPECT_FALSE(state["关闭其他"]);
    EXPECT_TRUE(state["关闭全部"]);
    EXPECT_TRUE(state["复制 IP 地址"]);

    m_workspace->connect_host(web);
    auto two = title->build_menu();
    for (QAction* action : two->actions())
        state[action->text()] = action->isEnabled();
    EXPECT_TRUE(state["关闭其他"]);
    EXPECT_TRUE(state["关闭右侧"]);
    EXPECT_FALSE(state["关闭左侧"]);
}

// The two ways to a tab's menu: the drop-down at the right of the tab bar
// and a right-click on the tab's title.
struct TabMenuOpener {
    const char* name;
    std::function<QMenu*(Workspace& workspace)> open;
};

// Returns null when the tab bar has no drop-down button or the click brought up no popup; the
// tests assert on that. The menu must still be open when mouseClick() returns, so that a test can
// change the tab beneath it.
QMenu* open_drop_down(Workspace& workspace)
{
    auto* button = workspace.findChild<QToolButton*>("tab-menu");
    if (!button)
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    return workspace.findChild<QMenu*>("tab-menu-popup");
}

// Sends the context menu event directly, because a simulated right-click from QTest does not
// produce one. Returns null when the title is missing or shows no menu.
QMenu* open_title_menu(Workspace& workspace)
{
    auto* title = workspace.findChild<shared::ClosableTabTitle*>("terminal-tab-1");
    if (!title)
        return nullptr;
    const QPoint at = title->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, title->mapToGlobal(at));
    QApplication::sendEvent(title, &event);
    // Qt keeps children in the order they were added, so the last direct child menu is the one
    // just opened.
    const auto menus = title->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    return menus.isEmpty() ? nullptr : menus.back();
}

const TabMenuOpener kTabMenuOpeners[] = {{"DropDown", open_drop_down}, {"TitleRightClick", open_title_menu}};

// Joins the fixture with the parameter interface: every test of this suite runs once with the
// drop-down and once with the right-click menu.
class WorkspaceOpenTabMenu : public WorkspaceView, public ::testing::WithParamInterface<TabMenuOpener>
{
};

// Latency reports change the title every few seconds and the toolbar is
// rebuilt with the tab: none of it may take an open menu, or what owns it,
// away underneath.
TEST_P(WorkspaceOpenTabMenu, AnOpenMenuOutlivesTitleAndToolbarChanges)
{
    m_workspace->connect_host(add_host("web"));
    // The toolbar gets its buttons and its layout from posted events. They have to run before the
    // drop-down button can be found and hit by a click.
    settle();
    TestTab* tab = opened(ui::CenterTab::terminal(1));
    ASSERT_NE(tab, nullptr);
    // Held weakly so that a title deleted and built anew would show up as a null or different
    // pointer, even though a new one would carry the same object name.
    QPointer<shared::ClosableTabTitle> title = child<shared::ClosableTabTitle>("terminal-tab-1");
    ASSERT_TRUE(title);
    QPointer<QMenu> menu = GetParam().open(*m_workspace);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());

    // settle() inside the loop matters: a menu or title that a rebuild had scheduled for deletion
    // would survive the signals and vanish only when the deferred deletions run.
    for (int i = 0; i < 3; ++i) {
        Q_EMIT tab->title_changed();
        Q_EMIT tab->toolbar_changed();
        settle();
    }
    ui::Kit::instance()->themes().set_mode(ui::ThemeMode::Dark); // rebuilds the toolbar too
    tab->set_custom_title(QStringLiteral("一个长得多的标签标题"));
    settle();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    // Updated in place: the same title, with the new text, and a tab wide enough for it.
    EXPECT_EQ(child<shared::ClosableTabTitle>("terminal-tab-1"), title.data());
    EXPECT_EQ(title->title(), QStringLiteral("一个长得多的标签标题"));
    TabGroup* group = m_workspace->center().group_of(tab);
    ASSERT_NE(group, nullptr);
    QWidget* header = group->header_of(tab);
    ASSERT_NE(header, nullptr);
    // The wider tab comes from a later layout pass, so the check polls for up to two seconds. Both
    // the title widget and the tab's rectangle must have grown; index 0 is the sole tab.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return header->width() >= header->sizeHint().width() &&
                   group->tabBar()->tabRect(0).width() >= header->sizeHint().width();
        },
        2000));

    // Its items still reach the tab, and closing it frees it.
    QAction* reconnect = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("重新连接"))
            reconnect = action;
    ASSERT_NE(reconnect, nullptr);
    // Close first, then trigger, the order Qt follows when a user picks an item. settle() has to
    // come last, since the closed menu is deleted there and its actions must not be used
    // afterwards.
    menu->close();
    reconnect->trigger();
    settle();
    EXPECT_EQ(tab->m_reconnects, 1);
    EXPECT_FALSE(menu);
}

// Closing the tab from its own menu takes the tab, its title and the
// toolbar away while the menu is still on its way out.
TEST_P(WorkspaceOpenTabMenu, CloseFromTheOpenMenuEndsCleanly)
{
    m_workspace->connect_host(add_host("web"));
    settle();
    QPointer<QMenu> menu = GetParam().open(*m_workspace);
    ASSERT_TRUE(menu);
    QAction* close = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("关闭"))
            close = action;
    ASSERT_NE(close, nullptr);
    // The trigger runs after the menu has closed but before it is deleted. At that moment the
    // action removes the tab that the menu belongs to, and settle() then runs all the pending
    // deletions together.
    menu->close();
    close->trigger();
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(1)), nullptr);
    EXPECT_FALSE(menu);
}

// The last argument turns a table row's name into the suffix of the test name. Googletest accepts
// letters, digits and underscores there, and the names within one table must differ.
INSTANTIATE_TEST_SUITE_P(Table, WorkspaceOpenTabMenu, ::testing::ValuesIn(kTabMenuOpeners),
                         [](const auto& info) { return std::string(info.param.name); });

// At 960×600 the left dock keeps the width the user gave it while the
// centre fills with tabs, one of them asking for more width than is left,
// and no tab's title shows through the bar's scroll arrows, wherever the
// bar has scrolled to.
TEST_F(WorkspaceView, ASmallWindowKeepsTheDockWidthAndTheArrowsClearOfTheTitles)
{
    m_root.resize(960, 600);
    auto* splitter = child<QSplitter>("dock-area");
    ASSERT_NE(splitter, nullptr);
    splitter->setSizes({300, splitter->width() - 300});  // as a drag of the handle leaves it
    settle();
    QWidget* dock = child<QWidget>("left-dock");
    // Reads the width the splitter really gave the dock. It can differ from the requested 300, so
    // later checks compare with this value and not with the number.
    const int chosen = dock->width();
    const host::HostId web = add_host("web-server-with-a-long-name");
    m_workspace->open_explorer(web);
    // The window is 960 wide and the dock takes about 300 of it, so some 660 remain. A tab asking
    // for 900 would squeeze the dock if the centre's minimum width reached the splitter.
    opened(ui::CenterTab::explorer(1))->setMinimumWidth(900);
    for (int i = 0; i < 11; ++i)
        m_workspace->connect_host(web);
    TabGroup* group = m_workspace->center().groups().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return group->overflows(); }, 2000));
    settle();
    EXPECT_EQ(dock->width(), chosen);

    QTabBar* bar = group->tabBar();
    // Gives the x of the leftmost visible scroll arrow, or the bar's full width when there is
    // none. Only direct children count, since the buttons inside a tab's title sit deeper in the
    // tree.
    const auto arrows_left = [&] {
        int edge = bar->width();
        for (QToolButton* arrow : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            if (arrow->isVisibleTo(bar))
                edge = std::min(edge, arrow->x());
        return edge;
    };
    ASSERT_LT(arrows_left(), bar->width()) << "the bar scrolls";
    const auto check_headers = [&](const char* where) {
        for (int i = 0; i < bar->count(); ++i) {
            QWidget* header = bar->tabButton(i, QTabBar::LeftSide);
            ASSERT_NE(header, nullptr);
            // An empty mask means that the widget is not masked and shows its whole rectangle.
            // Otherwise the visible part is the mask cut to the widget's bounds, as a mask may
            // reach beyond them.
            const QRegion shown = header->mask().isEmpty() ? QRegion(header->rect())
                                                            : header->mask().intersected(header->rect());
            if (shown.isEmpty())
                continue;  // wholly under the arrows: nothing of it is drawn
            // QRect::right() is the last pixel inside the rectangle, hence the minus one: with the
            // arrows starting at x = 600, a title may reach pixel 599.
            EXPECT_LE(shown.boundingRect().translated(header->pos()).right(), arrows_left() - 1)
                << where << ": tab " << i;
        }
    };
    check_headers("the last tab shown");
    // Choosing the first tab makes the bar scroll back to its start, so the titles meet the arrows
    // at other positions than before.
    group->setCurrentIndex(0);
    settle();
    check_headers("the first tab shown");
    m_root.resize(1280, 800);
    settle();
    EXPECT_EQ(dock->width(), chosen) << "a larger window gives the centre the room";
}

// More tabs than the bar can show: besides the bar's scroll arrows, the
// "all-tabs" button lists every tab, and choosing one shows it.
TEST_F(WorkspaceView, OverflowingTabsAreAllListedInTheAllTabsMenu)
{
    m_root.resize(960, 600);
    const host::HostId web = add_host("web-server-with-a-long-name");
    m_workspace->connect_host(web);
    settle();
    auto* all_tabs = child<QToolButton>("all-tabs");
    ASSERT_NE(all_tabs, nullptr);
    EXPECT_FALSE(all_tabs->isVisible()) << "one tab fits";

    // With the first tab this makes twelve terminals, too many for a 960-pixel window. The button
    // appears after a layout pass, hence the wait below.
    for (int i = 0; i < 11; ++i)
        m_workspace->connect_host(web);
    TabGroup* group = m_workspace->center().groups().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_tabs->isVisible(); }, 2000));
    EXPECT_TRUE(group->overflows());

    opened(ui::CenterTab::terminal(3))->set_custom_title(QStringLiteral("第三个"));
    settle();
    QTest::mouseClick(all_tabs, Qt::LeftButton);
    QPointer<QMenu> menu = child<QMenu>("all-tabs-menu");
    ASSERT_TRUE(menu);
    // The items follow the tab order: items[2] is terminal 3 with its custom title, and items[11],
    // opened last, is the checked one.
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 12);
    EXPECT_EQ(items[0]->text(), "web-server-with-a-long-name");
    EXPECT_EQ(items[2]->text(), "第三个");
    EXPECT_TRUE(items[11]->isChecked()) << "the shown tab";
    EXPECT_FALSE(items[0]->isChecked());
    menu->close();
    // The item is triggered before settle() because the closed menu may be deleted there, which
    // would leave the pointers in the list dangling.
    items[0]->trigger();
    settle();
    EXPECT_EQ(group->current_panel(), m_workspace->tab(ui::CenterTab::terminal(1)));

    // Back to few tabs: the button goes.
    for (int i = 2; i <= 12; ++i)
        m_workspace->close_tab(ui::CenterTab::terminal(ui::TabId(i)));
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !all_tabs->isVisible(); }, 2000));
}

// Follows the rename dialog through three situations: a normal save, a tab that closes while its
// dialog is open, and a tab whose host was deleted.
TEST_F(WorkspaceView, RenameTerminalStoresTheCustomTitleAndTheHeaderShowsIt)
{
    const host::HostId web = add_host("web-01");
    m_workspace->connect_host(web);
    ui::dispatch(RenameTerminal(1), m_workspace);
    ASSERT_TRUE(ui::has_open_dialog(m_workspace));
    // The dialog lives in the window's dialog layer, so it is looked up from the root view and not
    // with child().
    auto* input = m_root.findChild<QLineEdit*>("tab-name");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->text(), "web-01");
    // The spaces around the name must be dropped: what is stored and shown is "部署" alone.
    input->setText("  部署  ");
    QTest::mouseClick(m_root.findChild<QPushButton*>("commit"), Qt::LeftButton);
    EXPECT_FALSE(ui::has_open_dialog(m_workspace));
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(1))->custom_title(), QString("部署"));
    settle();
    auto* title = child<shared::ClosableTabTitle>("terminal-tab-1");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->title(), "部署");

    // Closing the tab while the dialog is open: saving closes the dialog, nothing else.
    ui::dispatch(RenameTerminal(1), m_workspace);
    ui::dispatch(CloseTerminal(1), m_workspace);
    // Makes sure that the tab is really deleted before the save button is pressed, so a dialog
    // still holding a pointer to it would be caught.
    settle();
    QTest::mouseClick(m_root.findChild<QPushButton*>("commit"), Qt::LeftButton);
    EXPECT_FALSE(ui::has_open_dialog(m_workspace));

    // A deleted host names "终端" as the default title.
    m_workspace->connect_host(web);
    // The tab stays open when its host is deleted. Its default title then falls back to "终端", and
    // the dialog quotes that as the name an empty field gives. The tab is terminal 2 because id 1
    // has been used.
    ASSERT_TRUE(m_hosts->delete_host(web));
    ui::dispatch(RenameTerminal(2), m_workspace);
    ASSERT_NE(ui::dialog_layer(m_workspace)->top(), nullptr);
    auto* description = ui::dialog_layer(m_workspace)->top()->findChild<QLabel*>("tab-name-description");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), "留空则使用「终端」。");
}

// An explorer action names a tab and may also carry the tab's second id. When that id no longer
// matches, the action was meant for an earlier state of the tab and is dropped: 6 against 7 does
// nothing, 7 against 7 arrives.
TEST_F(WorkspaceView, ExplorerActionsReachOnlyTheirTab)
{
    const host::HostId web = add_host("web");
    m_workspace->open_explorer(web);
    m_workspace->open_explorer(web);
    TestTab* first = opened(ui::CenterTab::explorer(1));
    TestTab* second = opened(ui::CenterTab::explorer(2));
    second->m_second_id = 7;

    ui::dispatch(ExplorerAction(2, explorer::command::Reconnect{}, 6), m_workspace); // stale: dropped
    EXPECT_TRUE(second->m_commands.empty());
    ui::dispatch(ExplorerAction(2, explorer::command::Reconnect{}, 7), m_workspace);
    EXPECT_EQ(second->m_commands.size(), 1u);
    EXPECT_TRUE(first->m_commands.empty());
    ui::dispatch(ExplorerAction(9, explorer::command::Reconnect{}), m_workspace); // closed meanwhile: nothing

    // The shortcut goes to the SFTP tab that holds the focus, and to no tab otherwise.
    QApplication::setActiveWindow(&m_root);
    second->setFocusPolicy(Qt::StrongFocus);
    second->setFocus();
    ASSERT_TRUE(test_support::wait_until([&] { return QApplication::focusWidget() == second; }));
    ui::dispatch(ExplorerShortcut(explorer::command::GoUp{explorer::PaneSide::Local}), m_workspace);
    EXPECT_EQ(second->m_commands.size(), 2u);
    EXPECT_TRUE(first->m_commands.empty());
    child<QPushButton>("open-settings")->setFocus();
    ASSERT_TRUE(test_support::wait_until([&] { return QApplication::focusWidget() != second; }));
    ui::dispatch(ExplorerShortcut(explorer::command::GoUp{explorer::PaneSide::Local}), m_workspace);
    EXPECT_EQ(second->m_commands.size(), 2u);
    const std::size_t routed = first->m_commands.size() + second->m_commands.size();

    // StopAndClose is carried out by the workspace as a close and not passed on to the tab as a
    // command, so the recorded count must stay as it was.
    ui::dispatch(ExplorerAction(2, explorer::command::StopAndClose{}), m_workspace);
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::explorer(2)), nullptr);
    // Still reads the closed tab, so no settle() may be placed above this line: it would run the
    // tab's deferred deletion.
    EXPECT_EQ(second->m_commands.size() + first->m_commands.size(), routed); // closing ran no pane command
}

TEST_F(WorkspaceView, SplitPanesEachGetAFrameAndTheLastTabBringsBackRecentHosts)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    m_workspace->connect_host(web);
    // split() moves the tab into a new group and returns that group. Terminal 1 stays behind, so
    // both groups have a tab and each has its own frame.
    ASSERT_NE(m_workspace->center().split(m_workspace->tab(ui::CenterTab::terminal(2))), nullptr);
    settle();
    ASSERT_NE(child<QFrame>("dock-split-frame-0"), nullptr);
    ASSERT_NE(child<QFrame>("dock-split-frame-1"), nullptr);
    EXPECT_EQ(m_workspace->center().groups().size(), 2u);

    ui::dispatch(CloseTerminal(2), m_workspace); // its group goes with it; the centre is not empty yet
    settle();
    EXPECT_EQ(m_workspace->center().groups().size(), 1u);
    EXPECT_FALSE(m_workspace->dock_skin().center_empty());
    ui::dispatch(CloseTerminal(1), m_workspace);
    // Unlike a split group, the last group leaves an empty centre, and the recent-hosts layer must
    // be visible again.
    EXPECT_TRUE(m_workspace->dock_skin().center_empty());
    EXPECT_TRUE(child<QWidget>("recent-hosts-layer")->isVisible());
}

TEST_F(WorkspaceView, TheHostListHasTheKeyboardOnceItIsPluggedIn)
{
    auto* hosts = new QWidget;
    hosts->setObjectName("host-panel");
    hosts->setFocusPolicy(Qt::StrongFocus);
    m_workspace->sidebar().set_panel(SidebarMode::Hosts, {hosts, nullptr, nullptr, {}});
    // Asks the window for its focus widget and not the application; this answer does not need the
    // window to be active.
    EXPECT_EQ(m_root.focusWidget(), hosts);

    // Only at start: plugging a list in later takes nobody's keyboard.
    auto* elsewhere = new QLineEdit(m_workspace);
    elsewhere->show();
    elsewhere->setFocus();
    ASSERT_EQ(m_root.focusWidget(), elsewhere);
    auto* again = new QWidget;
    again->setFocusPolicy(Qt::StrongFocus);
    m_workspace->sidebar().set_panel(SidebarMode::Hosts, {again, nullptr, nullptr, {}});
    EXPECT_EQ(m_root.focusWidget(), elsewhere);
}

// Editing a host in the store is enough to reconnect its open terminal, without an action being
// dispatched. The count must be exactly one, so a second notification for the same change would
// fail the test.
TEST_F(WorkspaceView, HostSettingsChangeReconnectsItsTerminalTabs)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    TestTab* tab = opened(ui::CenterTab::terminal(1));
    tab->set_link(TabLink::Connected);
    host::HostSettings changed = host_settings("web", "10.0.0.9");
    ASSERT_TRUE(m_hosts->update_host(web, changed));
    EXPECT_EQ(tab->m_reconnects, 1);
}

// ---- Close paths from the tab menu and the keyboard.

struct CloseSideCase {
    const char* name;
    // The terminal whose title menu is opened; left and right are meant from its place in the bar.
    ui::TabId anchor;
    const char* item;
    std::vector<ui::TabId> left_open; // terminal tabs; tab 5 sits in a second tab bar
};

// Terminals 1 to 4 share the first bar. From terminal 2, Left closes 1, Right closes 3 and 4,
// Others closes 1, 3 and 4, and All closes 1 to 4. The last two rows have no tab on the chosen
// side, so nothing closes. Terminal 5 survives in each row because the items act on one bar.
const CloseSideCase kCloseSideCases[] = {
    {"Left", 2, "关闭左侧", {2, 3, 4, 5}},
    {"Right", 2, "关闭右侧", {1, 2, 5}},
    {"Others", 2, "关闭其他", {2, 5}},
    {"All", 2, "关闭全部", {5}},
    {"LeftOfFirst", 1, "关闭左侧", {1, 2, 3, 4, 5}},
    {"RightOfLast", 4, "关闭右侧", {1, 2, 3, 4, 5}},
};

class WorkspaceCloseSides : public WorkspaceView, public ::testing::WithParamInterface<CloseSideCase>
{
};

TEST_P(WorkspaceCloseSides, MenuItemClosesExactlyItsSideOfTheTabBar)
{
    const host::HostId web = add_host("web");
    for (int i = 0; i < 5; ++i)
        m_workspace->connect_host(web);
    ASSERT_NE(m_workspace->center().split(m_workspace->tab(ui::CenterTab::terminal(5))), nullptr);
    settle();

    auto* title = child<shared::ClosableTabTitle>(("terminal-tab-" + std::to_string(GetParam().anchor)).c_str());
    ASSERT_NE(title, nullptr);
    // The menu lives on the tab's title, which may go with the tab.
    QPointer<QMenu> menu = title->build_menu();
    QAction* item = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8(GetParam().item))
            item = action;
    ASSERT_NE(item, nullptr);
    // The item is greyed when its side is empty, as in the last two table rows. The test then
    // triggers nothing and expects all five tabs to be there.
    if (item->isEnabled())
        item->trigger();
    settle();
    // The menu may already have gone together with the title. The QPointer is null in that case,
    // and deleting null does nothing.
    delete menu.data();

    std::vector<ui::TabId> open;
    for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal))
        open.push_back(panel->identity().id);
    // Compares the order as well as the members, so the closes must not shuffle the remaining
    // tabs.
    EXPECT_EQ(open, GetParam().left_open);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkspaceCloseSides, ::testing::ValuesIn(kCloseSideCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TabMenuCase {
    const char* name;
    const char* item;
    // Evaluated after the item was triggered and the events have settled; true means that the item
    // did its work.
    std::function<bool(WorkspaceView& test, Workspace& workspace)> effect;
};

class WorkspaceTabMenu : public WorkspaceView, public ::testing::WithParamInterface<TabMenuCase>
{
public:
    // opened() is protected in the base fixture, and the lambdas in the table are not members of
    // it. This public wrapper gives them access.
    TestTab* opened_tab(ui::CenterTab tab) { return opened(tab); }
};

const TabMenuCase kTabMenuCases[] = {
    {"Rename", "重命名标签…",
     [](WorkspaceView&, Workspace& workspace) {
         ui::DialogLayer* layer = ui::dialog_layer(&workspace);
         auto* input = layer && layer->top() ? layer->top()->findChild<QLineEdit*>("tab-name") : nullptr;
         // The field starts with the current title and its placeholder shows the default title.
         // Both are "web" because the tab has no custom title.
         return input && input->text() == "web" && input->placeholderText() == "web";
     }},
    {"ConnectAgain", "在新标签页中连接",
     [](WorkspaceView&, Workspace& workspace) { return workspace.tab(ui::CenterTab::terminal(2)) != nullptr; }},
    {"OpenSftp", "打开 SFTP",
     [](WorkspaceView&, Workspace& workspace) { return workspace.tab(ui::CenterTab::explorer(1)) != nullptr; }},
    {"CopyAddress", "复制 IP 地址",
     [](WorkspaceView&, Workspace&) { return QGuiApplication::clipboard()->text() == "10.0.0.1"; }},
    {"Reconnect", "重新连接",
     [](WorkspaceView& test, Workspace&) {
         // The downcast holds because this table is used by the WorkspaceTabMenu suite alone.
         return static_cast<WorkspaceTabMenu&>(test).opened_tab(ui::CenterTab::terminal(1))->m_reconnects == 1;
     }},
    {"Close", "关闭",
     [](WorkspaceView&, Workspace& workspace) { return workspace.tab(ui::CenterTab::terminal(1)) == nullptr; }},
};

TEST_P(WorkspaceTabMenu, ItemReachesItsHandler)
{
    // The clipboard is shared with the rest of the process, so an address left there by something
    // earlier could make the copy case pass without a copy.
    QGuiApplication::clipboard()->clear();
    m_workspace->connect_host(add_host("web"));
    auto* title = child<shared::ClosableTabTitle>("terminal-tab-1");
    ASSERT_NE(title, nullptr);
    QPointer<QMenu> menu = title->build_menu();
    QAction* item = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8(GetParam().item))
            item = action;
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    settle();
    delete menu.data();
    EXPECT_TRUE(GetParam().effect(*this, *m_workspace));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkspaceTabMenu, ::testing::ValuesIn(kTabMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Adds what the keyboard tests need to the base fixture: the installed key bindings, a factory for
// the settings tab, a known font size and an active window.
class WorkspaceKeys : public WorkspaceView
{
protected:
    void SetUp() override
    {
        WorkspaceView::SetUp();
        // The bindings go into the shared kit. The function-local static runs the installation
        // once per process, however many tests use this fixture.
        static const bool installed = [] {
            ui::Kit::init().keys().install(ui::key_bindings());
            return true;
        }();
        (void)installed;
        m_workspace->set_settings_factory(
            [this] { return track(new TestTab(ui::CenterTab::settings(), std::nullopt, *m_hosts)); });
        ui::Kit::init().themes().set_font_size(16.0);
        m_root.activateWindow();
    }
    // The font size lives in the shared kit too; resetting it here keeps a zoomed size away from
    // tests of other fixtures.
    void TearDown() override { ui::Kit::init().themes().set_font_size(16.0); }

    void press(QWidget* where, int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        where->setFocus(Qt::OtherFocusReason);
        // The key is sent only once the widget really has the focus, since the focus decides which
        // tab or group a shortcut acts on. A failed assertion leaves this helper but not the
        // calling test, which goes on to its own checks.
        ASSERT_TRUE(test_support::wait_until([&] { return where->hasFocus(); }));
        QTest::keyClick(where, key, modifiers);
    }
    // Keys without a character (escape): sent as the key itself.
    void press_key(QWidget* where, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        where->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test_support::wait_until([&] { return where->hasFocus(); }));
        QTest::keyClick(where, key, modifiers);
    }
    qreal font_size() { return ui::Kit::init().themes().font_size(); }
};

// The recent-hosts page keeps its selection while tabs open and close above it. Only when the last
// tab goes is the selection cleared and the page focused, so that Enter cannot reconnect a host
// chosen long before.
TEST_F(WorkspaceKeys, TheCentreEmptyingClearsTheRecentChoiceAndFocusesThePage)
{
    const host::HostId web = add_host("web");
    const host::HostId db = add_host("db");
    m_hosts->record_recent_connection(web, host::HostConnectionState::Connected);
    m_hosts->record_recent_connection(db, host::HostConnectionState::Connected);
    auto* page = new RecentHosts(*m_hosts);
    m_workspace->set_recent_hosts_view(page);
    auto* list = page->findChild<QListWidget*>("recent-host-list");
    ASSERT_EQ(list->count(), 2);
    // The list shows the newest first: db is row 0 and web is row 1. The signal is emitted
    // directly, so the test does not depend on where the row is drawn.
    Q_EMIT list->itemClicked(list->item(1));
    ASSERT_EQ(page->selected(), std::optional<host::HostId>(web));

    m_workspace->connect_host(db);
    m_workspace->connect_host(db);
    EXPECT_EQ(page->selected(), std::optional<host::HostId>(web)) << "opening tabs leaves the page alone";
    ui::dispatch(CloseTerminal(2), m_workspace);
    settle();
    EXPECT_EQ(page->selected(), std::optional<host::HostId>(web)) << "a tab remains";

    ui::dispatch(CloseTerminal(1), m_workspace);
    settle();
    EXPECT_EQ(page->selected(), std::nullopt);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(m_root.focusWidget(), page);
    int connects = 0;
    // The counter would catch a connect action sent by Enter; the check of the terminal tabs below
    // covers a tab opened by any other route.
    ui::on_action<ConnectHost>(m_workspace, [&](const ConnectHost&) { ++connects; });
    press_key(page, Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(connects, 0) << "Enter on the empty centre reconnects nothing";
    EXPECT_TRUE(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal).empty());
}

struct MarkStep {
    const char* name;
    ui::CenterTab shown;
    int want_host; // index into the hosts below, -1: none
    // Whether this step must emit status_host_changed, which is sent for a change of host and not
    // for each change of tab.
    bool announced;
};

// Walks through the tabs in sequence, and each step starts from the mark the previous one left.
// Tabs without a host leave the mark alone: after the SFTP tab has marked db, the local terminal
// and the settings tab still report db, and terminal 2 then brings web back with one signal.
TEST_F(WorkspaceKeys, TheCurrentHostMarkFollowsTheShownTab)
{
    const host::HostId hosts[] = {add_host("web"), add_host("db")};
    m_workspace->connect_host(hosts[0]);    // terminal 1
    m_workspace->open_explorer(hosts[1]);   // SFTP 1
    m_workspace->connect_host(hosts[0]);    // terminal 2
    ui::dispatch(NewLocalTerminal{}, m_workspace);
    ui::dispatch(OpenSettings{}, m_workspace);
    // Before the first step the settings tab is shown, and terminal 2 was the last tab to set a
    // host. The mark is therefore already on hosts[0], so showing terminal 1 announces nothing.
    const MarkStep steps[] = {
        {"terminal_of_the_host_already_marked", ui::CenterTab::terminal(1), 0, false},
        {"local_terminal_keeps_it", ui::CenterTab::local_terminal(1), 0, false},
        {"sftp_of_another_host", ui::CenterTab::explorer(1), 1, true},
        {"local_terminal_again", ui::CenterTab::local_terminal(1), 1, false},
        {"settings_keeps_it", ui::CenterTab::settings(), 1, false},
        {"local_terminal_after_settings", ui::CenterTab::local_terminal(1), 1, false},
        {"terminal_after_settings", ui::CenterTab::terminal(2), 0, true},
        {"same_host_announces_nothing", ui::CenterTab::terminal(1), 0, false},
    };
    for (const MarkStep& step : steps) {
        // A fresh spy for each step, created before the switch, counts the signals of this step
        // alone.
        QSignalSpy announced(m_workspace, &Workspace::status_host_changed);
        CenterTabPanel* panel = m_workspace->tab(step.shown);
        ASSERT_NE(panel, nullptr) << step.name;
        m_workspace->center().group_of(panel)->setCurrentWidget(panel);
        ASSERT_EQ(m_workspace->active_tab(), step.shown) << step.name;
        const std::optional<host::HostId> want =
            step.want_host < 0 ? std::nullopt : std::optional<host::HostId>(hosts[step.want_host]);
        EXPECT_EQ(m_workspace->status_host(), want) << step.name;
        EXPECT_EQ(m_hosts->current_host(), want) << step.name;
        EXPECT_EQ(announced.count(), step.announced ? 1 : 0) << step.name;
    }
}

// Where the keyboard is when shift-escape is pressed, and what the dock then shows.
struct DockZoomCase {
    const char* name;
    bool left_dock_open;
    const char* focus; // "tab-2" (in the second tab group), "sidebar", "title-bar"
    bool zooms;
};

// Runs all the starting points on one workspace, so each case also relies on the one before having
// restored the layout. Zooming hides the left dock and the other group; a second press must bring
// back the dock state from before, open or hidden.
TEST_F(WorkspaceKeys, ShiftEscapeZoomsTheFocusedTabGroupAndRestoresTheLayout)
{
    const DockZoomCase cases[] = {
        {"from_a_tab", true, "tab-2", true},
        {"from_a_tab_with_the_dock_hidden", false, "tab-2", true},
        {"from_the_title_bar_the_shown_tab", true, "title-bar", true},
        {"the_sidebar_refuses", true, "sidebar", false},
    };
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    m_workspace->connect_host(web);
    TabGroup* second = m_workspace->center().split(m_workspace->tab(ui::CenterTab::terminal(2)));
    ASSERT_NE(second, nullptr);
    settle();
    QWidget* first_frame = child<QFrame>("dock-split-frame-0");
    QWidget* second_frame = child<QFrame>("dock-split-frame-1");
    auto* sidebar_widget = new QLineEdit;
    m_workspace->sidebar().set_panel(SidebarMode::Hosts, {sidebar_widget, nullptr, nullptr, {}});
    for (const DockZoomCase& c : cases) {
        // ToggleHostPanel flips the dock, so it is sent only when the present state differs from
        // the one the case asks for.
        if (m_workspace->is_left_dock_open() != c.left_dock_open)
            ui::dispatch(ToggleHostPanel{}, m_workspace);
        // "tab-2" and "sidebar" are matched by name; any other value takes the toggle button in
        // the title bar, which lies outside both tab groups.
        QWidget* focus = std::string_view(c.focus) == "tab-2"     ? opened(ui::CenterTab::terminal(2))
                         : std::string_view(c.focus) == "sidebar" ? static_cast<QWidget*>(sidebar_widget)
                                                                  : child<QWidget>("toggle-hosts");
        press_key(focus, Qt::Key_Escape, Qt::ShiftModifier);
        EXPECT_EQ(m_workspace->is_dock_zoomed(), c.zooms) << c.name;
        if (c.zooms) {
            EXPECT_FALSE(m_workspace->is_left_dock_open()) << c.name;
            EXPECT_TRUE(first_frame->isHidden()) << c.name;
            EXPECT_TRUE(second_frame->isVisible()) << c.name;
            EXPECT_EQ(QApplication::focusWidget(), focus) << c.name << ": the keyboard stays";
            press_key(focus, Qt::Key_Escape, Qt::ShiftModifier);
        }
        // Checked for refused cases as well: there no second press was sent, and the layout must
        // never have changed.
        EXPECT_FALSE(m_workspace->is_dock_zoomed()) << c.name;
        EXPECT_EQ(m_workspace->is_left_dock_open(), c.left_dock_open) << c.name;
        EXPECT_TRUE(first_frame->isVisible() && second_frame->isVisible()) << c.name;
    }
}

// The control at the right end of a tab group's bar (never in the left
// dock): the live one, the toolbar being rebuilt on every change (a new
// button shows once the events after the rebuild have run).
QToolButton* zoom_control(QWidget* in)
{
    // Tests isHidden() and not isVisible(), so a button whose surroundings are not on screen yet
    // still counts, while one that was hidden explicitly is passed over.
    for (QToolButton* button : in->findChildren<QToolButton*>(QStringLiteral("dock-zoom")))
        if (!button->isHidden())
            return button;
    return nullptr;
}

// The group's control once the bar has laid it out (a rebuilt bar shows its
// buttons only after the event loop has run), so that a click lands on it.
QToolButton* laid_out_zoom_control(QWidget* in)
{
    // Looks the control up again on every poll, because a rebuild may replace it in between. After
    // a timeout the last control found is returned, which may be null or not laid out yet.
    QToolButton* control = nullptr;
    (void)test_support::wait_until([&] {
        QApplication::processEvents();
        control = zoom_control(in);
        return control && control->isVisible() && !control->size().isEmpty();
    });
    return control;
}

// Each group has its own control, and it acts on its own group wherever the keyboard is. The test
// zooms the second group by mouse while the first has the focus, restores it, and then zooms the
// first by key to see that the control shows the same state.
TEST_F(WorkspaceKeys, EachTabGroupsZoomControlZoomsThatGroupAndShowsTheWayBack)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    m_workspace->connect_host(web);
    TabGroup* second = m_workspace->center().split(m_workspace->tab(ui::CenterTab::terminal(2)));
    ASSERT_NE(second, nullptr);
    settle();
    TabGroup* first = m_workspace->center().group_of(m_workspace->tab(ui::CenterTab::terminal(1)));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(zoom_control(&m_workspace->sidebar()), nullptr) << "the sidebar does not zoom";
    QToolButton* control = zoom_control(second);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(zoom_control(first), nullptr);
    EXPECT_FALSE(control->isChecked());
    EXPECT_EQ(control->toolTip(), "最大化（Shift+Esc）");

    // The keyboard is in the first group; the second group's control zooms the second.
    QWidget* focus = opened(ui::CenterTab::terminal(1));
    focus->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(test_support::wait_until([&] { return focus->hasFocus(); }));
    settle();
    ASSERT_FALSE(control->size().isEmpty()) << "laid out in the bar";
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_TRUE(test_support::wait_until([&] { return m_workspace->is_dock_zoomed(); }));
    EXPECT_TRUE(child<QFrame>("dock-split-frame-0")->isHidden());
    EXPECT_TRUE(child<QFrame>("dock-split-frame-1")->isVisible());
    EXPECT_FALSE(m_workspace->is_left_dock_open());
    EXPECT_TRUE(second->isAncestorOf(QApplication::focusWidget())) << "the keyboard follows into the zoomed group";
    // Fetched anew after the zoom: the toolbar has been rebuilt and the old pointer may refer to a
    // deleted button.
    control = laid_out_zoom_control(second);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isChecked());
    EXPECT_EQ(control->toolTip(), "还原（Shift+Esc）");

    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_TRUE(test_support::wait_until([&] { return !m_workspace->is_dock_zoomed(); }));
    EXPECT_TRUE(child<QFrame>("dock-split-frame-0")->isVisible());
    EXPECT_TRUE(m_workspace->is_left_dock_open());
    settle();
    ASSERT_NE(zoom_control(second), nullptr);
    EXPECT_FALSE(zoom_control(second)->isChecked());

    // Shift-escape and the control show one state.
    press_key(focus, Qt::Key_Escape, Qt::ShiftModifier);
    ASSERT_TRUE(m_workspace->is_dock_zoomed());
    ASSERT_NE(laid_out_zoom_control(first), nullptr);
    // The key zoomed the first group because the focus went to terminal 1. Only that group's
    // control may be checked, although both belong to the same workspace.
    EXPECT_TRUE(zoom_control(first)->isChecked());
    EXPECT_FALSE(zoom_control(second)->isChecked());
    QTest::mouseClick(zoom_control(first), Qt::LeftButton);
    EXPECT_TRUE(test_support::wait_until([&] { return !m_workspace->is_dock_zoomed(); }));
    settle();
    ASSERT_NE(zoom_control(first), nullptr);
    EXPECT_EQ(zoom_control(first)->toolTip(), "最大化（Shift+Esc）");
}

// A zoom also ends without a second Shift+Esc: when the sidebar is asked for, and when the zoomed
// group loses its last tab. In both cases the hidden left dock comes back.
TEST_F(WorkspaceKeys, ADockZoomEndsWhenTheDockIsAskedForOrTheGroupEmpties)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    press_key(m_workspace, Qt::Key_Escape, Qt::ShiftModifier);
    ASSERT_TRUE(m_workspace->is_dock_zoomed()) << "the shown tab's group";
    // While zoomed the dock is hidden, so Ctrl+B counts as a request to show it. It must end the
    // zoom and not open the dock beside a zoomed group.
    press(m_workspace, Qt::Key_B); // ctrl-b: the sidebar comes back with the layout
    EXPECT_FALSE(m_workspace->is_dock_zoomed());
    EXPECT_TRUE(m_workspace->is_left_dock_open());

    press_key(opened(ui::CenterTab::terminal(1)), Qt::Key_Escape, Qt::ShiftModifier);
    ASSERT_TRUE(m_workspace->is_dock_zoomed());
    ui::dispatch(CloseTerminal(1), m_workspace);
    settle();
    EXPECT_FALSE(m_workspace->is_dock_zoomed());
    EXPECT_TRUE(m_workspace->is_left_dock_open());
    press_key(m_workspace, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(m_workspace->is_dock_zoomed()) << "no tab: nothing to zoom";
}

// Presses Ctrl+W with the focus in the tab, in the title bar and on the bare workspace, to show
// that the shortcut follows the active tab and not the focused widget's own handling.
TEST_F(WorkspaceKeys, CtrlWClosesTheActiveTabFromAnywhere)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    m_workspace->connect_host(web);
    ASSERT_EQ(m_workspace->active_tab(), ui::CenterTab::terminal(2));

    press(opened(ui::CenterTab::terminal(2)), Qt::Key_W); // inside the tab
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(2)), nullptr);
    ASSERT_EQ(m_workspace->active_tab(), ui::CenterTab::terminal(1));

    press(child<QToolButton>("toggle-hosts"), Qt::Key_W); // in the title bar
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(1)), nullptr);
    EXPECT_EQ(m_workspace->active_tab(), std::nullopt);

    press(m_workspace, Qt::Key_W); // nothing shown: nothing happens
    EXPECT_TRUE(m_workspace->dock_skin().center_empty());
}

// With two tab bars the focus decides which tab is active. The SFTP tab was active after the
// split, but focusing terminal 2 moves the activity to the first bar, so Ctrl+W closes terminal 2.
TEST_F(WorkspaceKeys, FocusInAnotherTabBarMakesItsTabTheOneCtrlWCloses)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    m_workspace->connect_host(web);
    m_workspace->open_explorer(web);
    ASSERT_NE(m_workspace->center().split(m_workspace->tab(ui::CenterTab::explorer(1))), nullptr);
    settle();
    ASSERT_EQ(m_workspace->active_tab(), ui::CenterTab::explorer(1));

    press(opened(ui::CenterTab::terminal(2)), Qt::Key_W); // the shown tab of the first bar
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(2)), nullptr);
    EXPECT_NE(m_workspace->tab(ui::CenterTab::explorer(1)), nullptr);
}

// Goes through Ctrl+T, Ctrl+comma, Ctrl+B and Ctrl+K in one session. New local terminals add up,
// whereas there is at most one settings tab, which a second press brings forward.
TEST_F(WorkspaceKeys, GlobalKeysReachTheirHandlers)
{
    press(m_workspace, Qt::Key_T);
    EXPECT_NE(m_workspace->tab(ui::CenterTab::local_terminal(1)), nullptr);
    press(m_workspace, Qt::Key_T);
    EXPECT_NE(m_workspace->tab(ui::CenterTab::local_terminal(2)), nullptr);
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::local_terminal(2));

    press(m_workspace, Qt::Key_Comma);
    ASSERT_NE(m_workspace->tab(ui::CenterTab::settings()), nullptr);
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::settings());
    // A second press brings the one settings tab forward and focuses it.
    m_workspace->center()
        .group_of(opened(ui::CenterTab::local_terminal(1)))
        ->setCurrentWidget(opened(ui::CenterTab::local_terminal(1)));
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::local_terminal(1));
    press(opened(ui::CenterTab::local_terminal(1)), Qt::Key_Comma);
    EXPECT_EQ(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Settings).size(), 1u);
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::settings());
    EXPECT_TRUE(opened(ui::CenterTab::settings())->hasFocus());
    ui::dispatch(CloseSettings{}, m_workspace);
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::settings()), nullptr);
    ui::dispatch(CloseSettings{}, m_workspace); // none open: nothing happens

    press(m_workspace, Qt::Key_B);
    EXPECT_FALSE(m_workspace->is_left_dock_open());
    press(m_workspace, Qt::Key_B);
    EXPECT_TRUE(m_workspace->is_left_dock_open());

    auto* search = new QLineEdit;
    // The last entry of the panel is the function that puts the keyboard into the list's search
    // field; Ctrl+K has to open the dock and then call it.
    m_workspace->sidebar().set_panel(SidebarMode::Hosts, {search, nullptr, nullptr, [search] { search->setFocus(); }});
    press(m_workspace, Qt::Key_B);
    press(m_workspace, Qt::Key_K); // opens the dock again, at the list's search field
    EXPECT_TRUE(m_workspace->is_left_dock_open());
    EXPECT_TRUE(test_support::wait_until([&] { return search->hasFocus(); }));
}

// One row sets a starting font size, presses one key a number of times with Ctrl held and states
// the size that must result.
struct ZoomCase {
    const char* name;
    qreal start;
    int key;
    int presses;
    qreal want;
};

// One press moves the size by 2 within 12 to 20, and Ctrl+0 sets 16. Five presses from 16 give 18,
// 20 and then stay at 20. From 13 a step down would give 11, so it stops at 12.
const ZoomCase kZoomCases[] = {
    {"InFromResetReachesTheTopAfterTwo", 16, Qt::Key_Equal, 5, 20},
    {"InAtTheTopStays", 20, Qt::Key_Equal, 1, 20},
    {"OutStepsByTwo", 16, Qt::Key_Minus, 1, 14},
    {"OutAtTheBottomStays", 12, Qt::Key_Minus, 1, 12},
    {"OutFromOddSizeStopsAtTheBottom", 13, Qt::Key_Minus, 1, 12},
    {"ResetFromAnySize", 12, Qt::Key_0, 1, 16},
};

class WorkspaceZoom : public WorkspaceKeys, public ::testing::WithParamInterface<ZoomCase>
{
};

TEST_P(WorkspaceZoom, KeysKeepTheBaseFontWithinItsRange)
{
    ui::Kit::init().themes().set_font_size(GetParam().start);
    for (int i = 0; i < GetParam().presses; ++i)
        press(m_workspace, GetParam().key);
    // The exact comparison of floating-point values is fine here, as all sizes and steps are small
    // whole numbers.
    EXPECT_EQ(font_size(), GetParam().want);
    // A theme switch keeps the zoom.
    ui::dispatch(ToggleTheme{}, m_workspace);
    EXPECT_EQ(font_size(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkspaceZoom, ::testing::ValuesIn(kZoomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The current host outlives the tab that set it for as long as another tab of the host is open.
// Closing terminal 1 keeps web because of its SFTP tab; once that and terminal 2 are closed, the
// remaining local terminal has no host and the mark is cleared.
TEST_F(WorkspaceView, CurrentHostFollowsTheShownTabAndStaysWhileAnSftpTabIsOpen)
{
    const host::HostId web = add_host("web");
    m_workspace->connect_host(web);
    EXPECT_EQ(m_hosts->current_host(), web);
    m_workspace->new_local_terminal(); // a local tab keeps the host shown before it
    EXPECT_EQ(m_hosts->current_host(), web);
    m_workspace->open_explorer(web);
    EXPECT_EQ(m_hosts->current_host(), web);

    ui::dispatch(CloseTerminal(1), m_workspace);
    settle();
    EXPECT_EQ(m_hosts->current_host(), web); // its SFTP tab is still open
    m_workspace->connect_host(web);
    ui::dispatch(CloseExplorer(1), m_workspace);
    ui::dispatch(CloseTerminal(2), m_workspace);
    settle();
    EXPECT_EQ(m_hosts->current_host(), std::nullopt);
}

// Disconnecting a host reaches all its tabs, terminal and SFTP alike, but closes none. Terminal 1
// and SFTP tab 1 belong to web, terminal 2 to db, which must not notice anything.
TEST_F(WorkspaceView, DisconnectHostLeavesItsTabsOpenAndTheHostIdle)
{
    const host::HostId web = add_host("web");
    const host::HostId db = add_host("db");
    m_workspace->connect_host(web);
    m_workspace->open_explorer(web);
    m_workspace->connect_host(db);
    opened(ui::CenterTab::terminal(1))->set_link(TabLink::Connected);
    opened(ui::CenterTab::explorer(1))->set_link(TabLink::Connected);
    opened(ui::CenterTab::terminal(2))->set_link(TabLink::Connected);
    ASSERT_EQ(state_of(web), host::HostConnectionState::Connected);

    std::vector<qint64> dropped;
    QObject::connect(m_workspace, &Workspace::host_prompts_drop_requested, m_workspace,
                     [&](qint64 host) { dropped.push_back(host); });
    ui::dispatch(DisconnectHost(web), m_workspace);
    EXPECT_EQ(dropped, std::vector<qint64>{web});
    // The test tab only counts the call and keeps reporting Connected, so the Idle state must come
    // from the handling of the action and not from a link report.
    EXPECT_EQ(state_of(web), host::HostConnectionState::Idle);
    EXPECT_EQ(state_of(db), host::HostConnectionState::Connected);
    EXPECT_EQ(opened(ui::CenterTab::terminal(1))->m_disconnects, 1);
    EXPECT_EQ(opened(ui::CenterTab::explorer(1))->m_disconnects, 1);
    EXPECT_EQ(opened(ui::CenterTab::terminal(2))->m_disconnects, 0);
    EXPECT_EQ(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal).size(), 2u);

    // An id that names no host drops nothing of other hosts and changes no tab.
    ui::dispatch(DisconnectHost(web + db + 100), m_workspace);
    EXPECT_EQ(opened(ui::CenterTab::terminal(2))->m_disconnects, 0);
    EXPECT_EQ(state_of(db), host::HostConnectionState::Connected);
}

// No tab is open here, and ids 7 and 8 name none. The request to drop their open prompts must
// still go out, once per action and in order, so that a question from a tab that closed meanwhile
// does not stay behind.
TEST_F(WorkspaceView, TerminalConnectionActionsDropTheTabsQuestionsEvenWhenItIsGone)
{
    std::vector<ui::CenterTab> dropped;
    QObject::connect(m_workspace, &Workspace::tab_prompts_drop_requested, m_workspace,
                     [&](ui::CenterTab tab) { dropped.push_back(tab); });
    ui::dispatch(DisconnectTerminal(7), m_workspace);
    ui::dispatch(ReconnectTerminal(8), m_workspace);
    EXPECT_EQ(dropped, (std::vector<ui::CenterTab>{ui::CenterTab::terminal(7), ui::CenterTab::terminal(8)}));
}

// ---- The theme switch is a saved setting.

TEST(WorkspaceTheme, ToggleFromSystemWritesTheOppositeOfTheWindowAndThenBack)
{
    // Uses a real settings file in a temporary folder, since the point is what is written there.
    // No such file exists yet, so the appearance starts as System.
    testing_support::TempDir dir;
    auto loaded = settings::SettingsStore::load(dir.path() / "settings.json");
    auto hosts = host::HostStore::in_memory();
    ui::RootView root;
    auto* workspace = new Workspace(*hosts, *loaded.store, WorkspaceOptions{{}, false});
    root.set_content(workspace);
    ASSERT_EQ(loaded.store->settings().appearance, settings::Appearance::System);
    // Plays a dark desktop. With the setting on System the window follows it, and the first toggle
    // must therefore write Light, the opposite of what is shown. The second writes Dark and does
    // not return to System.
    workspace->set_system_color_scheme(platform::ColorScheme::Dark);
    ASSERT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);

    ui::dispatch(ToggleTheme{}, workspace);
    // Reads the file back straight after the dispatch, so the save must be finished by the time
    // the action has been handled.
    EXPECT_EQ(settings::read_settings_file(dir.path() / "settings.json").settings.appearance,
              settings::Appearance::Light);
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Light);
    ui::dispatch(ToggleTheme{}, workspace);
    EXPECT_EQ(settings::read_settings_file(dir.path() / "settings.json").settings.appearance,
              settings::Appearance::Dark);
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);
}

TEST(WorkspaceSettings, SetFileSizeFormatStoresTheSettingAndPublishesIt)
{
    testing_support::TempDir dir;
    auto loaded = settings::SettingsStore::load(dir.path() / "settings.json");
    auto hosts = host::HostStore::in_memory();
    ui::RootView root;
    auto* workspace = new Workspace(*hosts, *loaded.store, WorkspaceOptions{{}, false});
    root.set_content(workspace);
    std::vector<settings::FileSizeFormat> published;
    // Collects every published format, so that the test can tell one change signal from a repeated
    // one.
    QObject::connect(&workspace->appearance(), &AppearanceState::file_size_format_changed, workspace,
                     [&](settings::FileSizeFormat format) { published.push_back(format); });
    ASSERT_EQ(workspace->appearance().file_size_format(), settings::FileSizeFormat::Kilobytes);

    ui::dispatch(SetFileSizeFormat{ui::FileSizeFormat::Short}, workspace);
    EXPECT_EQ(settings::read_settings_file(dir.path() / "settings.json").settings.file_size_format,
              settings::FileSizeFormat::Short);
    EXPECT_EQ(published, (std::vector<settings::FileSizeFormat>{settings::FileSizeFormat::Short}));
    // Storing the value already set must not emit again; the list keeps its single entry.
    ui::dispatch(SetFileSizeFormat{ui::FileSizeFormat::Short}, workspace);
    EXPECT_EQ(published.size(), 1u) << "the same format again changes nothing";
}

TEST(WorkspaceTheme, AFailedSaveIsShownAndTheThemeStillSwitches)
{
    testing_support::TempDir dir;
    // An ordinary file takes the place of the parent folder, so nothing can be created below it
    // and the save fails on any platform, without relying on permissions.
    testing_support::write_file(dir.path() / "blocker", "a file where the folder should be");
    auto loaded = settings::SettingsStore::load(dir.path() / "blocker" / "settings.json");
    auto hosts = host::HostStore::in_memory();
    ui::RootView root;
    auto* workspace = new Workspace(*hosts, *loaded.store, WorkspaceOptions{{}, false});
    root.set_content(workspace);
    ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
    // Taken after the mode was set to Light, so the toggle has a known starting point whatever
    // theme an earlier test left in the shared kit.
    const bool was_dark = ui::Kit::theme().mode == ui::ThemeMode::Dark;

    ui::dispatch(ToggleTheme{}, workspace);
    EXPECT_EQ(ui::Kit::theme().mode == ui::ThemeMode::Dark, !was_dark);
    QStringList texts;
    if (ui::NotificationLayer* layer = ui::notification_layer(workspace))
        for (QWidget* toast : layer->toasts())
            texts << toast->findChild<QLabel*>(QStringLiteral("notification-text"))->text();
    // Exactly one message may appear for one failed save. Only its beginning, "cannot save the
    // settings", is compared, because the reason after it can differ between systems.
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.front().startsWith(QStringLiteral("无法保存设置："))) << texts.front().toStdString();
}

} // namespace
