// The host panel against a real database file, offscreen: expansion kept
// across a restart, search, selection and scrolling, drag and drop through
// the store, context menus, tooltips, delete confirmations and the group dialog.

#include "host/database.h"
#include "host/delete_confirmation.h"
#include "host/group_dialog.h"
#include "host/host_panel.h"
#include "host/host_row_delegate.h"
#include "host/host_tooltip_overlay.h"
#include "host/host_tree_model.h"
#include "host/host_tree_view.h"
#include "host/store.h"
#include "support/image_checks.h"
#include "support/temp_dir.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::host {
namespace {

using ::testing::ElementsAre;
using testing_support::TempDir;

// Delivers events already posted, then runs one pass of the event loop. Tests call it after a
// store change or a gesture, before reading panel or store. It does not wait for timers that are
// still running, so the tooltip tests poll with QTRY_VERIFY_WITH_TIMEOUT instead.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Opens the file and hands the database over to the store, which the caller then owns. Tests that
// check persistence let this pointer go out of scope and call open_store again on the same path,
// so the second store can know only what reached the file.
std::unique_ptr<HostStore> open_store(const std::filesystem::path& file)
{
    auto db = open_database(file);
    EXPECT_TRUE(db.has_value());
    auto store = HostStore::load(std::move(*db));
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
}

// Derives the address from the name: "h2" becomes root at h2.example.org, port 22, which is the
// text the tooltip test expects. A fresh database numbers hosts from 1 in creation order, and the
// tests rely on that when they write row ids such as "s:1".
HostId add_host(HostStore& store, const std::string& name, std::optional<GroupId> group = {},
                const std::string& user = "root")
{
    return store.create_host(HostSettings::make(name, name + ".example.org", 22, user, true, group));
}

// Rows of the store's tree with every group expanded, depth first.
std::vector<std::string> stored_tree(const HostStore& store)
{
    // Naming every group as expanded makes the result independent of the stored flags, so a closed
    // group still shows its children in the comparison.
    std::unordered_set<GroupId> all;
    for (const GroupRecord& group : store.groups())
        all.insert(group.id);
    std::vector<std::string> out;
    // Held in a std::function so that the lambda can call itself by name. Two spaces are added per
    // level, so "g:1", "  g:2" means that group 2 is a child of group 1.
    std::function<void(const std::vector<TreeItem>&, std::string)> walk = [&](const auto& items, std::string indent) {
        for (const TreeItem& item : items) {
            out.push_back(indent + item.id);
            walk(item.children, indent + "  ");
        }
    };
    walk(build_tree_items(std::nullopt, 0, store.groups(), store.hosts(), "", false, all), "");
    return out;
}

// A window with the panel inside, and the workspace's part for the actions
// these tests follow: recorded, and MoveHostNode carried out on the store.
class PanelHarness
{
public:
    // Builds the kit before any widget, then the root, then the panel, and registers the handlers
    // before the window is shown. The handlers capture this, so the harness must stay where it was
    // constructed.
    explicit PanelHarness(HostStore& store) : m_store(store)
    {
        // The kit is shared by the tests in this process. Comparing the two sizes keeps a second
        // harness from installing the same bindings again.
        ui::Kit& kit = ui::Kit::init();
        // The program's key map, as start-up installs it.
        if (kit.keys().size() < ui::key_bindings().size())
            kit.keys().install(ui::key_bindings());
        m_root = std::make_unique<ui::RootView>();
        // The panel is placed in the root and the harness does not delete it; m_panel is just a
        // way to reach it while m_root lives.
        m_panel = new HostPanel(store);
        m_root->set_content(m_panel);
        m_root->resize(320, 480);
        ui::on_action<ConnectHost>(m_root.get(), [this](const ConnectHost& a) { connected.push_back(a.host_id); });
        ui::on_action<MoveHostNode>(m_root.get(), [this](const MoveHostNode& a) { move(a); });
        m_root->show();
        // Keyboard focus needs an active window. Without this, setFocus on the tree or the search
        // field would not give the widget real focus.
        QApplication::setActiveWindow(m_root.get());
        settle();
    }

    HostPanel& panel() { return *m_panel; }
    HostTreeView& view() { return *m_panel->tree_view(); }
    ui::RootView& root() { return *m_root; }

    // Looks the row up afresh at each call, because a QModelIndex must not be kept across a change
    // of the model. Ids are "g:" or "s:" plus the number, for group and host; a row that the tree
    // does not hold gives an invalid index, which the search test checks.
    QModelIndex row(const std::string& item_id) { return m_panel->tree_model()->find(QString::fromStdString(item_id)); }
    // Gives a viewport point inside a row, at a fraction of its height from the top. For a row 28
    // pixels high, 0.1 is 2 pixels below the top edge and 0.5 is 14.
    QPoint point_in(const std::string& item_id, double fraction)
    {
        // Forces a pending layout to run now; visualRect could otherwise return the row's place
        // from before the last change.
        view().doItemsLayout();
        QRect rect = view().visualRect(row(item_id));
        return {rect.left() + 40, rect.top() + static_cast<int>(fraction * rect.height())};
    }
    // Sets the current and the selected row together through the selection model, bypassing the
    // panel's own select_node. Key presses sent to the view afterwards act on this row.
    void select(const std::string& item_id)
    {
        view().selectionModel()->setCurrentIndex(row(item_id), QItemSelectionModel::ClearAndSelect);
    }

    // Host ids in the order the connect actions arrived, so a test can check both the target and
    // the number of connections.
    std::vector<HostId> connected;
    // Counts the move actions that reached the root, whether or not the store accepts them. A drop
    // refused by the view leaves it at 0.
    int moves = 0;

private:
    // Plays the workspace's part in a drop: translates the action's node and placement into the
    // store's types, applies the move, then brings the moved row into view and selects it.
    void move(const MoveHostNode& action)
    {
        ++moves;
        // The ui and host namespaces have separate node types, so the kind is translated and the
        // id carried over unchanged.
        auto node = [](ui::HostTreeNode n) {
            return n.kind == ui::HostTreeNode::Kind::Group ? HostTreeNode::group(n.id) : HostTreeNode::host(n.id);
        };
        HostTreeTarget target;
        switch (action.placement.kind) {
        case ui::HostTreeTarget::Kind::Before:
            target = HostTreeTarget::before(node(action.placement.node));
            break;
        case ui::HostTreeTarget::Kind::After:
            target = HostTreeTarget::after(node(action.placement.node));
            break;
        case ui::HostTreeTarget::Kind::IntoGroup:
            target = HostTreeTarget::into_group(action.placement.group_id);
            break;
        case ui::HostTreeTarget::Kind::Root:
            target = HostTreeTarget::root();
            break;
        }
        // A refused move changes neither expansion nor selection. After a successful one the
        // ancestors are read from the updated store, so they are those of the new place; they are
        // opened first because a row inside a closed group cannot stay selected.
        if (m_store.move_node(node(action.node), target)) {
            m_panel->expand_groups(ancestor_group_ids(m_store.groups(), m_store.hosts(), node(action.node)));
            m_panel->select_node(node(action.node).kind, action.node.id);
        }
    }

    // Held by reference: the store must outlive the harness, so tests declare the store first.
    HostStore& m_store;
    std::unique_ptr<ui::RootView> m_root;
    HostPanel* m_panel;
};

using testing_support::ink_of;

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then the three are
// weighted. The weights add up to 1, so black gives 0 and white gives 1.
double relative_luminance(const QColor& c)
{
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// WCAG contrast ratio. Taking the larger luminance on top makes the order of the arguments
// irrelevant. Black on white gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(HostPanelLook, HeaderIconsFollowEveryThemeSwitchAndSelectedRowsStayReadable)
{
    TempDir dir;
    auto store = open_store(dir.path() / "quorvex.db");
    PanelHarness h(*store);
    ui::ThemeManager& themes = ui::Kit::instance()->themes();
    // The buttons are made once, before the loop, so the checks show that existing icons are
    // recoloured and not just that new ones start out right.
    const auto buttons = h.panel().make_header_buttons(&h.root());
    // The sequence goes through both directions, dark to light and back, and repeats the first, so
    // an icon that follows just one switch would fail.
    for (ui::ThemeMode mode : {ui::ThemeMode::Dark, ui::ThemeMode::Light, ui::ThemeMode::Dark, ui::ThemeMode::Light}) {
        // No settle() follows, so the icons have to be up to date by the time set_mode returns.
        themes.set_mode(mode);
        const ui::Theme& theme = ui::Kit::theme();
        for (QToolButton* button : buttons) {
            const QColor ink = ink_of(button->icon().pixmap(16).toImage());
            // 7 to 1 is the WCAG AAA level for normal text; the row text below is held to the AA
            // level of 4.5 to 1.
            EXPECT_GT(contrast(ink, theme.background), 7.0)
                << button->objectName().toStdString() << " " << ink.name().toStdString();
        }
        // The highlighted row's fill and its text.
        const QColor fill = row_highlight_color(theme.list_active, theme.background);
        EXPECT_GE(contrast(highlighted_text_color(fill), fill), 4.5) << fill.name().toStdString();
    }
}

TEST(HostPanelTree, EnterTogglesGroupAndTheStateSurvivesARestart)
{
    TempDir dir;
    const auto file = dir / "quorvex.db";
    {
        // This scope ends the first run: harness and store are destroyed before the file is opened
        // again, so the later checks read what was written to disk.
        auto store = open_store(file);
        GroupId group = *store->create_group("生产", std::nullopt);
        add_host(*store, "web", group);
        // Stored as closed before the panel exists, so the first check shows that the panel takes
        // its initial expansion from the store.
        ASSERT_TRUE(store->set_group_expanded(group, false));
        PanelHarness harness(*store);
        EXPECT_FALSE(harness.view().isExpanded(harness.row("g:1")));
        harness.select("g:1");
        harness.view().setFocus();
        QTest::keyClick(&harness.view(), Qt::Key_Return);
        settle();
        EXPECT_TRUE(harness.view().isExpanded(harness.row("g:1")));
        // The key has to change both places: the open row in the view and the flag in the store.
        // The selection stays on the group, so a second Return closes it again.
        EXPECT_TRUE(store->find_group(group)->expanded);
        EXPECT_EQ(harness.panel().selected_node(), HostNode::group(1));
        // A host row under the key connects instead.
        harness.select("s:1");
        QTest::keyClick(&harness.view(), Qt::Key_Return);
        EXPECT_THAT(harness.connected, ElementsAre(1));
        harness.select("g:1");
        QTest::keyClick(&harness.view(), Qt::Key_Return);
        settle();
        EXPECT_FALSE(harness.view().isExpanded(harness.row("g:1")));
        EXPECT_EQ(harness.panel().selected_node(), HostNode::group(1));
        // Open it again by the tree's own gesture (the Right key).
        harness.view().expand(harness.row("g:1"));
        settle();
    }
    auto store = open_store(file);
    EXPECT_TRUE(store->find_group(1)->expanded);
    PanelHarness harness(*store);
    EXPECT_TRUE(harness.view().isExpanded(harness.row("g:1")));
    EXPECT_TRUE(harness.panel().expanded_groups().contains(1));
}

TEST(HostPanelTree, SearchFiltersAndEnterConnectsFirstMatchInStoreOrder)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    GroupId ops = *store->create_group("ops", std::nullopt);
    GroupId web_group = *store->create_group("web", std::nullopt);
    add_host(*store, "zeta", ops, "deploy"); // 1: first in the store, last in the tree
    add_host(*store, "alpha", std::nullopt); // 2
    (void)store->set_group_expanded(ops, false);
    (void)web_group;
    PanelHarness harness(*store);
    harness.panel().search_field()->setFocus();
    // Typed in capitals to show that the match ignores case and also covers the user name: of the
    // two hosts just "zeta" has the user "deploy".
    QTest::keyClicks(harness.panel().search_field(), "DEPLOY");
    EXPECT_TRUE(harness.panel().row_data().filtering);
    EXPECT_TRUE(harness.row("g:2").isValid() == false); // "web" holds no match
    // Group 1 is stored as closed, yet the filter shows it open so that the match inside is
    // visible.
    EXPECT_TRUE(harness.view().isExpanded(harness.row("g:1")));
    // Collapsing while filtering is not stored.
    harness.view().collapse(harness.row("g:1"));
    settle();
    EXPECT_FALSE(store->find_group(ops)->expanded);
    // Dragging is off while a filter is active, since the visible rows are then a part of the real
    // order.
    EXPECT_FALSE(harness.view().model()->flags(harness.row("s:1")).testFlag(Qt::ItemIsDragEnabled));
    QTest::keyClick(harness.panel().search_field(), Qt::Key_Return);
    EXPECT_THAT(harness.connected, ElementsAre(1));

    // An ideographic space followed by a plain one counts as blank, so the filter ends and the
    // stored expansion returns.
    harness.panel().search_field()->setText(QStringLiteral("\u3000 "));
    EXPECT_FALSE(harness.panel().row_data().filtering);
    EXPECT_FALSE(harness.view().isExpanded(harness.row("g:1"))); // the stored state again
    EXPECT_TRUE(harness.row("g:2").isValid());
    // Without a filter the first host in store order is host 1, so Return connects it although its
    // row sits in the closed group "ops" and "alpha" is the host in plain sight.
    QTest::keyClick(harness.panel().search_field(), Qt::Key_Return);
    EXPECT_THAT(harness.connected, ElementsAre(1, 1));
}

// A search without a match says so in place of the tree, and the field's
// clear button brings the tree back; an empty store shows no such text.
TEST(HostPanelTree, ASearchWithoutAMatchSaysSoAndClearsWithTheFieldsButton)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    PanelHarness harness(*store);
    QWidget* no_match = harness.panel().findChild<QWidget*>("host-empty");
    ASSERT_NE(no_match, nullptr);
    // isVisibleTo asks whether the widget would show if the panel did, so the answer depends on
    // the panel's own switching and not on the state of the window.
    EXPECT_FALSE(no_match->isVisibleTo(&harness.panel())) << "an empty store is not a search";
    add_host(*store, "alpha", std::nullopt);
    settle();
    QLineEdit* search = harness.panel().search_field();
    EXPECT_TRUE(search->isClearButtonEnabled());
    QTest::keyClicks(search, "nothing-like-it");
    EXPECT_TRUE(no_match->isVisibleTo(&harness.panel()));
    EXPECT_FALSE(harness.view().isVisibleTo(&harness.panel()));
    EXPECT_EQ(harness.panel().findChild<QLabel*>("host-empty-title")->text(), "没有匹配的主机");

    // The line edit's own clear button, the one that carries its clear action.
    QToolButton* clear = nullptr;
    // Qt gives no public access to this button, so it is recognised by the internal object name of
    // its action. Should a Qt release rename that action, the assertion below stops the test.
    for (QToolButton* button : search->findChildren<QToolButton*>())
        if (button->defaultAction() && button->defaultAction()->objectName() == "_q_qlineeditclearaction")
            clear = button;
    ASSERT_NE(clear, nullptr);
    // A real click is used instead of search->clear(), so the test covers the whole path from
    // button through text change to the tree coming back.
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(no_match->isVisibleTo(&harness.panel()));
    EXPECT_TRUE(harness.view().isVisibleTo(&harness.panel()));
    EXPECT_TRUE(harness.row("s:1").isValid());
}

TEST(HostPanelTree, NewHostInCollapsedGroupIsRevealedWithoutStoringTheFlags)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    GroupId outer = *store->create_group("outer", std::nullopt);
    GroupId inner = *store->create_group("inner", outer);
    (void)store->set_group_expanded(outer, false);
    (void)store->set_group_expanded(inner, false);
    PanelHarness harness(*store);
    // The host is added straight to the store, not through the panel, so the panel has to notice
    // the change, open both closed ancestors and select the new row by itself.
    HostId created = add_host(*store, "new", inner);
    settle();
    EXPECT_EQ(harness.panel().selected_node(), HostNode::host(created));
    EXPECT_TRUE(harness.view().isExpanded(harness.row("g:1")));
    EXPECT_TRUE(harness.view().isExpanded(harness.row("g:2")));
    // The reveal belongs to the view alone. Both flags must still be false in the store, or adding
    // a host would change what the next start shows.
    EXPECT_FALSE(store->find_group(outer)->expanded);
    EXPECT_FALSE(store->find_group(inner)->expanded);

    // Deleting the selected host leaves no selection; a host the search hides is not selected.
    (void)store->delete_host(created);
    settle();
    EXPECT_FALSE(harness.panel().selected_node().has_value());
    harness.panel().search_field()->setText("nomatch");
    // Neither "other" nor "other.example.org" contains the search text, so the new host has no row
    // to select.
    add_host(*store, "other");
    settle();
    EXPECT_FALSE(harness.panel().selected_node().has_value());
}

// Covers four cases: a row in view, a row far below, the neighbour of a centred row, and the last
// row. The 80 hosts are far more than a window 480 pixels high can show.
TEST(HostPanelTree, SelectNodeScrollsOnlyWhenTheRowIsNotWhollyVisible)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    for (int i = 0; i < 80; ++i)
        add_host(*store, "host-" + std::to_string(i));
    PanelHarness harness(*store);
    settle();
    QScrollBar* bar = harness.view().verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    harness.panel().select_node(HostNodeKind::Host, 3);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(harness.panel().selected_node(), HostNode::host(3));
    harness.panel().select_node(HostNodeKind::Host, 60);
    EXPECT_GT(bar->value(), 0);
    QRect rect = harness.view().visualRect(harness.row("s:60"));
    // Row 60 was out of view, so it is brought to the middle. The tolerance of one row height
    // allows for the scroll position not landing exactly on the centre.
    EXPECT_NEAR(rect.center().y(), harness.view().viewport()->rect().center().y(), rect.height());
    const int scrolled = bar->value();
    // Row 61 lies directly under the centred row 60 and is wholly visible, so the scroll bar must
    // not move.
    harness.panel().select_node(HostNodeKind::Host, 61);
    EXPECT_EQ(bar->value(), scrolled);
    // The last row cannot be centred because nothing follows it; the bar stops at its maximum.
    harness.panel().select_node(HostNodeKind::Host, 80);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(HostPanelTree, ExpandAndCollapseAllAndReorderKeepOrDropTheSelection)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    GroupId group = *store->create_group("g", std::nullopt);
    add_host(*store, "a", group);
    add_host(*store, "b", group);
    PanelHarness harness(*store);
    settle();
    harness.select("s:1");
    harness.panel().set_all_groups_expanded(true);
    EXPECT_EQ(harness.panel().selected_node(), HostNode::host(1));
    ASSERT_TRUE(store->move_node(HostTreeNode::host(1), HostTreeTarget::after(HostTreeNode::host(2))));
    settle();
    EXPECT_EQ(harness.panel().selected_node(), HostNode::host(1));
    // row() is the position under the parent, counted from 0: host 2 is now at 0 and host 1 at 1.
    // The selection followed the host and not the position.
    EXPECT_EQ(harness.row("s:1").row(), 1);
    // Closing the group hides the selected host's row, and a hidden row does not stay selected.
    harness.panel().set_all_groups_expanded(false);
    EXPECT_FALSE(harness.panel().selected_node().has_value());
}

// One drag: the node, the row under the pointer, how far down that row the pointer is, whether a
// move action is expected, and the resulting order. The fraction is ignored when row is null.
struct DropCase {
    const char* name;
    HostNode dragged;
    const char* row; // nullptr: the empty space below the last row
    double fraction;
    bool moves;
    std::vector<std::string> want; // the stored tree after a reopen
};
// Groups 1 "A" and 3 "C" at the top, 2 "B" inside A; hosts 1-3 at the top, 4 inside A.
const std::vector<std::string> kStart = {"g:1", "  g:2", "  s:4", "g:3", "s:1", "s:2", "s:3"};
// Over a host, a dragged host lands before it in the upper half and after it from 0.5 on. Over a
// group, a host goes inside at any height, while a group lands before it near the top edge and
// inside at the middle. Groups come before hosts within a parent, so group 3 dropped into group 1
// appears ahead of host 4. A refused drop, such as host 4 on itself, does not fall through to the
// empty-space rule, which would have moved it to the top level.
const DropCase kDropCases[] = {
    {"host_before_host", HostNode::host(3), "s:1", 0.1, true, {"g:1", "  g:2", "  s:4", "g:3", "s:3", "s:1", "s:2"}},
    {"host_after_host_at_half",
     HostNode::host(1),
     "s:2",
     0.5,
     true,
     {"g:1", "  g:2", "  s:4", "g:3", "s:2", "s:1", "s:3"}},
    {"host_into_group_anywhere",
     HostNode::host(1),
     "g:3",
     0.1,
     true,
     {"g:1", "  g:2", "  s:4", "g:3", "  s:1", "s:2", "s:3"}},
    {"group_over_host_refused", HostNode::group(3), "s:1", 0.5, false, kStart},
    {"group_into_own_child_refused", HostNode::group(1), "g:2", 0.5, false, kStart},
    {"group_before_group", HostNode::group(3), "g:1", 0.1, true, {"g:3", "g:1", "  g:2", "  s:4", "s:1", "s:2", "s:3"}},
    {"group_into_group_middle",
     HostNode::group(3),
     "g:1",
     0.5,
     true,
     {"g:1", "  g:2", "  g:3", "  s:4", "s:1", "s:2", "s:3"}},
    {"empty_space_moves_to_top_level",
     HostNode::host(4),
     nullptr,
     0,
     true,
     {"g:1", "  g:2", "g:3", "s:1", "s:2", "s:3", "s:4"}},
    {"refusing_row_consumes_the_drop", HostNode::host(4), "s:4", 0.2, false, kStart},
};
class HostPanelDrop : public ::testing::TestWithParam<DropCase>
{
};
TEST_P(HostPanelDrop, OrderAfterReopen)
{
    const DropCase& c = GetParam();
    TempDir dir;
    const auto file = dir / "quorvex.db";
    {
        auto store = open_store(file);
        GroupId a = *store->create_group("A", std::nullopt);
        (void)store->create_group("B", a);
        (void)store->create_group("C", std::nullopt);
        for (const char* name : {"h1", "h2", "h3"})
            add_host(*store, name);
        add_host(*store, "h4", a);
        // The cases refer to fixed ids, so the test stops here if the starting tree is not the one
        // they assume.
        ASSERT_EQ(stored_tree(*store), kStart);
        PanelHarness harness(*store);
        harness.panel().set_all_groups_expanded(true);
        settle();
        // For the empty space the point is 2 pixels above the bottom of the viewport. The seven
        // rows must end above it, or the drop would hit a row.
        QPoint at = c.row ? harness.point_in(c.row, c.fraction) : QPoint(40, harness.view().viewport()->height() - 2);
        // Same order as in a real drag: the pointer's position sets the drop target before the
        // release is handled at that point.
        harness.view().update_drop_target(c.dragged, at);
        harness.view().drop_at(c.dragged, at);
        settle();
        EXPECT_EQ(harness.moves, c.moves ? 1 : 0);
        if (c.moves) {
            EXPECT_EQ(harness.panel().selected_node(), c.dragged);
        }
    }
    // The harness and the first store are gone by now, so the order compared here comes from the
    // file.
    auto store = open_store(file);
    EXPECT_EQ(stored_tree(*store), c.want);
}
// Uses the case name as the test's suffix, as in "OrderAfterReopen/host_before_host". GoogleTest
// requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, HostPanelDrop, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostPanelDrop, NoDropWhileSearching)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    add_host(*store, "h1");
    add_host(*store, "h2");
    PanelHarness harness(*store);
    harness.panel().search_field()->setText("h");
    EXPECT_FALSE(harness.view().model()->flags(harness.row("s:1")).testFlag(Qt::ItemIsDragEnabled));
    // Blank text is no search, so the rows can be dragged again without the field being emptied.
    harness.panel().search_field()->setText("  ");
    EXPECT_TRUE(harness.view().model()->flags(harness.row("s:1")).testFlag(Qt::ItemIsDragEnabled));
}

struct MenuEntry {
    std::string label; // "-" for a separator
    std::string icon;
};
// Flattens a menu to label and icon path for comparison. The path comes from the action's
// "icon_path" property, because a QIcon cannot be compared with a file name. Separators keep their
// place, so positions here match those in menu.actions().
std::vector<MenuEntry> entries(const QMenu& menu)
{
    std::vector<MenuEntry> out;
    for (QAction* action : menu.actions())
        out.push_back(action->isSeparator() ? MenuEntry{"-", ""}
                                            : MenuEntry{action->text().toStdString(),
                                                        action->property("icon_path").toString().toStdString()});
    return out;
}
// Compares both fields at once. With the empty description gmock builds the failure text from the
// matcher's name and its arguments.
MATCHER_P2(Entry, label, icon, "")
{
    return arg.label == label && arg.icon == icon;
}
auto Sep()
{
    return Entry("-", "");
}

TEST(HostPanelMenus, HostGroupAndEmptyAreaMenusDispatchTheirActions)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    add_host(*store, "h1");
    PanelHarness harness(*store);
    std::vector<std::string> seen;
    ui::on_action<DeleteHost>(&harness.root(),
                              [&](const DeleteHost& a) { seen.push_back("delete " + std::to_string(a.host_id)); });
    ui::on_action<ExpandAllGroups>(&harness.root(), [&](const ExpandAllGroups&) { seen.push_back("expand all"); });
    ui::on_action<NewChildGroup>(
        &harness.root(), [&](const NewChildGroup& a) { seen.push_back("child " + std::to_string(a.group_id)); });
    ui::on_action<NewGroup>(&harness.root(), [&](const NewGroup&) { seen.push_back("new group"); });

    QMenu host_menu;
    // The store holds neither host 7 nor group 5; the menus must carry the id of the node they
    // were given into the actions they dispatch.
    tree_context_menu(host_menu, HostNode::host(7), &harness.panel());
    EXPECT_THAT(entries(host_menu),
                ElementsAre(Entry("连接", "icons/plug.svg"), Entry("打开 SFTP", "icons/folder-tree.svg"), Sep(),
                            Entry("编辑主机…", "icons/pencil.svg"), Entry("复制", "icons/copy.svg"), Sep(),
                            Entry("复制 ID", "icons/clipboard-copy.svg"), Sep(), Entry("删除", "icons/trash.svg")));
    // Last is delete and first is connect. The connect action goes to the harness's own handler,
    // so it shows up in connected and not in seen.
    host_menu.actions().back()->trigger();
    host_menu.actions().front()->trigger();

    QMenu group_menu;
    tree_context_menu(group_menu, HostNode::group(5), &harness.panel());
    EXPECT_THAT(entries(group_menu),
                ElementsAre(Entry("连接组内主机", "icons/plug.svg"), Sep(), Entry("新建主机…", "icons/plus.svg"),
                            Entry("新建子分组…", "icons/folder-plus.svg"), Sep(),
                            Entry("展开全部分组", "icons/folder-open.svg"), Entry("折叠全部分组", "icons/folder.svg"),
                            Sep(), Entry("重命名分组…", "icons/pencil.svg"), Sep(),
                            Entry("删除分组", "icons/trash.svg")));
    // Indices count the separators: 0 connect, 1 separator, 2 new host, 3 new child group, 4
    // separator, 5 expand all.
    group_menu.actions()[3]->trigger();
    group_menu.actions()[5]->trigger();

    QMenu empty_menu;
    tree_context_menu(empty_menu, std::nullopt, &harness.panel());
    EXPECT_THAT(entries(empty_menu),
                ElementsAre(Entry("新建主机…", "icons/plus.svg"), Entry("新建分组…", "icons/folder-plus.svg")));
    empty_menu.actions()[1]->trigger();
    settle();
    EXPECT_THAT(seen, ElementsAre("delete 7", "child 5", "expand all", "new group"));
    EXPECT_THAT(harness.connected, ElementsAre(7));
}

TEST(HostPanelMenus, RightPressMarksTheRowAndAnyPressClearsIt)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    add_host(*store, "h1");
    add_host(*store, "h2");
    PanelHarness harness(*store);
    harness.select("s:2");
    QWidget* viewport = harness.view().viewport();
    QTest::mousePress(viewport, Qt::RightButton, {}, harness.point_in("s:1", 0.5));
    // The mark shows which row the context menu is for and is kept apart from the selection, which
    // stays on host 2.
    EXPECT_EQ(harness.panel().marked_node(), HostNode::host(1));
    EXPECT_EQ(harness.panel().selected_node(), HostNode::host(2));
    QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(40, viewport->height() - 2));
    EXPECT_FALSE(harness.panel().marked_node().has_value());
    // Marks the row again, so that the left press that follows has a mark to clear; the right
    // press on empty space had already removed the first one.
    QTest::mousePress(viewport, Qt::RightButton, {}, harness.point_in("s:1", 0.5));
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(40, viewport->height() - 2));
    EXPECT_FALSE(harness.panel().marked_node().has_value());

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, harness.point_in("s:2", 0.5));
    EXPECT_THAT(harness.connected, ElementsAre(2));
}

// A pointer move without buttons, delivered to the viewport as the window would.
void hover_at(QWidget* viewport, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers at once, so the caller can read the overlay's pending state on the next
    // line.
    QApplication::sendEvent(viewport, &move);
}

TEST(HostPanelRows, HoverAsksForTheTooltipAndGroupsCarryTheirCount)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    GroupId group = *store->create_group("g", std::nullopt);
    add_host(*store, "h1", group);
    add_host(*store, "h2", group);
    PanelHarness harness(*store);
    EXPECT_EQ(harness.row("g:1").data(Qt::AccessibleDescriptionRole).toString(), "2 台主机");
    QWidget* viewport = harness.view().viewport();
    HostTooltipOverlay& overlay = *harness.panel().tooltip_overlay();
    hover_at(viewport, harness.point_in("s:1", 0.5));
    EXPECT_TRUE(overlay.has_pending_show());
    // Moving on to a group row cancels the request the host row had just made; groups have no
    // tooltip here.
    hover_at(viewport, harness.point_in("g:1", 0.5));
    EXPECT_FALSE(overlay.has_pending_show());
    hover_at(viewport, harness.point_in("s:2", 0.5));
    // The show delay runs on a real timer, so the test polls for up to 3 seconds instead of
    // assuming a length.
    QTRY_VERIFY_WITH_TIMEOUT(overlay.is_showing(), 3000);
    EXPECT_EQ(overlay.card()->findChild<QLabel*>("host-tooltip-address")->text(), "root@h2.example.org:22");
    QTest::mousePress(viewport, Qt::LeftButton, {}, harness.point_in("s:2", 0.5));
    EXPECT_TRUE(overlay.has_pending_hide());
}

TEST(HostPanelHeader, ButtonsDispatchNewHostAndNewGroup)
{
    TempDir dir;
    auto store = open_store(dir / "quorvex.db");
    PanelHarness harness(*store);
    int new_hosts = 0;
    int new_groups = 0;
    ui::on_action<NewHost>(&harness.root(), [&](const NewHost&) { ++new_hosts; });
    ui::on_action<NewGroup>(&harness.root(), [&](const NewGroup&) { ++new_groups; });
    // The buttons' parent is a bar outside the root view, yet the handlers on the root must
    // receive the actions. The dispatch therefore cannot depend on where the buttons are placed.
    QWidget bar;
    auto buttons = harness.panel().make_header_buttons(&bar);
    EXPECT_EQ(buttons[0]->objectName(), "new-host-panel");
    EXPECT_EQ(buttons[0]->toolTip(), "新建主机…");
    EXPECT_EQ(buttons[1]->objectName(), "new-group");
    EXPECT_EQ(buttons[1]->toolTip(), "新建分组…");
    buttons[0]->click();
    buttons[1]->click();
    EXPECT_EQ(new_hosts, 1);
    EXPECT_EQ(new_groups, 1);
    EXPECT_EQ(harness.panel().search_field()->placeholderText(), "搜索主机");
}

TEST(HostTooltip, ShowsAfterTheDelayMovesAtOnceAndHidesLater)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    HostTooltipOverlay overlay(&window);
    overlay.request_show({"root@a:22", "notes"}, QRect(10, 10, 200, 28));
    EXPECT_FALSE(overlay.is_showing());
    EXPECT_TRUE(overlay.has_pending_show());
    QTRY_VERIFY_WITH_TIMEOUT(overlay.is_showing(), 3000);
    EXPECT_EQ(overlay.last_motion(), "host-tooltip-enter");
    EXPECT_TRUE(overlay.card()->isVisible());
    const auto shown = overlay.show_counter();
    overlay.request_hide();
    EXPECT_TRUE(overlay.has_pending_hide());
    // This rectangle starts at 38 = 10 + 28, directly below the first row, as when the pointer
    // moves down the list. The request cancels the pending hide and moves the visible card at
    // once, without a new delay; the counter still goes up by one.
    overlay.request_show({"root@b:22", ""}, QRect(10, 38, 200, 28));
    EXPECT_FALSE(overlay.has_pending_hide());
    EXPECT_EQ(overlay.show_counter(), shown + 1);
    EXPECT_EQ(overlay.last_motion(), "host-tooltip-move");
    // With empty notes the label is hidden, so the card shows just the address.
    EXPECT_FALSE(overlay.card()->findChild<QLabel*>("host-tooltip-notes")->isVisibleTo(overlay.card()));
    overlay.request_hide();
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.is_showing(), 3000);
    EXPECT_FALSE(overlay.card()->isVisible());
    // Leaving before the delay shows nothing.
    overlay.request_show({"root@a:22", ""}, QRect(10, 10, 200, 28));
    overlay.request_hide();
    EXPECT_FALSE(overlay.has_pending_show());
}

// Returns the title if some label in the dialog carries exactly that text, else an empty string,
// so a missing title fails the caller's comparison.
QString dialog_title_text(ui::Dialog* dialog, const QString& title)
{
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text() == title)
            return label->text();
    return {};
}

TEST(DeleteConfirmation, TitleBodyAndConfirm)
{
    ui::Kit::init();
    ui::RootView root;
    root.resize(800, 600);
    root.show();
    HostRecord host;
    host.name = "web";
    int confirmed = 0;
    ui::Dialog* dialog = confirm_delete_host(&root, host, true, 2, 1, 0, [&] { ++confirmed; });
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog_title_text(dialog, "删除“web”？"), "删除“web”？");
    auto* body = dialog->findChild<QLabel*>("delete-confirmation-body");
    ASSERT_NE(body, nullptr);
    // The dialog gets the same four values as delete_host_body, so this checks that they are
    // passed on in the right order; the wording itself is not tested here.
    EXPECT_EQ(body->text().toStdString(), delete_host_body(true, 2, 1, 0));
    EXPECT_EQ(dialog->confirm_button()->text(), "删除");
    EXPECT_EQ(dialog->cancel_button()->text(), "取消");
    dialog->confirm();
    EXPECT_EQ(confirmed, 1);

    // With nothing to lose in the group, the dialog has no body label at all. Cancelling must not
    // run the callback, so the count stays at 1.
    ui::Dialog* empty = confirm_delete_group(&root, "空", 0, 0, false, 0, 0, 0, [&] { ++confirmed; });
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->findChild<QLabel*>("delete-confirmation-body"), nullptr);
    empty->cancel();
    EXPECT_EQ(confirmed, 1);
}

// Gives each test a store with A at the top, C and B inside A, and D inside C, plus a window for
// the dialogs. Members are destroyed in reverse order: the window goes before the store its forms
// use, and the store before the directory that holds its file.
class GroupDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        store = open_store(dir / "quorvex.db");
        a = *store->create_group("A", std::nullopt);
        b = *store->create_group("B", a);
        c = *store->create_group("C", a);
        d = *store->create_group("D", c);
        // Puts C ahead of B, so tree order differs from creation order and a list sorted by id
        // would fail the test.
        ASSERT_TRUE(store->move_node(HostTreeNode::group(c), HostTreeTarget::before(HostTreeNode::group(b))));
        root.resize(800, 600);
        root.show();
    }
    std::vector<std::string> labels(const GroupForm& form)
    {
        std::vector<std::string> out;
        for (int i = 0; i < form.parent_select()->count(); ++i)
            out.push_back(form.parent_select()->itemText(i).toStdString());
        return out;
    }
    // parent_values runs parallel to the combo box entries, with no value for the top level at
    // index 0. In the create form index 2, "A / C", gives c. The box must have a current entry,
    // since its index is used directly.
    std::optional<GroupId> chosen(const GroupForm& form)
    {
        return form.parent_values()[static_cast<std::size_t>(form.parent_select()->currentIndex())];
    }

    TempDir dir;
    std::unique_ptr<HostStore> store;
    ui::RootView root;
    GroupId a = 0, b = 0, c = 0, d = 0;
};

TEST_F(GroupDialogTest, ChoicesInTreeOrderAndRenameExcludesItsSubtree)
{
    GroupForm create(*store, std::nullopt, std::nullopt, &root);
    EXPECT_THAT(labels(create), ElementsAre("（顶层）", "A", "A / C", "A / C / D", "A / B"));
    EXPECT_EQ(chosen(create), std::nullopt);
    EXPECT_EQ(create.name_input()->placeholderText(), "例如 生产");

    GroupForm child(*store, std::nullopt, c, &root);
    // The second id passed to the form preselects the parent, as when a child group is created
    // from a group's menu.
    EXPECT_EQ(chosen(child), std::optional<GroupId>(c));

    GroupForm rename(*store, c, std::nullopt, &root);
    // C and its child D are missing from the list because a group cannot be placed inside itself
    // or below itself.
    EXPECT_THAT(labels(rename), ElementsAre("（顶层）", "A", "A / B"));
    EXPECT_EQ(rename.name_input()->text(), "C");
    EXPECT_EQ(chosen(rename), std::optional<GroupId>(a));
}

// One submission of the form. The parent index refers to the combo box: 0 is the top level and 1
// is A, both when creating and when renaming B.
struct SubmitCase {
    const char* name;
    std::optional<int> editing; // index into {a, b, c, d}
    const char* text;
    int parent_index;
    const char* error; // empty: saved
};
// Names are trimmed first, ideographic spaces included, and must then differ from those of the
// siblings. The comparison is case-sensitive, so "b" may stand beside "B" under A, and the same
// name is allowed under another parent. A group being renamed is not compared with itself.
const SubmitCase kSubmitCases[] = {
    {"empty_name", std::nullopt, "", 0, "请输入分组名称"},
    {"ideographic_spaces_only", std::nullopt, "\u3000\u3000", 0, "请输入分组名称"},
    {"duplicate_sibling", std::nullopt, "B", 1, "同一层级下已有同名分组"},
    {"duplicate_after_trim", std::nullopt, "  B  ", 1, "同一层级下已有同名分组"},
    {"letter_case_differs", std::nullopt, "b", 1, ""},
    {"same_name_other_parent", std::nullopt, "B", 0, ""},
    {"rename_to_own_name", 1, "B", 1, ""},
    {"rename_into_sibling_name", 1, "C", 1, "同一层级下已有同名分组"},
};
// Adds the parameter through WithParamInterface, because GroupDialogTest already derives from
// Test; TestWithParam would bring in that base a second time.
class GroupDialogSubmit : public GroupDialogTest, public ::testing::WithParamInterface<SubmitCase>
{
};
TEST_P(GroupDialogSubmit, Cases)
{
    const SubmitCase& s = GetParam();
    const GroupId ids[] = {a, b, c, d};
    std::optional<GroupId> editing;
    if (s.editing)
        editing = ids[*s.editing];
    GroupForm form(*store, editing, std::nullopt, &root);
    form.name_input()->setText(QString::fromUtf8(s.text));
    form.parent_select()->setCurrentIndex(s.parent_index);
    const std::size_t before = store->groups().size();
    const bool saved = form.submit();
    EXPECT_EQ(form.last_error().toStdString(), s.error);
    EXPECT_EQ(saved, std::string(s.error).empty());
    if (!saved) {
        EXPECT_EQ(store->groups().size(), before);
        // A refused form reports through one notification. The root is new for each case, so
        // nothing is left over from an earlier one.
        EXPECT_EQ(root.notifications()->count(), 1);
    }
}
INSTANTIATE_TEST_SUITE_P(All, GroupDialogSubmit, ::testing::ValuesIn(kSubmitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GroupDialogTest, SavesTrimmedNamesAndMovesToTheEndOfTheNewParent)
{
    GroupForm create(*store, std::nullopt, a, &root);
    create.name_input()->setText(QStringLiteral("  新组  "));
    ASSERT_TRUE(create.submit());
    EXPECT_EQ(store->groups().back().name, "新组");
    EXPECT_EQ(store->groups().back().parent_id, std::optional<GroupId>(a));

    GroupForm rename(*store, d, std::nullopt, &root);
    rename.parent_select()->setCurrentIndex(1); // A
    ASSERT_TRUE(rename.submit());
    // Index 1 is A, which already holds C, B and the group just created; D comes from inside C and
    // is put after them.
    EXPECT_EQ(store->child_groups(a).back(), d);

    // The group vanished while its dialog was open: the store refuses.
    GroupForm gone(*store, b, std::nullopt, &root);
    (void)store->delete_group(b);
    EXPECT_FALSE(gone.submit());
    EXPECT_EQ(gone.last_error(), "无法把分组移动到它自己的下级");
}

TEST_F(GroupDialogTest, OpensWithTitlesAndNotForMissingGroups)
{
    ui::Dialog* created = open_group_dialog(&root, *store, std::nullopt, std::nullopt);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->confirm_button()->text(), "创建");
    EXPECT_EQ(created->confirm_button()->objectName(), "commit");
    EXPECT_EQ(dialog_title_text(created, "新建分组"), "新建分组");
    created->confirm(); // empty name: stays open
    EXPECT_TRUE(ui::has_open_dialog(&root));
    // Closes the first dialog before the next one is opened, so the checks below concern the
    // rename dialog alone.
    created->cancel();
    ui::Dialog* renamed = open_group_dialog(&root, *store, a, std::nullopt);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->confirm_button()->text(), "保存");
    EXPECT_EQ(dialog_title_text(renamed, "重命名分组"), "重命名分组");
    renamed->cancel();
    // An unknown id, whether of the group to rename or of the intended parent, gives a null
    // pointer, so callers must check the result before using it.
    EXPECT_EQ(open_group_dialog(&root, *store, 999, std::nullopt), nullptr);
    EXPECT_EQ(open_group_dialog(&root, *store, std::nullopt, 999), nullptr);
}

} // namespace
} // namespace quorvex::host
