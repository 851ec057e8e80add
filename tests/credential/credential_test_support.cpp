/*
 * Builds the window that the credential tests drive, on an in-memory host store holding the given
 * vault and, unless declined, a keys folder path inside the window's temporary directory.
 */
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

Window::Window(std::shared_ptr<const SecretVault> vault, bool with_keys_dir)
{
    store = host::HostStore::in_memory();
    store->set_vault(std::move(vault));
    if (with_keys_dir)
        store->set_keys_dir(dir / "keys");
}

// This body runs before any member is destroyed, so pending secret jobs get their time while the
// store still exists. Running out of time is ignored.
Window::~Window()
{
    (void)vault_idle();
}

CredentialForm* Window::open(CredentialDialogMode mode)
{
    return open_credential_dialog(mode, *store, workspace);
}

bool Window::vault_idle()
{
    return wait_until([&] { return store->pending_secret_jobs() == 0; });
}

} // namespace quorvex::credential::testing
