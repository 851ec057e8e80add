// The explorer command dispatcher with its dialogs, on real panes in a real
// window: the local pane on real files (trash in the test's own data home),
// the remote pane on the SFTP worker's channels with a scripted worker.

#include "operations_harness.h"

#include "explorer/file_dialogs.h"
#include "explorer/open_directory_dialog.h"
#include "explorer/properties_dialog.h"
#include "explorer/transfer_dialog.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/notifications.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

namespace quorvex::explorer::testing {
namespace {

namespace fs = std::filesystem;
using namespace command;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;
using Names = std::vector<std::string>;

// Makes one remote row as a server would list it, with the file type bits joined to the mode: a
// directory with 0755 becomes 040755, and a file with the default mode 0100644. Any kind other
// than Directory gets the regular file bits.
sftp::ListingEntry listed(std::string name, sftp::FileKind kind, std::uint32_t mode = 0644)
{
    sftp::ListingEntry entry;
    entry.name = std::move(name);
    entry.kind = kind;
    entry.permissions = (kind == sftp::FileKind::Directory ? 040000u : 0100000u) | mode;
    entry.owner = "root";
    entry.group = "root";
    return entry;
}

// Hex digest of the whole content, taken before and after an operation to show that a file was
// left untouched.
std::string sha256(const fs::path& path)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(read_file(path)), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Each test gets a fresh folder on the left and a scripted "/srv" for the right, which stays
// unconnected until the test calls connect_remote(). Commands go in through run(), and results are
// awaited with the wait helpers, because listings, file operations and the scripted worker's
// answers arrive later than the command that caused them.
class PaneOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The files must exist before the pane loads the folder, or the listing would lack them.
        // The name "x" is there twice, with different content, so a test can tell which of the two
        // an operation touched.
        fs::create_directories(dir / "sub");
        write_file(dir / "a.txt", "alpha");
        write_file(dir / "sub" / "x", "sub x");
        write_file(dir / "x", "top x");
        tab = std::make_unique<OperationsWindow>(dir.path().string());
        tab->window().load_local(dir.path().string());
        // The modes differ on purpose: "a" has 0644 and "b" 0600, which gives the properties test
        // a mixed selection. The script must be in place before connect_remote() asks for "/srv".
        tab->worker().script_listing("/srv", sftp::DirectoryListing{"/srv", {listed("a", sftp::FileKind::File),
                                                                              listed("b", sftp::FileKind::File, 0600),
                                                                              listed("d", sftp::FileKind::Directory, 0755)}});
    }
    void TearDown() override
    {
        // The window goes first, while the folder its local pane shows still exists.
        tab.reset();
    }

    ui::Dialog* dialog() const { return ui::dialog_layer(tab->panel_widget())->top(); }
    // Null both when no dialog is open and when the open one has no such child, so a caller that
    // needs the widget has to check for it.
    template <typename W> W* in_dialog(const char* name) const
    {
        ui::Dialog* open = dialog();
        return open ? open->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    bool wait_dialog() const { return wait_until([&] { return dialog() != nullptr; }, std::chrono::seconds(5)); }
    bool wait_no_dialog() const { return wait_until([&] { return dialog() == nullptr; }, std::chrono::seconds(5)); }
    // Runs a command the way a key or a button does, and lets the queued dispatch happen.
    void run(ExplorerCommand command)
    {
        tab->send(std::move(command));
        // Runs the event loop long enough for the queued action to be routed. It is no wait for
        // the result: whatever a worker or the disk answers needs its own wait_until.
        QTest::qWait(10);
    }
    void connect_remote()
    {
        tab->connect_remote("/srv");
        // A failed assertion here returns from this helper only, not from the test that called it.
        ASSERT_TRUE(tab->window().wait_shown(tab->remote(), "/srv"));
    }
    // The first name is clicked plainly, which drops any earlier selection, and the others are
    // toggled on top of it. The last name given is therefore the last row clicked.
    void select(FilePane& pane, std::initializer_list<const char*> names)
    {
        bool first = true;
        for (const char* name : names) {
            pane.state().click_row(name, first ? SelectMode::Plain : SelectMode::Toggle);
            first = false;
        }
    }
    // Collects the text of every label in every toast, so a toast's title and its detail are
    // separate entries and has_notification() can be asked for either. The match there is on the
    // whole text, not on a part.
    std::vector<QString> notification_texts() const
    {
        std::vector<QString> texts;
        for (QWidget* toast : ui::notification_layer(tab->panel_widget())->toasts())
            for (QLabel* label : toast->findChildren<QLabel*>())
                texts.push_back(label->text());
        return texts;
    }
    bool has_notification(const QString& text) const
    {
        const auto texts = notification_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // An operation keeps its pane busy and may be followed by a new listing, so both flags have to
    // be clear. A test waits here before the next command on the same pane, since a busy pane
    // drops further operations.
    bool wait_idle(PaneSide side)
    {
        FilePane& pane = tab->pane(side);
        return wait_until([&] { return !pane.state().busy() && !pane.state().loading(); });
    }

    TempDir dir{"pane-ops"};
    std::unique_ptr<OperationsWindow> tab;
};

// Goes through the guard's cases in turn: not connected with a reconnect offered, a dialog already
// open, the worker busy reconnecting by itself, and an answer whose attempt is out of date.
TEST_F(PaneOperationsTest, TheGuardAnswersRemoteCommandsWithTheConnectionLostDialog)
{
    tab->set_connection(ConnectionState::NotConnected);
    // The later checks compare with this count, so syncs made while the window was set up do not
    // matter.
    const int syncs = tab->syncs();
    run(Refresh{PaneSide::Local});
    EXPECT_EQ(tab->syncs(), syncs + 1) << "a local refresh runs and re-syncs";
    EXPECT_EQ(dialog(), nullptr);

    run(Refresh{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->objectName(), "connection-lost-dialog");
    EXPECT_EQ(tab->syncs(), syncs + 1) << "a refused command does not re-sync";
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "与 web 的 SFTP 连接已断开");
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-message")->text(), "SFTP 已断开。重新连接后再操作远程文件。");
    ui::Dialog* first = dialog();
    // The upload starts from the local pane but needs the remote side, so the guard would stop it
    // as well. The same dialog pointer shows that it was neither replaced nor covered by a second
    // one.
    run(TransferSelection{PaneSide::Local});
    EXPECT_EQ(dialog(), first) << "a dialog already open: nothing more opens";

    // Reconnect goes out with the attempt it was offered for.
    QPushButton* reconnect = first->findChild<QPushButton*>("reconnect");
    ASSERT_NE(reconnect, nullptr);
    reconnect->click();
    ASSERT_TRUE(wait_until([&] { return !tab->queue_commands().empty(); }));
    EXPECT_EQ(tab->queue_commands().back(), ExplorerCommand(Reconnect{}));
    EXPECT_TRUE(wait_no_dialog());

    // An answer made for an earlier attempt is dropped; a host that is no
    // longer saved is "服务器".
    tab->set_worker_busy(true);
    // The title takes the name from the host store when the dialog is made, so removing the host
    // first is what brings out the fallback name.
    tab->window().hosts().delete_host(tab->host_id());
    run(DeleteSelection{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "与 服务器 的 SFTP 连接已断开");
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-message")->text(), "SFTP 已断开。正在自动重新连接，请稍候。");
    EXPECT_EQ(dialog()->findChild<QPushButton*>("reconnect"), nullptr);
    // Without a reconnect button, confirming only closes the dialog.
    dialog()->confirm();
    EXPECT_TRUE(wait_no_dialog());
    tab->set_worker_busy(false);
    run(GoHome{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    // The open dialog was made for attempt 1. Moving the tab to attempt 2 before the confirmation
    // makes its answer stale, so the routing must drop it.
    tab->set_attempt(2);
    const std::size_t queued = tab->queue_commands().size();
    dialog()->confirm();
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
    // wrongly accepted Reconnect time to show up in the queue.
    QTest::qWait(30);
    EXPECT_EQ(tab->queue_commands().size(), queued);
}

// Follows one command of each group to its receiver: the pane itself, the bookmark store, the
// focus, and the transfer queue.
TEST_F(PaneOperationsTest, CommandsOfThePanesBookmarksAndTheQueueAreRouted)
{
    connect_remote();
    select(tab->local(), {"sub"});
    run(OpenCursorEntry{PaneSide::Local});
    EXPECT_TRUE(tab->window().wait_shown(tab->local(), (dir / "sub").string()));
    // Without a path the bookmark is resolved at the time of the command. The pane has just moved
    // into "sub", so that folder is stored and not the one the test started in.
    run(AddBookmark{PaneSide::Local, std::nullopt});
    EXPECT_EQ(tab->window().hosts().bookmarks(1, host::PaneSide::Local), (Names{(dir / "sub").string()}))
        << "the bookmark is the directory shown when the command runs";
    run(RemoveBookmark{PaneSide::Local, (dir / "sub").string()});
    EXPECT_TRUE(tab->window().hosts().bookmarks(1, host::PaneSide::Local).empty());
    run(FocusPane{PaneSide::Remote});
    EXPECT_TRUE(wait_until([&] { return tab->remote().has_list_focus(); }));
    run(AnswerConflict{true, QuestionChoice::Skip, 4});
    run(ClearFinishedTransfers{});
    // Both commands reach the queue unchanged and in the order sent.
    EXPECT_EQ(tab->queue_commands(), (std::vector<ExplorerCommand>{AnswerConflict{true, QuestionChoice::Skip, 4},
                                                                    ClearFinishedTransfers{}}));
    // While connecting, the command still makes the remote side the active one but opens neither
    // the directory form nor the connection dialog.
    tab->set_connection(ConnectionState::Connecting);
    run(OpenDirectoryDialog{PaneSide::Remote});
    EXPECT_EQ(tab->active_side(), PaneSide::Remote);
    EXPECT_EQ(dialog(), nullptr) << "no dialog while connecting";
}

TEST_F(PaneOperationsTest, DeleteFreezesTheNamesAndTheDirectory)
{
    // Backspace, then F8 at once: the parent's listing lands while the
    // confirmation is open, and "x" exists in both directories.
    tab->window().load_local((dir / "sub").string());
    select(tab->local(), {"x"});
    // The hold comes after "sub" has loaded and before GoUp, so the move to the parent stays
    // pending while the delete command is given. Held earlier or later, the two could not overlap
    // reliably.
    tab->window().files().hold(dir.path().string());
    run(GoUp{PaneSide::Local});
    run(DeleteSelection{PaneSide::Local});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "删除「x」？");
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-message")->text(), "项目会移到废纸篓。");
    tab->window().files().release(dir.path().string());
    // The pane must already show the parent when the delete is confirmed. If the names were
    // resolved only then, "x" would mean the parent's file and the wrong one would go.
    ASSERT_TRUE(tab->window().wait_shown(tab->local(), dir.path().string()));
    dialog()->confirm();
    // Only sub/x may vanish. The check of the parent's "x" waits until the pane is idle, so a
    // deletion still running could not be missed.
    ASSERT_TRUE(wait_until([&] { return !fs::exists(dir / "sub" / "x"); }));
    EXPECT_TRUE(wait_idle(PaneSide::Local));
    EXPECT_EQ(read_file(dir / "x"), "top x") << "the same name in the directory shown now is kept";
}

TEST_F(PaneOperationsTest, LocalRenameSelectsTheNewNameAndNeverReplaces)
{
    select(tab->local(), {"a.txt"});
    run(Rename{PaneSide::Local});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "重命名「a.txt」");
    auto* input = dialog()->findChild<QLineEdit*>("entry-name");
    EXPECT_EQ(input->text(), "a.txt");
    EXPECT_FALSE(input->hasSelectedText());
    // An unchanged name is answered with a notice and the dialog stays open, which is why the same
    // input field can be filled again below.
    dialog()->confirm();
    EXPECT_TRUE(has_notification("名称未改变"));
    input->setText("b.txt");
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "b.txt"); }));
    // The file appears on disk before the pane has listed it, so the selection of the new name
    // needs a wait of its own.
    ASSERT_TRUE(wait_until([&] { return tab->local().state().selected_names() == Names{"b.txt"}; }));

    // A name made behind the listing's back: the rename fails and both files stay.
    write_file(dir / "c.txt", "gamma");
    // Digests of both files are taken before the attempt: a rename that replaced its target would
    // change c.txt and remove b.txt.
    const std::string b_sum = sha256(dir / "b.txt");
    const std::string c_sum = sha256(dir / "c.txt");
    run(Rename{PaneSide::Local});
    ASSERT_TRUE(wait_dialog());
    // The pane has not listed c.txt, so the clash is found only when the rename is carried out.
    dialog()->findChild<QLineEdit*>("entry-name")->setText("c.txt");
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return has_notification("已有名为「c.txt」的项目"); }));
    EXPECT_TRUE(has_notification("重命名失败"));
    EXPECT_TRUE(wait_idle(PaneSide::Local));
    EXPECT_EQ(sha256(dir / "b.txt"), b_sum);
    EXPECT_EQ(sha256(dir / "c.txt"), c_sum);
    EXPECT_EQ(tab->local().state().selected_names(), Names{"b.txt"}) << "a failure selects nothing new";
}

// Creating an entry must fail on an existing name even if the pane does not know it yet, and must
// leave that file's content alone.
TEST_F(PaneOperationsTest, NewEntriesNeverTruncateAnUnlistedFile)
{
    run(NewEntry{PaneSide::Local, NewEntryKind::File});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "新建文件");
    EXPECT_EQ(dialog()->findChild<QLineEdit*>("entry-name")->text(), "新建文件.txt");
    // Written after the dialog has opened, so neither the listing nor the suggested name can take
    // the file into account. The refusal has to come from the creation itself.
    write_file(dir / "新建文件.txt", "already here");
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return has_notification("新建失败"); }));
    EXPECT_TRUE(has_notification("已有名为「新建文件.txt」的项目"));
    EXPECT_EQ(read_file(dir / "新建文件.txt"), "already here");

    // The failed creation must be over before the next one starts, because a pane with an
    // operation running drops the new one.
    ASSERT_TRUE(wait_idle(PaneSide::Local));
    run(NewEntry{PaneSide::Local, NewEntryKind::Folder});
    ASSERT_TRUE(wait_dialog());
    // The leading and trailing spaces belong to the name: the folder on disk and the selected row
    // must both keep them.
    dialog()->findChild<QLineEdit*>("entry-name")->setText(" spaced ");
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return fs::is_directory(dir / " spaced "); })) << "the name is used as typed";
    EXPECT_TRUE(wait_until([&] { return tab->local().state().selected_names() == Names{" spaced "}; }));
}

// A folder made from the toolbar's "新建" menu, picked with the mouse while
// the focus is elsewhere in the window (the host tree): the default name is
// selected, so typing replaces it; afterwards the list has the focus with
// the folder selected, so F2 renames it at once.
TEST_F(PaneOperationsTest, AFolderMadeFromTheToolbarTakesTheFocusSoF2RenamesIt)
{
    // A field in the same window but not in either pane, so that the focus has to travel to the
    // list and cannot simply have stayed there.
    auto* elsewhere = new QLineEdit(tab->panel_widget()->window());
    elsewhere->setObjectName("elsewhere");
    elsewhere->show();
    elsewhere->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(wait_until([&] { return elsewhere->hasFocus(); }));
    auto* new_button = tab->local().findChild<QToolButton*>("new");
    ASSERT_NE(new_button, nullptr);
    // The menu's item, as a click on it triggers it (the popup itself would
    // take the window's activation away on the offscreen platform).
    QMenu* menu = new_button->menu();
    ASSERT_NE(menu, nullptr);
    // Sent by hand because the menu is never shown; items that are filled in or updated on opening
    // are then in place before the search below.
    Q_EMIT menu->aboutToShow();
    QAction* folder = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("文件夹…"))
            folder = action;
    ASSERT_NE(folder, nullptr);
    folder->trigger();
    // Triggering the item must not move the focus by itself, otherwise the later check of the
    // list's focus would prove nothing about the dialog.
    ASSERT_TRUE(elsewhere->hasFocus());
    ASSERT_TRUE(wait_dialog());
    auto* name = in_dialog<QLineEdit>("entry-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "新建文件夹");
    EXPECT_EQ(name->selectedText(), "新建文件夹") << "typing replaces the default";
    EXPECT_TRUE(wait_until([&] { return name->hasFocus(); }));
    // Return in the name field confirms the dialog with the suggested name.
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return fs::is_directory(dir / "新建文件夹"); }));
    ASSERT_TRUE(wait_until([&] { return tab->local().state().selected_names() == Names{"新建文件夹"}; }));
    // The focus did not start in the list, so it has to be put there after the creation and not
    // just restored to where it was.
    ASSERT_TRUE(wait_until([&] { return tab->local().has_list_focus(); }));

    // The key goes to whatever widget has the focus, as a real key press would, so the binding
    // works only if the focus is really in the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "重命名「新建文件夹」");
    EXPECT_EQ(in_dialog<QLineEdit>("entry-name")->selectedText(), "") << "a rename selects nothing";
    dialog()->cancel();
    ASSERT_TRUE(wait_no_dialog());
    EXPECT_TRUE(tab->local().has_list_focus()) << "a closed dialog gives the focus back";

    // A new file: typing replaces the name and keeps its extension.
    elsewhere->setFocus(Qt::OtherFocusReason);
    run(NewEntry{PaneSide::Local, NewEntryKind::File});
    ASSERT_TRUE(wait_dialog());
    // Only the part before the extension is selected in "新建文件.txt". Typing "notes" replaces that
    // part, and the result is "notes.txt".
    EXPECT_EQ(in_dialog<QLineEdit>("entry-name")->selectedText(), "新建文件");
    QTest::keyClicks(in_dialog<QLineEdit>("entry-name"), "notes");
    QTest::keyClick(in_dialog<QLineEdit>("entry-name"), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return fs::is_regular_file(dir / "notes.txt"); }));
    ASSERT_TRUE(wait_until([&] { return tab->local().state().selected_names() == Names{"notes.txt"}; }));
    EXPECT_TRUE(wait_until([&] { return tab->local().has_list_focus(); }));
}

// Checks what the worker receives, and what happens to operations that never get that far: a
// refused name, a busy pane and a closed command channel.
TEST_F(PaneOperationsTest, RemoteOperationsGoToTheWorkerWithFullPaths)
{
    connect_remote();
    select(tab->remote(), {"a", "b"});
    run(DeleteSelection{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "删除 2 个项目？");
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-message")->text(), "远程文件无法恢复，目录会连同其中全部内容一起删除。");
    // The outcome is set before the confirmation, because the worker answers on its own thread and
    // would otherwise report success.
    tab->worker().script_outcome(fail(ErrorKind::Io, "Permission denied"));
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return has_notification("Permission denied"); }));
    EXPECT_TRUE(has_notification("删除失败"));
    // The selected names are joined to the directory, "a" in "/srv" becoming "/srv/a", and both
    // travel in one operation, not one for each file.
    EXPECT_EQ(tab->worker().operations(),
              (std::vector<sftp::RemoteOperation>{sftp::operation::Delete{{"/srv/a", "/srv/b"}}}));
    EXPECT_TRUE(wait_idle(PaneSide::Remote));

    // A name the path rules refuse fails at once, without the worker.
    tab->operations().dispatch(RunOperation{PaneSide::Remote, RenameEntry{"a", "x/y"}, "/srv"});
    EXPECT_TRUE(has_notification("无效的文件名：x/y"));
    EXPECT_FALSE(tab->remote().state().busy());
    EXPECT_EQ(tab->worker().operations().size(), 1u);

    // While one operation of a pane runs, the next is dropped; the other pane is free.
    tab->remote().state().set_busy(true);
    tab->operations().dispatch(RunOperation{PaneSide::Remote, CreateEntry{"n", NewEntryKind::Folder}, "/srv"});
    EXPECT_EQ(tab->operations().pending_operations(), 0u);
    tab->remote().state().set_busy(false);

    // The session goes while a rename is with the worker: nothing is shown,
    // the pane is free, and a late answer changes nothing.
    tab->worker().stop();
    tab->operations().dispatch(RunOperation{PaneSide::Remote, DeleteEntries{{"a"}}, "/srv"});
    EXPECT_TRUE(has_notification("SFTP 未连接，请重新连接")) << "a worker that is gone fails the operation at once";
    EXPECT_FALSE(tab->remote().state().busy());
    EXPECT_EQ(tab->operations().pending_operations(), 0u);
}

TEST_F(PaneOperationsTest, ALostSessionForgetsRemoteOperations)
{
    connect_remote();
    tab->set_connection(ConnectionState::Connected);
    tab->operations().dispatch(RunOperation{PaneSide::Remote, RenameEntry{"a", "z"}, "/srv"});
    // The scripted worker answers soon; forget first, as on Disconnected.
    const std::size_t toasts = notification_texts().size();
    tab->operations().forget_remote_operations();
    EXPECT_FALSE(tab->remote().state().busy());
    // Time for the worker's answer to arrive after all. With its operation forgotten it must find
    // nothing to finish: no toast, and no pending entry.
    QTest::qWait(50);
    EXPECT_EQ(notification_texts().size(), toasts);
    EXPECT_EQ(tab->operations().pending_operations(), 0u);
}

// Covers the pair of mode and mask sent to the worker. The mask names the bits the user has
// decided, and bits outside it are left as each file has them.
TEST_F(PaneOperationsTest, PropertiesApplyOnlyTheDecidedBits)
{
    connect_remote();
    // 0644 and 0600 differ in group read (0040) and other read (0004). Those bits start undecided,
    // so no single octal number can be shown.
    select(tab->remote(), {"a", "b"});
    run(ShowProperties{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "2 个项目的属性");
    auto* octal = dialog()->findChild<QLineEdit*>("perm-octal");
    EXPECT_EQ(octal->text(), "");
    EXPECT_TRUE(dialog()->findChild<QLabel*>("perm-mixed-note")->isVisible());
    // The boxes count from the highest bit, so number 3 is 0400 shifted right by three, 0040. One
    // click on an undecided box sets it.
    dialog()->findChild<QCheckBox*>("perm-3")->click(); // group read
    EXPECT_EQ(octal->text(), "") << "other read is still undecided";
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return tab->worker().operations().size() == 1; }));
    // Mode and mask are both 0040: group read is added to both files, while the other bits, 0004
    // among them, stay out of the change.
    EXPECT_EQ(tab->worker().operations().back(), sftp::RemoteOperation(sftp::operation::ChangePermissions{
                                                     {"/srv/a", "/srv/b"}, 0040, 0040, false, false}));
    ASSERT_TRUE(wait_idle(PaneSide::Remote));

    // Typing a mode decides every bit; the grid follows, a toggle writes the field.
    select(tab->remote(), {"a"});
    run(ShowProperties{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    octal = dialog()->findChild<QLineEdit*>("perm-octal");
    octal->clear();
    // Two digits are not yet a full mode, so nothing may be decided while the user is still
    // typing.
    QTest::keyClicks(octal, "75");
    EXPECT_EQ(dialog()->findChild<PropertiesForm*>()->edit().touched(), 0u) << "two digits decide nothing";
    // The third digit completes 755, which decides all nine bits. Box 2 is owner execute (0100)
    // and box 8 other execute (0001), both set in 755.
    QTest::keyClicks(octal, "5");
    EXPECT_TRUE(dialog()->findChild<QCheckBox*>("perm-2")->isChecked());
    EXPECT_TRUE(dialog()->findChild<QCheckBox*>("perm-8")->isChecked());
    // Clearing 0001 turns 755 into 754, and the field has to follow the grid as the grid followed
    // the field.
    dialog()->findChild<QCheckBox*>("perm-8")->click();
    EXPECT_EQ(octal->text(), "754");
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return tab->worker().operations().size() == 2; }));
    // The mask is now 0777, as the typed mode decided every bit, including those equal to the
    // file's old ones.
    EXPECT_EQ(tab->worker().operations().back(),
              sftp::RemoteOperation(sftp::operation::ChangePermissions{{"/srv/a"}, 0754, 0777, false, false}));
}

TEST_F(PaneOperationsTest, LocalPropertiesChangeModesOnDisk)
{
    // The mode is set explicitly so that the process's umask has no say, and the refresh then
    // brings it into the listing the dialog reads.
    fs::permissions(dir / "a.txt", fs::perms(0644));
    run(Refresh{PaneSide::Local});
    ASSERT_TRUE(wait_idle(PaneSide::Local));
    select(tab->local(), {"a.txt"});
    run(ShowProperties{PaneSide::Local});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QWidget*>("properties-owner"), nullptr) << "no owner rows on the local side";
    auto* octal = dialog()->findChild<QLineEdit*>("perm-octal");
    EXPECT_EQ(octal->text(), "644");
    octal->selectAll();
    QTest::keyClicks(octal, "600");
    dialog()->confirm();
    // Both sides are compared within the permission bits 0777 only, and the wait is needed since
    // the change is made after the dialog is confirmed.
    ASSERT_TRUE(wait_until([&] { return (fs::status(dir / "a.txt").permissions() & fs::perms::all) == fs::perms(0600); }));
}

// One download and one upload pass through the form: first with a refused target, then with a
// valid one that ends as an EnqueueTransfer command.
TEST_F(PaneOperationsTest, TransferFormsConfirmIntoTheQueue)
{
    connect_remote();
    // Unfinished transfers make the form show its note about queueing; the upload below runs
    // without them and must not show it.
    tab->set_unfinished_transfers(true);
    select(tab->remote(), {"a", "d"});
    run(TransferSelection{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "下载");
    EXPECT_EQ(dialog()->findChild<QLabel*>("transfer-summary")->text(),
              "从 root@127.0.0.1:22 下载 2 个项目（1 个文件夹、1 个文件）");
    EXPECT_EQ(dialog()->findChild<QLabel*>("transfer-location")->text(), "位于 /srv");
    EXPECT_NE(dialog()->findChild<QWidget*>("source:/srv/d"), nullptr);
    EXPECT_NE(dialog()->findChild<QLabel*>("transfer-queued-note"), nullptr);
    auto* target = dialog()->findChild<QLineEdit*>("target-input");
    EXPECT_EQ(target->text().toStdString(), dir.path().string());
    // A relative path is refused for a local target. The message appears inside the form and the
    // dialog stays open for another try.
    target->setText("downloads");
    dialog()->confirm();
    auto* error = dialog()->findChild<QLabel*>("download-form-error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "请输入本机目录的完整路径");
    dialog()->findChild<TransferForm*>()->choose_target("/tmp");
    EXPECT_FALSE(error->isVisible()) << "a chosen directory clears the message";
    QTest::keyClick(target, Qt::Key_Return); // confirms, as the default button does
    ASSERT_TRUE(wait_until([&] { return !tab->queue_commands().empty(); }));
    // The rows were selected as "a", then "d", yet the folder "d" comes first: the order follows
    // the table and not the clicks.
    EXPECT_EQ(tab->queue_commands().back(),
              ExplorerCommand(EnqueueTransfer{{TransferDirection::Download, {"/srv/d", "/srv/a"}, "/tmp"}}))
        << "the sources in the table's order, folders first";
    ASSERT_TRUE(wait_no_dialog());

    // Uploads from two folders (a drop): the folder check of an unlisted source runs on disk.
    tab->set_unfinished_transfers(false);
    // This folder is in no listing of the local pane, so its kind, needed for the count of folders
    // and files, cannot come from there.
    TempDir elsewhere("elsewhere");
    run(Upload{{(dir / "a.txt").string(), elsewhere.path().string()}, "/srv"});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "上传文件");
    EXPECT_EQ(dialog()->findChild<QLabel*>("transfer-summary")->text(),
              "上传 2 个项目（1 个文件夹、1 个文件）到 root@127.0.0.1:22");
    // The sources have different parents, so there is no common location line; each of the two
    // rows names its own parent instead.
    EXPECT_EQ(dialog()->findChild<QLabel*>("transfer-location"), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>("transfer-queued-note"), nullptr);
    EXPECT_EQ(dialog()->findChildren<QLabel*>("source-parent").size(), 2);
    auto* upload_target = dialog()->findChild<QLineEdit*>("target-input");
    // An empty target is refused like the relative one above, but with the upload form's own
    // message.
    upload_target->clear();
    QTest::keyClick(upload_target, Qt::Key_Return);
    EXPECT_EQ(dialog()->findChild<QLabel*>("upload-form-error")->text(), "请输入目标目录");
    EXPECT_TRUE(dialog()) << "a refused target keeps the dialog open";
    upload_target->setText("/srv/in");
    QTest::keyClick(upload_target, Qt::Key_Return);
    // The earlier download is still in the queue's record, so the wait looks at the newest command
    // and not at whether there is one. The dropped sources keep the order they were given in, file
    // before folder.
    ASSERT_TRUE(wait_until([&] {
        return tab->queue_commands().back() ==
               ExplorerCommand(EnqueueTransfer{{TransferDirection::Upload, {(dir / "a.txt").string(), elsewhere.path().string()}, "/srv/in"}});
    }));
    ASSERT_TRUE(wait_no_dialog());
}

TEST_F(PaneOperationsTest, ConflictAnswersAreSentOnceWithTheirAttempt)
{
    // The attempt equals the tab's starting value of 1; with another number the routing would drop
    // every answer and the queue would stay empty.
    const AnswerTarget target{tab->panel_widget(), PaneWindow::kExplorerId, 1};
    open_conflict_dialog(tab->panel_widget(), target, {9, "a.txt", "目标已存在", sftp::question::kConflict},
                         TransferDirection::Download);
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), "同名文件已存在");
    EXPECT_EQ(dialog()->findChild<QPushButton*>("transfer-question-cancel")->text(), "取消下载");
    EXPECT_EQ(dialog()->findChild<QPushButton*>("transfer-question-restart"), nullptr);
    dialog()->findChild<QCheckBox*>("transfer-apply-all")->click();
    dialog()->findChild<QPushButton*>("transfer-question-skip")->click();
    ASSERT_TRUE(wait_no_dialog());
    ASSERT_TRUE(wait_until([&] { return tab->queue_commands().size() == 1; }));
    // The ticked box gives the leading true, and 9 is the id the question was opened with, which
    // ties the answer to its item.
    EXPECT_EQ(tab->queue_commands().back(), ExplorerCommand(AnswerConflict{true, QuestionChoice::Skip, 9}));

    // What the dialog must look like for one kind of question, and which choice its main button
    // sends. `restart` tells whether a separate restart button is offered beside it.
    struct KindCase {
        std::uint8_t kind;
        const char* title;
        const char* confirm;
        QuestionChoice choice;
        bool restart;
    };
    // Only an unfinished transfer can both go on and start again, so only it has the extra button.
    // Where resuming is impossible, restarting becomes the main button's choice.
    const KindCase kinds[] = {
        {sftp::question::kUnfinished, "发现未完成的上传", "继续上传", QuestionChoice::GoAhead, true},
        {sftp::question::kCannotResume, "无法继续此文件", "重新上传", QuestionChoice::Restart, false},
        {sftp::question::kEntryFailed, "无法上传此项目", "重试", QuestionChoice::Retry, false},
    };
    for (const KindCase& c : kinds) {
        open_conflict_dialog(tab->panel_widget(), target, {10, "t", "m", c.kind}, TransferDirection::Upload);
        ASSERT_TRUE(wait_dialog());
        EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-title")->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog()->findChild<QPushButton*>("transfer-question-confirm")->text(), QString::fromUtf8(c.confirm));
        EXPECT_EQ(dialog()->findChild<QPushButton*>("transfer-question-restart") != nullptr, c.restart);
        EXPECT_EQ(dialog()->findChild<QCheckBox*>("transfer-apply-all"), nullptr);
        // Answers pile up in the record from case to case, so each case checks for exactly one
        // more than before.
        const std::size_t before = tab->queue_commands().size();
        dialog()->findChild<QPushButton*>("transfer-question-confirm")->click();
        ASSERT_TRUE(wait_no_dialog());
        ASSERT_TRUE(wait_until([&] { return tab->queue_commands().size() == before + 1; }));
        EXPECT_EQ(tab->queue_commands().back(), ExplorerCommand(AnswerConflict{false, c.choice, 10}));
    }

    // Closed without an answer, by the x control or escape: Cancel, once, and
    // for this item only: a ticked apply-to-all box does not carry.
    struct CloseCase {
        const char* name;
        bool tick;
        bool by_escape;
    };
    const CloseCase closes[] = {
        {"x control", false, false},
        {"x control, box ticked", true, false},
        {"escape, box ticked", true, true},
    };
    for (const CloseCase& c : closes) {
        // Names the failing row, as the checks are the same for all three.
        SCOPED_TRACE(c.name);
        open_conflict_dialog(tab->panel_widget(), target, {11, "t", "m", sftp::question::kConflict},
                             TransferDirection::Upload);
        ASSERT_TRUE(wait_dialog());
        if (c.tick)
            dialog()->findChild<QCheckBox*>("transfer-apply-all")->click();
        const std::size_t before = tab->queue_commands().size();
        // Escape is sent to a widget inside the dialog, so it has to travel up from there to close
        // it.
        if (c.by_escape)
            QTest::keyClick(dialog()->findChild<QCheckBox*>("transfer-apply-all"), Qt::Key_Escape);
        else
            dialog()->findChild<QToolButton*>("dialog-close")->click();
        ASSERT_TRUE(wait_no_dialog());
        // The pause lets a second answer arrive if closing sent one twice; the exact count below
        // would then fail.
        QTest::qWait(30);
        ASSERT_EQ(tab->queue_commands().size(), before + 1);
        EXPECT_EQ(tab->queue_commands().back(), ExplorerCommand(AnswerConflict{false, QuestionChoice::Cancel, 11}));
    }
}

// Works through the bookmark list by keys and buttons, with each change checked in the host store
// and in the form, and ends with a typed path being opened.
TEST_F(PaneOperationsTest, OpenDirectoryDialogManagesBookmarks)
{
    connect_remote();
    host::HostStore& hosts = tab->window().hosts();
    for (const char* path : {"/a", "/b", "/c"})
        hosts.add_bookmark(1, host::PaneSide::Remote, path);
    // The list has the focus before the dialog opens, which is what the dialog must give back when
    // it is dismissed.
    tab->remote().focus_list();
    run(OpenDirectoryDialog{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    auto* form = dialog()->findChild<OpenDirectoryForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(dialog()->findChild<QPushButton*>("open-directory-browse"), nullptr) << "no chooser for the remote side";
    auto* add = dialog()->findChild<QPushButton*>("bookmark-add");
    auto* remove = dialog()->findChild<QPushButton*>("bookmark-remove");
    // The path offered at the start is not among the three bookmarks, so it can be added but there
    // is nothing to remove. Choosing a bookmark turns both buttons round.
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(remove->isEnabled());

    // Keys in the list: none selected, up takes the last.
    form->bookmark_list()->setFocus();
    QTest::keyClick(form->bookmark_list(), Qt::Key_Up);
    EXPECT_EQ(form->path_input()->text(), "/c");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    QTest::keyClick(form->bookmark_list(), Qt::Key_Up);
    EXPECT_EQ(form->path_input()->text(), "/b");
    dialog()->findChild<QPushButton*>("bookmark-up")->click();
    // Moving "/b" up changes a, b, c into b, a, c. The selection has to move with the entry, from
    // index 1 to index 0.
    ASSERT_TRUE(wait_until([&] { return hosts.bookmarks(1, host::PaneSide::Remote) == Names{"/b", "/a", "/c"}; }));
    EXPECT_EQ(form->selected_bookmark(), 0u) << "the moved bookmark stays selected";
    QTest::keyClick(form->bookmark_list(), Qt::Key_Delete);
    // With "/b" gone from the front, index 0 belongs to "/a", so the entry that followed the
    // deleted one takes over the selection and the path field.
    ASSERT_TRUE(wait_until([&] { return hosts.bookmarks(1, host::PaneSide::Remote) == Names{"/a", "/c"}; }));
    EXPECT_EQ(form->path_input()->text(), "/a") << "the next one is selected";
    EXPECT_NE(dialog()->findChild<QWidget*>("bookmark:/c"), nullptr) << "the list follows the store";

    // Blank: a notice, the dialog stays; closing takes the notice away.
    form->path_input()->setText("   ");
    dialog()->confirm();
    EXPECT_TRUE(has_notification("请输入要打开的目录"));
    EXPECT_NE(dialog(), nullptr);
    // The notice belongs to the form, so dismissing the dialog has to remove it too, and not leave
    // it standing over the pane.
    dialog()->dismiss();
    ASSERT_TRUE(wait_no_dialog());
    EXPECT_FALSE(has_notification("请输入要打开的目录"));
    EXPECT_TRUE(wait_until([&] { return tab->remote().has_list_focus(); }));

    run(OpenDirectoryDialog{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    // The tilde becomes the remote home "/srv" and the trailing slash is dropped, giving
    // "/srv/../srv/d". The ".." stays in the path sent to the worker and is not resolved here.
    dialog()->findChild<OpenDirectoryForm*>()->path_input()->setText("~/../srv/d/");
    dialog()->confirm();
    EXPECT_TRUE(wait_until([&] {
        const auto& commands = tab->worker().commands();
        // The kind of the newest command is checked before it is read as Navigate, since std::get
        // throws on any other alternative.
        return !commands.empty() && std::holds_alternative<sftp::command::Navigate>(commands.back())
               && std::get<sftp::command::Navigate>(commands.back()).path == "/srv/../srv/d";
    }));
}

} // namespace
} // namespace quorvex::explorer::testing
