#pragma once

// Shared pieces of the credential tests: a vault held in memory (reads can
// be made to fail), a window with a root view and the program's key map, an
// in-memory host store with a keys folder, and small finders.

#include "core/secret_vault.h"
#include "credential/credential_dialog.h"
#include "host/store.h"
#include "support/dialog_window.h"
#include "support/memory_vault.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/root_view.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvex::credential::testing {

using TestVault = testing_support::MemoryVault;
// "write <account>" / "remove <account>", in order.
std::vector<std::string> operation_lines(const TestVault& vault);

// Runs the event loop until `done` holds or the deadline passes.
using ::quorvex::testing_support::wait_until;

struct Window {
    explicit Window(std::shared_ptr<const SecretVault> vault, bool with_keys_dir = true);
    ~Window();

    CredentialForm* open(CredentialDialogMode mode);
    // The text of the form error notification, empty when none is shown.
    QString form_error() const { return shell.form_error(); }
    void press_commit() { shell.press_commit(); }
    bool dialog_open() const { return shell.dialog_open(); }
    bool vault_idle();

    testing_support::TempDir dir{"qv-credential"};
    std::unique_ptr<host::HostStore> store;
    testing_support::DialogWindow shell; // after the store: its dialogs go first
    ui::RootView& root = shell.root;
    QWidget* workspace = shell.workspace; // the dispatch origin
};

template <typename T> T* find(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

} // namespace quorvex::credential::testing
