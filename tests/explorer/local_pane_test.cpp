// The local pane on real files: a fixture directory with the names and
// kinds that break naive listings, read through the pane's own reader.

#include "pane_harness.h"

#include "explorer/drag_payload.h"
#include "explorer/formats.h"
#include "support/process.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "../ssh/ssh_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvex::explorer::testing {
namespace {

namespace fs = std::filesystem;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::wait_until;

// Binding creates the socket file, and closing the descriptor doesn't remove it. The path has to
// fit sun_path, since snprintf cuts a longer one. A failed assertion returns from this helper
// alone, not from SetUp.
void make_socket(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // the socket file stays
}

// Builds a folder of awkward names and kinds for each test and checks at the end that using the
// pane left it unchanged.
class LocalPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pane reports resolved paths, so the expected ones must be resolved too in case the
        // temporary directory is reached through a link.
        dir = fs::canonical(m_temp.path()).string();
        fs::create_directory(m_temp / "alpha");
        testing_support::write_file(m_temp / "alpha" / "inside.txt", "x");
        fs::create_directory(m_temp / "Beta");
        fs::create_directory(m_temp / "a\nb");
        fs::create_symlink("alpha", m_temp / "dirlink");
        // The link points to itself, so resolving it fails with ELOOP and its target kind can't be
        // known.
        fs::create_symlink("loop", m_temp / "loop");
        testing_support::write_file(m_temp / "t\tx", "");
        testing_support::write_file(m_temp / "file.txt", std::string(1536, 'f'));
        testing_support::write_file(m_temp / "README", "r");
        ASSERT_EQ(::mkfifo((m_temp / "fifo").c_str(), 0644), 0);
        make_socket(m_temp / "sock");
        fs::create_directory(m_temp / "bad");
        // The undecodable name sits in its own folder because it fails the whole listing it
        // belongs to; in the top folder it would break every test here.
        testing_support::write_file(m_temp / "bad" / std::string("\xff"), "");
        // Taken last, so that the fixture's own writes are not counted as changes.
        ls_before = ls();
    }
    void TearDown() override { EXPECT_EQ(ls(), ls_before) << "the pane changed the fixture"; }

    // The fixture folder and what it holds, as `ls -l` shows them. Not the
    // parent: other tests change it, and a listing with it in would align
    // its columns to the parent's link count.
    std::string ls() const
    {
        // The first call uses -d for the folder's own line, the second lists its contents without
        // "." and "..". Full timestamps also reveal a file that was rewritten with the same size.
        return run_process({"ls", "-ld", "--time-style=full-iso", dir}).out +
               run_process({"ls", "-lA", "--time-style=full-iso", dir}).out;
    }
    std::string path(std::string_view name) const { return dir + "/" + std::string(name); }

    TempDir m_temp{"qv-local-pane"};
    std::string dir;
    std::string ls_before;
};

TEST_F(LocalPane, FixtureListsOneEscapedRowPerNameWithTheirKinds)
{
    PaneWindow w(dir);
    w.load_local(dir);
    FilePane& pane = w.local();
    // These are the raw names, not the escaped ones on screen. Directories and the link to one
    // come first, and the loop sorts among the files because its target is unknown.
    EXPECT_EQ(PaneWindow::row_names(pane),
              (std::vector<std::string>{"..", "a\nb", "alpha", "bad", "Beta", "dirlink", "fifo", "file.txt", "loop",
                                        "README", "sock", "t\tx"}));
    const FileListing& listing = pane.state().listing();
    auto entry = [&](std::string_view name) { return *listing.find(name); };
    EXPECT_EQ(entry("dirlink").kind, EntryKind::Symlink);
    EXPECT_EQ(entry("dirlink").link_target, EntryKind::Directory);
    EXPECT_EQ(entry("loop").kind, EntryKind::Symlink);
    EXPECT_EQ(entry("loop").link_target, std::nullopt) << "a link of unknown target";
    EXPECT_EQ(entry("fifo").kind, EntryKind::File);
    EXPECT_EQ(entry("sock").kind, EntryKind::File);
    EXPECT_FALSE(entry("file.txt").owner.has_value());

    const int name = *listing.column_of("name");
    auto shown = [&](std::string_view entry_name) {
        return listing.index(int(*listing.row_names().find(entry_name)), name).data().toString();
    };
    EXPECT_EQ(shown("a\nb"), QStringLiteral("a\\nb"));
    EXPECT_EQ(shown("t\tx"), QStringLiteral("t\\tx"));
    // 1536 bytes are 1.5 KB, and the size column rounds up to whole kilobytes.
    EXPECT_EQ(listing.index(int(*listing.row_names().find("file.txt")), *listing.column_of("size")).data().toString(),
              QStringLiteral("2 KB"));
    EXPECT_EQ(listing.index(int(*listing.row_names().find("dirlink")), *listing.column_of("size")).data().toString(),
              QString()) << "a link to a directory shows no size";
    // The twelve rows include "..", which is not counted as an item.
    EXPECT_EQ(pane.status_text(), QStringLiteral("11 个项目"));
}

TEST_F(LocalPane, EnterAndDragsUseTheExactBytesOfAnEscapedName)
{
    PaneWindow w(dir);
    w.load_local(dir);
    w.focus(w.local());
    w.local().state().click_row("a\nb", SelectMode::Plain);
    QTest::keyClick(w.local().table(), Qt::Key_Return);
    EXPECT_TRUE(w.wait_shown(w.local(), path("a\nb")));
    // Opening the folder by keyboard is a new navigation, so the folder left behind goes onto the
    // back stack.
    EXPECT_EQ(w.local().state().history().back(), (std::vector<std::string>{dir}));

    // Dragged as rows of this pane, or from the desktop as file URLs, onto the remote pane.
    const std::vector<std::string> exact = {path("a\nb"), path("t\tx")};
    const std::unique_ptr<QMimeData> rows(make_drag_mime(PaneSide::Local, {PaneWindow::kExplorerId, exact}));
    QMimeData desktop;
    desktop.setUrls({QUrl::fromLocalFile(QString::fromStdString(exact[0])), QUrl::fromLocalFile(QString::fromStdString(exact[1]))});
    // Both forms of drag must give the same upload with the real newline and tab. The escaped
    // display text would name files that don't exist.
    for (const QMimeData* mime : {static_cast<const QMimeData*>(rows.get()), static_cast<const QMimeData*>(&desktop)}) {
        auto command = drop_command(PaneSide::Remote, PaneWindow::kExplorerId, true, *mime, "/srv");
        ASSERT_TRUE(command && *command) << mime->formats().join(",").toStdString();
        EXPECT_EQ(**command, ExplorerCommand(command::Upload{exact, "/srv"}));
    }
}

TEST_F(LocalPane, LinkToADirectoryOpensAndTakesDrops)
{
    PaneWindow w(dir);
    w.connect_remote("/srv");
    w.answer_remote(DirectoryListing{"/srv", {}});
    w.load_local(dir);
    FilePane& pane = w.local();

    // A drop of this explorer's remote rows on the link row downloads into the link.
    const DraggedPaths rows{PaneWindow::kExplorerId, {"/srv/a.txt"}};
    QMimeData mime;
    mime.setData(kRemotePathsMime, encode_dragged_paths(rows));
    // The drop target stays the path of the link; the link is resolved when it is opened, not when
    // it takes a drop.
    auto command = drop_command(PaneSide::Local, PaneWindow::kExplorerId, true, mime, path("dirlink"));
    ASSERT_TRUE(command && *command);
    EXPECT_EQ(**command, ExplorerCommand(command::Download{{"/srv/a.txt"}, path("dirlink")}));

    pane.state().click_row("dirlink", SelectMode::Plain);
    ASSERT_TRUE(pane.run_command(command::OpenCursorEntry{PaneSide::Local}));
    EXPECT_TRUE(w.wait_shown(pane, path("alpha"))) << "the reader resolves the link";
    EXPECT_EQ(PaneWindow::row_names(pane), (std::vector<std::string>{"..", "inside.txt"}));
}

TEST_F(LocalPane, ALoopAndAnUndecodableNameFailAndKeepTheRows)
{
    PaneWindow w(dir);
    w.load_local(dir);
    FilePane& pane = w.local();
    const auto rows = PaneWindow::row_names(pane);

    pane.run_command(command::OpenPath{PaneSide::Local, path("loop")});
    // The directory is read in the background, so the error and rows are meaningful once loading
    // has ended.
    ASSERT_TRUE(wait_until([&] { return !pane.state().loading(); }));
    EXPECT_EQ(*pane.state().error(), "无法读取目录：Too many levels of symbolic links (os error 40)");

    // A relative path is taken from the folder being shown. This works after the failed load above
    // because that load left the current path unchanged.
    pane.run_command(command::OpenPath{PaneSide::Local, "bad"});
    ASSERT_TRUE(wait_until([&] { return !pane.state().loading(); }));
    EXPECT_EQ(pane.state().error(), "无法读取目录：目录包含无法用 UTF-8 表示的文件名");
    EXPECT_EQ(PaneWindow::row_names(pane), rows);
    EXPECT_EQ(pane.state().current_path(), dir);
    EXPECT_TRUE(pane.state().history().back().empty()) << "failed loads record no history";
    // isVisibleTo asks whether the placeholder would show if the table did, so the answer doesn't
    // depend on the window being on screen.
    EXPECT_FALSE(pane.table()->findChild<QWidget*>("list-placeholder")->isVisibleTo(pane.table()));
}

TEST_F(LocalPane, AnUnreadableDirectoryNamesThePermissionError)
{
    // Root reads every directory, so the read runs as the scratch account.
    ssh::testing::ensure_test_user();
    TempDir outer("qv-locked");
    // The other account needs execute on the outer folder to reach the locked one; otherwise the
    // permission error would come from the outer folder.
    fs::permissions(outer.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path locked = outer / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::none);
    const std::string probe = std::string(QUORVEX_BINARY_DIR) + "/tests/explorer/explorer_list_probe";
    // Changing the user and group IDs alone would leave root's supplementary groups in place, so
    // they are cleared as well.
    const auto result = run_process({"setpriv", std::string("--reuid=") + ssh::testing::kTestUser,
                                     std::string("--regid=") + ssh::testing::kTestUser, "--clear-groups", probe,
                                     locked.string()});
    // Access is restored before the assertions, since a failing ASSERT returns at once and an
    // ordinary user couldn't clean up the locked folder.
    fs::permissions(locked, fs::perms::owner_all);
    // The probe exits with 0 even when the listing fails and prints the message instead, so
    // another code means that it was not run properly.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "无法读取目录：Permission denied (os error 13)\n");
}

} // namespace
} // namespace quorvex::explorer::testing
