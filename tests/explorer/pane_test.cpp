// File panes as widgets under the offscreen platform: loads and their
// staleness, status texts, selection by keys and pointer, menus, columns,
// drops and the marquee, with the remote pane answered as its SFTP worker
// would and the local pane reading through held-back reads.

#include "pane_harness.h"

#include "explorer/drag_payload.h"
#include "explorer/file_drag_preview.h"
#include "explorer/file_row_delegate.h"
#include "explorer/path_label.h"
#include "shared/searchable_select.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/actions.h"
#include "ui/kit.h"
#include "ui/notifications.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <set>

namespace quorvex::explorer::testing {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::wait_until;
using Names = std::vector<std::string>;

// Leaves the kind at FileEntry's default, which remote_dir() then overrides along with the mode.
FileEntry remote_file(std::string name, std::uint64_t size = 100)
{
    FileEntry entry;
    entry.name = std::move(name);
    entry.size = size;
    entry.permissions = 0100644;
    entry.owner = "root";
    return entry;
}

FileEntry remote_dir(std::string name)
{
    FileEntry entry = remote_file(std::move(name), 4096);
    entry.kind = EntryKind::Directory;
    entry.permissions = 040755;
    return entry;
}

// The entries are out of order on purpose of sorting: the pane shows "..", data, a.txt, b.txt,
// c.txt. The sizes 10, 1536 and 5000 rise with the names and read differently in every size
// format.
DirectoryListing srv_listing()
{
    return {"/srv", {remote_file("b.txt", 1536), remote_dir("data"), remote_file("a.txt", 10), remote_file("c.txt", 5000)}};
}

// Copies the names into an ordered set, so comparisons do not depend on the order in which rows
// were selected.
std::set<std::string> selected(const FilePane& pane)
{
    return {pane.state().selection().selected.begin(), pane.state().selection().selected.end()};
}

// Gives a point in viewport coordinates, so events made from it must go to the table's viewport.
// Both lookups are dereferenced unchecked: the entry must be listed and the column must exist. For
// a row that is scrolled out of view the point lies outside the viewport.
QPoint cell_center(const FilePane& pane, std::string_view name, std::string_view column)
{
    const FileListing& listing = pane.state().listing();
    const QModelIndex index = listing.index(int(*listing.row_names().find(name)), *listing.column_of(column));
    return pane.table()->visualRect(index).center();
}

// Delivers the event synchronously, without turning the event loop. As in Qt, button is the one
// that caused the event and buttons are those held after it: a release passes NoButton as buttons,
// and a drag move passes NoButton as button with LeftButton held.
void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = {})
{
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

void click(QWidget* target, QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
{
    mouse(target, QEvent::MouseButtonPress, at, button, button, modifiers);
    mouse(target, QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
}

class Panes : public ::testing::Test
{
protected:
    // Resolves symlinks on the way to the temporary directory, so the paths the tests build from
    // start are canonical ones.
    void SetUp() override { start = fs::canonical(temp.path()).string(); }

    // A remote pane that shows /srv.
    void show_srv(PaneWindow& w)
    {
        w.connect_remote("/srv");
        w.answer_remote(srv_listing());
        // A failed ASSERT returns only from this helper; the calling test still runs on.
        ASSERT_TRUE(w.wait_shown(w.remote(), "/srv"));
    }

    // Each test makes its PaneWindow as a local, so the window is gone before the fixture destroys
    // this directory.
    TempDir temp{"qv-panes"};
    std::string start;
};

TEST_F(Panes, NewPanesStartAsTheExplorerBuildsThem)
{
    // Neither load_local() nor connect_remote() is called here, so everything below is the state
    // that construction alone leaves.
    PaneWindow w(start);
    const PaneState& remote = w.remote().state();
    EXPECT_TRUE(remote.active());
    EXPECT_EQ(remote.connection(), ConnectionState::Connecting);
    EXPECT_FALSE(remote.loaded());
    EXPECT_EQ(remote.listing().view().status_text, "正在连接 SFTP…");
    EXPECT_EQ(w.remote().status_text(), QStringLiteral("正在连接 SFTP…"));
    EXPECT_FALSE(w.remote().findChild<QToolButton*>("refresh")->isEnabled());
    EXPECT_FALSE(w.remote().path_select()->isEnabled());

    const PaneState& local = w.local().state();
    EXPECT_FALSE(local.active());
    EXPECT_EQ(local.connection(), ConnectionState::Connected);
    EXPECT_EQ(local.listing().view().status_text, "正在读取目录…");
    // The pane already stands at its home path before the first listing arrives, which is why
    // going home is not offered.
    EXPECT_EQ(local.current_path(), local.home_path());
    EXPECT_FALSE(w.local().command_state().can_go_home);
    EXPECT_TRUE(w.local().findChild<QToolButton*>("refresh")->isEnabled());
    // At this point there is neither a remote connection nor a selected row to upload.
    EXPECT_FALSE(w.local().findChild<QToolButton*>("upload")->isEnabled());
}

struct StatusMessageCase {
    const char* name;
    std::optional<std::string> local_error;
    std::optional<std::string> remote_error;
    std::optional<std::string> want;
};

TEST_F(Panes, TheStatusBarTakesTheRemotePanesMessageFirst)
{
    const StatusMessageCase cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"local_only", "无法读取目录：local", std::nullopt, "无法读取目录：local"},
        {"remote_only", std::nullopt, "无法读取目录：remote", "无法读取目录：remote"},
        {"both", "无法读取目录：local", "无法读取目录：remote", "无法读取目录：remote"},
    };
    PaneWindow w(start);
    // One window serves all rows. Each row sets both errors, and std::nullopt clears what the row
    // before it left, so the rows do not depend on their order.
    for (const StatusMessageCase& c : cases) {
        w.local().state().set_error(c.local_error);
        w.remote().state().set_error(c.remote_error);
        EXPECT_EQ(explorer_status_message(w.local().state(), w.remote().state()), c.want) << c.name;
    }
}

TEST_F(Panes, AStaleLocalReadThatFinishesLastIsDropped)
{
    fs::create_directory(temp / "slow");
    fs::create_directory(temp / "fast");
    PaneWindow w(start);
    w.load_local(start);
    const std::string slow = start + "/slow";
    const std::string fast = start + "/fast";
    // The hold must be in place before the navigation, or the read could finish at once and
    // nothing would be stale.
    w.files().hold(slow);
    w.local().state().navigate(slow, NavigationKind::New);
    // Waits until the slow read has really started; only then does the second navigation overtake
    // it.
    ASSERT_TRUE(wait_until([&] { return w.files().is_waiting(slow); }));
    w.local().state().navigate(fast, NavigationKind::New);
    ASSERT_TRUE(w.wait_shown(w.local(), fast));
    w.files().release(slow);
    ASSERT_TRUE(wait_until([&] { return !w.files().is_waiting(slow); }));
    QTest::qWait(100); // the slow result's delivery turns the event loop
    // The late result must change neither path nor history. The back list holds start alone, since
    // the slow directory was never shown and going back must not lead there.
    EXPECT_EQ(w.local().state().current_path(), fast);
    EXPECT_EQ(w.local().state().history().back(), (Names{start})) << "only the newest navigation is recorded";
}

TEST_F(Panes, AStaleRemoteAnswerIsDropped)
{
    PaneWindow w(start);
    show_srv(w);
    w.remote().run_command(command::OpenPath{PaneSide::Remote, "data"});
    w.remote().run_command(command::OpenPath{PaneSide::Remote, "/etc"});
    // Request 0 is the load made by show_srv(), 1 is "data" resolved against /srv, and 2 is /etc.
    ASSERT_EQ(w.remote_requests().size(), 3u);
    const std::uint64_t old = w.remote_requests()[1].generation;
    EXPECT_EQ(w.remote_requests()[1].path, "/srv/data");
    // The answers are applied directly with chosen generations to reverse their order: the newest
    // comes first, the older one after it. A pane that took whatever arrived last would end in
    // /srv/data with a row "x".
    w.remote().state().apply_directory_listing(w.remote_requests()[2].generation, DirectoryListing{"/etc", {}});
    w.remote().state().apply_directory_listing(old, DirectoryListing{"/srv/data", {remote_file("x")}});
    EXPECT_EQ(w.remote().state().current_path(), "/etc");
    EXPECT_EQ(PaneWindow::row_names(w.remote()), (Names{".."}));
    // The parent row is not counted, so an empty directory reports zero items while still showing
    // "..".
    EXPECT_EQ(w.remote().status_text(), QStringLiteral("0 个项目"));
}

TEST_F(Panes, TheReadingTextAppearsOnlyAfter300Milliseconds)
{
    fs::create_directory(temp / "held");
    PaneWindow w(start);
    w.load_local(start);
    const std::string held = start + "/held";
    w.files().hold(held);
    QElapsedTimer clock;
    // Started before the navigation, so the measured time can only be longer than the pane's own
    // delay, never shorter.
    clock.start();
    w.local().state().navigate(held, NavigationKind::New);
    // Right after the navigation the old listing's count still stands; the one item is the "held"
    // directory.
    EXPECT_EQ(w.local().status_text(), QStringLiteral("1 个项目"));
    ASSERT_TRUE(wait_until([&] { return w.local().status_text() == QStringLiteral("正在读取目录…"); }));
    EXPECT_GE(clock.elapsed(), 300);
    w.files().release(held);
    ASSERT_TRUE(w.wait_shown(w.local(), held));
    EXPECT_EQ(w.local().status_text(), QStringLiteral("0 个项目"));

    // A load answered at once never shows it.
    show_srv(w);
    // Records the text at every change instead of looking once at the end, so that a reading text
    // shown for a moment is caught too.
    std::vector<QString> seen;
    QObject::connect(&w.remote().state(), &PaneState::changed, &w.root(),
                     [&] { seen.push_back(w.remote().status_text()); });
    w.remote().run_command(command::Refresh{PaneSide::Remote});
    w.answer_remote(srv_listing());
    // Longer than the 300 ms delay, so a timer left running by the answered load would fire within
    // the wait.
    QTest::qWait(400);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), QStringLiteral("正在读取目录…")), 0);
}

TEST_F(Panes, AFailedReloadKeepsTheRowsAndReportsTheError)
{
    PaneWindow w(start);
    // Counts changes, not loads. The first failure makes 1 and the refresh that clears it 2; the
    // good answer and the next refresh change nothing, as there is no error to clear; the last
    // failure makes 3.
    int error_events = 0;
    QObject::connect(&w.remote(), &FilePane::error_changed, &w.root(), [&] { ++error_events; });
    w.connect_remote("/srv");
    w.answer_remote(fail(ErrorKind::Io, "Permission denied"));
    EXPECT_EQ(w.remote().state().listing().view().status_text, "无法读取目录") << "a first load that failed";
    EXPECT_EQ(error_events, 1);

    w.remote().run_command(command::Refresh{PaneSide::Remote});
    EXPECT_EQ(error_events, 2) << "the load clears the error";
    w.answer_remote(srv_listing());
    const Names rows = PaneWindow::row_names(w.remote());
    w.remote().run_command(command::Refresh{PaneSide::Remote});
    w.answer_remote(fail(ErrorKind::Io, "Permission denied"));
    EXPECT_EQ(error_events, 3);
    EXPECT_EQ(w.remote().state().error(), "Permission denied");
    EXPECT_EQ(PaneWindow::row_names(w.remote()), rows);
    // The load-failure text seen after the first load does not return: the listing keeps the text
    // of its last good load and the pane still counts the four kept rows. The failure is reported
    // through error() instead.
    EXPECT_EQ(w.remote().state().listing().view().status_text, "空目录");
    EXPECT_EQ(w.remote().status_text(), QStringLiteral("4 个项目"));
}

TEST_F(Panes, RefreshKeepsTheSelectionOfEntriesThatRemain)
{
    PaneWindow w(start);
    show_srv(w);
    PaneState& state = w.remote().state();
    state.click_row("a.txt", SelectMode::Plain);
    // After this toggle a.txt and c.txt are selected and the cursor is on c.txt, so removing c.txt
    // from the reload tests selection and cursor at once.
    state.click_row("c.txt", SelectMode::Toggle);
    w.remote().run_command(command::Refresh{PaneSide::Remote});
    DirectoryListing reloaded = srv_listing();
    std::erase_if(reloaded.entries, [](const FileEntry& e) { return e.name == "c.txt"; });
    w.answer_remote(reloaded);
    EXPECT_EQ(selected(w.remote()), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(state.selection().cursor, std::nullopt) << "the cursor entry is gone";
    EXPECT_EQ(w.remote().status_text(), QStringLiteral("3 个项目 · 已选择 1 项"));

    w.remote().run_command(command::OpenPath{PaneSide::Remote, "/srv/data"});
    // The new directory has an a.txt too. The selection goes by name, so without a reset this
    // unrelated file would come up selected.
    w.answer_remote(DirectoryListing{"/srv/data", {remote_file("a.txt")}});
    EXPECT_TRUE(selected(w.remote()).empty()) << "another directory starts without a selection";
}

TEST_F(Panes, KeysActInTheFocusedPaneOnlyAndNeverSelectTheParentRow)
{
    PaneWindow w(start);
    testing_support::write_file(temp / "l.txt", "");
    w.load_local(start);
    show_srv(w);
    w.focus(w.remote());
    // With no cursor yet, Down goes to the first row, which is "..". The cursor may stand there,
    // but the row never joins the selection.
    QTest::keyClick(w.remote().table(), Qt::Key_Down);
    EXPECT_EQ(w.remote().state().selection().cursor, "..");
    EXPECT_TRUE(selected(w.remote()).empty());
    // Extends from ".." to "data"; the range covers both rows, yet only "data" is selected.
    QTest::keyClick(w.remote().table(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selected(w.remote()), (std::set<std::string>{"data"}));
    EXPECT_EQ(w.local().state().selection().cursor, std::nullopt);

    QTest::keyClick(w.remote().table(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selected(w.remote()), (std::set<std::string>{"data", "a.txt", "b.txt", "c.txt"}));
    QTest::keyClick(w.remote().table(), Qt::Key_End);
    EXPECT_EQ(w.remote().state().selection().cursor, "c.txt");

    QTest::keyClick(w.remote().table(), Qt::Key_Tab);
    EXPECT_TRUE(wait_until([&] { return w.local().has_list_focus(); }));
    // The mirror case of the first Down: with no cursor in this pane, Up starts at the last row.
    QTest::keyClick(w.local().table(), Qt::Key_Up);
    EXPECT_EQ(w.local().state().selection().cursor, "l.txt");
    EXPECT_EQ(w.remote().state().selection().cursor, "c.txt");
    QTest::keyClick(w.local().table(), Qt::Key_F5);
    // F5 hands the transfer to the explorer as a command instead of doing it in the pane. A count
    // of one also shows that none of the earlier keys sent a command.
    ASSERT_EQ(w.explorer_commands().size(), 1u);
    EXPECT_EQ(w.explorer_commands().back(), ExplorerCommand(command::TransferSelection{PaneSide::Local}));
}

// Waits up to five seconds for a visible context menu and returns null if none appears, so callers
// must check the result. Hidden menus with the same name are skipped, as a closed one may still be
// a child of the pane. Close each menu before asking for the next, or the earlier one may be
// returned again.
QMenu* open_menu(FilePane& pane)
{
    QMenu* open = nullptr;
    wait_until([&] {
        for (QMenu* menu : pane.findChildren<QMenu*>("file-context-menu"))
            if (menu->isVisible())
                open = menu;
        return open != nullptr;
    }, std::chrono::seconds(5));
    return open;
}

// The defaulted comparison lets a whole menu be checked in one EXPECT_EQ over a vector.
struct ItemState {
    std::string text;
    bool enabled;
    bool checked;
    bool operator==(const ItemState&) const = default;
};

std::vector<ItemState> items(const QMenu& menu)
{
    std::vector<ItemState> out;
    // Separators are written as "-" whatever their text is. They report themselves as enabled, so
    // expected rows have true there.
    for (const QAction* action : menu.actions())
        out.push_back({action->isSeparator() ? "-" : action->text().toStdString(), action->isEnabled(),
                       action->isChecked()});
    return out;
}

// Sends the context menu event itself after press and release: the platform normally creates it,
// and mouse events sent with sendEvent do not cause one.
void right_click(FilePane& pane, QPoint at)
{
    QWidget* viewport = pane.table()->viewport();
    mouse(viewport, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    mouse(viewport, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menu_event);
}

TEST_F(Panes, RightClicksSelectTheRowAndBuildTheMenuForIt)
{
    PaneWindow w(start);
    show_srv(w);
    FilePane& pane = w.remote();
    PaneState& state = pane.state();
    state.click_row("a.txt", SelectMode::Plain);
    state.click_row("b.txt", SelectMode::Toggle);
    state.click_row("data", SelectMode::Toggle);

    // Three other rows are selected at this point. The click lands in the size column, so the
    // whole row counts and not just the name.
    right_click(pane, cell_center(pane, "c.txt", "size"));
    EXPECT_EQ(selected(pane), (std::set<std::string>{"c.txt"})) << "an unselected row becomes the only one";
    EXPECT_EQ(pane.table()->context_target(), ContextTarget(RowTarget{"c.txt"}));
    QMenu* menu = open_menu(pane);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(items(*menu), (std::vector<ItemState>{{"下载…", true, false}, {"-", true, false}, {"删除", true, false},
                                                     {"重命名…", true, false}, {"-", true, false}, {"属性…", true, false}}));
    menu->close();

    state.click_row("a.txt", SelectMode::Plain);
    state.click_row("b.txt", SelectMode::Toggle);
    right_click(pane, cell_center(pane, "b.txt", "name"));
    EXPECT_EQ(selected(pane), (std::set<std::string>{"a.txt", "b.txt"})) << "a selected row keeps the selection";
    menu = open_menu(pane);
    ASSERT_NE(menu, nullptr);
    // Index 3 is the rename item, after download, the separator and delete.
    EXPECT_FALSE(menu->actions()[3]->isEnabled()) << "no rename for two entries";
    menu->close();

    state.click_row("data", SelectMode::Plain);
    right_click(pane, cell_center(pane, "data", "name"));
    menu = open_menu(pane);
    ASSERT_NE(menu, nullptr);
    // A directory gets an open item and a separator in front of the others.
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("打开"));
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    menu->close();

    // On the parent row the target is empty, so the menu is about the directory shown, while
    // "data" from the step before stays selected.
    right_click(pane, cell_center(pane, "..", "name"));
    EXPECT_EQ(selected(pane), (std::set<std::string>{"data"})) << "the parent row selects nothing";
    EXPECT_EQ(pane.table()->context_target(), ContextTarget(std::monostate{}));
    menu = open_menu(pane);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("前往"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("刷新"));
    EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("添加路径到书签"));
    EXPECT_EQ(menu->actions().back()->text(), QStringLiteral("新建"));
    menu->close();
}

TEST_F(Panes, RightClickingWhileConnectingDisablesTransfersAndOperations)
{
    PaneWindow w(start);
    show_srv(w);
    FilePane& pane = w.remote();
    // The rows from the earlier load stay listed while the pane connects again, which is why a.txt
    // can still be clicked. Keep sync_file_listing() after the two setters, as in the drop tests,
    // or the list may still go by the old state.
    pane.state().set_connection(ConnectionState::Connecting);
    pane.state().set_sftp_ready(false);
    pane.state().sync_file_listing();
    right_click(pane, cell_center(pane, "a.txt", "name"));
    QMenu* menu = open_menu(pane);
    ASSERT_NE(menu, nullptr);
    for (const QAction* action : menu->actions()) {
        // Separators count as enabled and would fail the check below.
        if (action->isSeparator())
            continue;
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    menu->close();
}

TEST_F(Panes, TheSizeHeaderMenuOffersTheFormatsAndEachFormatChangesEverySizeCell)
{
    PaneWindow w(start);
    show_srv(w);
    FilePane& pane = w.remote();
    QHeaderView* header = pane.table()->horizontalHeader();
    // Section 1 is the size column; 5 px to the right of its left edge is well inside it.
    const QPoint at(header->sectionViewportPosition(1) + 5, header->height() / 2);
    // Emits the signal by name, which runs the connected code at once as both live in the same
    // thread. A misspelt name would not fail to compile; it would only make the call return false.
    QMetaObject::invokeMethod(header, "customContextMenuRequested", Q_ARG(QPoint, at));
    EXPECT_EQ(pane.table()->context_target(), ContextTarget(ColumnTarget{"size"}));
    QMenu* menu = open_menu(pane);
    ASSERT_NE(menu, nullptr);
    // The first item is disabled and serves as a caption; the kilobyte format is checked because
    // it is the default.
    EXPECT_EQ(items(*menu), (std::vector<ItemState>{{"文件大小显示为", false, false},
                                                     {"字节", true, false},
                                                     {"千字节（KB）", true, true},
                                                     {"简短格式（B、KB、MB、GB）", true, false}}));
    menu->close();

    const FileListing& listing = pane.state().listing();
    auto sizes = [&] {
        std::vector<std::string> out;
        for (std::size_t row = 0; row < listing.row_count(); ++row)
            out.push_back(listing.index(int(row), 1).data().toString().toStdString());
        return out;
    };
    // Kilobytes are rounded up to whole ones: 10 bytes give 1, 1536 / 1024 = 1.5 gives 2 and 5000
    // / 1024 = 4.88 gives 5. The parent row and the directory have no size text. The short format
    // below keeps one decimal, hence 1.5 and 4.9.
    EXPECT_EQ(sizes(), (Names{"", "", "1 KB", "2 KB", "5 KB"}));
    pane.set_file_size_format(settings::FileSizeFormat::Bytes);
    EXPECT_EQ(sizes(), (Names{"", "", "10 B", "1,536 B", "5,000 B"}));
    pane.set_file_size_format(settings::FileSizeFormat::Short);
    EXPECT_EQ(sizes(), (Names{"", "", "10 B", "1.5 KB", "4.9 KB"}));
}

TEST_F(Panes, SizeColumnsShowEverySizeWholeInEachFormat)
{
    // Sparse files: a disk image and a backup of a terabyte and more.
    const std::uint64_t gib = std::uint64_t(1) << 30;
    const std::uint64_t tib = std::uint64_t(1) << 40;
    for (const auto& [name, size] : {std::pair{"image.iso", gib}, std::pair{"backup.tar", 5 * tib + 3}}) {
        // Only creates the file. The stream is a temporary that closes at the end of the
        // statement, before the file is resized.
        std::ofstream(temp.path() / name).put('x');
        fs::resize_file(temp.path() / name, size);
    }
    PaneWindow w(start);
    w.load_local(start);
    w.connect_remote("/srv");
    w.answer_remote(DirectoryListing{"/srv",
                                     {remote_file("small", 999), remote_file("image.iso", gib),
                                      remote_file("huge", (std::uint64_t(1) << 50) - 1), remote_dir("data")}});
    ASSERT_TRUE(w.wait_shown(w.remote(), "/srv"));

    // Collects the size texts that do not fit their column. The room is the column width less the
    // delegate's margins, and elidedText() returns its input unchanged when it fits, so a
    // different result means the text would be cut.
    auto cut_sizes = [](FilePane& pane) {
        const FileListing& listing = pane.state().listing();
        const int column = *listing.column_of("size");
        const int room = pane.table()->columnWidth(column) - FileRowDelegate::kTextMargins;
        const QFontMetrics metrics(pane.table()->font());
        std::vector<std::string> cut;
        for (std::size_t row = 0; row < listing.row_count(); ++row) {
            const QString text = listing.index(int(row), column).data().toString();
            if (metrics.elidedText(text, Qt::ElideRight, room) != text)
                cut.push_back(text.toStdString());
        }
        return cut;
    };
    // Taken before the first change of format, as the width the column must return to once the
    // wider byte format has stretched it.
    const int default_width = w.local().table()->columnWidth(1);
    using settings::FileSizeFormat;
    for (const FileSizeFormat format : {FileSizeFormat::Kilobytes, FileSizeFormat::Bytes, FileSizeFormat::Short}) {
        for (FilePane* pane : {&w.local(), &w.remote()}) {
            pane->set_file_size_format(format);
            EXPECT_EQ(cut_sizes(*pane), Names{}) << int(format) << (pane == &w.local() ? " local" : " remote");
        }
    }
    w.local().set_file_size_format(FileSizeFormat::Kilobytes);
    EXPECT_EQ(w.local().table()->columnWidth(1), default_width) << "back at the format's own width";
    // A folder of small files leaves the other columns their room.
    w.remote().state().navigate("/srv/small", NavigationKind::New);
    w.answer_remote(DirectoryListing{"/srv/small", {remote_file("a", 999), remote_dir("b")}});
    ASSERT_TRUE(w.wait_shown(w.remote(), "/srv/small"));
    // The column also shrinks again: the huge sizes of the directory before must not leave it
    // wide.
    EXPECT_EQ(w.remote().table()->columnWidth(1), 100);

    // A width the user gave the column stays through a change of format.
    w.remote().table()->horizontalHeader()->resizeSection(1, 60);
    w.remote().set_file_size_format(FileSizeFormat::Bytes);
    EXPECT_EQ(w.remote().table()->columnWidth(1), 60);
}

TEST_F(Panes, AMovedColumnKeepsItsTitleCellsAndSortKey)
{
    PaneWindow w(start);
    show_srv(w);
    FilePane& pane = w.remote();
    QHeaderView* header = pane.table()->horizontalHeader();
    // Takes visual positions: the columns in between each move one place to the left, so visual
    // place 1 now shows logical column 2. The model keeps its logical order, and header and cells
    // must be asked by logical index.
    header->moveSection(1, 4); // size to the far right
    EXPECT_EQ(header->logicalIndex(4), 1);
    EXPECT_EQ(header->logicalIndex(0), 0);
    const FileListing& listing = pane.state().listing();
    EXPECT_EQ(listing.headerData(header->logicalIndex(4), Qt::Horizontal).toString(), QStringLiteral("大小"));
    EXPECT_EQ(listing.headerData(header->logicalIndex(1), Qt::Horizontal).toString(), QStringLiteral("修改时间"));

    // A click on the header cell that now sits at the right sorts by size, largest first.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(listing.sort_column(), 1);
    EXPECT_EQ(listing.sort_state(), SortState::Descending);
    // The parent row and directories stay on top in both directions; only the files change places.
    // The next click sorts ascending and the third one drops the sorting.
    EXPECT_EQ(PaneWindow::row_names(pane), (Names{"..", "data", "c.txt", "b.txt", "a.txt"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(PaneWindow::row_names(pane), (Names{"..", "data", "a.txt", "b.txt", "c.txt"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(listing.sort_state(), SortState::None);
    EXPECT_FALSE(header->isSortIndicatorShown());
    // With the sorting gone, row 2 is a.txt again, after ".." and "data", and its 10 bytes read as
    // 1 KB.
    EXPECT_EQ(listing.index(2, header->logicalIndex(4)).data().toString(), QStringLiteral("1 KB")) << "a.txt's size";
}

// Sends an enter and then a drop, whether or not the enter was accepted, so the drop handling has
// to refuse unwanted data by itself. Callers wait for the resulting command, which need not be
// there when this returns.
void drop(FilePane& pane, QPoint at, QMimeData& mime)
{
    QWidget* viewport = pane.table()->viewport();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &dropped);
}

TEST_F(Panes, DropsTakeTheOtherSidesRowsAndDesktopFiles)
{
    testing_support::write_file(temp / "up.txt", "");
    PaneWindow w(start);
    w.load_local(start);
    show_srv(w);
    FilePane& remote = w.remote();
    // A point below the five rows, so the drop goes to the shown directory and not to an entry.
    const QPoint background(20, remote.table()->viewport()->height() - 5);

    QMimeData desktop;
    // The web address is no local file. It is left out of the upload without spoiling the file
    // next to it.
    desktop.setUrls({QUrl::fromLocalFile(QString::fromStdString(start + "/up.txt")), QUrl("https://example.invalid/x")});
    drop(remote, background, desktop);
    ASSERT_TRUE(wait_until([&] { return w.explorer_commands().size() == 1; }));
    EXPECT_EQ(w.explorer_commands().back(), ExplorerCommand(command::Upload{{start + "/up.txt"}, "/srv"}));
    // Over a directory's row the files go into that directory, here /srv/data.
    drop(remote, cell_center(remote, "data", "size"), desktop);
    ASSERT_TRUE(wait_until([&] { return w.explorer_commands().size() == 2; }));
    EXPECT_EQ(w.explorer_commands().back(), ExplorerCommand(command::Upload{{start + "/up.txt"}, "/srv/data"}));

    QMimeData own_rows;
    // The payload carries the id of the explorer it was dragged from, and a pane takes remote rows
    // only with its own explorer's id. The next payload differs in nothing but that id and is
    // refused.
    own_rows.setData(kRemotePathsMime, encode_dragged_paths({PaneWindow::kExplorerId, {"/srv/a.txt"}}));
    drop(w.local(), QPoint(20, 200), own_rows);
    ASSERT_TRUE(wait_until([&] { return w.explorer_commands().size() == 3; }));
    EXPECT_EQ(w.explorer_commands().back(), ExplorerCommand(command::Download{{"/srv/a.txt"}, start}));

    QMimeData other_tab;
    other_tab.setData(kRemotePathsMime, encode_dragged_paths({PaneWindow::kExplorerId + 1, {"/srv/a.txt"}}));
    // Four refusals in a row: rows of another explorer, desktop files on the local list, remote
    // rows on their own list, and an upload while SFTP is not ready. That nothing happens cannot
    // be waited for, hence one fixed wait at the end.
    drop(w.local(), QPoint(20, 200), other_tab);
    drop(w.local(), QPoint(20, 200), desktop);
    drop(remote, background, own_rows);
    remote.state().set_sftp_ready(false);
    remote.state().sync_file_listing();
    drop(remote, background, desktop);
    QTest::qWait(50);
    EXPECT_EQ(w.explorer_commands().size(), 3u) << "nothing else was taken";

    remote.state().set_sftp_ready(true);
    remote.state().sync_file_listing();
    QMimeData undecodable;
    // %FF decodes to a byte that never occurs in UTF-8, so the path cannot be passed on and the
    // user gets a notification.
    undecodable.setData("text/uri-list", "file:///tmp/bad-%FF-name\r\n");
    drop(remote, background, undecodable);
    QTest::qWait(50);
    EXPECT_EQ(w.explorer_commands().size(), 3u);
    ASSERT_NE(w.root().notifications(), nullptr);
    // Exactly one, so none of the four refused drops above has left a notification.
    ASSERT_EQ(w.root().notifications()->count(), 1);
    QStringList texts;
    for (QLabel* label : w.root().notifications()->toasts().front()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("路径不是有效的 UTF-8"))) << texts.join('|').toStdString();
}

// The preview beside the pointer shows only while the pointer is over a list
// that takes the drop, and names what the drop would do.
TEST_F(Panes, TheDragPreviewShowsOnlyOverAListThatTakesTheDrop)
{
    testing_support::write_file(temp / "up.txt", "");
    PaneWindow w(start);
    w.load_local(start);
    show_srv(w);
    // The parent row is there in any case; a second row means up.txt has been listed and can be
    // dragged.
    ASSERT_TRUE(wait_until([&] { return w.local().state().listing().row_count() > 1; }));
    // The test owns the drag data, since no QDrag is there to take it. It stays alive through the
    // loop below, which uses the previews found through it.
    std::unique_ptr<QMimeData> local_rows(w.local().table()->begin_file_drag({"up.txt"}));
    std::unique_ptr<QMimeData> remote_rows(w.remote().table()->begin_file_drag({"a.txt", "b.txt"}));
    FileDragPreview* upload = drag_preview_of(local_rows.get());
    FileDragPreview* download = drag_preview_of(remote_rows.get());
    ASSERT_TRUE(upload && download);
    EXPECT_EQ(upload->text(), QStringLiteral("上传 1 个项目"));
    EXPECT_EQ(download->text(), QStringLiteral("下载 2 个项目"));

    // SftpDown and SftpUp change the readiness of the pane and then go on like Move.
    enum class Step { Move, Leave, SftpDown, SftpUp };
    struct DragCase {
        const char* name;
        Step step;
        FilePane* pane;
        QMimeData* mime;
        FileDragPreview* preview;
        bool shown;
    };
    const QPoint at(30, 40);
    // Differs from the point of entry, so the check of the position proves that the preview
    // follows the move.
    const QPoint on(36, 44);
    // The rows are one continuous drag history, not separate cases: each starts with the pointer
    // and the readiness that the row before it left, so they cannot be reordered freely.
    const DragCase cases[] = {
        {"nothing before a list takes it", Step::Move, &w.local(), local_rows.get(), upload, false},
        {"local rows over the remote list", Step::Move, &w.remote(), local_rows.get(), upload, true},
        {"back over their own list", Step::Move, &w.local(), local_rows.get(), upload, false},
        {"over the remote list again", Step::Move, &w.remote(), local_rows.get(), upload, true},
        {"out of the remote list", Step::Leave, &w.remote(), local_rows.get(), upload, false},
        {"remote rows over their own list", Step::Move, &w.remote(), remote_rows.get(), download, false},
        {"remote rows over the local list", Step::Move, &w.local(), remote_rows.get(), download, true},
        {"dropped on the local list", Step::Leave, &w.local(), remote_rows.get(), download, false},
        {"over the ready remote list once more", Step::SftpUp, &w.remote(), local_rows.get(), upload, true},
        {"back while the remote side connects again", Step::SftpDown, &w.remote(), local_rows.get(), upload, false},
    };
    // The viewport that accepted the drag last, or null. Only this one is sent leave and move
    // events. In the last row it is still the remote list, so no leave comes and the refused enter
    // alone must hide the preview.
    QWidget* inside = nullptr;
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* viewport = c.pane->table()->viewport();
        if (c.step == Step::SftpDown || c.step == Step::SftpUp) {
            c.pane->state().set_sftp_ready(c.step == Step::SftpUp);
            c.pane->state().sync_file_listing();
        }
        // As Qt does: the list the pointer left hears of it first; moves go
        // to a list that took the drag as it entered.
        if (inside && (c.step == Step::Leave || inside != viewport)) {
            QDragLeaveEvent left;
            QApplication::sendEvent(inside, &left);
            inside = nullptr;
        }
        if (c.step != Step::Leave) {
            QDragEnterEvent entered(at, Qt::CopyAction, c.mime, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &entered);
            EXPECT_EQ(entered.isAccepted(), c.shown) << "the pointer says whether the drop is taken";
            if (entered.isAccepted()) {
                inside = viewport;
                QDragMoveEvent moved(on, Qt::CopyAction, c.mime, Qt::LeftButton, {});
                QApplication::sendEvent(viewport, &moved);
            }
        }
        EXPECT_EQ(c.preview->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(c.preview->pos(), viewport->mapToGlobal(on) + FileDragPreview::kOffset);
        }
    }
}

TEST_F(Panes, TheMarqueeSelectsRowsAndScrollsAtTheEdges)
{
    PaneWindow w(start);
    w.connect_remote("/srv");
    DirectoryListing many{"/srv", {}};
    for (int i = 0; i < 100; ++i)
        many.entries.push_back(remote_file("f" + std::to_string(1000 + i)));
    w.answer_remote(many);
    FilePane& pane = w.remote();
    FileTableView* table = pane.table();
    QWidget* viewport = table->viewport();
    pane.state().click_row("f1050", SelectMode::Plain);

    const QPoint start_at = cell_center(pane, "f1001", "size");
    // Ctrl is held at the press and the first move only. The later moves and the release come
    // without it, and f1050 must stay selected all the same: the press decides for the whole
    // marquee.
    mouse(viewport, QEvent::MouseButtonPress, start_at, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    const QPoint end_at = cell_center(pane, "f1004", "modified");
    mouse(viewport, QEvent::MouseMove, end_at, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(table->marquee_rect().has_value());
    EXPECT_EQ(selected(pane), (std::set<std::string>{"f1050", "f1001", "f1002", "f1003", "f1004"}))
        << "with ctrl the earlier selection stays";
    EXPECT_EQ(pane.state().selection().cursor, "f1004");

    const int height = viewport->height();
    mouse(viewport, QEvent::MouseMove, QPoint(end_at.x(), height - 10), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(table->auto_scroll_speed().has_value());
    // The speed depends on how far the pointer is towards the edge: 15.25 at 10 px above the
    // bottom, and 64 at 200 px below it.
    EXPECT_FLOAT_EQ(*table->auto_scroll_speed(), 15.25f);
    mouse(viewport, QEvent::MouseMove, QPoint(end_at.x(), height + 200), Qt::NoButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(*table->auto_scroll_speed(), 64.0f);
    // The pointer rests during this wait, so the list has to keep scrolling by itself while the
    // event loop runs.
    ASSERT_TRUE(wait_until([&] { return table->verticalScrollBar()->value() >= 128; }));
    mouse(viewport, QEvent::MouseButtonRelease, QPoint(end_at.x(), height + 200), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(table->marquee_rect().has_value());
    EXPECT_FALSE(table->auto_scroll_speed().has_value());
    EXPECT_TRUE(selected(pane).contains("f1050"));
    EXPECT_TRUE(selected(pane).contains("f1020")) << "rows scrolled into the band are selected";
    EXPECT_FALSE(selected(pane).contains(".."));

    // A click below the rows clears the selection; with ctrl it keeps it.
    w.answer_remote(DirectoryListing{"/srv", {remote_file("one"), remote_file("two")}});
    pane.state().click_row("one", SelectMode::Plain);
    click(viewport, QPoint(20, viewport->height() - 5), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selected(pane), (std::set<std::string>{"one"}));
    click(viewport, QPoint(20, viewport->height() - 5));
    EXPECT_TRUE(selected(pane).empty());
}

TEST_F(Panes, ClicksSelectAndADoubleClickOpens)
{
    PaneWindow w(start);
    show_srv(w);
    FilePane& pane = w.remote();
    QWidget* viewport = pane.table()->viewport();
    click(viewport, cell_center(pane, "a.txt", "name"));
    // Shift selects the range from the last clicked row, which takes in b.txt between the two; the
    // ctrl click after it removes just that one.
    click(viewport, cell_center(pane, "c.txt", "name"), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selected(pane), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    click(viewport, cell_center(pane, "b.txt", "size"), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selected(pane), (std::set<std::string>{"a.txt", "c.txt"}));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cell_center(pane, "data", "name"));
    // The first request is the load from show_srv(), so the second is the one the double click
    // caused.
    ASSERT_TRUE(wait_until([&] { return w.remote_requests().size() == 2; }));
    EXPECT_EQ(w.remote_requests().back().path, "/srv/data");
}

TEST_F(Panes, TheHoveredRowIsOnlyEverOneUnderThePointerInsideTheTable)
{
    PaneWindow w(start);
    show_srv(w);
    FilePane& pane = w.remote();
    QWidget* viewport = pane.table()->viewport();
    const QPoint on_b = cell_center(pane, "b.txt", "name");
    mouse(viewport, QEvent::MouseMove, on_b, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(pane.table()->hovered_row());
    // Where a drag that ended over the other pane leaves the pointer: level
    // with the row, past the table's right edge but over a column that runs
    // on beyond it, and no leave event.
    pane.table()->horizontalHeader()->resizeSection(0, viewport->width() + 400);
    const QPoint beside(viewport->width() + 100, on_b.y());
    // Guards the setup: if no column reached that far, columnAt() would return -1 and the last
    // check would hold without testing the viewport's edge.
    ASSERT_GE(pane.table()->columnAt(beside.x()), 0);
    mouse(viewport, QEvent::MouseMove, beside, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(pane.table()->hovered_row());
}

TEST_F(Panes, HoverEventsAloneTintNoCell)
{
    PaneWindow w(start);
    show_srv(w);
    FilePane& pane = w.remote();
    FileTableView* table = pane.table();
    QWidget* viewport = table->viewport();
    // What the table gets when a dialog above it closes under the pointer, or
    // where a drag began: hover events, but no mouse move over the row.
    const QPoint on_b = cell_center(pane, "b.txt", "name");
    // Sent to the viewport directly, with (-1, -1) as the old position and without any mouse move,
    // which is what sets the hovered row in the test above.
    for (QEvent::Type type : {QEvent::HoverEnter, QEvent::HoverMove}) {
        QHoverEvent hover(type, on_b, viewport->mapToGlobal(on_b), QPointF(-1, -1));
        QApplication::sendEvent(viewport, &hover);
    }
    ASSERT_FALSE(table->hovered_row());

    // Beside the text in the name cell, that row looks like an untouched one.
    const QImage image = viewport->grab().toImage();
    // The grab has device pixels while the table gives logical coordinates, so both axes are
    // scaled before a pixel is read.
    const qreal ratio = image.devicePixelRatio();
    // 6 px inside the right edge of the name column, where the short names do not reach and only
    // the row's background is seen.
    const int x = table->columnViewportPosition(0) + table->columnWidth(0) - 6;
    const QColor under_pointer = image.pixelColor(int(x * ratio), int(on_b.y() * ratio));
    const QColor untouched = image.pixelColor(int(x * ratio), int(cell_center(pane, "c.txt", "name").y() * ratio));
    EXPECT_EQ(under_pointer.name().toStdString(), untouched.name().toStdString());
}

// Two panes share the centre of the smallest window (960x600 less the
// sidebar, about 680 px) or less: the toolbar buttons and the path selector
// stay apart and inside their bar, and the size column is seen whole.
TEST_F(Panes, InTheSmallestWindowNothingOverlapsAndTheSizeColumnShows)
{
    PaneWindow w(start);
    w.load_local(start);
    show_srv(w);
    for (const int width : {680, 640}) {
        w.root().resize(width, 600);
        QApplication::processEvents();
        for (FilePane* pane : {&w.local(), &w.remote()}) {
            const std::string where = (pane == &w.local() ? "local at " : "remote at ") + std::to_string(width);
            for (QWidget* bar : pane->findChildren<QWidget*>("pane-bar")) {
                // Carries out a pending layout now; without it the geometries could be those from
                // before the resize.
                bar->layout()->activate();
                std::vector<std::pair<QString, QRect>> items;
                for (int i = 0; i < bar->layout()->count(); ++i) {
                    QWidget* item = bar->layout()->itemAt(i)->widget();
                    // Spacers in the layout have no widget, and hidden widgets take no room, so
                    // neither can overlap.
                    if (item && item->isVisible())
                        items.emplace_back(item->objectName(), item->geometry());
                }
                for (std::size_t i = 0; i < items.size(); ++i) {
                    EXPECT_TRUE(bar->rect().contains(items[i].second))
                        << where << ": " << items[i].first.toStdString() << " leaves its bar";
                    // Starts after i, so each pair is compared once and no item with itself.
                    for (std::size_t j = i + 1; j < items.size(); ++j)
                        EXPECT_FALSE(items[i].second.intersects(items[j].second))
                            << where << ": " << items[i].first.toStdString() << " overlaps "
                            << items[j].first.toStdString();
                }
            }
            const QHeaderView* header = pane->table()->horizontalHeader();
            const int size = *pane->state().listing().column_of("size");
            // Left edge plus width is the column's right edge in the viewport, which also covers a
            // column that starts inside but runs out of view.
            EXPECT_LE(header->sectionViewportPosition(size) + header->sectionSize(size),
                      pane->table()->viewport()->width())
                << where << ": the size column is cut";
        }
    }
    // With room again the name column is back at its listed width.
    w.root().resize(1200, 700);
    QApplication::processEvents();
    EXPECT_EQ(w.remote().table()->columnWidth(*w.remote().state().listing().column_of("name")), 240);
}

// "Parent folder" and "MARKDOWN file" are wider than the listed 100 px: the
// type column takes its widest text, and takes it again after a live
// language switch.
TEST_F(Panes, TheTypeColumnShowsEachTypeWhole)
{
    // The locale belongs to the whole process, so later tests would run in English if it stayed. A
    // destructor restores it even when an ASSERT returns early, and as it is declared before the
    // window it runs after the window is gone.
    struct Restore {
        ~Restore() { ui::Kit::init().set_locale(QStringLiteral("zh-CN")); }
    } restore;
    fs::create_directories(start + "/sub");
    std::ofstream(start + "/sub/notes.markdown") << "n";
    std::ofstream(start + "/sub/plain") << "p";
    fs::create_directories(start + "/sub/folder");
    PaneWindow w(start);
    w.load_local(start + "/sub");
    w.root().resize(1000, 700);
    const FileListing& listing = w.local().state().listing();
    const int type = *listing.column_of("type");
    // Returns the texts wider than their column, joined into one string, so a failure names them.
    // Events are processed first so that a pending change of width is counted.
    const auto cut_types = [&] {
        QApplication::processEvents();
        const QFontMetrics metrics(w.local().table()->font());
        const int width = w.local().table()->columnWidth(type);
        QStringList cut;
        for (std::size_t row = 0; row < listing.row_count(); ++row) {
            const QString text = listing.index(int(row), type).data(Qt::DisplayRole).toString();
            if (metrics.horizontalAdvance(text) + FileRowDelegate::kTextMargins > width)
                cut.append(text);
        }
        return cut.join(QLatin1Char('|')).toStdString();
    };
    // The rows are "..", the folder and the two files. Without this guard an empty listing would
    // pass the checks for cut texts.
    ASSERT_GE(listing.row_count(), 4u);
    EXPECT_EQ(cut_types(), "");
    ui::Kit::init().set_locale(QStringLiteral("en"));
    QApplication::processEvents();  // the switch's LanguageChange is posted
    EXPECT_EQ(listing.index(0, type).data(Qt::DisplayRole).toString(), "Parent folder");
    EXPECT_EQ(cut_types(), "");
}

TEST_F(Panes, TheBreadcrumbElidesWhenNarrowAndItsPartsNavigate)
{
    PaneWindow w(start);
    w.connect_remote("/srv");
    // The answer names a deeper directory than the one requested, and the pane shows the answer's
    // path: the root and seven directories make eight parts.
    w.answer_remote(DirectoryListing{"/srv/projects/quorvex/explorer/deeply/nested/folder", {}});
    PathLabel* label = w.remote().path_label();
    auto labels = [&] {
        std::vector<std::string> out;
        for (const PathPart& part : label->shown_parts())
            out.push_back(part.label);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return labels().size() == 8; }));
    w.root().resize(420, 700);
    ASSERT_TRUE(wait_until([&] { return labels().size() < 8; }));
    EXPECT_EQ(labels()[0], "/");
    EXPECT_EQ(labels()[1], "…/");
    EXPECT_EQ(labels().back(), "folder/");
    // The part behind the ellipsis carries the path of the deepest hidden directory, so the label
    // is looked up by path and not by its text.
    QLabel* part = label->part_label(label->shown_parts()[1].path);
    ASSERT_NE(part, nullptr);
    click(part, QPoint(2, 2));
    ASSERT_TRUE(wait_until([&] { return w.remote_requests().size() == 2; }));
    // The request is not answered, so the breadcrumb still shows the old directory and part 1 is
    // still the one clicked. For the same reason all eight parts return once the window is wide
    // again.
    EXPECT_EQ(w.remote_requests().back().path, label->shown_parts()[1].path);
    w.root().resize(1200, 700);
    EXPECT_TRUE(wait_until([&] { return labels().size() == 8; }));
}

TEST_F(Panes, ThePathSelectorOffersPathAndPlacesAndOpensAChoice)
{
    fs::create_directory(temp / "docs");
    PaneWindow w(start, {{"主目录", start}, {"文稿", start + "/docs"}});
    w.load_local(start);
    shared::SearchableSelect* select = w.local().path_select();
    select->open_popup();
    const QStringList all = select->shown_rows();
    EXPECT_EQ(all.first(), QStringLiteral("[当前路径]"));
    EXPECT_TRUE(all.contains(QStringLiteral("[位置]")));
    select->set_search_text(QStringLiteral("位置"));
    // Group titles are listed in brackets. A search that matches only the title shows it without
    // its places.
    EXPECT_EQ(select->shown_rows(), QStringList{QStringLiteral("[位置]")});
    // The blanks around the word are ignored, and a matching place brings its group title along.
    select->set_search_text(QStringLiteral("  文稿 "));
    EXPECT_EQ(select->shown_rows(), (QStringList{QStringLiteral("[位置]"), QStringLiteral("文稿")}));
    select->set_search_text(QString());
    EXPECT_TRUE(select->choose_shown(QStringLiteral("主目录"))) << "the current directory: nothing happens";
    QTest::qWait(20);
    // Still the generation of load_local(), so choosing the current directory started no second
    // load.
    EXPECT_EQ(w.local().state().generation(), 1u);
    select->open_popup();
    EXPECT_TRUE(select->choose_shown(QStringLiteral("文稿")));
    EXPECT_TRUE(w.wait_shown(w.local(), start + "/docs"));
    EXPECT_EQ(select->search_text(), QString()) << "a new listing empties the search";
}

} // namespace
} // namespace quorvex::explorer::testing
