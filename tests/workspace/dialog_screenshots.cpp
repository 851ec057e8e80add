// Manual check: every dialog of the host, credential and prompt flows in
// each of its modes, over the workspace, saved as PNG files.
//   dialog_screenshots OUT_DIR WIDTHxHEIGHT [--dark]
// Run under Xvfb (scripts/dialog-screenshots) or offscreen. File names:
// <dialog>-<mode>-<width>x<height>-<theme>.png. The window starts in the
// other theme and switches before the first picture, so every picture also
// shows what a theme switch leaves behind.

#include "credential/credential_dialog.h"
#include "credential/credential_panel.h"
#include "host/delete_confirmation.h"
#include "host/group_dialog.h"
#include "host/host_dialog.h"
#include "host/host_panel.h"
#include "host/store.h"
#include "settings/store.h"
#include "shared/rename_tab_dialog.h"
#include "shared/searchable_select.h"
#include "support/memory_vault.h"
#include "support/qt_wait.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/auth_prompt.h"
#include "workspace/sidebar.h"
#include "workspace/workspace_test_support.h"
#include "workspace/workspace_view.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>

#include <cstdio>
#include <functional>

using namespace quorvex;

namespace {

void settle()
{
    testing_support::wait_until([] { return false; }, std::chrono::milliseconds(250));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
    if (size.size() != 2)
        return 2;
    const bool dark = app.arguments().contains(QStringLiteral("--dark"));
    const bool english = app.arguments().contains(QStringLiteral("--english"));
    ui::Kit::init().set_locale(english ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    settings::AppSettings initial;
    initial.appearance = dark ? settings::Appearance::Light : settings::Appearance::Dark;
    if (english)
        initial.language = settings::Language::En; // the workspace follows the settings' language
    settings::SettingsStore settings(initial, std::nullopt);
    auto hosts = host::HostStore::in_memory();
    hosts->set_vault(std::make_shared<testing_support::MemoryVault>());

    const host::GroupId prod = hosts->create_group("生产环境", std::nullopt).value_or(0);
    const host::HostId bastion = hosts->create_host(workspace::test_support::host_settings("bastion", "10.0.0.2"));
    const host::HostId web = hosts->create_host(workspace::test_support::host_settings("web-01", "192.0.2.10"));
    const host::CredentialId deploy_key =
        hosts->create_credential({"deploy key", host::CredentialKind::Key, "deploy", "/home/me/.ssh/id_ed25519"});
    const host::CredentialId root_password =
        hosts->create_credential({"生产环境 root", host::CredentialKind::Password, "root", std::nullopt});
    // One host on the key and two on the password: the rows' counts in both numbers.
    for (const auto& [name, credential] :
         {std::pair{"api-01", deploy_key}, std::pair{"db-01", root_password}, std::pair{"db-02", root_password}}) {
        host::HostSettings on = workspace::test_support::host_settings(name, "10.0.0.7");
        on.credential_id = credential;
        hosts->create_host(on);
    }
    // Generated and pasted keys are kept there (removed on exit).
    QTemporaryDir keys_dir;
    hosts->set_keys_dir(keys_dir.filePath(QStringLiteral("keys")).toStdString());

    ui::RootView root;
    root.resize(size[0].toInt(), size[1].toInt());
    auto* view = new workspace::Workspace(*hosts, settings, workspace::WorkspaceOptions{{}, false});
    root.set_content(view);
    auto* host_panel = new host::HostPanel(*hosts, view);
    auto* host_header = new QWidget(view);
    auto* header_layout = new QHBoxLayout(host_header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    for (QToolButton* button : host_panel->make_header_buttons(host_header))
        header_layout->addWidget(button);
    view->sidebar().set_panel(workspace::SidebarMode::Hosts, {host_panel, host_header, nullptr, [] {}});
    auto* credential_panel = new credential::CredentialPanel(*hosts, view);
    view->sidebar().set_panel(workspace::SidebarMode::Credentials,
                              {credential_panel, credential_panel->render_header(), credential_panel->list_area(), [] {}});
    root.show();
    settle();
    ui::Kit::instance()->themes().set_mode(dark ? ui::ThemeMode::Dark : ui::ThemeMode::Light);
    settle();

    const QString suffix = QStringLiteral("-%1%2-%3.png")
                               .arg(argv[2], english ? QStringLiteral("-en") : QString(), dark ? "dark" : "light");
    auto shot = [&](const QString& name) {
        settle();
        const QString path = out + QLatin1Char('/') + name + suffix;
        root.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };
    // The same dialog scrolled to its end, where the card is shorter than its form.
    auto shot_end = [&](const QString& name) {
        for (QScrollArea* scroll : root.findChildren<QScrollArea*>()) {
            if (scroll->window() == &root && scroll->objectName() != QStringLiteral("credential-rows"))
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
        shot(name + QStringLiteral("-end"));
    };
    auto close_all = [&] {
        while (ui::has_open_dialog(&root))
            ui::close_top_dialog(&root);
    };

    // The panels behind the dialogs: hosts with a selected row, credentials.
    host_panel->select_node(host::HostNodeKind::Host, web);
    shot(QStringLiteral("panel-hosts"));
    // A search that matches no host: the notice in place of the tree.
    host_panel->search_field()->setText(QStringLiteral("zzz-nothing"));
    shot(QStringLiteral("panel-hosts-no-match"));
    host_panel->search_field()->clear();
    ui::dispatch(ShowCredentials{}, view);
    shot(QStringLiteral("panel-credentials"));
    ui::dispatch(ShowHosts{}, view);

    // Host dialog: each login mode, then each route.
    {
        ui::Dialog* dialog = host::open_host_dialog(&root, *hosts, std::nullopt, std::nullopt, nullptr);
        auto* form = dialog->findChild<host::HostForm*>();
        form->findChild<QLineEdit*>(QStringLiteral("host-name"))->setText(QStringLiteral("web-02"));
        form->findChild<QLineEdit*>(QStringLiteral("host-address"))->setText(QStringLiteral("10.0.0.5"));
        shot(QStringLiteral("host-password-direct"));
        // The account of web-01: the password beside it is shared.
        form->findChild<QLineEdit*>(QStringLiteral("host-address"))->setText(QStringLiteral("192.0.2.10"));
        form->findChild<QLineEdit*>(QStringLiteral("host-user"))->setText(QStringLiteral("deploy"));
        shot(QStringLiteral("host-password-shared"));
        form->findChild<QLineEdit*>(QStringLiteral("host-address"))->setText(QStringLiteral("10.0.0.5"));
        form->on_login_mode_selected(1);
        shot(QStringLiteral("host-credential"));
        auto* picker = form->findChild<shared::SearchableSelect*>(QStringLiteral("host-credential"));
        picker->open_popup();
        // The pop-up is a window of its own: take the screen.
        settle();
        QGuiApplication::primaryScreen()->grabWindow(0).save(out + QStringLiteral("/host-credential-picker") + suffix);
        picker->choose_shown(picker->groups().front().items.front().label);
        shot(QStringLiteral("host-credential-chosen"));
        form->on_login_mode_selected(2);
        shot(QStringLiteral("host-no-password"));
        form->on_login_mode_selected(0);
        form->on_route_selected(1);
        form->add_jump_hop(bastion);
        shot(QStringLiteral("host-jump"));
        shot_end(QStringLiteral("host-jump"));
        form->on_route_selected(2);
        shot(QStringLiteral("host-proxy"));
        shot_end(QStringLiteral("host-proxy"));
        close_all();
        host::open_host_dialog(&root, *hosts, web, std::nullopt, nullptr);
        shot(QStringLiteral("host-edit"));
        close_all();
    }

    // Credential dialog: each kind and key source, and the edit mode.
    {
        credential::CredentialForm* form =
            credential::open_credential_dialog(credential::CredentialDialogMode::create(), *hosts, &root);
        shot(QStringLiteral("credential-password"));
        form->on_kind_selected(1);
        shot(QStringLiteral("credential-key-file"));
        form->on_key_source_selected(1);
        form->findChild<QPlainTextEdit*>()->setPlainText(
            QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"));
        shot(QStringLiteral("credential-key-paste"));
        form->on_kind_selected(2);
        shot(QStringLiteral("credential-agent"));
        close_all();
        form = credential::open_credential_dialog(credential::CredentialDialogMode::generate(), *hosts, &root);
        auto* public_key = form->findChild<QTextEdit*>(QStringLiteral("credential-public-key"));
        testing_support::wait_until([&] { return !public_key->toPlainText().isEmpty(); },
                                    std::chrono::seconds(10));  // the key is made
        shot(QStringLiteral("credential-generate"));
        shot_end(QStringLiteral("credential-generate"));
        close_all();
        credential::open_credential_dialog(credential::CredentialDialogMode::edit(1), *hosts, &root);
        shot(QStringLiteral("credential-edit-key"));
        close_all();
        credential::open_credential_dialog(credential::CredentialDialogMode::edit(2), *hosts, &root);
        shot(QStringLiteral("credential-edit-password"));
        close_all();
    }

    // Group, rename-tab and delete dialogs.
    host::open_group_dialog(&root, *hosts, std::nullopt, std::nullopt);
    shot(QStringLiteral("group-new"));
    close_all();
    host::open_group_dialog(&root, *hosts, prod, std::nullopt);
    shot(QStringLiteral("group-rename"));
    close_all();
    shared::open_rename_tab_dialog(&root, QStringLiteral("web-01"), QStringLiteral("web-01"),
                                   [](std::optional<QString>) {});
    shot(QStringLiteral("rename-tab"));
    close_all();
    host::confirm_delete_host(&root, *hosts->find_host(web), true, 2, 1, 1, [] {});
    shot(QStringLiteral("delete-host"));
    close_all();
    host::confirm_delete_group(&root, "生产环境", 3, 1, true, 0, 0, 0, [] {});
    shot(QStringLiteral("delete-group"));
    close_all();

    // Connection questions, each kind as the queue shows it over the window.
    {
        const std::string target = workspace::prompt_target_text("web-01", "root", "192.0.2.10", 22);
        auto ask = [&](const QString& name, const ssh::ConnectionPromptQuestion& question,
                       const std::optional<std::string>& context, const workspace::PromptNotes& notes) {
            workspace::open_prompt_card(&root, question, context, [](ssh::PromptAnswer) {}, notes);
            shot(name);
            close_all();
        };
        const ssh::Prompts password{"SSH 登录", "请输入登录密码", {{"密码", false}}};
        ask(QStringLiteral("prompt-password"), password, std::nullopt, {target, false});
        ask(QStringLiteral("prompt-password-again"), password, std::nullopt, {target, true});
        ask(QStringLiteral("prompt-passphrase"),
            ssh::Prompts{"私钥口令", "请输入 /home/me/.ssh/id_ed25519 的口令", {{"口令", false}}}, std::nullopt,
            {target, false});
        ask(QStringLiteral("prompt-keyboard-interactive"),
            ssh::Prompts{"", "Two-factor login for root", {{"Password: ", false}, {"Verification code: ", true}}},
            std::nullopt, {target, false});
        // A password change explained at length: the text scrolls, the fields stay.
        std::string expiry = "WARNING: Your password has expired.\nYou must change your password now and login again!";
        for (int i = 1; i <= 24; ++i)
            expiry += "\nPassword rule " + std::to_string(i) + ": use at least one more character class than before.";
        ask(QStringLiteral("prompt-password-expired"),
            ssh::Prompts{"", expiry,
                         {{"Current password: ", false}, {"New password: ", false}, {"Retype new password: ", false}}},
            std::nullopt, {target, false});
        ask(QStringLiteral("prompt-forward-password"), password,
            std::string("端口转发“数据库”正在通过 bastion 连接。"), {});
        ssh::UnknownHostKey key;
        key.host = "192.0.2.10";
        key.port = 22;
        key.key_type = "ssh-ed25519";
        key.fingerprint = "SHA256:2b6kR3M4hSq0oPpP8dJr9bVQmZc7mQ1l0aJ6sX4e5yU";
        ask(QStringLiteral("prompt-host-key"), key, std::nullopt, {});
        key.hop_label = "bastion";
        ask(QStringLiteral("prompt-host-key-jump"), key, std::string("端口转发“数据库”正在通过 bastion 连接。"), {});
        ssh::ChangedHostKey changed{"192.0.2.10",
                                    "ssh-ed25519",
                                    {"SHA256:9fQ2mT7xWc1uN4bV8kL0pR3sA6dE5hJ2gY7iO1zX4cM",
                                     "SHA256:Lq8wE3rT6yU9iO2pA5sD7fG1hJ4kZ0xC3vB6nM8qW2e"},
                                    key.fingerprint,
                                    "/home/me/.local/share/quorvex/known_hosts",
                                    "bastion",
                                    22};
        ask(QStringLiteral("prompt-host-key-changed"), changed, std::nullopt, {});
    }
    return 0;
}
