// The recent-hosts page over an in-memory host store, offscreen.

#include "workspace/recent_hosts.h"

#include "host/store.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "shared/elided_label.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvex::workspace {
namespace {

// Checks the recent-hosts page and the row list behind it: order, texts, sizes, layout, and the
// actions that a row, the Enter key and the button send. Each test fills its own in-memory store
// through `add` and record_recent_connection, then builds a page on it or changes the store under
// a living page. Widgets are looked up by object name, so those names are part of what the tests
// rely on. Actions are caught by handlers placed on the page itself.
class RecentHostsTest : public ::testing::Test
{
protected:
    // Runs once per test, and once more inside one of them, so init has to bear repeated calls.
    RecentHostsTest() { ui::Kit::init(); }
    // Hosts share one address; tests tell them apart by name, user, port and group.
    host::HostId add(std::string name, std::string user, std::uint16_t port, std::optional<host::GroupId> group = {})
    {
        host::HostSettings s;
        s.name = std::move(name);
        s.address = "10.0.0.1";
        s.username = std::move(user);
        s.port = port;
        s.group_id = group;
        return store->create_host(std::move(s));
    }
    // Built anew for each test, so no recent entry carries over.
    std::unique_ptr<host::HostStore> store = host::HostStore::in_memory();
};

TEST_F(RecentHostsTest, RowsFollowTheRecentListAndSkipDeletedHosts)
{
    const auto a = store->create_group("A", std::nullopt);
    // B is nested in A, which is why the row below shows the path "A / B".
    const auto b = store->create_group("B", a);
    const host::HostId web = add("web", "deploy", 2222, b);
    const host::HostId db = add("db", "", 22);
    const host::HostId gone = add("old", "root", 22);
    store->record_recent_connection(gone, host::HostConnectionState::Connected);
    store->record_recent_connection(web, host::HostConnectionState::Connected);
    store->record_recent_connection(db, host::HostConnectionState::Connected);
    // A second entry for the same host adds no row; it changes the state, so db ends as not
    // connected.
    store->record_recent_connection(db, host::HostConnectionState::Idle);
    // Deleted after it was recorded: of three recorded hosts two rows remain.
    store->delete_host(gone);

    const auto rows = recent_host_rows(*store);
    ASSERT_EQ(rows.size(), 2u);
    // The latest host comes first. An empty user name still leaves the @ in front of the address.
    EXPECT_EQ(rows[0], (RecentHostRow{"@10.0.0.1:22", "db", std::nullopt, db, false, std::nullopt}));
    EXPECT_EQ(rows[1], (RecentHostRow{"deploy@10.0.0.1:2222", "web", "A / B", web, true, std::nullopt}));
}

TEST_F(RecentHostsTest, EmptyStateThenRowsRedrawOnStoreChange)
{
    RecentHosts page(*store);
    page.show();
    // These pointers are used again after the store changes, so the page must keep both widgets
    // and switch between them.
    auto* empty = page.findChild<QWidget*>("recent-hosts-empty");
    auto* list = page.findChild<QListWidget*>("recent-host-list");
    ASSERT_TRUE(empty && list);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(page.findChild<QLabel*>("recent-hosts-empty-text")->text(), QStringLiteral("还没有连接过的主机"));
    EXPECT_FALSE(page.findChild<QLabel*>("recent-hosts-empty-icon")->pixmap().isNull()) << "the server picture";

    const host::HostId web = add("web", "deploy", 22);
    store->record_recent_connection(web, host::HostConnectionState::Connected);
    // No events are processed after the store call, so the page has to redraw within that call.
    EXPECT_FALSE(empty->isVisible());
    ASSERT_EQ(list->count(), 1);
    auto* badge = page.findChild<QWidget*>("recent-host-connected");
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->findChild<QLabel*>("recent-host-connected-icon")->pixmap().isNull()) << "the check";
}

TEST_F(RecentHostsTest, TextSizesAndTheContentWidthFollowTheRem)
{
    // The host gets a group because the recent-host-group label is looked up below, and it is
    // recorded before the page is built so that a row exists.
    const host::HostId web = add("web", "deploy", 2222, store->create_group("A", std::nullopt));
    store->record_recent_connection(web, host::HostConnectionState::Connected);
    RecentHosts page(*store);
    const ui::Theme& theme = ui::Kit::theme();
    struct TextCase {
        const char* name;
        qreal rem;
        QFont::Weight weight;
    };
    const TextCase texts[] = {
        {"recent-title", 1.125, QFont::Medium},
        {"recent-hint", 0.875, QFont::Normal},
        {"recent-host-group", 0.75, QFont::Normal},
        {"recent-hosts-empty-text", 0.875, QFont::Normal},
    };
    for (const TextCase& c : texts) {
        // findChild also finds hidden widgets, so the empty-state text can be checked while the
        // list has a row.
        auto* label = page.findChild<QLabel*>(c.name);
        ASSERT_NE(label, nullptr) << c.name;
        // Sizes are multiples of the theme's rem, rounded to whole pixels: with a rem of 16 px the
        // title would be 18 px and the hint 14 px.
        EXPECT_EQ(label->font().pixelSize(), qRound(theme.rem(c.rem))) << c.name;
        EXPECT_EQ(label->font().weight(), c.weight) << c.name;
    }
    EXPECT_EQ(page.findChild<QLabel*>("recent-host-name")->font().weight(), QFont::Medium);
    auto* address = page.findChild<shared::ElidedLabel*>("recent-host-address");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), QStringLiteral("deploy@10.0.0.1:2222"));
    EXPECT_EQ(address->font().pixelSize(), qRound(theme.rem(0.75)));
    EXPECT_FALSE(page.findChild<QPushButton*>("recent-new-host")->icon().isNull()) << "the plus";

    // At most 40 rem wide and centred; narrower pages give it their width less the 2 rem padding.
    auto* content = page.findChild<QWidget*>("recent-content");
    const int pad = qRound(theme.rem(2));
    const int widest = qRound(theme.rem(40));
    struct WidthCase {
        int page;
        int want;
    };
    // With a 16 px rem, `widest` is 640 and `pad` 32. A page of 1280 gives 640, one of 704 is the
    // narrowest that still gives 640, and one of 500 gives 436.
    const WidthCase widths[] = {{1280, widest}, {widest + 2 * pad, widest}, {500, 500 - 2 * pad}};
    // Shown before it is resized, since layouts do not settle on a hidden page.
    page.show();
    for (const WidthCase& c : widths) {
        page.resize(c.page, 600);
        QApplication::processEvents();
        // Two pixels of slack cover the rounding of the rem sizes and the whole-number centre.
        EXPECT_NEAR(content->width(), c.want, 2) << c.page;
        EXPECT_NEAR(content->geometry().center().x(), c.page / 2, 2) << c.page;
    }
}

// Under the application's style sheet (list rows have padding) every row,
// in the centre of the smallest window, shows its name line and its
// address line whole.
TEST_F(RecentHostsTest, RowsShowBothLinesWholeUnderTheApplicationStyle)
{
    ui::Kit::init();
    const auto group = store->create_group("生产环境", std::nullopt);
    for (const char* name : {"web-01", "db-primary", "ßox"})
        store->record_recent_connection(add(name, "deploy", 22, group), host::HostConnectionState::Connected);
    RecentHosts page(*store);
    page.resize(680, 560);
    page.show();
    // Heights mean nothing until the window has been shown and its style and layout applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QApplication::processEvents();
    const auto addresses = page.findChildren<QWidget*>("recent-host-address");
    ASSERT_EQ(addresses.size(), 3);
    for (QWidget* address : addresses) {
        // The address label sits directly in its row widget, so its geometry is in the row's
        // coordinates and can be compared with the row's rect.
        QWidget* row = address->parentWidget();
        const std::string name = row->objectName().toStdString();
        EXPECT_GE(row->height(), row->sizeHint().height()) << name;
        EXPECT_GE(address->height(), address->sizeHint().height()) << name;
        EXPECT_LE(address->geometry().bottom(), row->rect().bottom()) << name;
    }
}

TEST_F(RecentHostsTest, DoubleClickAndEnterConnectTheHost)
{
    const host::HostId web = add("web", "deploy", 22);
    store->record_recent_connection(web, host::HostConnectionState::Connected);
    RecentHosts page(*store);
    page.show();
    std::vector<ui::RecordId> connects;
    int new_hosts = 0;
    ui::on_action<ConnectHost>(&page, [&](const ConnectHost& a) { connects.push_back(a.host_id); });
    ui::on_action<NewHost>(&page, [&](const NewHost&) { ++new_hosts; });

    auto* list = page.findChild<QListWidget*>("recent-host-list");
    ASSERT_EQ(list->count(), 1);
    // Nothing selected: Enter (ConnectSelected) does nothing.
    ui::dispatch(ConnectSelected{}, &page);
    EXPECT_TRUE(connects.empty());
    // Emits the list's own signal instead of moving a mouse; a single click selects the row
    // without connecting.
    Q_EMIT list->itemClicked(list->item(0));
    EXPECT_EQ(page.selected(), std::optional<host::HostId>(web));
    ui::dispatch(ConnectSelected{}, &page);
    Q_EMIT list->itemDoubleClicked(list->item(0));
    // One entry comes from ConnectSelected, which uses the selection, and one from the double
    // click.
    EXPECT_EQ(connects, (std::vector<ui::RecordId>{web, web}));

    QTest::mouseClick(page.findChild<QPushButton*>("recent-new-host"), Qt::LeftButton);
    EXPECT_EQ(new_hosts, 1);
}

// The row menu stays usable while the rows are rebuilt under it (every
// change of the store rebuilds them): it belongs to the page, not to a row.
TEST_F(RecentHostsTest, ARowMenuOutlivesTheRowsRebuiltUnderIt)
{
    const host::HostId web = add("web", "deploy", 22);
    store->record_recent_connection(web, host::HostConnectionState::Connected);
    RecentHosts page(*store);
    page.show();
    std::vector<ui::RecordId> connects;
    ui::on_action<ConnectHost>(&page, [&](const ConnectHost& a) { connects.push_back(a.host_id); });
    auto* list = page.findChild<QListWidget*>("recent-host-list");
    ASSERT_EQ(list->count(), 1);
    // The position is in viewport coordinates, as the signal carries it, and the page finds the
    // row under it.
    Q_EMIT list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
    // A QPointer turns null when the menu is deleted, so the later checks can tell whether it is
    // still alive.
    QPointer<QMenu> menu = page.findChild<QMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());

    // Recording another host changes the store, which rebuilds the rows while the menu is open.
    const host::HostId db = add("db", "deploy", 22);
    store->record_recent_connection(db, host::HostConnectionState::Connected);
    // Carries out pending deleteLater calls now; a menu owned by an old row would be gone after
    // this.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    ASSERT_EQ(list->count(), 2);
    ASSERT_TRUE(menu);
    QAction* connect = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("连接"))
            connect = action;
    ASSERT_NE(connect, nullptr);
    // Closes first and triggers second: the action must still work between the closing and the
    // deletion of the menu, which happens with the next deferred deletes.
    menu->close();
    connect->trigger();
    // The menu still connects web, although the list now holds db as well: it keeps the host it
    // was opened for.
    EXPECT_EQ(connects, (std::vector<ui::RecordId>{web}));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(menu) << "a closed menu goes";
}

} // namespace
} // namespace quorvex::workspace
