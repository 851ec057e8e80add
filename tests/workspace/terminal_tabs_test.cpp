// Terminal tabs opened through the workspace: a local shell runs in its tab,
// and a remote tab's first-connection host-key question goes through the
// prompt queue's dialog before the connection to sshd on loopback is up.

#include "workspace/terminal_tabs.h"

#include "../terminal/engine_support.h"
#include "core/secret_vault.h"
#include "host/connection_test_notice.h"
#include "shared/closable_tab.h"
#include "ssh/ssh_fixtures.h"
#include "support/memory_vault.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/text_count.h"
#include "terminal/font.h"
#include "terminal/local_terminal_panel.h"
#include "terminal/terminal_view.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "update/updater.h"
#include "workspace/auth_prompt.h"
#include "workspace/update_actions.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::terminal::testing_support::screen_text;
using quorvex::testing_support::read_file;
using quorvex::testing_support::ScopedEnv;
using quorvex::testing_support::SshdFixture;
using quorvex::testing_support::count_of;
using quorvex::testing_support::TempDir;
using quorvex::workspace::test_support::wait_until;

namespace {

// The fixture builds a whole workspace window for one test, with a host store kept in memory and a
// temp directory for SSH files. A test sends the workspace the same actions the UI sends, then
// polls, because shells and connections make progress outside the test's own calls. Members are
// destroyed in reverse order, so m_root goes before the settings and hosts that the workspace was
// given references to.
class TerminalTabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        // The scratch account's shell is /bin/sh: no start-up files to wait for.
        ssh::testing::ensure_test_user();
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755)); // sshd reads its keys as that user
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        // known_hosts lies in this test's own temp directory, so no host key is trusted at the
        // start and a first connection has to ask. Without this path of its own, a key accepted in
        // one test could silence the question in another.
        ssh::SshEnvironment environment;
        environment.known_hosts_path = m_dir.path() / "known_hosts";
        environment.vault = std::make_shared<testing_support::MemoryVault>();
        install_terminal_tabs(*m_workspace, *m_hosts, environment);
        m_root.show();
    }
    // Closes whatever tabs the test left open, remote ones first, and then checks that their
    // engine threads end. A test may therefore stop at a failed ASSERT with tabs still open.
    // Locals of the test body, such as an SshdFixture or a ScopedEnv, are already destroyed when
    // this runs.
    void TearDown() override
    {
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal))
            m_workspace->close_tab(panel->identity());
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::LocalTerminal))
            m_workspace->close_tab(panel->identity());
        // Widgets removed with deleteLater still exist at this point; flushing them first lets
        // their destructors run before the threads are waited for.
        settle();
        EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
    }
    // Delivers the pending deferred deletions for all objects and then runs the events that follow
    // from them. The explicit sendPostedEvents call is needed because processEvents alone, called
    // outside a running event loop, does not carry out deleteLater. It is a single pass: a
    // deletion posted during processEvents waits for the next call.
    static void settle()
    {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Accepts a null panel and gives null back, so a lookup of a tab that is not there can be
    // passed straight in. The search goes through all descendants, so the view need not be a
    // direct child of the panel.
    static terminal::TerminalView* view_in(CenterTabPanel* panel)
    {
        return panel ? panel->findChild<terminal::TerminalView*>() : nullptr;
    }
    // Looks the dialog up afresh on each call, and gives null while none is shown. Tests that must
    // tell one question from the next keep the old dialog in a QPointer and compare.
    ui::Dialog* prompt_dialog() const { return test_support::prompt_card(m_root); }
    // Adds a host that logs in with the fixture's client key. The credential is created first
    // because the host settings refer to it by id, and it carries the path of the key file, not
    // the key's contents.
    host::HostId add_loopback_host(const SshdFixture& sshd)
    {
        const host::CredentialId key = m_hosts->create_credential(
            {"loop key", host::CredentialKind::Key, std::string(ssh::testing::kTestUser), sshd.client_key().string()});
        host::HostSettings settings =
            host::HostSettings::make("loop", "127.0.0.1", sshd.port(), std::string(ssh::testing::kTestUser), false, std::nullopt);
        settings.credential_id = key;
        return m_hosts->create_host(settings);
    }
    // A host "pw" on `sshd` with neither a saved password nor a key, whose
    // server key is already trusted (through a keyed host's terminal, closed
    // again): connecting to it asks for the password. Tab 2 will be its tab.
    std::optional<host::HostId> add_password_host(const SshdFixture& sshd)
    {
        // A null view means the tab never came up, and the caller then gets nullopt. On success
        // the server's key is in known_hosts for this address and port, so the next host on the
        // same server goes straight to the password question.
        if (!connect_and_trust(add_loopback_host(sshd), 1))
            return std::nullopt;
        ui::dispatch(CloseTerminal(1), m_workspace);
        settle();
        return m_hosts->create_host(host::HostSettings::make("pw", "127.0.0.1", sshd.port(),
                                                             std::string(ssh::testing::kTestUser), false, std::nullopt));
    }
    // The id must belong to a host in the store, since the lookup result is dereferenced
    // unchecked.
    host::HostConnectionState state_of(host::HostId id) { return m_hosts->find_host(id)->connection_state; }

    terminal::TerminalView* view_of(ui::CenterTab tab) const { return view_in(m_workspace->tab(tab)); }
    // Connected describes the transport alone: a shell may not have printed its prompt yet, which
    // is why tests that go on to type use wait_for_prompt as well. A null view counts as not
    // connected.
    static bool is_connected(terminal::TerminalView* view)
    {
        return view && view->engine().status().kind == terminal::TransportStatus::Kind::Connected;
    }
    // Answers the host-key question as a user would, by a click on its button. The ASSERT macros
    // return from this helper and not from the test, so a caller runs on after a failure here and
    // has to check the connection itself.
    void trust_host_key()
    {
        // The question appears once the server has presented its key, so a real connection to sshd
        // has to get that far first; hence the generous limit.
        ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
        auto* trust = prompt_dialog()->findChild<QPushButton*>("host-key-trust");
        ASSERT_NE(trust, nullptr);
        QTest::mouseClick(trust, Qt::LeftButton);
    }
    // Opens a tab of the host, trusting its key when asked, and waits until
    // the shell is up and the system probe has finished.
    terminal::TerminalView* connect_and_trust(host::HostId host, ui::TabId id, bool ask = true)
    {
        ui::dispatch(ConnectHost(host), m_workspace);
        if (ask)
            trust_host_key();
        // The tab's id is passed in rather than found: remote tabs are numbered from 1 in the
        // order they open, so the caller has to know how many came before.
        terminal::TerminalView* view = view_of(ui::CenterTab::terminal(id));
        // These are EXPECTs, so a failed wait is recorded and the view is still returned. A
        // caller's check for null catches a missing tab, while a slow or refused connection shows
        // up as a failure from here.
        EXPECT_TRUE(wait_until([&] { return is_connected(view); }, std::chrono::seconds(20)));
        EXPECT_TRUE(wait_until([&] { return m_hosts->find_host(host)->os.has_value(); }));
        // The login shell has read its start-up files: ending the session now
        // cuts nothing off halfway.
        EXPECT_TRUE(view && wait_for_prompt(view, "ready"));
        return view;
    }
    // Runs a marker command and waits for the prompt after its output.
    static bool wait_for_prompt(terminal::TerminalView* view, const std::string& marker)
    {
        // The carriage return is what the Enter key sends. The shell works out the arithmetic, so
        // for the marker "up" the typed line reads "up-$((6*7))" and the output "up-42". Use a new
        // marker for each call on a view: output of an earlier call that is still on screen would
        // satisfy the wait at once.
        view->engine().write_input("echo " + marker + "-$((6*7))\r");
        const std::string shown = marker + "-42";
        return wait_until([&] {
            const terminal::TerminalSnapshot snap = view->engine().snapshot();
            const std::string text = screen_text(snap);
            // The typed command shows "$((6*7))": only the output ends in "-42".
            const auto at = text.rfind(shown + "\n");
            if (at == std::string::npos)
                return false;
            // The number of newlines before the match is the row of the output. With the command
            // on row 0, "up-42" on row 1 and a prompt "$ " on row 2, this gives 1, and the cursor
            // at row 2, column 2 passes. A cursor still in column 0 means that the prompt has not
            // been drawn yet.
            const long row = static_cast<long>(std::count(text.begin(), text.begin() + long(at), '\n'));
            return snap.cursor_row > row && snap.cursor_column > 0;
        });
    }
    // Joins the cells of one row and drops the trailing blanks, so an empty row gives "" and
    // expected texts need no padding to the width of the terminal.
    static std::string row_text(const terminal::TerminalSnapshot& snap, std::size_t row)
    {
        std::string line;
        for (std::size_t c = 0; c < snap.columns; ++c)
            line += snap.at(row, c).text;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line;
    }
    // Counts the lines that have scrolled off the top. The object from lock_terminal is a
    // temporary that lives until the number has been read, so nothing stays held after the return.
    static std::size_t history_of(terminal::TerminalView* view)
    {
        return view->engine().lock_terminal()->history_size();
    }
    // The initialiser of a function-local static runs once per process, so the bindings go into
    // the shared Kit a single time however many tests ask for them. Tests that press shortcuts
    // call this before they send keys.
    static void install_keys()
    {
        static const bool installed = [] {
            ui::Kit::init().keys().install(ui::key_bindings());
            return true;
        }();
        (void)installed;
    }

    // Declared first and so destroyed last: the directory with known_hosts and the server files
    // outlives the workspace that uses them.
    TempDir m_dir{"terminal-tabs"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    // Created in SetUp and handed to m_root as its content; the fixture itself does not delete it.
    Workspace* m_workspace = nullptr;
};

TEST_F(TerminalTabsTest, LocalTerminalRunsTheShellAndCloses)
{
    // Has to be set before the tab opens, so that the test does not depend on the login shell,
    // prompt or start-up files of whoever runs it.
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    // Local terminals are numbered from 1 on their own, apart from remote ones: terminal(1) and
    // local_terminal(1) can be open side by side.
    CenterTabPanel* tab = m_workspace->tab(ui::CenterTab::local_terminal(1));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->panel_name(), QStringLiteral("LocalTerminalPanel"));
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::local_terminal(1));
    auto* title = m_workspace->findChild<shared::ClosableTabTitle*>(QStringLiteral("local-terminal-tab-1"));
    ASSERT_NE(title, nullptr);
    auto* icon = title->content_row()->findChild<QLabel*>(QStringLiteral("local-terminal-tab-icon-1"));
    ASSERT_NE(icon, nullptr) << "the terminal icon leads the title";
    EXPECT_FALSE(icon->pixmap().isNull());
    // Finding the icon by name would not show where it stands; this checks that it is the first
    // item of the title's row.
    EXPECT_EQ(title->content_row()->layout()->itemAt(0)->widget(), icon);
    terminal::TerminalView* view = view_in(tab);
    ASSERT_NE(view, nullptr);

    ASSERT_TRUE(wait_until([&] { return view->engine().status().kind == terminal::TransportStatus::Kind::Connected; }));
    // last_size keeps its default value until the view has been laid out and has worked out its
    // grid. Waiting for a real size keeps a first resize from redrawing the screen under the typed
    // command.
    ASSERT_TRUE(wait_until([&] { return view->last_size() != terminal::TerminalSize{}; }));
    // The typed text contains "hi-$((40+2))", so "hi-42" can come from the shell's output alone
    // and the echo of the keys does not satisfy the search.
    view->engine().write_input("echo hi-$((40+2))\r");
    EXPECT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("hi-42") != std::string::npos; }))
        << screen_text(view->engine().snapshot());

    // Closing a tab has to end its engine thread too, not just remove the widget; the thread check
    // after settle covers that half.
    ui::dispatch(CloseLocalTerminal(1), m_workspace);
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::local_terminal(1)), nullptr);
    EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
}

// An app restart would cut off running shells, and the impact report counts them. The count
// follows the state of the shell and not the number of tabs: two tabs stay open here while the
// figure drops from 2 to 1.
TEST_F(TerminalTabsTest, ARestartInterruptsTheLocalTerminalsWhoseShellRuns)
{
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    ui::dispatch(NewLocalTerminal(), m_workspace);
    terminal::TerminalView* running = view_of(ui::CenterTab::local_terminal(1));
    terminal::TerminalView* ended = view_of(ui::CenterTab::local_terminal(2));
    ASSERT_TRUE(running && ended);
    ASSERT_TRUE(wait_until([&] { return is_connected(running) && is_connected(ended); }));
    EXPECT_EQ(restart_impact(*m_workspace).local_terminals, 2u);

    // Ends the shell from within, which leaves the tab open with an exited transport; closing the
    // tab instead would not tell the two ways of counting apart.
    ended->engine().write_input("exit\r");
    ASSERT_TRUE(wait_until(
        [&] { return ended->engine().status().kind == terminal::TransportStatus::Kind::Exited; }));
    const update::RestartImpact impact = restart_impact(*m_workspace);
    EXPECT_EQ(impact.local_terminals, 1u) << "an exited shell is not counted";
    EXPECT_EQ(impact.remote_terminals, 0u);
}

TEST_F(TerminalTabsTest, ToolbarButtonsCarryTheirPlainIds)
{
    ScopedEnv shell("SHELL", "/bin/sh");
    // Nothing listens on port 1: the tab fails to connect, its buttons stay.
    const host::HostId host =
        m_hosts->create_host(host::HostSettings::make("web", "127.0.0.1", 1, "deploy", false, std::nullopt));
    ui::dispatch(ConnectHost(host), m_workspace);
    ui::dispatch(NewLocalTerminal(), m_workspace);
    struct Case {
        ui::CenterTab tab;
        std::vector<QString> ids;
    };
    const Case cases[] = {
        {ui::CenterTab::terminal(1), {"sftp", "reconnect"}},
        {ui::CenterTab::local_terminal(1), {"restart-local-terminal-toolbar"}},
    };
    for (const Case& c : cases) {
        CenterTabPanel* tab = m_workspace->tab(c.tab);
        ASSERT_NE(tab, nullptr);
        // A fresh holder for each case receives that tab's buttons. The names are copied into ids
        // while it is alive, and it goes out of scope at the end of the iteration.
        QWidget holder;
        std::vector<QString> ids;
        for (QWidget* button : tab->build_toolbar(&holder))
            ids.push_back(button->objectName());
        // Comparing the vectors as a whole also fixes the order of the buttons and fails on an
        // additional one.
        EXPECT_EQ(ids, c.ids) << c.ids.front().toStdString();
    }
}

TEST_F(TerminalTabsTest, ChangedTerminalFontSettingReachesOpenTerminals)
{
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    terminal::TerminalView* view = view_in(m_workspace->tab(ui::CenterTab::local_terminal(1)));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_until([&] { return view->last_size() != terminal::TerminalSize{}; }));
    const terminal::TerminalSize before = view->last_size();

    // The change goes through the store and not to the view, so the test covers the path from a
    // saved setting to a terminal that is already open.
    ASSERT_TRUE(m_settings.change([](settings::AppSettings& s) { s.terminal_font.size = 26; }));
    // The window keeps its size, so larger cells must leave fewer of them: an area 1000 pixels
    // wide holds 100 columns of 10 pixels but 50 of 20. The taller cell is the sign that the view
    // has taken the new font; the other measures are read after it.
    ASSERT_TRUE(wait_until([&] { return view->last_size().cell_height > before.cell_height; }));
    const terminal::TerminalSize after = view->last_size();
    EXPECT_GT(after.cell_width, before.cell_width);
    EXPECT_LT(after.columns, before.columns);
    EXPECT_LT(after.lines, before.lines);
    EXPECT_EQ(terminal::terminal_font_settings().size, 26);
}

TEST_F(TerminalTabsTest, UnknownHostKeyIsAskedThenTheTabConnectsAndCloses)
{
    auto sshd = SshdFixture::start(m_dir.path() / "sshd");
    ASSERT_TRUE(sshd) << sshd.error();
    const host::HostId host = add_loopback_host(**sshd);

    m_root.activateWindow();
    ui::dispatch(ConnectHost(host), m_workspace);
    // The tab exists as soon as the dispatch returns, before the connection is up, and the host
    // already counts as connecting. No wait is needed for either.
    CenterTabPanel* tab = m_workspace->tab(ui::CenterTab::terminal(1));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->panel_name(), QStringLiteral("TerminalPanel"));
    EXPECT_EQ(tab->default_title(), QStringLiteral("loop"));
    EXPECT_EQ(state_of(host), host::HostConnectionState::Connecting);

    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    auto* trust = prompt_dialog()->findChild<QPushButton*>("host-key-trust");
    ASSERT_NE(trust, nullptr);
    QTest::mouseClick(trust, Qt::LeftButton);
    // The question gave the focus back elsewhere (a search field, say).
    auto* elsewhere = new QLineEdit(m_workspace);
    elsewhere->show();
    // With the focus put in another field on purpose, the later focus check shows that the
    // terminal takes the keys once connected, and not merely that it kept them.
    elsewhere->setFocus(Qt::OtherFocusReason);

    EXPECT_TRUE(
        wait_until([&] { return state_of(host) == host::HostConnectionState::Connected; }, std::chrono::seconds(20)));
    EXPECT_EQ(prompt_dialog(), nullptr);
    EXPECT_EQ(tab->link(), TabLink::Connected);
    // Once the session runs, the terminal has the keys without a click
    // (the offscreen window lost its activation to the question's window).
    m_root.activateWindow();
    EXPECT_TRUE(wait_until([&] { return view_in(tab)->focus_handle()->hasFocus(); }));
    EXPECT_TRUE(wait_until([&] { return m_hosts->find_host(host)->os.has_value(); }));

    ASSERT_TRUE(wait_for_prompt(view_in(tab), "up"));
    // Earlier sessions on this server may already have logged their end, so the number is taken
    // now and the check at the end asks for a higher one instead of a fixed one.
    const std::size_t sessions_closed = count_of((*sshd)->log(), "Close session");

    ui::dispatch(CloseTerminal(1), m_workspace);
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(1)), nullptr);
    EXPECT_EQ(state_of(host), host::HostConnectionState::Idle);
    EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
    // The server writes its log on its own time, so the line may come after the tab is gone and
    // has to be waited for.
    EXPECT_TRUE(wait_until([&] { return count_of((*sshd)->log(), "Close session") > sessions_closed; }))
        << (*sshd)->log();
}

TEST_F(TerminalTabsTest, ClosingTheAskingTabClosesItsDialog)
{
    auto sshd = SshdFixture::start(m_dir.path() / "sshd");
    ASSERT_TRUE(sshd) << sshd.error();
    const host::HostId host = add_loopback_host(**sshd);

    ui::dispatch(ConnectHost(host), m_workspace);
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    // The tab closes while its connection is still waiting for an answer. The dialog must go with
    // it, or it would ask on behalf of a connection that no longer exists.
    ui::dispatch(CloseTerminal(1), m_workspace);
    settle();
    EXPECT_TRUE(wait_until([&] { return prompt_dialog() == nullptr; }));
    EXPECT_EQ(state_of(host), host::HostConnectionState::Idle);

    // The next tab of the host is asked again: nothing was trusted.
    ui::dispatch(ConnectHost(host), m_workspace);
    EXPECT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
}

TEST_F(TerminalTabsTest, DisconnectEndsTheServerSessionAndLeavesTheNoticeLine)
{
    auto sshd = SshdFixture::start(m_dir.path() / "sshd");
    ASSERT_TRUE(sshd) << sshd.error();
    const host::HostId host = add_loopback_host(**sshd);
    terminal::TerminalView* view = connect_and_trust(host, 1);
    ASSERT_TRUE(view);
    ASSERT_TRUE(wait_for_prompt(view, "up"));
    const std::size_t sessions_closed = count_of((*sshd)->log(), "Close session");
    const terminal::TerminalSnapshot before = view->engine().snapshot();
    const auto row = static_cast<std::size_t>(before.cursor_row);
    // Two notices will move the cursor four rows down. If that reached past the last row the
    // screen would scroll, and the row numbers compared below would no longer line up.
    ASSERT_LT(row + 4, before.lines);

    ui::dispatch(DisconnectTerminal(1), m_workspace);
    EXPECT_NE(m_workspace->tab(ui::CenterTab::terminal(1)), nullptr);
    // Read without a wait: the dispatch itself ends the transport, idles the host and writes the
    // notice, so all three hold when it returns.
    EXPECT_EQ(view->engine().status().kind, terminal::TransportStatus::Kind::Exited);
    EXPECT_EQ(state_of(host), host::HostConnectionState::Idle);
    // CR LF, the dimmed "[已断开连接]", CR LF: after the prompt, which stays.
    const terminal::TerminalSnapshot after = view->engine().snapshot();
    for (std::size_t r = 0; r <= row; ++r)
        EXPECT_EQ(row_text(after, r), row_text(before, r)) << r;
    // The first CR LF leaves the prompt's row, so the notice stands on the next one instead of
    // overwriting the prompt.
    EXPECT_EQ(row_text(after, row + 1), "[已断开连接]");
    // Five characters of two columns each between two brackets make 1 + 10 + 1 = 12 columns, 0 to
    // 11. Column 12 is the first cell after the notice and must not be dim, or the style would
    // leak into later output.
    for (std::size_t c : {0, 1, 11}) // "[", the first wide character, "]"
        EXPECT_TRUE(after.at(row + 1, c).flags & terminal::CellFlag::Dim) << c;
    EXPECT_FALSE(after.at(row + 1, 12).flags & terminal::CellFlag::Dim);
    EXPECT_EQ(after.cursor_row, long(row + 2));
    EXPECT_EQ(after.cursor_column, 0u);
    EXPECT_TRUE(wait_until([&] { return count_of((*sshd)->log(), "Close session") > sessions_closed; }))
        << (*sshd)->log();

    // Again: a second notice line, and the tab stays.
    ui::dispatch(DisconnectTerminal(1), m_workspace);
    // The cursor stood at the start of row + 2. The leading CR LF leaves that row blank, the
    // notice fills row + 3, and the closing CR LF puts the cursor on row + 4.
    const terminal::TerminalSnapshot twice = view->engine().snapshot();
    EXPECT_EQ(row_text(twice, row + 2), "");
    EXPECT_EQ(row_text(twice, row + 3), "[已断开连接]");
    EXPECT_EQ(twice.cursor_row, long(row + 4));
    EXPECT_NE(m_workspace->tab(ui::CenterTab::terminal(1)), nullptr);
}

TEST_F(TerminalTabsTest, ReconnectAfterAPortChangeReachesTheNewServer)
{
    auto first = SshdFixture::start(m_dir.path() / "sshd-1");
    ASSERT_TRUE(first) << first.error();
    // The host's credential names the first server's client key, so the second server has to
    // authorize that same key; otherwise the login after the port change would be refused.
    auto second = SshdFixture::start(m_dir.path() / "sshd-2");
    ASSERT_TRUE(second) << second.error();
    (*second)->authorize(read_file((*first)->client_key().string() + ".pub"));
    const host::HostId host = add_loopback_host(**first);
    terminal::TerminalView* view = connect_and_trust(host, 1);
    ASSERT_TRUE(view);
    // The generation goes up when the engine starts a new attempt, so comparing it shows a
    // reconnect even where the status reads the same before and after.
    const std::uint64_t generation = view->engine().generation();

    // Saving the new port reconnects the open tab at once, to the new server.
    host::HostSettings settings = m_hosts->find_host(host)->settings();
    settings.port = (*second)->port();
    // No reconnect action is sent here: saving the settings has to be enough, and the generation
    // has already gone up when the call returns.
    ASSERT_TRUE(m_hosts->update_host(host, settings));
    EXPECT_GT(view->engine().generation(), generation);
    trust_host_key(); // another server, another key
    ASSERT_TRUE(wait_until([&] { return is_connected(view); }, std::chrono::seconds(20)))
        << view->engine().status().message << "\n"
        << screen_text(view->engine().snapshot()) << (*second)->log();
    ASSERT_TRUE(wait_for_prompt(view, "second"));
    EXPECT_EQ(count_of((*second)->log(), "Accepted publickey"), 1u) << (*second)->log();

    ui::dispatch(DisconnectTerminal(1), m_workspace);
    ASSERT_FALSE(is_connected(view));
    // No trust question is answered this time, since the second server's key was stored on the
    // previous connection. The login counts then show which server was reached: two on the second,
    // still one on the first.
    ui::dispatch(ReconnectTerminal(1), m_workspace);
    EXPECT_EQ(state_of(host), host::HostConnectionState::Connecting);
    ASSERT_TRUE(wait_until([&] { return is_connected(view); }, std::chrono::seconds(20)));
    EXPECT_TRUE(wait_until([&] { return count_of((*second)->log(), "Accepted publickey") == 2; }));
    EXPECT_EQ(count_of((*first)->log(), "Accepted publickey"), 1u);
    // The reconnect also has to give the keys back to the terminal, so that the user can type on
    // without a click.
    EXPECT_EQ(m_root.focusWidget(), view->focus_handle());
    EXPECT_EQ(state_of(host), host::HostConnectionState::Connected);
    EXPECT_TRUE(wait_for_prompt(view, "third"));
}

TEST_F(TerminalTabsTest, SavingAHostCancelsItsPasswordQuestionAndReconnectsOnlyItsTerminals)
{
    // The extra line makes the server accept passwords, without which a host that has no key could
    // not be asked for one.
    auto sshd = SshdFixture::start(m_dir.path() / "sshd", {.extra_lines = {"PasswordAuthentication yes"}});
    ASSERT_TRUE(sshd) << sshd.error();
    const host::HostId keyed = add_loopback_host(**sshd);
    // A terminal of another host on the same server. Its unchanged generation later proves that
    // saving one host leaves the terminals of the others alone. Connecting it first also gets the
    // server's key trusted, so the next dialog is the password question.
    terminal::TerminalView* steady = connect_and_trust(keyed, 1);
    ASSERT_TRUE(steady);
    const std::uint64_t steady_generation = steady->engine().generation();

    // No credential and no saved password: the connection asks for one.
    const host::HostId asking = m_hosts->create_host(
        host::HostSettings::make("pw", "127.0.0.1", (*sshd)->port(), std::string(ssh::testing::kTestUser), false, std::nullopt));
    ui::dispatch(ConnectHost(asking), m_workspace);
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    // The dialog may be deleted or merely hidden when it is cancelled. The QPointer turns null on
    // deletion, so both outcomes can be tested without touching a dead widget.
    QPointer<ui::Dialog> question = prompt_dialog();
    terminal::TerminalView* waiting = view_of(ui::CenterTab::terminal(2));
    ASSERT_TRUE(waiting);
    const std::uint64_t waiting_generation = waiting->engine().generation();

    host::HostSettings settings = m_hosts->find_host(asking)->settings();
    settings.username = "quorvex-nobody";
    ASSERT_TRUE(m_hosts->update_host(asking, settings));
    EXPECT_TRUE(wait_until([&] { return !question || !question->isVisible(); }));
    EXPECT_GT(waiting->engine().generation(), waiting_generation);
    EXPECT_EQ(steady->engine().generation(), steady_generation);
    EXPECT_TRUE(is_connected(steady));
    // The new attempt asks again, with a dialog of its own.
    EXPECT_TRUE(wait_until([&] { return prompt_dialog() != nullptr && prompt_dialog() != question.data(); },
                           std::chrono::seconds(20)));
    EXPECT_EQ(state_of(asking), host::HostConnectionState::Connecting);

    // Disconnecting the asking tab cancels its question and ends the attempt
    // with the notice alone; the host is idle.
    ui::dispatch(CloseTerminal(1), m_workspace);
    QPointer<ui::Dialog> again = prompt_dialog();
    ui::dispatch(DisconnectTerminal(2), m_workspace);
    EXPECT_TRUE(wait_until([&] { return !again || !again->isVisible(); }));
    EXPECT_EQ(state_of(asking), host::HostConnectionState::Idle);
    settle();
    // Once the threads have ended no late message can reach the screen, so the text read next is
    // final.
    ASSERT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
    const std::string text = screen_text(waiting->engine().snapshot());
    EXPECT_EQ(count_of(text, "[已断开连接]"), 1u) << text;
    // Notices begin with a bracket. Exactly one "[" on the screen means that the cancelled attempt
    // added no failure line beside the notice.
    EXPECT_EQ(count_of(text, "["), 1u) << text;
}

TEST_F(TerminalTabsTest, APasswordQuestionNamesItsHostAndSaysWhenTheLastAnswerWasRefused)
{
    auto sshd = SshdFixture::start(m_dir.path() / "sshd", {.extra_lines = {"PasswordAuthentication yes"}});
    ASSERT_TRUE(sshd) << sshd.error();
    const std::optional<host::HostId> trusted = add_password_host(**sshd);
    ASSERT_TRUE(trusted);
    const host::HostId asking = *trusted;
    // An earlier failed test of this host, still on screen.
    ui::Notification failed = ui::Notification::error(QStringLiteral("用户名或密码错误"),
                                                      host::connection_test_notification_id(asking));
    ASSERT_TRUE(ui::notify(m_workspace, failed));

    // Fills in and submits whichever question is showing at the time of the call, so it serves the
    // first dialog and the one after it. A failed ASSERT leaves the lambda and not the test.
    auto answer = [&](const char* password) {
        auto* input = prompt_dialog()->findChild<QLineEdit*>("ssh-auth-answer");
        ASSERT_NE(input, nullptr);
        input->setText(QString::fromLatin1(password));
        QTest::mouseClick(prompt_dialog()->findChild<QPushButton*>("ssh-auth-submit"), Qt::LeftButton);
    };
    const QString target = QStringLiteral("连接 pw（%1@127.0.0.1:%2）")
                               .arg(QString::fromLatin1(ssh::testing::kTestUser))
                               .arg((*sshd)->port());
    ui::dispatch(ConnectHost(asking), m_workspace);
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    QPointer<ui::Dialog> first = prompt_dialog();
    EXPECT_EQ(first->findChild<QLabel*>("ssh-auth-target")->text(), target);
    // On a first question the refusal label must not exist at all; a hidden or empty one would
    // fail here too.
    EXPECT_EQ(first->findChild<QLabel*>("ssh-auth-refused"), nullptr);
    answer("not-the-password");

    // A wrong answer brings a new dialog, not a change to the old one, so the wait looks for a
    // dialog other than the first.
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr && prompt_dialog() != first.data(); },
                           std::chrono::seconds(20)));
    auto* refused = prompt_dialog()->findChild<QLabel*>("ssh-auth-refused");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text(), QStringLiteral("密码不正确，请重新输入"));
    EXPECT_EQ(prompt_dialog()->findChild<QLabel*>("ssh-auth-target")->text(), target);
    answer(ssh::testing::kTestPassword);

    // Tab 1 was the keyed host's, used to get the server trusted and then closed. Numbers are not
    // reused, so this host's tab is 2.
    terminal::TerminalView* view = view_of(ui::CenterTab::terminal(2));
    ASSERT_TRUE(view);
    ASSERT_TRUE(wait_until([&] { return is_connected(view); }, std::chrono::seconds(20)));
    // The working connection takes the old failure away.
    const auto* toasts = ui::notification_layer(m_workspace);
    ASSERT_NE(toasts, nullptr);
    EXPECT_TRUE(wait_until([&] {
        // Looks for this host's toast by its identity, so other notifications on screen do not
        // matter. It passes when none is left, including when the list is empty.
        for (QWidget* toast : toasts->toasts())
            if (toast->property("identity").toString() == host::connection_test_notification_id(asking))
                return false;
        return true;
    }));
}

TEST_F(TerminalTabsTest, CancellingThePasswordQuestionEndsTheAttemptWithItsNotice)
{
    auto sshd = SshdFixture::start(m_dir.path() / "sshd", {.extra_lines = {"PasswordAuthentication yes"}});
    ASSERT_TRUE(sshd) << sshd.error();
    const std::optional<host::HostId> trusted = add_password_host(**sshd);
    ASSERT_TRUE(trusted);
    const host::HostId asking = *trusted;
    ui::dispatch(ConnectHost(asking), m_workspace);
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    auto* cancel = prompt_dialog()->findChild<QPushButton*>("ssh-auth-cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);

    terminal::TerminalView* view = view_of(ui::CenterTab::terminal(2));
    ASSERT_TRUE(view);
    EXPECT_TRUE(wait_until([&] { return state_of(asking) == host::HostConnectionState::Idle; }));
    // Cancelling is the user's choice, so the transport reads as exited, and the notice on screen
    // is the one for a cancelled connection, not the one that a disconnect leaves.
    EXPECT_EQ(view->engine().status().kind, terminal::TransportStatus::Kind::Exited);
    ASSERT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
    const std::string text = screen_text(view->engine().snapshot());
    EXPECT_EQ(count_of(text, "[连接已取消]"), 1u) << text;
    EXPECT_EQ(count_of(text, "["), 1u) << text;
    EXPECT_NE(m_workspace->tab(ui::CenterTab::terminal(2)), nullptr); // the tab stays to reconnect from
}

TEST_F(TerminalTabsTest, ClearKeyKeepsTheWrappedCommandLineOnTopAndSparesTheAlternateScreen)
{
    install_keys();
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    terminal::TerminalView* view = view_of(ui::CenterTab::local_terminal(1));
    ASSERT_TRUE(view);
    ASSERT_TRUE(wait_until([&] { return is_connected(view) && view->last_size() != terminal::TerminalSize{}; }));
    m_root.activateWindow();
    view->focus_handle()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(wait_until([&] { return view->focus_handle()->hasFocus(); }));

    // 500 lines are far more than the window has rows, so some must scroll into the history;
    // without that, the check for an emptied history would prove nothing.
    view->engine().write_input("seq 1 500\r");
    ASSERT_TRUE(wait_for_prompt(view, "done"));
    ASSERT_GT(history_of(view), 0u);
    // A command typed but not run, wrapped over three rows.
    const std::size_t columns = view->engine().snapshot().columns;
    // The length follows from the width: "echo ", two full rows of x and "yz" make 2 * columns + 7
    // characters. At 80 columns that is 167, and with a prompt of 2 the line fills 80 + 80 + 9
    // cells, three rows with the cursor on the third.
    const std::string command = "echo " + std::string(2 * columns, 'x') + "yz";
    view->engine().write_input(command);
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("yz\n") != std::string::npos; }));
    const terminal::TerminalSnapshot before = view->engine().snapshot();
    const auto row = static_cast<std::size_t>(before.cursor_row);
    // The command starts two rows above the cursor, so the cursor must be at least on row 2 for
    // row - 2 not to wrap around below zero.
    ASSERT_GE(row, 2u);

    QTest::keyClick(view->focus_handle(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    const terminal::TerminalSnapshot after = view->engine().snapshot();
    EXPECT_EQ(history_of(view), 0u);
    // The three rows of the unfinished command move to rows 0 to 2 and the cursor keeps its place
    // in the text, so typing can go on where it stopped.
    EXPECT_EQ(after.cursor_row, 2);
    EXPECT_EQ(after.cursor_column, before.cursor_column);
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_EQ(row_text(after, r), row_text(before, row - 2 + r)) << r;
    EXPECT_NE(row_text(after, 0).find("echo x"), std::string::npos) << screen_text(after);
    EXPECT_EQ(row_text(after, 3), "");

    // On the alternate screen (a full-screen program) nothing changes.
    view->engine().write_input("\x15printf '\\033[?1049h\\033[HALT\\n'\r");
    // The input began with ctrl-u (\x15), which erases the unfinished command so that printf runs
    // by itself. Its output switches to the alternate screen, moves to the top left and writes
    // "ALT". Waiting for the cursor to leave column 0 lets the shell's prompt appear before the
    // snapshot that is compared.
    ASSERT_TRUE(wait_until([&] {
        const terminal::TerminalSnapshot snap = view->engine().snapshot();
        return view->engine().lock_terminal()->is_alt_screen() && row_text(snap, 0) == "ALT" && snap.cursor_column > 0;
    })) << screen_text(view->engine().snapshot());
    const terminal::TerminalSnapshot full_screen = view->engine().snapshot();
    QTest::keyClick(view->focus_handle(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    const terminal::TerminalSnapshot unchanged = view->engine().snapshot();
    EXPECT_EQ(screen_text(unchanged), screen_text(full_screen));
    EXPECT_EQ(unchanged.cursor_row, full_screen.cursor_row);
    EXPECT_EQ(unchanged.cursor_column, full_screen.cursor_column);
}

// The shell's control keys reach the program in the terminal as their
// control bytes; the shifted forms close the tab (and so on) instead.
TEST_F(TerminalTabsTest, ShellControlKeysReachTheProgramAndTheirShiftedFormsActOnTheWindow)
{
    install_keys();
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    ui::dispatch(NewLocalTerminal(), m_workspace);
    terminal::TerminalView* view = view_of(ui::CenterTab::local_terminal(2));
    ASSERT_TRUE(view);
    // The second tab is the active one, and it is the one that the window's close shortcut must
    // hit at the end.
    ASSERT_EQ(m_workspace->active_tab(), ui::CenterTab::local_terminal(2));
    ASSERT_TRUE(wait_until([&] { return is_connected(view) && view->last_size() != terminal::TerminalSize{}; }));
    m_root.activateWindow();
    view->focus_handle()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(wait_until([&] { return view->focus_handle()->hasFocus(); }));
    ASSERT_TRUE(wait_for_prompt(view, "shell"));

    // Raw mode: the line discipline passes every byte on (ctrl-w would erase a word, ctrl-q restart output).
    view->engine().write_input("stty raw -echo; echo raw-$((6*7)); exec cat -v\r");
    // "raw-42" is printed after stty has run, so from here on the line discipline handles no key
    // itself. The shell then replaces itself with cat -v, which shows control bytes in readable
    // form: ctrl-w sends 0x17 and appears as "^W".
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("raw-42") != std::string::npos; }))
        << screen_text(view->engine().snapshot());
    // Seeing "go-" come back with echo switched off shows that cat is reading, and gives the
    // control bytes a fixed text to follow.
    view->engine().write_input("go-");
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("go-") != std::string::npos; }))
        << screen_text(view->engine().snapshot());
    for (Qt::Key key : {Qt::Key_W, Qt::Key_B, Qt::Key_K, Qt::Key_N, Qt::Key_T, Qt::Key_Q})
        QTest::keyClick(view->focus_handle(), key, Qt::ControlModifier);
    // The whole run is compared in order, so a key that was swallowed, doubled or taken by a
    // window shortcut would break the match.
    EXPECT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("go-^W^B^K^N^T^Q") != std::string::npos; }))
        << screen_text(view->engine().snapshot());
    settle();
    // Had the window acted on ctrl-w or ctrl-t as well, the number of tabs would have changed.
    EXPECT_EQ(m_workspace->tabs_of_kind(ui::CenterTab::Kind::LocalTerminal).size(), 2u) << "no tab opened or closed";
    EXPECT_TRUE(is_connected(view));

    // Ctrl-n and ctrl-k went to the program; the new group keeps
    // ctrl-shift-n, the new host and the host search take ctrl-shift-h and
    // ctrl-shift-s (ctrl-shift-k is the terminal's clear). None of them
    // reaches the program.
    int new_hosts = 0;
    int new_groups = 0;
    int searches = 0;
    // Counting handlers on the workspace show which action a key led to. All three are set up
    // before the first key, so a chord bound to the wrong action shows in another counter.
    ui::on_action<NewHost>(m_workspace, [&](const NewHost&) { ++new_hosts; });
    ui::on_action<NewGroup>(m_workspace, [&](const NewGroup&) { ++new_groups; });
    ui::on_action<FocusSearch>(m_workspace, [&](const FocusSearch&) { ++searches; });
    QTest::keyClick(view->focus_handle(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(new_groups, 1);
    EXPECT_EQ(new_hosts, 0);
    QTest::keyClick(view->focus_handle(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(new_hosts, 1);
    EXPECT_EQ(new_groups, 1);
    QTest::keyClick(view->focus_handle(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(searches, 1);
    // The new text must follow "^Q" directly. Any byte that a shifted key had sent to the program
    // would stand between the two.
    view->engine().write_input("-end");
    EXPECT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("go-^W^B^K^N^T^Q-end") != std::string::npos; }))
        << "a shifted key reached the program: " << screen_text(view->engine().snapshot());

    // Closes the tab that holds the focus, number 2, while the first one stays.
    QTest::keyClick(view->focus_handle(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::local_terminal(2)), nullptr);
    EXPECT_NE(m_workspace->tab(ui::CenterTab::local_terminal(1)), nullptr);
}

TEST_F(TerminalTabsTest, RestartFromTheTabMenuGivesAFreshShellInTheSameTab)
{
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    terminal::TerminalView* view = view_of(ui::CenterTab::local_terminal(1));
    ASSERT_TRUE(view);
    ASSERT_TRUE(wait_until([&] { return is_connected(view) && view->last_size() != terminal::TerminalSize{}; }));
    ASSERT_TRUE(wait_for_prompt(view, "before"));
    const std::uint64_t generation = view->engine().generation();

    auto* title = m_workspace->findChild<shared::ClosableTabTitle*>(QStringLiteral("local-terminal-tab-1"));
    ASSERT_NE(title, nullptr);
    // The test deletes the built menu itself. Through the QPointer that delete does nothing if the
    // menu has already gone, for instance as a result of the action.
    QPointer<QMenu> menu = title->build_menu();
    QAction* restart = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("重新启动"))
            restart = action;
    ASSERT_NE(restart, nullptr);
    restart->trigger();
    delete menu.data();

    // The restart begins within the trigger: a new generation runs and the old output is off the
    // screen before any wait.
    EXPECT_GT(view->engine().generation(), generation);
    EXPECT_EQ(screen_text(view->engine().snapshot()).find("before-42"), std::string::npos);
    // The very same view object is still in the tab, so the restart replaced the shell and not the
    // panel.
    EXPECT_EQ(view_of(ui::CenterTab::local_terminal(1)), view); // same tab, same place
    EXPECT_EQ(m_root.focusWidget(), view->focus_handle());
    ASSERT_TRUE(wait_until([&] { return is_connected(view); }));
    // The marker differs from the one used before the restart, so the match has to come from the
    // new shell.
    EXPECT_TRUE(wait_for_prompt(view, "after"));
}

TEST_F(TerminalTabsTest, TerminalActionsFromOutsideActOnTheShownTerminal)
{
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    terminal::TerminalView* view = view_of(ui::CenterTab::local_terminal(1));
    ASSERT_TRUE(view);
    ASSERT_TRUE(wait_until([&] { return is_connected(view) && view->last_size() != terminal::TerminalSize{}; }));
    ASSERT_TRUE(wait_for_prompt(view, "one"));

    // Sent from the workspace itself, not from inside the terminal.
    ui::dispatch(FindInTerminal{}, m_workspace);
    EXPECT_TRUE(view->is_find_open());
    ui::dispatch(DismissTerminalFind{}, m_workspace);
    EXPECT_FALSE(view->is_find_open());

    // The shell joins pas''ted into one word and works out the sum, so "pasted-5" is output and
    // not the pasted text. The newline at the end of the clipboard text is what runs the command.
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pas''ted-$((2+3))\n"));
    ui::dispatch(PasteTerminal{}, m_workspace);
    EXPECT_TRUE(
        wait_until([&] { return screen_text(view->engine().snapshot()).find("pasted-5") != std::string::npos; }));

    ui::dispatch(ClearTerminal{}, m_workspace);
    EXPECT_EQ(history_of(view), 0u);
}

} // namespace
