// Terminal tabs opened through the workspace: a local shell runs in its tab,
// and a remote tab's first-connection host-key question goes through the
// prompt queue's dialog before the connection to sshd on loopback is up.

#include "workspace/terminal_tabs.h"

#include "../terminal/engine_support.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "terminal/local_terminal_panel.h"
#include "terminal/terminal_view.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/auth_prompt.h"
#include "workspace/credentials.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::terminal::testing_support::screen_text;
using quorvex::testing_support::ScopedEnv;
using quorvex::testing_support::SshdFixture;
using quorvex::testing_support::TempDir;
using quorvex::workspace::test_support::wait_until;

namespace {

class NoVault final : public SecretVault
{
public:
    Result<std::optional<SecretString>> read(const SecretKey&) const override { return std::optional<SecretString>{}; }
    Result<void> write(const SecretKey&, const SecretString&) const override { return {}; }
    Result<void> remove(const SecretKey&) const override { return {}; }
    bool is_available() const override { return true; }
};

class TerminalTabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, std::nullopt, nullptr, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        ssh::SshEnvironment environment;
        environment.known_hosts_path = m_dir.path() / "known_hosts";
        environment.vault = std::make_shared<NoVault>();
        install_terminal_tabs(*m_workspace, *m_hosts, environment);
        m_root.show();
    }
    void TearDown() override
    {
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal))
            m_workspace->close_tab(panel->identity());
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::LocalTerminal))
            m_workspace->close_tab(panel->identity());
        settle();
        EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
    }
    static void settle()
    {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    static terminal::TerminalView* view_in(CenterTabPanel* panel)
    {
        return panel ? panel->findChild<terminal::TerminalView*>() : nullptr;
    }
    AuthenticationPromptDialog* prompt_dialog() const
    {
        for (auto* dialog : m_root.findChildren<AuthenticationPromptDialog*>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    host::HostId add_loopback_host(const SshdFixture& sshd)
    {
        const host::CredentialId key = m_hosts->create_credential(
            {"loop key", host::CredentialKind::Key, SshdFixture::user(), sshd.client_key().string()});
        host::HostSettings settings =
            host::HostSettings::make("loop", "127.0.0.1", sshd.port(), SshdFixture::user(), false, std::nullopt);
        settings.credential_id = key;
        return m_hosts->create_host(settings);
    }
    host::HostConnectionState state_of(host::HostId id) { return m_hosts->find_host(id)->connection_state; }

    TempDir m_dir{"terminal-tabs"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    Workspace* m_workspace = nullptr;
};

TEST_F(TerminalTabsTest, LocalTerminalRunsTheShellAndCloses)
{
    ScopedEnv shell("SHELL", "/bin/sh");
    ui::dispatch(NewLocalTerminal(), m_workspace);
    CenterTabPanel* tab = m_workspace->tab(ui::CenterTab::local_terminal(1));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->panel_name(), QStringLiteral("LocalTerminalPanel"));
    EXPECT_EQ(m_workspace->active_tab(), ui::CenterTab::local_terminal(1));
    terminal::TerminalView* view = view_in(tab);
    ASSERT_NE(view, nullptr);

    ASSERT_TRUE(wait_until([&] { return view->engine().status().kind == terminal::TransportStatus::Kind::Connected; }));
    ASSERT_TRUE(wait_until([&] { return view->last_size() != terminal::TerminalSize{}; }));
    view->engine().write_input("echo hi-$((40+2))\r");
    EXPECT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("hi-42") != std::string::npos; }))
        << screen_text(view->engine().snapshot());

    ui::dispatch(CloseLocalTerminal(1), m_workspace);
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::local_terminal(1)), nullptr);
    EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
}

TEST_F(TerminalTabsTest, UnknownHostKeyIsAskedThenTheTabConnectsAndCloses)
{
    auto sshd = SshdFixture::start(m_dir.path() / "sshd");
    ASSERT_TRUE(sshd) << sshd.error();
    const host::HostId host = add_loopback_host(**sshd);

    ui::dispatch(ConnectHost(host), m_workspace);
    CenterTabPanel* tab = m_workspace->tab(ui::CenterTab::terminal(1));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->panel_name(), QStringLiteral("TerminalPanel"));
    EXPECT_EQ(tab->default_title(), QStringLiteral("loop"));
    EXPECT_EQ(state_of(host), host::HostConnectionState::Connecting);

    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    auto* trust = prompt_dialog()->findChild<QPushButton*>("host-key-trust");
    ASSERT_NE(trust, nullptr);
    QTest::mouseClick(trust, Qt::LeftButton);

    EXPECT_TRUE(
        wait_until([&] { return state_of(host) == host::HostConnectionState::Connected; }, std::chrono::seconds(20)));
    EXPECT_EQ(prompt_dialog(), nullptr);
    EXPECT_EQ(tab->link(), TabLink::Connected);
    EXPECT_TRUE(wait_until([&] { return m_hosts->find_host(host)->os.has_value(); }));

    ui::dispatch(CloseTerminal(1), m_workspace);
    settle();
    EXPECT_EQ(m_workspace->tab(ui::CenterTab::terminal(1)), nullptr);
    EXPECT_EQ(state_of(host), host::HostConnectionState::Idle);
    EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
}

TEST_F(TerminalTabsTest, ClosingTheAskingTabClosesItsDialog)
{
    auto sshd = SshdFixture::start(m_dir.path() / "sshd");
    ASSERT_TRUE(sshd) << sshd.error();
    const host::HostId host = add_loopback_host(**sshd);

    ui::dispatch(ConnectHost(host), m_workspace);
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    ui::dispatch(CloseTerminal(1), m_workspace);
    settle();
    EXPECT_TRUE(wait_until([&] { return prompt_dialog() == nullptr; }));
    EXPECT_EQ(state_of(host), host::HostConnectionState::Idle);

    // The next tab of the host is asked again: nothing was trusted.
    ui::dispatch(ConnectHost(host), m_workspace);
    EXPECT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
}

} // namespace
