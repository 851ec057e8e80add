// Port forwards in the workspace against sshd on loopback: the first
// connection's host-key and password questions go through the prompt
// queue's dialogs, a dismissed question stops the forward, a restarted
// forward's old question leaves the screen and its answer never reaches the
// server, and a failed forward raises its error notification.

#include "forward/manager.h"
#include "shared/host_key_message.h"
#include "ssh/ssh_fixtures.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"
#include "support/text_count.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "ui/dialog_layer.h"
#include "workspace/auth_prompt.h"
#include "workspace/forwards.h"
#include "workspace/terminal_tabs.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::testing_support::SshdFixture;
using quorvex::testing_support::count_of;
using quorvex::testing_support::TempDir;
using quorvex::workspace::test_support::wait_until;
using namespace std::chrono_literals;

namespace {

// Gives each test a fresh sshd, an empty known_hosts path and one stored, unstarted dynamic
// forward on a host without a credential. A first start therefore meets two questions in order:
// the host key, then the password.
class ForwardPromptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init();
        ssh::testing::ensure_test_user();
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));  // sshd reads its keys as that user
        m_sshd = ssh::testing::start_sshd(m_dir.path() / "sshd", {"PasswordAuthentication yes"});
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        // One environment serves the worker factory and the terminal tabs, so its paths and vault
        // are filled in before either is made.
        ssh::SshEnvironment environment;
        environment.known_hosts_path = m_dir.path() / "known_hosts";  // empty: the host key is asked about
        environment.vault = std::make_shared<testing_support::MemoryVault>();
        m_forwards = new forward::ForwardManager(*m_hosts, forward::make_worker_factory(environment), m_workspace);
        install_terminal_tabs(*m_workspace, *m_hosts, environment, m_forwards);
        install_forwards(*m_workspace, *m_hosts, *m_forwards);
        m_root.show();

        host::HostSettings settings = host::HostSettings::make("loop", "127.0.0.1", m_sshd->port(),
                                                               std::string(ssh::testing::kTestUser), false, std::nullopt);
        m_host = m_hosts->create_host(settings);
        host::ForwardFields fields;
        fields.host_id = m_host;
        fields.name = "网页";
        // A dynamic forward learns its destinations from its clients, so no target is set and no
        // target server has to run.
        fields.kind = host::ForwardKind::Dynamic;
        fields.bind_host = "127.0.0.1";
        fields.bind_port = ssh::testing::free_port();
        m_forward = *m_hosts->create_forward(fields);
    }

    ui::Dialog* dialog() const { return test_support::prompt_card(m_root); }
    // Waits for a question's card with this object name. The name is what tells the host-key card
    // from the password card, and dialog() is tested first because there may be no card yet.
    bool dialog_named(const char* name) const
    {
        return wait_until([&] { return dialog() && dialog()->objectName() == QLatin1String(name); }, 20s);
    }
    // Clicks a button of the card now on screen, so a card has to be up: call dialog_named()
    // first. The ASSERT leaves only this helper, not the test.
    void click(const char* button)
    {
        auto* b = dialog()->findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Needs the password card on screen. The text is set directly and sent with the submit button,
    // without key events.
    void type_password()
    {
        auto* input = dialog()->findChild<QLineEdit*>("ssh-auth-answer");
        ASSERT_NE(input, nullptr);
        input->setText(QString::fromLatin1(ssh::testing::kTestPassword));
        click("ssh-auth-submit");
    }
    forward::ForwardStatus status() const { return m_forwards->status(m_forward); }
    bool becomes(const forward::ForwardStatus& want) const
    {
        return wait_until([&] { return status() == want; }, 20s);
    }
    // Joins a toast's title and text as "title | text"; a toast without a title gives its text
    // alone. One failed forward thus yields a single string that can be compared whole.
    QStringList notifications() const
    {
        QStringList out;
        if (ui::NotificationLayer* layer = ui::notification_layer(m_workspace))
            for (QWidget* toast : layer->toasts()) {
                auto* title = toast->findChild<QLabel*>(QStringLiteral("notification-title"));
                out << (title ? title->text() + " | " : QString()) +
                           toast->findChild<QLabel*>(QStringLiteral("notification-text"))->text();
            }
        return out;
    }

    TempDir m_dir{"forward-prompts"};
    std::unique_ptr<SshdFixture> m_sshd;
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    Workspace* m_workspace = nullptr;
    forward::ForwardManager* m_forwards = nullptr;
    // Both ids are placeholders until SetUp creates the records.
    host::HostId m_host = 0;
    host::ForwardId m_forward = 0;
};

TEST_F(ForwardPromptsTest, FirstConnectionAsksForTheHostKeyAndThePassword)
{
    ASSERT_TRUE(ui::dispatch(StartForward(m_forward), m_workspace));
    ASSERT_TRUE(dialog_named("host-key-unknown-dialog"));
    // Each card says which forward asks, above the question's own text.
    const QString context = QStringLiteral("端口转发“网页”正在通过 loop 连接。");
    // Both cards name their message "ssh-auth-message", but here it is a HostKeyMessage and on the
    // password card a QLabel, so the lookup needs the right type for each.
    auto* host_key = dialog()->findChild<shared::HostKeyMessage*>("ssh-auth-message");
    ASSERT_NE(host_key, nullptr);
    // The context line comes first, then a blank line, then the question's own text, which for a
    // host key begins with the host.
    EXPECT_TRUE(host_key->text().startsWith(context + "\n\n主机："));
    click("host-key-trust");
    ASSERT_TRUE(dialog_named("ssh-auth-dialog"));
    EXPECT_EQ(dialog()->findChild<QLabel*>("ssh-auth-message")->text(), context + "\n\n请输入登录密码");
    type_password();
    EXPECT_TRUE(becomes(forward::status::Running{0}));
    // Exactly one accepted login: the forward connected once, with the answer typed here.
    EXPECT_EQ(count_of(m_sshd->log(), "Accepted password"), 1u);
}

// Cancelling a question ends in Stopped and not in Failed, as if the user had stopped the forward.
TEST_F(ForwardPromptsTest, DismissedQuestionStopsTheForward)
{
    m_forwards->start(m_forward);
    ASSERT_TRUE(dialog_named("host-key-unknown-dialog"));
    click("host-key-cancel");
    EXPECT_TRUE(becomes(forward::status::Stopped{}));
    // The status alone could change before the run has been cleared away; an empty serial and an
    // empty screen show that nothing of it remains.
    EXPECT_TRUE(wait_until([&] { return !m_forwards->running_serial(m_forward) && !dialog(); }, 5s));
    // The cancellation was the user's own choice, so no error toast is raised for it.
    EXPECT_TRUE(notifications().isEmpty()) << notifications().join("\n").toStdString();
}

TEST_F(ForwardPromptsTest, RestartedForwardDropsTheOldQuestionAndAsksAgain)
{
    m_forwards->start(m_forward);
    ASSERT_TRUE(dialog_named("host-key-unknown-dialog"));
    // Trusting the key first brings the run to its password question, the one that must not
    // outlive the restart.
    click("host-key-trust");
    ASSERT_TRUE(dialog_named("ssh-auth-dialog"));
    // Kept to recognise the new run: serials grow from one run to the next.
    const auto first_run = m_forwards->running_serial(m_forward);
    QPointer<ui::Dialog> old_question = dialog();

    // A save that changes the forward's endpoint restarts it.
    auto fields = m_hosts->find_forward(m_forward)->fields();
    // A new bind port is a change of endpoint, and saving it is enough: the manager restarts the
    // forward without being called from here.
    fields.bind_port = ssh::testing::free_port();
    ASSERT_TRUE(m_hosts->update_forward(m_forward, fields));
    // An empty serial counts as 0, so the gap between the runs does not satisfy the wait; it takes
    // a serial above the first one. With a first serial of 1, for example, 0 and 1 keep waiting
    // and 2 ends it.
    ASSERT_TRUE(wait_until([&] { return m_forwards->running_serial(m_forward).value_or(0) > first_run.value_or(0); }, 10s));
    // Has to come before the next wait. Both runs' password cards have the same object name, so
    // otherwise the old card could pass for the new one and receive the password. The card may be
    // deleted or merely hidden, and either will do.
    ASSERT_TRUE(wait_until([&] { return !old_question || !old_question->isVisible(); }, 5s));
    // The second run goes straight to the password: the host key accepted in the first run is not
    // asked about again.
    ASSERT_TRUE(dialog_named("ssh-auth-dialog"));
    type_password();
    EXPECT_TRUE(becomes(forward::status::Running{0}));
    EXPECT_EQ(count_of(m_sshd->log(), "Accepted password"), 1u) << "the old run's answer reached the server";
}

TEST_F(ForwardPromptsTest, FailedForwardRaisesItsNotification)
{
    auto fields = m_hosts->find_forward(m_forward)->fields();
    fields.bind_host = "192.0.2.77";  // no such local address
    // The forward has not been started, so this save only changes the record; the start below
    // picks up the new address.
    ASSERT_TRUE(m_hosts->update_forward(m_forward, fields));
    m_forwards->start(m_forward);
    // The failure arrives without a question having been answered, so the test has no cards to go
    // through.
    ASSERT_TRUE(becomes(forward::status::Failed{"本机没有地址 192.0.2.77，无法监听"}));
    EXPECT_TRUE(wait_until([&] { return !notifications().isEmpty(); }, 5s));
    // Comparing the whole list also shows that the failure raised one toast and not several.
    EXPECT_EQ(notifications(), QStringList{QStringLiteral("端口转发“网页”已停止 | 本机没有地址 192.0.2.77，无法监听")});
}

}  // namespace
