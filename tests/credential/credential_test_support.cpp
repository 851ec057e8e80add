#include "credential_test_support.h"

#include "shared/form_error.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quorvex::credential::testing {

std::vector<std::string> operation_lines(const TestVault& vault)
{
    std::vector<std::string> lines;
    for (const testing_support::VaultOperation& op : vault.operations())
        lines.push_back(op.verb + " " + op.account);
    return lines;
}


namespace {

void install_kit()
{
    static bool installed = false;
    ui::Kit& kit = ui::Kit::init();
    if (!installed) {
        kit.keys().install(ui::key_bindings());
        installed = true;
    }
}

} // namespace

Window::Window(std::shared_ptr<const workspace::SecretVault> vault, bool with_keys_dir)
{
    install_kit();
    store = host::HostStore::in_memory();
    store->set_vault(std::move(vault));
    if (with_keys_dir)
        store->set_keys_dir(dir / "keys");
    workspace = new QWidget;
    workspace->setObjectName("workspace");
    new QVBoxLayout(workspace);
    root.set_content(workspace);
    root.resize(1100, 900);
    root.show();
    (void)QTest::qWaitForWindowExposed(&root);
}

Window::~Window()
{
    (void)vault_idle();
}

CredentialForm* Window::open(CredentialDialogMode mode)
{
    return open_credential_dialog(mode, *store, workspace);
}

QString Window::form_error() const
{
    ui::NotificationLayer* layer = ui::notification_layer(const_cast<ui::RootView*>(&root));
    if (!layer)
        return {};
    for (QWidget* toast : layer->toasts()) {
        if (toast->objectName() == QString::fromUtf8(shared::kFormErrorIdentity) && !toast->isHidden())
            if (auto* text = toast->findChild<QLabel*>("notification-text"))
                return text->text();
    }
    return {};
}

void Window::press_commit()
{
    ui::Dialog* dialog = ui::dialog_layer(&root)->top();
    ASSERT_NE(dialog, nullptr);
    auto* commit = dialog->findChild<QPushButton*>("commit");
    ASSERT_NE(commit, nullptr);
    QTest::mouseClick(commit, Qt::LeftButton);
}

bool Window::dialog_open() const
{
    return ui::has_open_dialog(const_cast<ui::RootView*>(&root));
}

bool Window::vault_idle()
{
    return wait_until([&] { return store->pending_secret_jobs() == 0; });
}

} // namespace quorvex::credential::testing
