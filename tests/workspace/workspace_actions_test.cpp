/*
 * Runs the workspace's actions against a real host store, kept in a database file in a temporary
 * directory, and a real widget tree. The fixture builds store, workspace and host panel, then
 * installs the action handlers; a test sends an action from the workspace and reads the outcome
 * from the store, the panel, the open dialog, the notifications, the clipboard or the tabs. Tabs
 * come from factories that make TestTab objects, whose counters and flags the tests read or set.
 * Deletes take two steps: the action opens a confirmation, and the records go when the dialog is
 * confirmed. Tables of cases reuse the fixture through parameterized subclasses.
 */
#include "workspace/workspace_actions.h"

#include "host/database.h"
#include "host/host_panel.h"
#include "host/host_tree.h"
#include "ssh/tester.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::testing_support::TempDir;
using quorvex::workspace::test_support::host_settings;
using quorvex::workspace::test_support::TestTab;
using quorvex::workspace::test_support::wait_until;

namespace {

class WorkspaceActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kit::init() hands out state that outlives a single test, so the theme mode is set again
        // for each one.
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        auto database = host::open_database(m_dir / "hosts.db");
        ASSERT_TRUE(database.has_value());
        auto store = host::HostStore::load(std::move(*database));
        ASSERT_TRUE(store.has_value());
        m_hosts = std::move(*store);
        // The workspace refers to the store and the settings, so the store has to be loaded first.
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        // Has to be set before a test connects a host, since the tests cast terminal tabs to
        // TestTab.
        m_workspace->set_terminal_factory([this](ui::TabId id, host::HostId host) {
            return new TestTab(ui::CenterTab::terminal(id), host, *m_hosts);
        });
        m_panel = new host::HostPanel(*m_hosts, m_workspace);
        // Comes last because the handlers take the workspace, the store and the panel.
        install_workspace_actions(*m_workspace, *m_hosts, *m_panel,
                                  std::make_shared<ssh::ConnectionTester>(ssh::SshEnvironment{}));
        m_root.show();
    }

    // Dispatch starts at the workspace. The result tells whether the action was handled, not
    // whether it had an effect: the dialog table expects true for missing ids too.
    bool send(const ui::Action& action) { return ui::dispatch(action, m_workspace); }

    // Gives an empty string when there is no dialog layer or no open dialog, which lets a test
    // compare against "" for "nothing opened".
    QString dialog_name()
    {
        ui::DialogLayer* layer = ui::dialog_layer(m_workspace);
        return layer && layer->top() ? layer->top()->objectName() : QString();
    }
    // Needs an open dialog, or at least a dialog layer, because the layer is used without a check;
    // tests look at dialog_name() first where that is in doubt.
    ui::Dialog* dialog() { return ui::dialog_layer(m_workspace)->top(); }
    // A dialog without a body label gives an empty string, the same as a label with no text.
    QString dialog_body()
    {
        auto* body = dialog()->findChild<QLabel*>(QStringLiteral("delete-confirmation-body"));
        return body ? body->text() : QString();
    }
    // Collects the toasts in the order the layer holds them; tests compare the whole list, so an
    // extra notification fails them as well.
    QStringList notification_texts()
    {
        QStringList texts;
        if (ui::NotificationLayer* layer = ui::notification_layer(m_workspace))
            for (QWidget* toast : layer->toasts())
                texts << toast->findChild<QLabel*>(QStringLiteral("notification-text"))->text();
        return texts;
    }
    std::size_t terminal_tabs() { return m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal).size(); }

    // Hosts made here share one address and differ by name and group, so tests must tell them
    // apart by id.
    host::HostId add_host(const std::string& name, std::optional<host::GroupId> group = std::nullopt)
    {
        return m_hosts->create_host(host_settings(name, "10.0.0.1", group));
    }

    // Members are destroyed in reverse order: the root view with its content goes first, then the
    // settings and the store that the content refers to, and last the directory with the database
    // file.
    TempDir m_dir;
    std::unique_ptr<host::HostStore> m_hosts;
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    // A plain pointer that the fixture itself does not delete. The helpers above go through it, so
    // they cannot be used once a test has deleted the workspace.
    Workspace* m_workspace = nullptr;
    host::HostPanel* m_panel = nullptr;
};

// ---- Dialogs: each action opens its dialog, or nothing for an id with no record.

struct DialogCase {
    const char* name;
    // A function rather than a ready action, because the host and group ids exist only after the
    // test body has created the records.
    std::function<std::unique_ptr<ui::Action>(host::HostId host, host::GroupId group)> action;
    const char* dialog; // empty: none opens
};

// Stands in for both host and group ids; the cases rely on no record having it.
constexpr host::HostId kMissing = 999;

// A missing id is not treated alike everywhere: a new host for a missing group still gets its
// dialog, while a new child of a missing group gets none. Deletes of existing records have tests
// of their own below, since they also check the dialog's text.
const DialogCase kDialogCases[] = {
    {"NewHost", [](auto, auto) { return std::make_unique<NewHost>(); }, "host-dialog"},
    {"NewHostInGroup", [](auto, auto g) { return std::make_unique<NewHostInGroup>(g); }, "host-dialog"},
    {"NewHostInMissingGroup", [](auto, auto) { return std::make_unique<NewHostInGroup>(kMissing); }, "host-dialog"},
    {"EditHost", [](auto h, auto) { return std::make_unique<EditHost>(h); }, "host-dialog"},
    {"EditMissingHost", [](auto, auto) { return std::make_unique<EditHost>(kMissing); }, ""},
    {"NewGroup", [](auto, auto) { return std::make_unique<NewGroup>(); }, "group-dialog"},
    {"NewChildGroup", [](auto, auto g) { return std::make_unique<NewChildGroup>(g); }, "group-dialog"},
    {"NewChildOfMissingGroup", [](auto, auto) { return std::make_unique<NewChildGroup>(kMissing); }, ""},
    {"RenameGroup", [](auto, auto g) { return std::make_unique<RenameGroup>(g); }, "group-dialog"},
    {"RenameMissingGroup", [](auto, auto) { return std::make_unique<RenameGroup>(kMissing); }, ""},
    {"DeleteMissingHost", [](auto, auto) { return std::make_unique<DeleteHost>(kMissing); }, ""},
    {"DeleteMissingGroup", [](auto, auto) { return std::make_unique<DeleteGroup>(kMissing); }, ""},
};

class WorkspaceActionDialogs : public WorkspaceActions, public ::testing::WithParamInterface<DialogCase>
{
};

TEST_P(WorkspaceActionDialogs, OpensTheDialogOfTheAction)
{
    const host::GroupId group = *m_hosts->create_group("生产", std::nullopt);
    const host::HostId host = add_host("web", group);
    // Even an action for a missing record must count as handled, although no dialog follows.
    EXPECT_TRUE(send(*GetParam().action(host, group)));
    EXPECT_EQ(dialog_name(), QString::fromUtf8(GetParam().dialog));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkspaceActionDialogs, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    const char* dialog;
};

const KeyCase kKeyCases[] = {
    {"CtrlN", Qt::ControlModifier, "host-dialog"},
    {"CtrlShiftN", Qt::ControlModifier | Qt::ShiftModifier, "group-dialog"},
};

class WorkspaceActionKeys : public WorkspaceActions, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(WorkspaceActionKeys, GlobalKeyOpensItsDialogFromTheHostPanel)
{
    // The bindings go into the shared Kit, while this body runs once for each case. The static
    // makes the installation happen once in the process, however many cases run.
    static const bool installed = [] {
        ui::Kit::init().keys().install(ui::key_bindings());
        return true;
    }();
    (void)installed;
    m_root.activateWindow();
    m_panel->search_field()->setFocus();
    // Focus arrives through the event loop, so it has to be waited for before the key is sent.
    // Starting from a text field shows that the field does not swallow the shortcut.
    ASSERT_TRUE(wait_until([&] { return m_panel->search_field()->hasFocus(); }));
    QTest::keyClick(m_panel->search_field(), Qt::Key_N, GetParam().modifiers);
    EXPECT_EQ(dialog_name(), QString::fromUtf8(GetParam().dialog));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkspaceActionKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceActions, CopyHostIdentityPutsExactTextOnTheClipboard)
{
    const host::HostId host = m_hosts->create_host(host_settings("web", "build.example.org"));
    const std::string public_id = m_hosts->find_host(host)->public_id;
    ASSERT_EQ(public_id.size(), 16u);

    send(CopyHostId(host));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), public_id);
    send(CopyHostAddress(host));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("build.example.org"));
    // Both toasts are still up, in the order of the two actions, and each quotes the text that was
    // copied.
    EXPECT_EQ(notification_texts(), (QStringList{QString::fromStdString("已复制 ID " + public_id),
                                                 QStringLiteral("已复制 build.example.org")}));
}

// ---- Tree changes.

TEST_F(WorkspaceActions, DuplicateSelectsTheCopyInItsGroup)
{
    const host::GroupId group = *m_hosts->create_group("生产", std::nullopt);
    const host::HostId original = add_host("web", group);
    send(DuplicateHost(original));
    ASSERT_EQ(m_hosts->hosts().size(), 2u);
    // Picks whichever of the two records is not the original, so the test does not depend on where
    // the store puts a copy.
    const host::HostRecord& copy =
        m_hosts->hosts().back().id == original ? m_hosts->hosts().front() : m_hosts->hosts().back();
    EXPECT_EQ(copy.group_id, group);
    EXPECT_EQ(m_panel->selected_node(), host::HostTreeNode::host(copy.id));

    // An unknown id must leave the store as it was, with two hosts.
    send(DuplicateHost(kMissing));
    EXPECT_EQ(m_hosts->hosts().size(), 2u);
}

TEST_F(WorkspaceActions, MoveIntoCollapsedGroupShowsItOpenWithoutStoringTheFlag)
{
    const host::GroupId outer = *m_hosts->create_group("外层", std::nullopt);
    const host::GroupId inner = *m_hosts->create_group("内层", outer);
    // Both levels start collapsed in the store, so the moved host would be hidden unless the panel
    // opens the whole chain of groups above it.
    ASSERT_TRUE(m_hosts->set_group_expanded(outer, false));
    ASSERT_TRUE(m_hosts->set_group_expanded(inner, false));
    const host::HostId host = add_host("web");

    send(MoveHostNode({ui::HostTreeNode::Kind::Host, host}, {ui::HostTreeTarget::Kind::IntoGroup, {}, inner}));

    EXPECT_EQ(m_hosts->find_host(host)->group_id, inner);
    // The panel's set of open groups and the stored flag are separate: showing the moved host
    // opens inner and its parent outer in the panel, while the stored flag of inner stays false.
    EXPECT_TRUE(m_panel->expanded_groups().contains(inner));
    EXPECT_TRUE(m_panel->expanded_groups().contains(outer));
    EXPECT_FALSE(m_hosts->find_group(inner)->expanded);
    EXPECT_EQ(m_panel->selected_node(), host::HostTreeNode::host(host));

    // Collapsing must also close the groups that were opened just to show the moved host.
    send(CollapseAllGroups());
    EXPECT_TRUE(m_panel->expanded_groups().empty());
    // Unlike the move, this is an explicit request to expand, so the stored flags change to true.
    send(ExpandAllGroups());
    EXPECT_TRUE(m_hosts->find_group(inner)->expanded);
    EXPECT_TRUE(m_hosts->find_group(outer)->expanded);
}

// ---- Deletes.

TEST_F(WorkspaceActions, DeleteHostAsksThenClosesItsTabsAndDeletes)
{
    const host::HostId host = add_host("web");
    const host::HostId other = add_host("db");
    host::HostSettings jumper = host_settings("jumper");
    jumper.route = host::JumpRoute{{host, std::nullopt, host}}; // counts once
    m_hosts->create_host(jumper);
    ASSERT_TRUE(m_hosts->create_forward({host, "web", host::ForwardKind::Dynamic, "127.0.0.1", 1080, std::nullopt}));
    // A tab of another host, so the first dialog can show that it does not count as a tab of the
    // host being deleted.
    m_workspace->connect_host(other);

    send(DeleteHost(host));
    ASSERT_EQ(dialog_name(), "delete-confirmation");
    // The host has no tab yet, hence false. The jumper's route names it twice but is one host, and
    // there is one forward, which gives the two ones.
    EXPECT_EQ(dialog_body().toStdString(), host::delete_host_body(false, 0, 1, 1));
    dialog()->cancel();

    m_workspace->connect_host(host);
    send(DeleteHost(host));
    EXPECT_EQ(dialog_body().toStdString(), host::delete_host_body(true, 0, 1, 1));
    dialog()->cancel();
    EXPECT_NE(m_hosts->find_host(host), nullptr);
    // Cancelling left everything in place: one tab for each of the two hosts.
    EXPECT_EQ(terminal_tabs(), 2u);

    send(DeleteHost(host));
    m_workspace->connect_host(host); // opened while the dialog is up: it goes too
    // The tabs to close must be found at confirmation. A list taken when the dialog opened would
    // miss the tab connected in between and leave it without a host.
    dialog()->confirm();
    EXPECT_EQ(m_hosts->find_host(host), nullptr);
    EXPECT_TRUE(m_hosts->forwards().empty());
    ASSERT_EQ(terminal_tabs(), 1u);
    EXPECT_EQ(m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal).front()->host_id(), other);
}

TEST_F(WorkspaceActions, DeleteCountsTheSftpTabsWithUnfinishedTransfers)
{
    m_workspace->set_explorer_factory(
        [this](ui::TabId id, host::HostId host) { return new TestTab(ui::CenterTab::explorer(id), host, *m_hosts); });
    const host::GroupId group = *m_hosts->create_group("组", std::nullopt);
    const host::HostId host = add_host("web", group);
    const host::HostId other = add_host("db", group);
    // Opening the same host twice gives two tabs. Ids follow the order of opening, so 1 and 2
    // belong to host and 3 to other.
    m_workspace->open_explorer(host);
    m_workspace->open_explorer(host);
    m_workspace->open_explorer(other);
    // Looks the tab up on each call instead of keeping a pointer, which would dangle after the
    // delete. A closed tab gives null, and the cast keeps it null.
    auto explorer = [&](ui::TabId id) { return static_cast<TestTab*>(m_workspace->tab(ui::CenterTab::explorer(id))); };
    EXPECT_EQ(m_workspace->host_transfer_batches(host), 0u); // nothing queued: no SFTP transfers yet

    explorer(1)->m_unfinished_transfers = 3; // counts as one tab
    explorer(3)->m_unfinished_transfers = 1;
    // Tabs are counted, not transfers: tab 1 has three unfinished ones and tab 2 none, so the
    // host's count is 1.
    EXPECT_EQ(m_workspace->host_transfer_batches(host), 1u);
    send(DeleteHost(host));
    EXPECT_EQ(dialog_body().toStdString(), host::delete_host_body(true, 1, 0, 0));
    dialog()->cancel();
    send(DeleteGroup(group));
    // Two hosts, no subgroups, open tabs, and two SFTP tabs with unfinished transfers: tab 1 of
    // host and tab 3 of other.
    EXPECT_EQ(dialog_body().toStdString(), host::delete_group_body(2, 0, true, 2, 0, 0));
    dialog()->cancel();

    // Confirmed: the SFTP tabs go without asking again.
    explorer(1)->hold_close = true;
    // The tab with hold_close set has to be gone right after the confirmation, as does the idle
    // second tab, while the other host's tab stays.
    send(DeleteHost(host));
    dialog()->confirm();
    EXPECT_EQ(explorer(1), nullptr);
    EXPECT_EQ(explorer(2), nullptr);
    EXPECT_NE(explorer(3), nullptr);
}

TEST_F(WorkspaceActions, DeleteHostWithNothingAttachedHasNoBody)
{
    const host::HostId host = add_host("web");
    send(DeleteHost(host));
    ASSERT_EQ(dialog_name(), "delete-confirmation");
    EXPECT_TRUE(dialog_body().isEmpty());
    dialog()->confirm();
    EXPECT_TRUE(m_hosts->hosts().empty());

    // Loads a second store from the same file, so the check sees what was written to the database
    // and not the first store's memory.
    auto reopened = host::HostStore::load(*host::open_database(m_dir / "hosts.db"));
    ASSERT_TRUE(reopened.has_value());
    EXPECT_TRUE((*reopened)->hosts().empty());
}

TEST_F(WorkspaceActions, ConfirmingAfterTheWorkspaceWentDeletesNothing)
{
    const host::HostId host = add_host("web");
    send(DeleteHost(host));
    // Taken before the delete because dialog() needs the workspace. QPointer turns null if the
    // dialog is destroyed, so it does not dangle.
    QPointer<ui::Dialog> open = dialog();
    ASSERT_TRUE(open);
    delete m_workspace; // the dialog lives on the window, not on the workspace
    m_workspace = nullptr;
    // The confirm handler now runs without its workspace and has to notice that instead of using
    // it; the host must still be in the store.
    open->confirm();
    EXPECT_NE(m_hosts->find_host(host), nullptr);
}

TEST_F(WorkspaceActions, DeleteGroupTakesItsSubtreeAndClosesTheirTabs)
{
    const host::GroupId group = *m_hosts->create_group("生产", std::nullopt);
    const host::GroupId child = *m_hosts->create_group("子组", group);
    const host::HostId a = add_host("a", group);
    const host::HostId b = add_host("b", child);
    host::HostSettings jumper = host_settings("outside");
    jumper.route = host::JumpRoute{{a, b}}; // uses both, counts once
    const host::HostId outside = m_hosts->create_host(jumper);
    host::HostSettings inside = host_settings("inside", "10.0.0.2", child);
    inside.route = host::JumpRoute{{a}}; // inside the subtree: not a jump user
    m_hosts->create_host(inside);
    m_workspace->connect_host(a);
    m_workspace->connect_host(b);
    m_workspace->connect_host(outside);

    send(DeleteGroup(group));
    ASSERT_EQ(dialog_name(), "delete-confirmation");
    // Three hosts (a, b and inside), one subgroup, open tabs, no SFTP tabs with transfers, and one
    // jump user, which is outside.
    EXPECT_EQ(dialog_body().toStdString(), host::delete_group_body(3, 1, true, 0, 0, 1));
    dialog()->confirm();

    EXPECT_TRUE(m_hosts->groups().empty());
    // The host outside the group survives although its route went through two deleted hosts, and
    // its terminal is the one left of three.
    ASSERT_EQ(m_hosts->hosts().size(), 1u);
    EXPECT_EQ(m_hosts->hosts().front().id, outside);
    ASSERT_EQ(terminal_tabs(), 1u);
}

// ---- Reactions to the host store.

TEST_F(WorkspaceActions, SavingAChangedHostReconnectsOnlyItsTerminals)
{
    const host::HostId changed = add_host("web");
    const host::HostId other = add_host("db");
    m_workspace->connect_host(changed);
    m_workspace->connect_host(other);
    // Adds up the reconnects over the terminals of one host. The cast is valid because the
    // fixture's factory makes every terminal tab a TestTab.
    auto reconnects_of = [&](host::HostId host) {
        int count = 0;
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal))
            if (panel->host_id() == host)
                count += static_cast<TestTab*>(panel)->m_reconnects;
        return count;
    };

    // Starts from the stored settings, so the port is the one difference in this update.
    host::HostSettings settings = m_hosts->find_host(changed)->settings();
    settings.port = 2222;
    ASSERT_TRUE(m_hosts->update_host(changed, settings));
    EXPECT_EQ(reconnects_of(changed), 1);
    EXPECT_EQ(reconnects_of(other), 0);

    // The port is already 2222 in both the store and this copy, so just the notes differ. The
    // counter is cumulative: staying at 1 means no second reconnect.
    settings.notes = "只改备注"; // not a connection setting
    ASSERT_TRUE(m_hosts->update_host(changed, settings));
    EXPECT_EQ(reconnects_of(changed), 1);
}

// ---- Credentials.

struct CredentialDeleteCase {
    const char* name;
    host::CredentialKind kind;
    int users;
    // Empty when no host uses the credential: there is then no effect on hosts to explain.
    const char* body;
};

// The text depends on the kind: hosts that used a password credential will ask for a password,
// while hosts that used an agent credential fall back to logging in without one.
const CredentialDeleteCase kCredentialDeleteCases[] = {
    {"PasswordUsedByThree", host::CredentialKind::Password, 3,
     "有 3 台主机正在使用此凭据。删除后它们改为「密码」，连接时询问密码，用户名不变。"},
    {"AgentUsedByOne", host::CredentialKind::Agent, 1,
     "有 1 台主机正在使用此凭据。删除后它们改为「无密码」，用 SSH Agent 和 ~/.ssh 中的私钥登录，用户名不变。"},
    {"AgentUnused", host::CredentialKind::Agent, 0, ""},
};

class WorkspaceCredentialDelete : public WorkspaceActions, public ::testing::WithParamInterface<CredentialDeleteCase>
{
};

TEST_P(WorkspaceCredentialDelete, TellsHowTheHostsLogInAfterwards)
{
    const CredentialDeleteCase& c = GetParam();
    const host::CredentialId credential = m_hosts->create_credential({"凭据", c.kind, "deploy", std::nullopt});
    std::vector<host::HostId> users;
    for (int i = 0; i < c.users; ++i) {
        host::HostSettings settings = host_settings("h" + std::to_string(i));
        settings.credential_id = credential;
        // Set on the host as well, so the check after the delete can show that the user name stays
        // when the credential goes.
        settings.username = "deploy";
        users.push_back(m_hosts->create_host(settings));
    }

    send(DeleteCredential(credential));
    ASSERT_EQ(dialog_name(), "delete-confirmation");
    EXPECT_EQ(dialog_body(), QString::fromUtf8(c.body));
    dialog()->cancel();
    // Cancelling must keep the credential, and the same action must then work a second time.
    EXPECT_NE(m_hosts->find_credential(credential), nullptr);

    send(DeleteCredential(credential));
    dialog()->confirm();
    EXPECT_EQ(m_hosts->find_credential(credential), nullptr);
    // The hosts themselves remain; they lose the link to the credential and nothing else that is
    // checked here.
    for (host::HostId id : users) {
        EXPECT_EQ(m_hosts->find_host(id)->credential_id, std::nullopt);
        EXPECT_EQ(m_hosts->find_host(id)->username, "deploy");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WorkspaceCredentialDelete, ::testing::ValuesIn(kCredentialDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceActions, CopyPublicKeyPutsTheLineOnTheClipboard)
{
    const std::string key = (m_dir / "id_ed25519").string();
    ASSERT_EQ(testing_support::run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "me@x", "-f", key})
                  .exit_code,
              0);
    const std::string line = testing_support::read_file(key + ".pub");
    const host::CredentialId credential =
        m_hosts->create_credential({"钥匙", host::CredentialKind::Key, "deploy", key});
    // A known starting text, so a leftover from an earlier test cannot pass for a successful copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    send(CopyCredentialPublicKey(credential));
    // The result may come after send() has returned, so the test waits for the notification before
    // it looks at the clipboard.
    ASSERT_TRUE(wait_until([&] { return !notification_texts().isEmpty(); }));
    EXPECT_EQ(notification_texts(), QStringList{QStringLiteral("已复制公钥")});
    // Cuts the line feed at the end of the file: pasting it into a shell or an authorized_keys
    // file would add a line break.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), line.substr(0, line.find_last_not_of('\n') + 1));
}

TEST_F(WorkspaceActions, CopyPublicKeyOfMissingFileSaysWhichPath)
{
    const std::string key = (m_dir / "gone").string();
    const host::CredentialId credential =
        m_hosts->create_credential({"钥匙", host::CredentialKind::Key, "deploy", key});
    const host::CredentialId password =
        m_hosts->create_credential({"密码", host::CredentialKind::Password, "deploy", std::nullopt});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // A password credential has no key file, so this action must stay silent. The exact one-entry
    // list below would show a notification from it.
    send(CopyCredentialPublicKey(password));
    send(CopyCredentialPublicKey(credential));
    ASSERT_TRUE(wait_until([&] { return !notification_texts().isEmpty(); }));
    EXPECT_EQ(notification_texts(), QStringList{QString::fromStdString("无法从 " + key + " 读出公钥")});
    // A failed read must not touch what the user had on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

} // namespace
