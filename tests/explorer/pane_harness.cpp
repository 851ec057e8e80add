/*
 * Builds a window with a local and a remote file pane and plays the explorer around them, so
 * widget tests can drive both without a server. Actions and shortcuts raised in the panes reach
 * either the router a test has set or run(), which handles focus, offers a command to the pane it
 * names and records whatever is left. Remote listing requests are only recorded, until
 * answer_remote() applies a result under the newest generation. Local listings go through
 * GatedFiles, whose mutex and condition variable let the test thread hold back a read of a chosen
 * path.
 */
#include "pane_harness.h"

#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

namespace quorvex::explorer::testing {

using testing_support::wait_until;

void GatedFiles::hold(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_held.insert(path);
}

// The lock ends before the notification, so a woken reader can take it at once. All readers share
// one condition variable, whatever path they wait for, so all are woken and each checks its own
// path again.
void GatedFiles::release(const std::string& path)
{
    {
        std::lock_guard lock(m_mutex);
        m_held.erase(path);
    }
    m_changed.notify_all();
}

int GatedFiles::reads_of(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto at = m_reads.find(path);
    return at == m_reads.end() ? 0 : at->second;
}

// True only for a read that is really held back: a read of a free path enters and leaves m_waiting
// under one lock, so no caller sees it there.
bool GatedFiles::is_waiting(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.contains(path);
}

Result<explorer::LocalListing> GatedFiles::list_directory(const std::string& path) const
{
    {
        // The lock covers the bookkeeping and the wait but not the disk read, so hold() and
        // release() stay usable while a slow listing runs. The read is counted before the wait,
        // which lets a test see a held read as started.
        std::unique_lock lock(m_mutex);
        ++m_reads[path];
        m_waiting.insert(path);
        m_changed.wait(lock, [&] { return !m_held.contains(path); });
        m_waiting.erase(path);
    }
    return m_disk.list_directory(path);
}

PaneWindow::PaneWindow(std::string local_start, std::vector<Place> places)
    : m_files(std::make_shared<GatedFiles>()), m_reader(std::make_shared<LocalDirectoryReader>(m_files)),
      m_hosts(host::HostStore::in_memory())
{
    static bool keys_installed = false;
    ui::Kit& kit = ui::Kit::init();
    // The key bindings are installed once per process, because the flag is static while a test
    // program makes many windows.
    if (!keys_installed) {
        kit.keys().install(ui::key_bindings());
        keys_installed = true;
    }
    auto* content = new QWidget;
    content->setObjectName("explorer");
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_local = new FilePane(PaneSide::Local, kExplorerId, 1, std::move(local_start), std::move(places), *m_hosts, content);
    m_remote = new FilePane(PaneSide::Remote, kExplorerId, 1, "", {}, *m_hosts, content);
    m_local->set_local_reader(m_reader);
    // Nothing answers here: the request is kept with its generation, which answer_remote() needs
    // to hand the listing back.
    m_remote->state().set_remote_list_request([this](const std::string& path, std::uint64_t generation) {
        m_requests.push_back({path, generation});
        return true;
    });
    layout->addWidget(m_local);
    layout->addWidget(m_remote);
    ui::on_action<ExplorerAction>(content, [this](const ExplorerAction& action) {
        EXPECT_EQ(action.explorer_id, kExplorerId);
        if (m_router)
            m_router(action);
        else
            run(action.command);
    });
    ui::on_action<ExplorerShortcut>(content, [this](const ExplorerShortcut& shortcut) {
        if (m_router)
            m_router(ExplorerAction(kExplorerId, shortcut.command));
        else
            run(shortcut.command);
    });
    m_root.setObjectName("main-window");
    m_root.set_content(content);
    m_root.resize(1200, 700);
    m_root.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_root));
    m_root.activateWindow();
}

PaneWindow::~PaneWindow() = default;

void PaneWindow::run(const ExplorerCommand& command)
{
    // FocusPane has a side as well, so it must be taken out before the general lookup below, which
    // would pass it to the pane as a command.
    if (const auto* focus = std::get_if<command::FocusPane>(&command)) {
        pane(focus->side).focus_list();
        return;
    }
    // Yields the side of whichever command is held, or null for a command without one. The pointer
    // refers into `command`, so it is good only as long as that is.
    const PaneSide* side = std::visit(
        [](const auto& c) -> const PaneSide* {
            if constexpr (requires { c.side; })
                return &c.side;
            else
                return nullptr;
        },
        command);
    if (side && pane(*side).run_command(command))
        return;
    m_commands.push_back(command);
}

void PaneWindow::connect_remote(const std::string& home)
{
    PaneState& state = m_remote->state();
    state.set_connection(ConnectionState::Connected);
    state.set_sftp_ready(true);
    state.set_home_path(home);
    // A pane that already has a path keeps it, so connecting again refreshes the directory shown
    // before instead of jumping to the home directory.
    if (state.current_path().empty())
        state.set_current_path(home);
    m_local->state().set_sftp_ready(true);
    m_local->state().sync_file_listing();
    state.sync_file_listing();
    state.navigate(state.current_path(), NavigationKind::Refresh);
}

void PaneWindow::answer_remote(ListingResult listing)
{
    // There must be an open request, as its generation marks the answer. The assertion leaves only
    // this function, so the calling test goes on after a failure.
    ASSERT_FALSE(m_requests.empty());
    m_remote->state().apply_directory_listing(m_requests.back().generation, std::move(listing));
}

void PaneWindow::load_local(const std::string& path)
{
    m_local->state().navigate(path, NavigationKind::New);
    EXPECT_TRUE(wait_shown(*m_local, path));
}

bool PaneWindow::wait_shown(FilePane& pane, const std::string& path)
{
    return wait_until([&] { return !pane.state().loading() && pane.state().current_path() == path; });
}

void PaneWindow::focus(FilePane& pane)
{
    pane.focus_list();
    EXPECT_TRUE(wait_until([&] { return pane.has_list_focus(); }, std::chrono::seconds(5)));
}

std::vector<std::string> PaneWindow::row_names(const FilePane& pane)
{
    const auto& names = pane.state().listing().row_names().names();
    return {names.begin(), names.end()};
}

std::filesystem::path make_sample_project(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    const fs::path home = root / "home" / "me" / "projects" / "quorvex";
    fs::create_directories(home / "src");
    fs::create_directories(home / "文档");
    // The link target is relative, so it resolves beside the link wherever `root` lies.
    fs::create_symlink("src", home / "source-link");
    testing_support::write_file(home / "README.md", std::string(2400, 'r'));
    testing_support::write_file(home / "CMakeLists.txt", std::string(18000, 'c'));
    return home;
}

} // namespace quorvex::explorer::testing
