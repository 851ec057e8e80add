/*
 * Drives the shared widgets, menus and dialogs as a user would and checks what they show and which
 * actions they send. A fixture supplies a root view in the light theme; widgets are placed under
 * it, clicks are simulated, and actions that bubble up to the root land in lists that the tests
 * read. Recording has to start before the click or menu trigger it should catch. Menus are checked
 * through their item texts and enabled flags, and colours and sizes against the current theme, not
 * fixed numbers, except for OS brand colours.
 */
#include "shared/closable_tab.h"
#include "shared/dialog_pieces.h"
#include "shared/host_mark.h"
#include "shared/latency_label.h"
#include "shared/list_panel.h"
#include "shared/rename_tab_dialog.h"
#include "shared/segmented_control.h"
#include "shared/tab_menus.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace quorvex;
using namespace quorvex::shared;

namespace {

class SharedWidgets : public testing::Test
{
protected:
    void SetUp() override
    {
        // The theme is reached through the Kit and not owned by a test, so the mode is set again
        // before each body starts creating widgets and comparing colours.
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        m_root.resize(800, 600);
    }

    // Counts the actions of type T that bubble up to the root.
    template <typename T> std::vector<T>& record()
    {
        // The handler and m_keep share ownership of the list. The returned reference therefore
        // stays valid for the whole test, and the handler never writes to a freed list while the
        // root is torn down.
        auto store = std::make_shared<std::vector<T>>();
        m_keep.push_back(store);
        ui::on_action<T>(&m_root, [store](const T& action) { store->push_back(action); });
        return *store;
    }

    ui::RootView m_root;
    // Holds lists of different action types behind one pointer type; a shared_ptr<void> made from
    // a typed one still runs the right destructor.
    std::vector<std::shared_ptr<void>> m_keep;
};

struct MenuItem {
    std::string text;
    bool enabled;
};

// Separators become "--", so they keep their place in the list and tests can check where they
// stand.
std::vector<MenuItem> items(QMenu& menu)
{
    std::vector<MenuItem> out;
    for (QAction* action : menu.actions())
        out.push_back({action->isSeparator() ? "--" : action->text().toStdString(), action->isEnabled()});
    return out;
}

// A missing item adds a failure of its own. Without it, EXPECT_FALSE(enabled(...)) would pass for
// an item that is not in the menu at all.
bool enabled(QMenu& menu, const std::string& text)
{
    for (const MenuItem& item : items(menu)) {
        if (item.text == text)
            return item.enabled;
    }
    ADD_FAILURE() << "no item " << text;
    return false;
}

TEST_F(SharedWidgets, ListPanelListRunsToThePanelsEdgesBelowAPaddedSearchRow)
{
    // The host tree's layout, which the credential and forward lists share:
    // no band of the panel colour beside or below the list.
    QWidget panel;
    QObject watcher;
    const ListPanelFrame frame = build_list_panel_frame(panel, watcher, QStringLiteral("items"), QStringLiteral("搜索"));
    panel.resize(280, 600);
    panel.show();
    // Geometry is read only once the window is exposed, when the layout has given the children
    // their real sizes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QRect list = frame.list->geometry();
    EXPECT_EQ(list.left(), 0);
    // QRect::right() is left + width - 1, so a list filling the 280 pixel panel ends at 279;
    // bottom() works the same way.
    EXPECT_EQ(list.right(), panel.width() - 1);
    EXPECT_EQ(list.bottom(), panel.height() - 1);
    EXPECT_EQ(frame.scroll->geometry(), frame.list->rect());
    // A widget's own geometry is relative to its parent, so the search field is mapped into panel
    // coordinates before its margins are measured.
    const QRect search(frame.search->mapTo(&panel, QPoint(0, 0)), frame.search->size());
    const int pad = static_cast<int>(ui::Kit::theme().rem(0.5));
    EXPECT_EQ(search.left(), pad);
    EXPECT_EQ(search.top(), pad);
    EXPECT_EQ(search.right(), panel.width() - 1 - pad);
    // bottom() names the last row of pixels inside the field, so the 1 steps to the first row
    // below it, and the padding follows.
    EXPECT_EQ(list.top(), search.bottom() + 1 + pad);
}

TEST_F(SharedWidgets, TitleWithoutCloseOrMenuHasOnlyMarkAndText)
{
    auto* title = new ClosableTabTitle("local-terminal-tab-1", "本地终端", new QLabel("icon"), &m_root);
    EXPECT_EQ(title->close_button(), nullptr);
    EXPECT_FALSE(title->has_menu());
    EXPECT_EQ(title->build_menu(), nullptr);
    EXPECT_EQ(title->content_row()->objectName(), "title");
    EXPECT_EQ(title->accessibleName(), "本地终端");
    // Only direct children count, so widgets nested inside the mark or the text cannot disturb the
    // expected two.
    EXPECT_EQ(title->content_row()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
}

TEST_F(SharedWidgets, CloseButtonDispatchesACopyEachClickAndNeverTogglesTheDock)
{
    auto& closes = record<CloseTerminal>();
    auto& toggles = record<ToggleHostPanel>();
    auto* title = new ClosableTabTitle("terminal-tab-3", "web-01", nullptr, &m_root);
    // The title receives a single action object, yet it must serve every click. The two clicks
    // below would expose an action that was moved out on first use.
    title->with_close({"close-terminal-3", std::make_unique<CloseTerminal>(3)});
    m_root.show();
    ASSERT_NE(title->close_button(), nullptr);
    EXPECT_EQ(title->close_button()->objectName(), "close-terminal-3");
    EXPECT_EQ(title->close_button()->toolTip(), "关闭");
    QTest::mouseClick(title->close_button(), Qt::LeftButton);
    QTest::mouseClick(title->close_button(), Qt::LeftButton);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].terminal_id, 3u);
    EXPECT_EQ(closes[1].terminal_id, 3u);
    // A double click on the button must not reach the title's own handler, which toggles the dock.
    QTest::mouseDClick(title->close_button(), Qt::LeftButton);
    EXPECT_TRUE(toggles.empty());
}

TEST_F(SharedWidgets, LatencySitsBeforeTheCloseButtonAndChineseTitlesKeepTheHeight)
{
    auto* latin = new ClosableTabTitle("terminal-tab-1", "web-01", new QLabel("W"), &m_root);
    latin->with_close({"close-terminal-1", std::make_unique<CloseTerminal>(1)});
    auto* suffix = new LatencyLabel("terminal-latency-1", LatencyDuration{0, 42'000'000});
    latin->set_suffix(suffix);
    auto* plain = new ClosableTabTitle("terminal-tab-2", "web-02", new QLabel("W"), &m_root);
    plain->with_close({"close-terminal-2", std::make_unique<CloseTerminal>(2)});
    auto* chinese = new ClosableTabTitle("terminal-tab-3", "生产数据库", new QLabel("W"), &m_root);
    chinese->with_close({"close-terminal-3", std::make_unique<CloseTerminal>(3)});
    m_root.show();
    // Lets pending layout work run, because the x positions compared below are meaningless before
    // it.
    QApplication::processEvents();
    const QWidget* text = latin->findChild<QLabel*>("title-text");
    ASSERT_NE(text, nullptr);
    EXPECT_GT(suffix->x(), text->x());
    EXPECT_LT(suffix->x(), latin->close_button()->x());
    // Chinese glyphs may come from a fallback font with taller lines; the height hint must not
    // follow it, or tabs would differ in height.
    EXPECT_EQ(plain->sizeHint().height(), chinese->sizeHint().height());
}

TEST_F(SharedWidgets, DoubleClickOnTheTitleTogglesTheDockAndASingleClickDoesNot)
{
    auto& toggles = record<ToggleHostPanel>();
    auto* title = new ClosableTabTitle("terminal-tab-1", "web-01", new QLabel("W"), &m_root);
    m_root.show();
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_TRUE(toggles.empty());
    // A double click also contains ordinary presses and releases, yet exactly one toggle may
    // result.
    QTest::mouseDClick(title, Qt::LeftButton);
    EXPECT_EQ(toggles.size(), 1u);
}

TEST_F(SharedWidgets, CloseItemsFollowTheTabsPlace)
{
    QMenu single;
    // TabPlace is the zero-based position followed by the number of tabs. A lone tab has nothing
    // to its left or right and no others, but closing all still applies to it.
    add_close_tab_items(single, ui::CenterTab::settings(), TabPlace{0, 1}, &m_root);
    EXPECT_EQ(items(single).front().text, "关闭"); // the settings menu: no separator first
    EXPECT_TRUE(enabled(single, "关闭"));
    EXPECT_FALSE(enabled(single, "关闭左侧"));
    EXPECT_FALSE(enabled(single, "关闭右侧"));
    EXPECT_FALSE(enabled(single, "关闭其他"));
    EXPECT_TRUE(enabled(single, "关闭全部"));

    QMenu first;
    add_close_tab_items(first, ui::CenterTab::terminal(1), TabPlace{0, 3}, &m_root);
    EXPECT_FALSE(enabled(first, "关闭左侧"));
    EXPECT_TRUE(enabled(first, "关闭右侧"));
    EXPECT_TRUE(enabled(first, "关闭其他"));

    QMenu last;
    add_close_tab_items(last, ui::CenterTab::terminal(1), TabPlace{2, 3}, &m_root);
    EXPECT_TRUE(enabled(last, "关闭左侧"));
    EXPECT_FALSE(enabled(last, "关闭右侧"));

    auto& requests = record<CloseTabs>();
    QMenu unplaced;
    // Without a known place the items that depend on neighbours are disabled, while closing all
    // stays available.
    add_close_tab_items(unplaced, ui::CenterTab::local_terminal(4), std::nullopt, &m_root);
    EXPECT_FALSE(enabled(unplaced, "关闭左侧"));
    EXPECT_FALSE(enabled(unplaced, "关闭其他"));
    ASSERT_TRUE(enabled(unplaced, "关闭全部"));
    // Relies on 关闭全部 being the last item of the menu.
    unplaced.actions().back()->trigger();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].scope, ui::CloseScope::All);
    // The request names the tab whose menu was used, even when the scope is All.
    EXPECT_EQ(requests[0].tab, ui::CenterTab::local_terminal(4));
}

TEST_F(SharedWidgets, TerminalAndExplorerMenus)
{
    QMenu terminal;
    // The menu's own items come first, then a separator, then the shared close items, so this list
    // also pins the order in which the two groups are added.
    terminal_tab_menu(terminal, {7, 3, true, TabPlace{0, 1}}, &m_root);
    std::vector<std::string> texts;
    for (const MenuItem& item : items(terminal))
        texts.push_back(item.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"重命名标签…", "在新标签页中连接", "打开 SFTP", "复制 IP 地址", "重新连接",
                                        "编辑主机…", "--", "关闭", "关闭左侧", "关闭右侧", "关闭其他", "关闭全部"}));

    QMenu explorer;
    // The third field is false here and the copy item reads 复制主机名; the terminal menu above passes
    // true and offers 复制 IP 地址. The fourth field governs 重新连接: disabled here, enabled in the ready
    // menu below.
    explorer_tab_menu(explorer, {2, 3, false, false, std::nullopt}, &m_root);
    EXPECT_TRUE(enabled(explorer, "复制主机名"));
    EXPECT_FALSE(enabled(explorer, "重新连接"));
    EXPECT_TRUE(enabled(explorer, "打开 SFTP"));

    auto& reconnects = record<ExplorerAction>();
    QMenu ready;
    explorer_tab_menu(ready, {2, 3, false, true, std::nullopt}, &m_root);
    // Finds the item by text, so added items do not break the test; if none matches, the size
    // check below fails.
    for (QAction* action : ready.actions()) {
        if (action->text() == "重新连接")
            action->trigger();
    }
    ASSERT_EQ(reconnects.size(), 1u);
    EXPECT_EQ(reconnects[0].explorer_id, 2u);
    EXPECT_FALSE(reconnects[0].panel_check.has_value());
    EXPECT_TRUE(std::holds_alternative<explorer::command::Reconnect>(reconnects[0].command));

    QMenu local;
    local_terminal_tab_menu(local, 5, TabPlace{1, 2}, &m_root);
    EXPECT_EQ(items(local)[0].text, "重新启动");
    EXPECT_EQ(items(local)[1].text, "--");
}

TEST_F(SharedWidgets, SegmentedControlReportsClicksButLeavesTheSelectionToItsOwner)
{
    // Declared before the control because the callback writes to it by reference and must not
    // outlive it.
    std::vector<std::size_t> clicks;
    SegmentedControl control(
        "route", {{"直连", {}, false}, {"跳板机", QString("经由跳板机"), false}, {"代理", {}, true}}, 0,
        [&](std::size_t i) { clicks.push_back(i); }, &m_root);
    control.resize(300, 32);
    m_root.show();
    QApplication::processEvents();
    EXPECT_TRUE(control.is_shown_selected(0));
    QTest::mouseClick(control.segment(0), Qt::LeftButton); // the selected one still reports
    QTest::mouseClick(control.segment(1), Qt::LeftButton);
    QTest::mouseClick(control.segment(2), Qt::LeftButton); // disabled: nothing
    // Clicking segment 1 reports it but leaves 0 shown as selected. The owner has to call
    // set_selected to move the highlight.
    EXPECT_EQ(clicks, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(control.is_shown_selected(0));
    EXPECT_FALSE(control.is_shown_selected(1));
    EXPECT_EQ(control.segment(1)->toolTip(), "经由跳板机");
    // An index beyond the three segments is accepted and leaves none of them highlighted.
    control.set_selected(7);
    for (std::size_t i = 0; i < control.count(); ++i)
        EXPECT_FALSE(control.is_shown_selected(i));
    // The control holds to the theme's height, whatever the resize above asked for.
    EXPECT_EQ(control.height(), qRound(ui::Kit::theme().rem(2.0)));

    SegmentedControl inert("inert", {{"a", {}, false}}, std::nullopt, nullptr, &m_root);
    QTest::mouseClick(inert.segment(0), Qt::LeftButton); // no callback, no crash
    EXPECT_FALSE(inert.is_shown_selected(0));
}

TEST_F(SharedWidgets, HostMarkColoursAndLetters)
{
    const ui::Theme& theme = ui::Kit::theme();
    // These marks live on the stack with the root as parent. They are destroyed before the root
    // and leave its child list as they go, so they are not deleted twice.
    HostMark none("host-os-1", MarkSize::Small, "web-01", std::nullopt, false, &m_root);
    EXPECT_EQ(none.letter(), "W");
    EXPECT_EQ(none.tile_color(), theme.muted);
    EXPECT_EQ(none.foreground_color(), theme.muted_foreground);
    EXPECT_EQ(none.accessibleName(), "未探测到系统");
    EXPECT_TRUE(none.toolTip().isEmpty());

    // macOS has no brand colour, so its tile takes the theme's foreground and the mark its
    // background, and both change with the theme.
    HostMark mac("recent-host-os-2", MarkSize::Medium, "mini", host::OsKind::Macos, true, &m_root);
    EXPECT_EQ(mac.tile_color(), theme.foreground);
    EXPECT_EQ(mac.foreground_color(), theme.background);
    EXPECT_EQ(mac.toolTip(), "macOS");
    EXPECT_TRUE(mac.letter().isEmpty());

    HostMark linux_mark("x", MarkSize::ExtraSmall, "", host::OsKind::Linux, true, &m_root);
    EXPECT_EQ(linux_mark.tile_color(), QColor(0xFC, 0xC6, 0x24));
    EXPECT_EQ(linux_mark.foreground_color(), QColor(0, 0, 0));
    EXPECT_TRUE(linux_mark.is_small());
    // An explicit size does not count as small, and the tile measures 2 rem when nothing else has
    // been set.
    HostMark windows("y", MarkSize::Explicit, "", host::OsKind::Windows, true, &m_root);
    EXPECT_EQ(windows.tile_color(), QColor(0x00, 0x78, 0xD4));
    EXPECT_EQ(windows.foreground_color(), QColor(255, 255, 255));
    EXPECT_FALSE(windows.is_small());
    EXPECT_EQ(windows.tile_size(), qRound(theme.rem(2.0)));

    HostMark empty("z", MarkSize::Small, "", std::nullopt, false, &m_root);
    EXPECT_TRUE(empty.letter().isEmpty());
    // 30 lies outside the known kinds, so the mark falls back to the initial of the name, as it
    // does when no system was detected.
    HostMark out_of_range("w", MarkSize::Small, "db", static_cast<host::OsKind>(30), true, &m_root);
    EXPECT_EQ(out_of_range.letter(), "D");
    EXPECT_EQ(out_of_range.toolTip(), "未探测到系统");
    EXPECT_TRUE(none.is_round());
}

TEST_F(SharedWidgets, LatencyLabelTakesTheBandsThemeColour)
{
    LatencyLabel label("terminal-latency-1", LatencyDuration{0, 42'000'000}, &m_root);
    EXPECT_EQ(label.text(), "42 ms");
    EXPECT_EQ(label.accessibleName(), "42 ms");
    EXPECT_EQ(label.band_color(), ui::Kit::theme().success);
    // 150 ms falls in the Warning band, which covers 100 to 200 ms inclusive. The colour must
    // follow the new value, not the one given at construction.
    label.set_latency(LatencyDuration{0, 150'000'000});
    EXPECT_EQ(label.band_color(), ui::Kit::theme().warning);
    // No value stands for a missing reply: the label shows the timeout text and counts as Danger.
    label.set_latency(std::nullopt);
    EXPECT_EQ(label.text(), "超时");
    EXPECT_EQ(label.band_color(), ui::Kit::theme().danger);
    EXPECT_GE(label.minimumWidth(), qRound(ui::Kit::theme().rem(3.0)));
}

TEST_F(SharedWidgets, FooterCancelAndConfirmDispatchTheKitActions)
{
    auto& cancels = record<ui::Cancel>();
    auto& confirms = record<ui::Confirm>();
    QWidget* footer = dialog_button_row("ssh-auth-submit", "继续", &m_root);
    m_root.show();
    auto* close = footer->findChild<QPushButton*>("close");
    auto* primary = footer->findChild<QPushButton*>("ssh-auth-submit");
    ASSERT_TRUE(close && primary);
    EXPECT_EQ(close->text(), "取消");
    EXPECT_EQ(close->accessibleName(), "Close");
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(confirms.empty());
    // Two clicks must give two confirms, so the button may not disable itself after the first. The
    // cancel count is checked again to show that the two buttons do not mix their actions.
    QTest::mouseClick(primary, Qt::LeftButton);
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(confirms.size(), 2u);
    EXPECT_EQ(cancels.size(), 1u);

    // An empty caption still yields a commit button, so code that looks it up by name keeps
    // working.
    QWidget* form_footer = form_dialog_button_row("", &m_root);
    ASSERT_NE(form_footer->findChild<QPushButton*>("commit"), nullptr);
    EXPECT_TRUE(form_footer->findChild<QPushButton*>("commit")->text().isEmpty());

    // With an empty message the label still exists under its name but shows and announces nothing.
    QLabel* error = form_error_element("", &m_root);
    EXPECT_EQ(error->objectName(), "form-error");
    EXPECT_TRUE(error->text().isEmpty());
    EXPECT_TRUE(error->accessibleName().isEmpty());
}

TEST_F(SharedWidgets, RenameDialogSavesTheTrimmedTitleAndAlwaysCloses)
{
    m_root.show();
    std::vector<std::optional<QString>> applied;
    ui::Dialog* dialog = open_rename_tab_dialog(&m_root, "web-01", "web-01",
                                                [&](std::optional<QString> title) { applied.push_back(title); });
    ASSERT_NE(dialog, nullptr);
    auto* input = dialog->findChild<QLineEdit*>("tab-name");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->text(), "web-01");
    auto* description = dialog->findChild<QLabel*>("tab-name-description");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), "留空则使用「web-01」。");
    input->setText("  生产 web  ");
    QTest::mouseClick(dialog->findChild<QPushButton*>("commit"), Qt::LeftButton);
    // Checked straight after the click with no event processing between, so the callback must run
    // and the dialog must close within the click itself.
    ASSERT_EQ(applied.size(), 1u);
    // Only the outer blanks go; the one between the two words stays.
    EXPECT_EQ(applied[0], QString("生产 web"));
    EXPECT_FALSE(ui::has_open_dialog(&m_root));

    // Both dialogs append to the same list, so a size that stays at 1 proves that cancelling never
    // calls the callback.
    ui::Dialog* again = open_rename_tab_dialog(&m_root, "web-01", "生产 web",
                                               [&](std::optional<QString> title) { applied.push_back(title); });
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(again->findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_EQ(applied.size(), 1u); // cancelled: nothing written
    EXPECT_FALSE(ui::has_open_dialog(&m_root));
}

} // namespace
