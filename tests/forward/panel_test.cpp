// The forward list offscreen: empty states, search, keyboard moves in the
// "ForwardPanel" context, the selection across store changes, clicks,
// toggles and the context menu, and rows that follow the manager's states
// in place.

#include "forward/forward_panel.h"
#include "forward/forward_row.h"

#include "forward_ui_fixture.h"
#include "ui/actions.h"
#include "ui/kit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::forward {
namespace {

using host::ForwardKind;
using ::testing::ElementsAre;
using testing::ForwardWindow;
using testing::wait_until;

// Flattens a menu into its action texts in order, with "-" for a separator, so that one
// ElementsAre checks the entries, their order and their grouping together.
std::vector<QString> menu_texts(QMenu* menu)
{
    std::vector<QString> texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Each test gets a fresh window, store, manager and panel. Adding the panel to the workspace's
// layout makes it a child of that widget, so Qt owns it and the raw pointer here is not deleted.
// The ids stay 0 in tests that do not call with_forwards().
class PanelTest : public ::testing::Test
{
protected:
    PanelTest()
    {
        // Recording is on before the panel exists, so window.actions holds what clicks and keys
        // trigger as "Name" or "Name:id", in the order they happened.
        window.record_actions();
        panel = new ForwardPanel(*window.store, *window.manager, window.workspace, window.workspace);
        window.workspace->layout()->addWidget(panel);
        panel->show();
    }

    // Adds three forwards on two hosts; the list shows them in this order. The tests lean on the
    // details: only `local` has a label, `local` and `remote` share the host "web", and `dynamic`,
    // added last, is the one selected afterwards.
    void with_forwards()
    {
        web = window.add_host("web");
        db = window.add_host("db");
        local = window.add_forward(web, ForwardKind::Local, 8080, "后台");
        remote = window.add_forward(web, ForwardKind::Remote, 9000);
        dynamic = window.add_forward(db, ForwardKind::Dynamic, 1080);
    }
    // Gives the listed ids in order and also expects a widget for each of them. That second check
    // holds only while the whole list fits on screen, so the scrolling test, with 60 rows, looks
    // up its widgets itself.
    std::vector<host::ForwardId> shown() const
    {
        std::vector<host::ForwardId> ids;
        for (const ForwardRow& row : panel->visible_rows()) {
            ids.push_back(row.id);
            EXPECT_NE(panel->row_widget(row.id), nullptr);
        }
        return ids;
    }
    // Keys work only in the list's own context, so the focus has to arrive before the click is
    // sent. A failed ASSERT here returns from this helper alone; the calling test goes on.
    void key(Qt::Key k)
    {
        panel->list_area()->setFocus();
        ASSERT_TRUE(wait_until([&] { return panel->list_area()->hasFocus(); }));
        QTest::keyClick(panel->list_area(), k);
    }
    // An absent label and a hidden one both give an empty string. isVisibleTo(panel) asks about
    // visibility relative to the panel, so the answer does not depend on whether the window itself
    // is on screen.
    QString empty_title() const
    {
        auto* title = panel->findChild<QLabel*>("forward-empty-title");
        return title && title->isVisibleTo(panel) ? title->text() : QString();
    }

    ForwardWindow window;
    ForwardPanel* panel = nullptr;
    host::HostId web = 0, db = 0;
    host::ForwardId local = 0, remote = 0, dynamic = 0;
};

// Walks one panel through its states in order: no host, a host without forwards, then a search
// without matches. Each step changes the store or the search text and expects the title to have
// followed at once.
TEST_F(PanelTest, ThreeEmptyStatesWithTheirButtons)
{
    EXPECT_EQ(empty_title(), "还没有主机");
    auto* new_host = panel->findChild<QPushButton*>("forward-empty-new-host");
    ASSERT_NE(new_host, nullptr);
    QTest::mouseClick(new_host, Qt::LeftButton);
    // The caller owns the menu that build_context_menu returns, hence the unique_ptr with a null
    // parent. With no row pressed before, it offers only the entry for a new forward.
    std::unique_ptr<QMenu> menu(panel->build_context_menu(nullptr));
    EXPECT_THAT(menu_texts(menu.get()), ElementsAre("新建端口转发…"));

    const auto host = window.add_host("web");
    EXPECT_EQ(empty_title(), "还没有端口转发");
    auto* description = panel->findChild<QLabel*>("forward-empty-text");
    EXPECT_EQ(description->text(), "把本机的端口和服务器那一侧的网络接起来。");
    // It wraps at the list's width, not at a width of the label's own guess.
    EXPECT_TRUE(wait_until([&] { return description->width() >= panel->list_area()->width() - 40; }))
        << description->width() << " of " << panel->list_area()->width();
    QTest::mouseClick(panel->findChild<QPushButton*>("forward-empty-new"), Qt::LeftButton);
    // findChild finds hidden children too, so null means that the earlier state's button is gone
    // from the panel, not just invisible. `new_host` must not be used from here on.
    EXPECT_EQ(panel->findChild<QPushButton*>("forward-empty-new-host"), nullptr);

    window.add_forward(host, ForwardKind::Local, 8080);
    EXPECT_EQ(empty_title(), QString());
    panel->search_input()->setText("nothing matches");
    EXPECT_EQ(empty_title(), "没有匹配的端口转发");
    EXPECT_EQ(panel->findChild<QPushButton*>("forward-empty-new"), nullptr);
    EXPECT_EQ(panel->findChild<QLabel*>("forward-empty-text"), nullptr);
    // One entry for each of the two button clicks; building the menu without triggering an action
    // adds none.
    EXPECT_THAT(window.actions, ElementsAre("NewHost", "New"));
}

// Each query runs against the same three forwards. "SoCkS 10" finds `dynamic` through its title
// "SOCKS 1080" whatever the case, " 远程 " finds `remote` despite the spaces around it, "web" finds
// both forwards of that host, and the empty query lists all three.
TEST_F(PanelTest, SearchMatchesKindLabelSummaryAndHostName)
{
    with_forwards();
    const struct {
        const char* query;
        std::vector<host::ForwardId> want;
    } cases[] = {
        {" 远程 ", {remote}}, {"socks", {dynamic}}, {"SoCkS 10", {dynamic}}, {"web", {local, remote}},
        {"后台", {local}},    {"", {local, remote, dynamic}},              {"8080 →", {local}},
    };
    for (const auto& c : cases) {
        panel->search_input()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(shown(), c.want) << c.query;
        for (auto id : {local, remote, dynamic}) {
            // A filtered-out forward must lose its widget as well as its place in visible_rows(),
            // so both are compared with the same expected list.
            const bool listed = std::find(c.want.begin(), c.want.end(), id) != c.want.end();
            EXPECT_EQ(panel->row_widget(id) != nullptr, listed) << c.query;
        }
    }
}

TEST_F(PanelTest, UpAndDownStopAtTheEndsAndEnterTogglesAHiddenSelection)
{
    with_forwards();
    {
        // These panels are built after the forwards were added, so they start without a selection,
        // whereas the fixture's panel saw the additions and selected the newest. The argument of
        // move_selection is true for down and false for up.
        ForwardPanel fresh(*window.store, *window.manager, window.workspace);
        EXPECT_EQ(fresh.selected(), std::nullopt);
        fresh.move_selection(false);
        EXPECT_EQ(fresh.selected(), dynamic);  // nothing selected: up takes the last row
        ForwardPanel other(*window.store, *window.manager, window.workspace);
        other.move_selection(true);
        EXPECT_EQ(other.selected(), local);  // and down the first
    }
    EXPECT_EQ(panel->selected(), dynamic);  // the newest forward
    key(Qt::Key_Down);
    EXPECT_EQ(panel->selected(), dynamic);  // stops at the end
    key(Qt::Key_Up);
    EXPECT_EQ(panel->selected(), remote);
    key(Qt::Key_Up);
    // The path so far is dynamic, remote, local; this third press finds no row above `local` and
    // must not wrap round to the last one.
    key(Qt::Key_Up);
    EXPECT_EQ(panel->selected(), local);  // stops at the start

    panel->search_input()->setText("socks");  // hides the selection
    EXPECT_EQ(panel->selected(), local);
    // Only `dynamic` is listed now, yet Enter acts on the hidden selection: the action names
    // `local`, and it is a Start because that forward is not running.
    key(Qt::Key_Return);
    EXPECT_THAT(window.actions, ElementsAre("Start:" + std::to_string(local)));
    panel->search_input()->setText("web");
    // "web" lists `local` and `remote`. The selection is visible again, so Down moves on from it
    // instead of starting at an end of the list.
    key(Qt::Key_Down);
    EXPECT_EQ(panel->selected(), remote);
    panel->search_input()->setText("socks");
    key(Qt::Key_Up);
    EXPECT_EQ(panel->selected(), dynamic);  // a hidden selection: the last visible row
}

TEST_F(PanelTest, ANewForwardIsSelectedEvenWhenHiddenAndADeletedSelectionIsCleared)
{
    with_forwards();
    panel->search_input()->setText("后台");
    // The new forward has no label, so the search "后台" leaves it out. It is selected all the same,
    // without a row widget.
    const auto created = window.add_forward(db, ForwardKind::Local, 7000);
    EXPECT_EQ(panel->selected(), created);
    EXPECT_EQ(panel->row_widget(created), nullptr);
    // Deleting a forward that is not selected leaves the selection alone. Deleting the selected
    // one below clears it, and no neighbour takes its place.
    window.store->delete_forward(local);
    EXPECT_EQ(panel->selected(), created);
    window.store->delete_forward(created);
    EXPECT_EQ(panel->selected(), std::nullopt);
    // `remote` and `dynamic` are still in the store, but the search is still "后台" and its only
    // match, `local`, has been deleted.
    EXPECT_EQ(shown(), std::vector<host::ForwardId>{});
}

TEST_F(PanelTest, ClicksSelectDoubleClicksToggleAndTheToggleKeepsTheSelection)
{
    with_forwards();
    // Running makes the double click below record a Stop; on a forward at rest it would be a
    // Start.
    window.drive(remote, status::Running{0});
    ForwardRowWidget* row = panel->row_widget(remote);
    ASSERT_NE(row, nullptr);
    // The point near the corner replaces QTest's default, the centre of the widget.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(panel->selected(), remote);
    EXPECT_TRUE(window.actions.empty()) << "a single click only selects";
    QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_THAT(window.actions, ElementsAre("Stop:" + std::to_string(remote)));

    // The keyboard acts on the list after a click.
    ASSERT_TRUE(wait_until([&] { return panel->list_area()->hasFocus(); }));
    // Sent directly and not through key(), which would set the focus itself and hide a click that
    // fails to do so. Down then goes from `remote` to `dynamic`.
    QTest::keyClick(panel->list_area(), Qt::Key_Down);
    EXPECT_EQ(panel->selected(), dynamic);

    window.actions.clear();
    // The button belongs to a row that is not selected: the action is for `local` while `dynamic`
    // stays selected.
    QTest::mouseClick(panel->row_widget(local)->toggle(), Qt::LeftButton);
    EXPECT_EQ(panel->selected(), dynamic);
    EXPECT_THAT(window.actions, ElementsAre("Start:" + std::to_string(local)));
    // The actions were recorded but changed no state, so `remote` still offers to stop and `local`
    // still offers to start.
    EXPECT_EQ(panel->row_widget(remote)->toggle()->text(), "停止");
    EXPECT_EQ(panel->row_widget(local)->toggle()->toolTip(), "启动");
}

// A right press sets the target and build_context_menu reads it afterwards, so the press has to
// come first each time. The menu's first entry follows the target's state, and a target that is
// reconnecting counts as active: it offers "停止".
TEST_F(PanelTest, ContextMenuPerTarget)
{
    with_forwards();
    window.drive(remote, status::Reconnecting{1, 3});
    panel->on_row_right_press(local);
    EXPECT_EQ(panel->selected(), local);
    std::unique_ptr<QMenu> stopped(panel->build_context_menu(nullptr));
    EXPECT_THAT(menu_texts(stopped.get()), ElementsAre("启动", "-", "编辑端口转发…", "-", "删除"));
    panel->on_row_right_press(remote);
    std::unique_ptr<QMenu> running(panel->build_context_menu(nullptr));
    EXPECT_THAT(menu_texts(running.get()), ElementsAre("停止", "-", "编辑端口转发…", "-", "删除"));
    // Delete is the last entry. Triggering the action directly runs it without opening the menu,
    // which would need an event loop of its own.
    running->actions().back()->trigger();
    EXPECT_THAT(window.actions, ElementsAre("Delete:" + std::to_string(remote)));

    // A press below the last row leaves no target.
    QTest::mousePress(panel->list_area(), Qt::RightButton, {}, QPoint(5, panel->list_area()->height() - 3));
    std::unique_ptr<QMenu> none(panel->build_context_menu(nullptr));
    EXPECT_THAT(menu_texts(none.get()), ElementsAre("新建端口转发…"));
}

TEST_F(PanelTest, RowsFollowTheManagerInPlace)
{
    with_forwards();
    // Kept for the whole test: each step expects row_widget() to return this same pointer, which
    // shows that a state change updates the row and does not replace it.
    ForwardRowWidget* row = panel->row_widget(dynamic);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->title_text(), "SOCKS 1080");
    EXPECT_EQ(row->status_text(), "动态转发 · db");
    EXPECT_EQ(row->toolTip(), "动态转发 · db");
    EXPECT_EQ(panel->row_widget(local)->status_text(), "本地转发 · 8080 → 10.0.0.5:5432 · web");
    // The baseline is taken once the rows are in place; after five state changes the counter must
    // still have this value.
    const std::uint64_t layouts = panel->layout_changes();

    // The steps are applied in order to one row. The count shows only when there are connections:
    // Running{0} hides it and Running{3} shows it. The panel spins for Connecting and Reconnecting
    // and has to stop again for the states after them.
    const struct {
        ForwardStatus status;
        const char* caption;
        TextTone tone;
        StatusIndicator indicator;
        const char* toggle;
        bool count;
        bool spinning;
    } steps[] = {
        {status::Connecting{}, "正在连接", TextTone::Muted, StatusIndicator::Spinner, "停止", false, true},
        {status::Running{0}, "运行中", TextTone::Muted, StatusIndicator::Check, "停止", false, false},
        {status::Running{3}, "运行中，3 个连接", TextTone::Muted, StatusIndicator::Check, "停止", true, false},
        {status::Reconnecting{2, 5}, "连接中断，正在重连（2/5）", TextTone::Warning, StatusIndicator::WarningSpinner,
         "停止", false, true},
        {status::Failed{"无法监听 127.0.0.1:1080：地址已被占用"}, "已停止：无法监听 127.0.0.1:1080：地址已被占用",
         TextTone::Danger, StatusIndicator::Alert, "启动", false, false},
    };
    for (const auto& step : steps) {
        // Connecting is reached by really starting the forward through the manager; the other
        // states are driven through the window helper.
        if (std::holds_alternative<status::Connecting>(step.status))
            window.manager->start(dynamic);
        else
            window.drive(dynamic, step.status);
        EXPECT_EQ(panel->row_widget(dynamic), row) << step.caption;
        EXPECT_EQ(row->status_element()->objectName(), QStringLiteral("forward-status-%1").arg(dynamic));
        EXPECT_EQ(row->status_element()->accessibleName(), step.caption);
        EXPECT_EQ(row->status_tone(), step.tone) << step.caption;
        EXPECT_EQ(row->indicator(), step.indicator) << step.caption;
        EXPECT_EQ(row->toggle()->text(), step.toggle) << step.caption;
        EXPECT_EQ(row->count_label()->isVisibleTo(row), step.count) << step.caption;
        // is_spinning() speaks for the whole panel. It can be compared with this row's state
        // because the other two forwards stay at rest.
        EXPECT_EQ(panel->is_spinning(), step.spinning) << step.caption;
    }
    // The label is hidden by now but keeps the text of its last count, from Running{3}.
    EXPECT_EQ(row->count_label()->text(), "3");
    // The visible line carries the bare reason; the prefix "已停止：" is only in the accessible name
    // checked above.
    EXPECT_EQ(row->status_text(), "无法监听 127.0.0.1:1080：地址已被占用");
    EXPECT_TRUE(row->status_wraps());
    EXPECT_EQ(panel->layout_changes(), layouts) << "state changes relayout nothing";
}

// The rows' status lines and captions are formed from the forward and its run
// state: a language change forms them again, the connection count in the
// number it asks for, and changing back restores them exactly.
TEST_F(PanelTest, RowsAreFormedAgainWhenTheLanguageChanges)
{
    with_forwards();
    window.drive(dynamic, status::Running{1});
    window.drive(remote, status::Reconnecting{2, 3});
    ForwardRowWidget* socks = panel->row_widget(dynamic);
    ForwardRowWidget* back = panel->row_widget(remote);
    ASSERT_TRUE(socks && back);
    ASSERT_EQ(socks->status_element()->accessibleName(), "运行中，1 个连接");
    ASSERT_EQ(back->status_text(), "连接中断，正在重连（2/3）");
    // Kept from before the switch, so that the last block can compare the restored line with it
    // exactly.
    const QString local_line = panel->row_widget(local)->status_text();

    // The locale belongs to the application and not to this panel, so it must be set back before
    // the test ends. Up to that point only EXPECTs are used: a failing ASSERT would return early
    // and leave later tests in English.
    ui::Kit::init().set_locale(QStringLiteral("en"));
    QCoreApplication::sendPostedEvents(); // the LanguageChange that Qt posts
    EXPECT_EQ(panel->row_widget(local)->status_text(), "Local forward · 8080 → 10.0.0.5:5432 · web");
    EXPECT_EQ(socks->status_text(), "Dynamic forward · db");
    EXPECT_EQ(socks->status_element()->accessibleName(), "Running, 1 connection");
    EXPECT_EQ(back->status_text(), "Connection lost, reconnecting (2/3)");
    EXPECT_EQ(back->status_element()->accessibleName(), "Connection lost, reconnecting (2/3)");
    // The count changes while English is active, from the singular "1 connection" to the plural.
    // Back in Chinese the caption must read 2, which a text saved before the switch would not.
    window.drive(dynamic, status::Running{2});
    EXPECT_EQ(socks->status_element()->accessibleName(), "Running, 2 connections");

    ui::Kit::init().set_locale(QStringLiteral("zh-CN"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(panel->row_widget(local)->status_text(), local_line);
    EXPECT_EQ(socks->status_element()->accessibleName(), "运行中，2 个连接");
    EXPECT_EQ(back->status_text(), "连接中断，正在重连（2/3）");
}

TEST_F(PanelTest, OnlyTheRowsOnScreenAreWidgetsAndTheyFollowTheScroll)
{
    const auto host = window.add_host("web");
    std::vector<host::ForwardId> ids;
    // The ports run from 7000 to 7059, so titles identify the rows and the text "7000" occurs in
    // the first one only.
    for (int i = 0; i < 60; ++i)
        ids.push_back(window.add_forward(host, ForwardKind::Local, static_cast<std::uint16_t>(7000 + i)));
    // The fixed size leaves room for a fraction of the 60 rows. The pending layout requests are
    // then delivered at once, so that the geometry read below is settled.
    panel->setFixedSize(320, 400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto on_screen = [&] {
        std::vector<host::ForwardId> bound;
        for (const auto id : ids)
            if (panel->row_widget(id))
                bound.push_back(id);
        return bound;
    };
    // QRect::bottom() is top + height - 1, so rows that touch pass: one at top 0 with height 50
    // has bottom 49, and the next may start at 50. Lists of fewer than two rows pass trivially.
    const auto tops_in_order = [&](const std::vector<host::ForwardId>& bound) {
        for (std::size_t i = 1; i < bound.size(); ++i) {
            const QRect above = panel->row_widget(bound[i - 1])->geometry();
            if (panel->row_widget(bound[i])->geometry().top() <= above.bottom())
                return false;
        }
        return true;
    };
    const std::vector<host::ForwardId> first_screen = on_screen();
    ASSERT_FALSE(first_screen.empty());
    EXPECT_LT(first_screen.size(), 20u);
    EXPECT_EQ(first_screen.front(), ids.front());
    EXPECT_TRUE(tops_in_order(first_screen));
    EXPECT_EQ(panel->visible_rows().size(), ids.size()) << "the others are listed all the same";

    // The newest forward is selected; moving to it scrolls it into view on a rebound row.
    EXPECT_EQ(panel->selected(), ids.back());
    // The last forward is already selected, though off screen. Going up one and down again ends on
    // the same row but makes the panel scroll to it.
    panel->move_selection(false);
    panel->move_selection(true);
    ASSERT_TRUE(wait_until([&] { return panel->row_widget(ids.back()) != nullptr; }));
    EXPECT_TRUE(panel->row_widget(ids.back())->is_selected());
    EXPECT_EQ(panel->row_widget(ids.front()), nullptr);
    EXPECT_EQ(panel->row_widget(ids.back())->title_text(), "7059 → 10.0.0.5:5432");
    const std::vector<host::ForwardId> last_screen = on_screen();
    EXPECT_TRUE(tops_in_order(last_screen));
    // Counts every row widget that exists under the panel, bound to a forward or not; the end of
    // the test expects the same number.
    const std::size_t widgets = panel->findChildren<ForwardRowWidget*>().size();

    // A wrapping failure pushes the rows under it down.
    const host::ForwardId failed = last_screen.front();
    const host::ForwardId below = last_screen[1];
    // Position and height are read before the failure, since the checks below are relative to
    // them.
    const int below_top = panel->row_widget(below)->geometry().top();
    const int height = panel->row_widget(failed)->height();
    window.drive(failed, status::Failed{std::string(12, 'x') + " 无法监听 127.0.0.1:7000：地址已被占用，端口已被另一个程序占用"});
    ASSERT_NE(panel->row_widget(failed), nullptr);
    EXPECT_TRUE(panel->row_widget(failed)->status_wraps());
    EXPECT_GT(panel->row_widget(failed)->height(), height);
    EXPECT_GT(panel->row_widget(below)->geometry().top(), below_top);
    EXPECT_TRUE(tops_in_order(on_screen()));

    // A search brings the first forward back onto a kept widget; no new ones are made.
    panel->search_input()->setText("7000");
    // The failed forward's message contains "7000" as well, but only the first forward is listed:
    // the search does not look at the failure text.
    EXPECT_THAT(on_screen(), ElementsAre(ids.front()));
    EXPECT_EQ(panel->row_widget(ids.front())->title_text(), "7000 → 10.0.0.5:5432");
    EXPECT_EQ(panel->row_widget(ids.front())->status_element()->objectName(),
              QStringLiteral("forward-status-%1").arg(ids.front()));
    // The one-row list must be laid out before the search is cleared. That brings the scroll
    // position back to the top, where the full list then appears.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    panel->search_input()->clear();
    EXPECT_EQ(on_screen().front(), ids.front()) << "the short list left the view at its top";
    EXPECT_EQ(panel->findChildren<ForwardRowWidget*>().size(), widgets);
}

}  // namespace
}  // namespace quorvex::forward
