// The forward actions of the workspace against sshd on loopback: a new
// forward needs a host, editing only the name keeps a running forward's
// connections while a new port moves its listener, stopping a forward
// withdraws its questions but not a terminal's, deleting asks first and
// ends the forward's thread, and the title bar counts what runs.

#include "core/thread_name.h"
#include "forward/forward_dialog.h"
#include "forward/forward_panel.h"
#include "forward/forward_row.h"
#include "forward/manager.h"
#include "forward_fixtures.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "workspace/auth_prompt.h"
#include "workspace/forwards.h"
#include "workspace/sidebar.h"
#include "workspace/terminal_tabs.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::workspace::test_support::wait_until;
using namespace std::chrono_literals;

namespace {

namespace fwd = quorvex::forward;

// Runs a real workspace window, sshd on loopback and the forward manager in one process. Tests
// drive it through dispatched actions and then read the same store, manager and panel. The raw
// pointers are set in SetUp and not deleted here.
class ForwardActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        ssh::testing::ensure_test_user();
        // Started first, because the steps below and the host helpers take its environment, port
        // and client key. Terminals and forwards receive the same environment, so both log in to
        // this one server.
        m_server = std::make_unique<fwd::testing::SshServer>(std::vector<std::string>{"PasswordAuthentication yes"});
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        // Has to exist before the two install calls, which receive the manager: terminal tabs as a
        // pointer, the forward actions as a reference.
        m_forwards = new fwd::ForwardManager(*m_hosts, fwd::make_worker_factory(m_server->environment), m_workspace);
        install_terminal_tabs(*m_workspace, *m_hosts, m_server->environment, m_forwards);
        install_forwards(*m_workspace, *m_hosts, *m_forwards);
        m_panel = new fwd::ForwardPanel(*m_hosts, *m_forwards, m_workspace);
        // The panel is built and put into the sidebar by hand, so that tests can look up rows
        // through m_panel.
        m_workspace->sidebar().set_panel(SidebarMode::Forwards, {m_panel, m_panel->render_header(), m_panel->list_area(),
                                                                 [this] { m_panel->focus_search(); }});
        m_root.show();
    }
    // Closes the terminals and stops the forwards still in the store, then waits for their
    // threads. A forward that a test has deleted is no longer in that list, so its thread has to
    // have ended through the deletion itself.
    void TearDown() override
    {
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal))
            m_workspace->close_tab(panel->identity());
        for (const host::ForwardRecord& forward : m_hosts->forwards())
            m_forwards->stop(forward.id);
        // Waits while the store, the window and the server still exist, since gtest destroys the
        // members after TearDown. A thread left over would also disturb the next test in this
        // process that counts them.
        EXPECT_TRUE(wait_until([&] { return fwd_threads() == 0; }, 20s));
    }

    // Finds the workers by thread name, so the string has to match the one the worker sets. At 15
    // characters it is just within what Linux keeps of a thread name.
    static std::size_t fwd_threads() { return count_threads_named("quorvex-forward"); }

    // A host that logs in with the server's client key. Tests using it reach Running without
    // answering a dialog.
    host::HostId add_key_host()
    {
        const host::CredentialId key = m_hosts->create_credential({"loop key", host::CredentialKind::Key,
                                                                   std::string(ssh::testing::kTestUser),
                                                                   m_server->sshd->client_key().string()});
        host::HostSettings settings = host::HostSettings::make("loop", "127.0.0.1", m_server->sshd->port(),
                                                               std::string(ssh::testing::kTestUser), false, std::nullopt);
        // make() takes no credential, so it is added to the settings before the host is created.
        settings.credential_id = key;
        return m_hosts->create_host(settings);
    }
    // A host without a credential: connecting to it leads to a password question, which the prompt
    // tests need on screen.
    host::HostId add_password_host()
    {
        return m_hosts->create_host(host::HostSettings::make("pw", "127.0.0.1", m_server->sshd->port(),
                                                             std::string(ssh::testing::kTestUser), false, std::nullopt));
    }
    // Stores the record without starting it; tests dispatch StartForward when they want it to run.
    host::ForwardId add_local_forward(host::HostId host, std::uint16_t bind_port, std::uint16_t target_port)
    {
        host::ForwardFields fields;
        fields.host_id = host;
        fields.name = "echo";
        fields.kind = host::ForwardKind::Local;
        fields.bind_host = "127.0.0.1";
        fields.bind_port = bind_port;
        // In a local forward the SSH server opens the connection to the target. Server and test
        // share one machine, so the loopback address is right at both ends.
        fields.target = host::ForwardTarget{"127.0.0.1", target_port};
        return *m_hosts->create_forward(fields);
    }
    // Polls, because the worker changes state on its own thread. The status is compared with its
    // value, so Running{0} is not met by a Running that carries another number.
    bool becomes(host::ForwardId id, const fwd::ForwardStatus& want)
    {
        return wait_until([&] { return m_forwards->status(id) == want; }, 30s);
    }
    ui::Dialog* prompt_dialog() const { return test_support::prompt_card(m_root); }
    // Whatever dialog is topmost, such as the edit form or the delete confirmation, while
    // prompt_dialog() looks for a question's card.
    ui::Dialog* top_dialog() { return ui::dialog_layer(&m_root)->top(); }
    // A failed ASSERT here returns from this helper only and the calling test goes on, so callers
    // check the effect of the click afterwards.
    void click_in_dialog(const char* id)
    {
        ui::Dialog* dialog = top_dialog();
        ASSERT_NE(dialog, nullptr);
        auto* button = dialog->findChild<QPushButton*>(id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The texts of the toasts now shown, or an empty list while the window has no notification
    // layer.
    QStringList notifications() const
    {
        QStringList out;
        if (ui::NotificationLayer* layer = ui::notification_layer(m_workspace))
            for (QWidget* toast : layer->toasts())
                out << toast->findChild<QLabel*>(QStringLiteral("notification-text"))->text();
        return out;
    }

    std::unique_ptr<fwd::testing::SshServer> m_server;
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    // Declared after the server, the store and the settings. Members are destroyed in reverse
    // order, so the window goes first and what its workspace refers to outlives it.
    ui::RootView m_root;
    Workspace* m_workspace = nullptr;
    fwd::ForwardManager* m_forwards = nullptr;
    fwd::ForwardPanel* m_panel = nullptr;
};

TEST_F(ForwardActionsTest, NewForwardNeedsAHostFirst)
{
    // The store has no hosts yet. The action still counts as handled, so dispatch returns true
    // although a notification appears in place of the dialog.
    ASSERT_TRUE(ui::dispatch(NewForward{}, m_workspace));
    EXPECT_FALSE(ui::has_open_dialog(&m_root));
    EXPECT_TRUE(notifications().contains("端口转发经由一台主机的 SSH 连接，请先新建主机。"));
    add_key_host();
    ASSERT_TRUE(ui::dispatch(NewForward{}, m_workspace));
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_EQ(top_dialog()->objectName(), "forward-dialog");
}

TEST_F(ForwardActionsTest, EditingTheNameKeepsConnectionsAndANewPortMovesTheListener)
{
    fwd::testing::TcpServer echo_server(fwd::testing::echo);
    const std::uint16_t first_port = ssh::testing::free_port();
    const auto id = add_local_forward(add_key_host(), first_port, echo_server.port());
    ASSERT_TRUE(ui::dispatch(StartForward(id), m_workspace));
    ASSERT_TRUE(becomes(id, fwd::status::Running{0}));
    // The serial tells one run from the next; comparing it later shows whether an edit restarted
    // the forward.
    const auto serial = m_forwards->running_serial(id);

    // This one socket stays open across both edits and serves as the probe: it has to survive the
    // new name and be closed by the new port.
    UniqueFd client = fwd::testing::connect_to("127.0.0.1", first_port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(fwd::testing::send_all(client.get(), "ping"));
    EXPECT_EQ(fwd::testing::read_exactly(client.get(), 4), "ping");

    ASSERT_TRUE(ui::dispatch(EditForward(id), m_workspace));
    auto* form = top_dialog()->findChild<fwd::ForwardForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->running());
    form->name_input()->setText("新名字");
    click_in_dialog("commit");
    ASSERT_FALSE(ui::has_open_dialog(&m_root));
    EXPECT_EQ(m_hosts->find_forward(id)->name, "新名字");
    EXPECT_EQ(m_forwards->running_serial(id), serial) << "a new name restarts nothing";
    // An equal serial alone would not show that data still flows, so the old socket is used once
    // more.
    ASSERT_TRUE(fwd::testing::send_all(client.get(), "pong"));
    EXPECT_EQ(fwd::testing::read_exactly(client.get(), 4), "pong");
    EXPECT_EQ(m_panel->row_widget(id)->title_text(), "新名字");

    const std::uint16_t second_port = ssh::testing::free_port();
    ASSERT_TRUE(ui::dispatch(EditForward(id), m_workspace));
    form = top_dialog()->findChild<fwd::ForwardForm*>();
    form->bind_port_input()->setText(QString::number(second_port));
    click_in_dialog("commit");
    // Between the two runs the serial may be empty, and an empty value also differs from the old
    // one. The first condition keeps the wait from ending in that gap.
    ASSERT_TRUE(wait_until([&] { return m_forwards->running_serial(id) && m_forwards->running_serial(id) != serial; }));
    // A new serial does not yet mean a listening port, so Running is awaited before the ports are
    // probed.
    ASSERT_TRUE(becomes(id, fwd::status::Running{0}));
    EXPECT_TRUE(fwd::testing::is_listening("127.0.0.1", second_port));
    EXPECT_FALSE(fwd::testing::is_listening("127.0.0.1", first_port));
    EXPECT_TRUE(fwd::testing::closed_within(client.get(), 20s)) << "the old run's connections end with it";
}

// Covers both places a forward's question can be when the forward stops: waiting behind a
// terminal's card, and on screen itself.
TEST_F(ForwardActionsTest, StoppingAForwardWithdrawsItsQuestionsButNotATerminals)
{
    const auto host = add_password_host();
    // Port 22 is just a filler: the password is never given, so no connection gets as far as the
    // target.
    const auto id = add_local_forward(host, ssh::testing::free_port(), 22);

    // A terminal asks first; the forward's question waits behind it.
    ASSERT_TRUE(ui::dispatch(ConnectHost(host), m_workspace));
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, 30s));
    // A QPointer becomes null if the dialog is deleted, so the comparison below cannot meet a
    // dangling address.
    QPointer<ui::Dialog> terminal_question = prompt_dialog();
    // Set up before the start so that the signal cannot be missed. The terminal's card holds the
    // screen, which leaves this signal as the sign that the forward has asked.
    QSignalSpy asked(m_forwards, &fwd::ForwardManager::prompt_raised);
    ASSERT_TRUE(ui::dispatch(StartForward(id), m_workspace));
    ASSERT_TRUE(wait_until([&] { return asked.count() == 1; }, 30s));
    ASSERT_TRUE(ui::dispatch(StopForward(id), m_workspace));
    EXPECT_TRUE(becomes(id, fwd::status::Stopped{}));
    EXPECT_EQ(prompt_dialog(), terminal_question.data()) << "the terminal's question stays on screen";
    // Frees the screen. A forward question still in the queue would now be the next to show, so an
    // empty screen means it was withdrawn.
    terminal_question->cancel();
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() == nullptr; }, 10s)) << "the forward's question went";

    // The forward's own question on screen closes as cancelled.
    ASSERT_TRUE(ui::dispatch(StartForward(id), m_workspace));
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, 30s));
    ASSERT_TRUE(ui::dispatch(StopForward(id), m_workspace));
    EXPECT_TRUE(wait_until([&] { return prompt_dialog() == nullptr; }, 10s));
    EXPECT_TRUE(becomes(id, fwd::status::Stopped{}));
    // No password was typed in this test, so a login in the log would mean that a withdrawn
    // question had been answered.
    EXPECT_EQ(m_server->sshd->log().find("Accepted password"), std::string::npos);
}

TEST_F(ForwardActionsTest, DeletingARunningForwardAsksThenEndsItsThread)
{
    fwd::testing::TcpServer echo_server(fwd::testing::echo);
    const auto id = add_local_forward(add_key_host(), ssh::testing::free_port(), echo_server.port());
    ASSERT_TRUE(ui::dispatch(StartForward(id), m_workspace));
    ASSERT_TRUE(becomes(id, fwd::status::Running{0}));
    // One running forward has one worker thread; this is the baseline for the drop to zero at the
    // end.
    EXPECT_EQ(fwd_threads(), 1u);

    auto* show_forwards = m_workspace->title_bar().findChild<QToolButton*>("show-forwards");
    ASSERT_NE(show_forwards, nullptr);
    // The title bar follows the manager with some delay, hence the wait; once the text is there,
    // the accessible name is read directly.
    EXPECT_TRUE(wait_until([&] { return show_forwards->text() == "1"; }));
    EXPECT_EQ(show_forwards->accessibleName(), "端口转发，1 条运行中");

    ASSERT_TRUE(ui::dispatch(DeleteForward(id), m_workspace));
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_EQ(top_dialog()->findChild<QLabel*>("delete-confirmation-body")->text(), "这条转发正在运行，会先停止。");
    // Cancelling has to leave both halves alone: the record in the store and the run in the
    // manager.
    click_in_dialog("dialog-cancel");
    EXPECT_NE(m_hosts->find_forward(id), nullptr);
    EXPECT_EQ(m_forwards->status(id), fwd::ForwardStatus(fwd::status::Running{0}));

    ASSERT_TRUE(ui::dispatch(DeleteForward(id), m_workspace));
    click_in_dialog("dialog-confirm");
    // The record and its row are gone as soon as the click returns. The thread and the title bar's
    // count follow later, so those two are waited for.
    EXPECT_EQ(m_hosts->find_forward(id), nullptr);
    EXPECT_EQ(m_panel->row_widget(id), nullptr);
    EXPECT_TRUE(wait_until([&] { return fwd_threads() == 0; }, 20s));
    EXPECT_TRUE(wait_until([&] { return show_forwards->text().isEmpty(); }));
    EXPECT_EQ(show_forwards->accessibleName(), "端口转发");
}

}  // namespace
