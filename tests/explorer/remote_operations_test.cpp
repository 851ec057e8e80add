// The remote pane and its operations through the real SFTP worker, against
// sshd on loopback whose sftp subsystem is OpenSSH's sftp-server logging
// every request: what the pane shows, what reaches the server and what
// stays on disk. The worker logs in as the scratch account.

#include "operations_harness.h"

#include "explorer/properties_dialog.h"
#include "sftp/paths.h"
#include "ssh_fixtures.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/notifications.h"
#include "worker_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

namespace quorvex::explorer::testing {
namespace {

namespace fs = std::filesystem;
using namespace command;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;
using Names = std::vector<std::string>;

using sftp::peers::give_to_test_account;
using sftp::peers::mode_of;

// Reads the whole log anew on each call, so the list covers everything since the server started.
// To judge one step alone, take the size before it and look only past that index.
std::vector<std::string> logged_requests(const fs::path& log)
{
    return sftp::peers::logged_path_requests(read_file(log));
}

bool any_starts_with(const std::vector<std::string>& requests, std::string_view prefix)
{
    return std::any_of(requests.begin(), requests.end(), [&](const std::string& r) { return r.starts_with(prefix); });
}

// Each test gets its own sshd, scratch tree and connected tab. The other paths are built from dir,
// so it is declared first; members are destroyed in reverse, so the directory outlives the server
// and the tab.
class RemoteOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sftp::peers::share_with_test_account(dir.path());
        ssh::testing::ensure_test_user();
        fs::create_directories(root);
        fs::create_directories(local_dir);
        fs::create_directories(dir / "state");
        // The server has to be up before the tab is made, because the worker is built from the
        // running fixture.
        sshd = sftp::peers::start_sshd(dir / "sshd", sftp::peers::logged_sftp_server(dir.path(), log_path));
        tab = std::make_unique<OperationsWindow>(
            local_dir.string(), sftp::peers::make_worker(*sshd, dir / "state", std::make_shared<sftp::peers::TestTransfers>()));
        // Connecting happens on the worker's side, so SetUp waits for it. A fatal failure here
        // makes googletest skip the test body, which may therefore assume a live connection.
        ASSERT_TRUE(wait_until([&] { return tab->connection_state() == ConnectionState::Connected; }, 20s))
            << tab->disconnected().value_or("no answer");
        QObject::connect(&tab->operations(), &PaneOperations::operation_finished, [this] { ++finished; });
    }
    void TearDown() override { tab.reset(); }

    // The remote pane at `path`, its listing read.
    bool open_remote(const fs::path& path)
    {
        // The path alone is not enough: reopening the current directory would match at once, so
        // the loading flag has to fall too. If the pane does not get to the path, the result is
        // false after 20 seconds.
        tab->send(OpenPath{PaneSide::Remote, path.string()});
        return wait_until([&] {
            const PaneState& pane = tab->remote().state();
            return pane.current_path() == path.string() && !pane.loading();
        }, 20s);
    }
    ui::Dialog* dialog() const { return ui::dialog_layer(tab->panel_widget())->top(); }
    bool wait_dialog() const { return wait_until([&] { return dialog() != nullptr; }, 5s); }
    void select(std::initializer_list<const char*> names)
    {
        // The first name replaces the old selection and the others are toggled in, so a name given
        // twice would drop out again.
        bool first = true;
        for (const char* name : names) {
            tab->remote().state().click_row(name, first ? SelectMode::Plain : SelectMode::Toggle);
            first = false;
        }
    }
    bool wait_idle() const
    {
        // An operation is followed by a refresh, so both flags must be down before rows are read
        // or the next command is sent.
        const PaneState& pane = tab->remote().state();
        return wait_until([&] { return !pane.busy() && !pane.loading(); }, 20s);
    }
    bool has_notification(const QString& text) const
    {
        // Looks once, without waiting, for a label whose text equals the given one exactly;
        // callers wait around it when the toast may still be on its way.
        for (QWidget* toast : ui::notification_layer(tab->panel_widget())->toasts())
            for (QLabel* label : toast->findChildren<QLabel*>())
                if (label->text() == text)
                    return true;
        return false;
    }
    // Opens the properties of the selection, lets `edit` work on the form,
    // applies and waits for the operation to finish (when one is sent).
    void apply_properties(const std::function<void(ui::Dialog&)>& edit, bool sends = true)
    {
        tab->send(ShowProperties{PaneSide::Remote});
        ASSERT_TRUE(wait_dialog());
        edit(*dialog());
        // The count is taken before confirm, so an operation that ends quickly is still seen as a
        // rise.
        const int before = finished;
        dialog()->confirm();
        ASSERT_TRUE(wait_until([&] { return dialog() == nullptr; }, 5s));
        // With nothing to send there is no signal to wait for, so a fixed pause gives an unwanted
        // request time to show up in the log.
        if (sends)
            ASSERT_TRUE(wait_until([&] { return finished > before; }, 20s));
        else
            QTest::qWait(300);
        ASSERT_TRUE(wait_idle());
    }

    TempDir dir{"qv-explorer-remote"};
    fs::path root = dir / "files";
    fs::path local_dir = dir / "local";
    fs::path log_path = dir / "sftp.log";
    std::unique_ptr<testing_support::SshdFixture> sshd;
    std::unique_ptr<OperationsWindow> tab;
    int finished = 0;
};

TEST_F(RemoteOperationsTest, ThePaneShowsWhatTheServerLists)
{
    fs::create_directories(root / "inside");
    write_file(root / "inside" / "in.txt", "in");
    fs::create_directory_symlink(root / "inside", root / "to-inside");
    fs::create_directories(root / "odd");
    // The byte 0xff never occurs in valid UTF-8. The escape ends at the space, which is not a hex
    // digit.
    write_file(root / "odd" / "bad\xff name", "x");
    fs::create_directories(root / "closed");
    give_to_test_account(root);
    // Taken away last, once the tree has been filled and handed over. Without any bits an ordinary
    // account cannot list the directory, even as its owner.
    fs::permissions(root / "closed", fs::perms::none);

    ASSERT_TRUE(open_remote(root));
    EXPECT_EQ(PaneWindow::row_names(tab->remote()), (Names{"..", "closed", "inside", "odd", "to-inside"}));

    // A link to a directory opens like the directory.
    select({"to-inside"});
    tab->send(OpenCursorEntry{PaneSide::Remote});
    EXPECT_TRUE(wait_until([&] { return PaneWindow::row_names(tab->remote()) == Names{"..", "in.txt"}; }, 20s))
        << tab->remote().state().current_path();

    // A name the pane cannot show faithfully stops the listing with a message.
    tab->send(OpenPath{PaneSide::Remote, (root / "odd").string()});
    ASSERT_TRUE(wait_until([&] { return tab->remote().state().error().has_value() && !tab->remote().state().loading(); }, 20s));
    EXPECT_EQ(tab->remote().state().error(), "无法读取目录：" + std::string(sftp::kUnrepresentableName));
    ASSERT_TRUE(open_remote(root));

    // A directory the account may not read.
    tab->send(OpenPath{PaneSide::Remote, (root / "closed").string()});
    ASSERT_TRUE(wait_until([&] { return tab->remote().state().error().has_value() && !tab->remote().state().loading(); }, 20s));
    // The text is checked as well as the presence of an error, which tells this failure from the
    // one before.
    EXPECT_NE(tab->remote().state().error()->find("Permission denied"), std::string::npos)
        << *tab->remote().state().error();
    fs::permissions(root / "closed", fs::perms::owner_all);
}

TEST_F(RemoteOperationsTest, DeleteAndRenameThroughTheWorker)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    write_file(outside / "sentinel", "keep");
    fs::create_directories(root / "tree" / "sub");
    write_file(root / "tree" / "sub" / "f", "f");
    fs::create_directory_symlink(outside, root / "tree" / "to-outside");
    write_file(root / "a.txt", "alpha");
    give_to_test_account(root);
    // The account is given the outside directory too, so the sentinel survives because the link
    // was not followed and not because the server denied the delete.
    give_to_test_account(outside);
    ASSERT_TRUE(open_remote(root));

    // The tree goes, the directory behind its link stays.
    select({"tree"});
    tab->send(DeleteSelection{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialog-message")->text(), "远程文件无法恢复，目录会连同其中全部内容一起删除。");
    dialog()->confirm();
    // The entry vanishes from the disk before the pane has caught up, hence the separate wait for
    // idle before the rows are compared.
    ASSERT_TRUE(wait_until([&] { return !fs::exists(fs::symlink_status(root / "tree")); }, 20s));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(read_file(outside / "sentinel"), "keep");
    EXPECT_EQ(PaneWindow::row_names(tab->remote()), (Names{"..", "a.txt"}));

    // A name made behind the listing's back: the worker refuses before renaming.
    write_file(root / "b.txt", "beta");
    // The pane is not refreshed, so its listing still lacks b.txt and the clash can only be found
    // by asking the server.
    give_to_test_account(root);
    select({"a.txt"});
    tab->send(Rename{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    dialog()->findChild<QLineEdit*>("entry-name")->setText("b.txt");
    dialog()->confirm();
    ASSERT_TRUE(wait_until([&] { return has_notification("重命名失败"); }, 20s));
    EXPECT_TRUE(has_notification("已有名为「b.txt」的项目"));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(any_starts_with(logged_requests(log_path), "rename ")) << "no RENAME reached the server";
    EXPECT_EQ(read_file(root / "a.txt"), "alpha");
    EXPECT_EQ(read_file(root / "b.txt"), "beta");

    // A free name: renamed, and the new name is selected after the refresh.
    select({"a.txt"});
    tab->send(Rename{PaneSide::Remote});
    ASSERT_TRUE(wait_dialog());
    dialog()->findChild<QLineEdit*>("entry-name")->setText("c.txt");
    dialog()->confirm();
    // Waiting for the selection covers both steps, since the new name can be selected only after
    // the refreshed listing holds it.
    ASSERT_TRUE(wait_until([&] { return tab->remote().state().selected_names() == Names{"c.txt"}; }, 20s));
    EXPECT_EQ(read_file(root / "c.txt"), "alpha");
}

TEST_F(RemoteOperationsTest, PropertiesChangeOnlyTheDecidedBits)
{
    write_file(root / "p", "p");
    write_file(root / "q", "q");
    fs::permissions(root / "p", fs::perms(0644));
    fs::permissions(root / "q", fs::perms(0600));
    const fs::path outside = dir / "outside.txt";
    write_file(outside, "o");
    fs::permissions(outside, fs::perms(0644));
    fs::create_directories(root / "d" / "e");
    write_file(root / "d" / "f", "f");
    fs::permissions(root / "d" / "f", fs::perms(0644));
    fs::create_symlink(outside, root / "d" / "l");
    fs::create_symlink(outside, root / "link");
    give_to_test_account(root);
    // Set after the hand-over so that the directories start from known modes. Group and others may
    // read them but not enter them, which leaves the recursive step below something to add.
    fs::permissions(root / "d", fs::perms(0744));
    fs::permissions(root / "d" / "e", fs::perms(0744));
    ASSERT_TRUE(open_remote(root));

    // 644 and 600, group read ticked: each keeps its undecided bits.
    select({"p", "q"});
    // The modes of p and q differ in group read and in read for others. Adding 040 leaves 0644 as
    // it is and turns 0600 into 0640; read for others stays set on p and clear on q.
    apply_properties([](ui::Dialog& d) { d.findChild<QCheckBox*>("perm-3")->click(); });
    EXPECT_EQ(mode_of(root / "p"), 0644u);
    EXPECT_EQ(mode_of(root / "q"), 0640u);

    // A typed mode decides every bit.
    select({"p", "q"});
    apply_properties([](ui::Dialog& d) {
        auto* octal = d.findChild<QLineEdit*>("perm-octal");
        octal->clear();
        QTest::keyClicks(octal, "755");
    });
    EXPECT_EQ(mode_of(root / "p"), 0755u);
    EXPECT_EQ(mode_of(root / "q"), 0755u);

    // Recursive with nothing decided but X: directories gain x, files and
    // the file behind a link stay.
    select({"d"});
    apply_properties([](ui::Dialog& d) {
        d.findChild<QCheckBox*>("perm-recursive")->click();
        EXPECT_TRUE(d.findChild<QCheckBox*>("perm-dir-x")->isChecked());
    });
    // X adds execute for directories: 0744 with 0011 added is 0755. The file d/f has no execute
    // bit and stays 0644.
    EXPECT_EQ(mode_of(root / "d"), 0755u);
    EXPECT_EQ(mode_of(root / "d" / "e"), 0755u);
    EXPECT_EQ(mode_of(root / "d" / "f"), 0644u);
    EXPECT_EQ(mode_of(outside), 0644u);

    // A link alone has no permissions of its own: nothing is sent.
    const std::size_t before = logged_requests(log_path).size();
    select({"link"});
    apply_properties([](ui::Dialog& d) {
        EXPECT_EQ(d.findChild<QLabel*>("perm-note")->text(), "符号链接没有独立的权限。");
        EXPECT_FALSE(d.findChild<QCheckBox*>("perm-0")->isEnabled());
    }, false);
    const std::vector<std::string> after = logged_requests(log_path);
    EXPECT_FALSE(any_starts_with({after.begin() + static_cast<std::ptrdiff_t>(before), after.end()}, "setstat "));
    EXPECT_EQ(mode_of(outside), 0644u);
}

} // namespace
} // namespace quorvex::explorer::testing
