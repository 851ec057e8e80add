#pragma once

// The forward list and dialog in a window of their own: an in-memory host
// store, a forward manager whose workers the test plays, a root view with
// the program's key map, the workspace widget the actions go out from (it
// records them), and finders for the dialog and its error notification.

#include "forward/manager.h"
#include "host/store.h"
#include "scripted_workers.h"
#include "support/dialog_window.h"
#include "support/qt_wait.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvex::forward::testing {

using ::quorvex::testing_support::wait_until;

struct ForwardWindow {
    ForwardWindow();
    ~ForwardWindow();

    host::HostId add_host(const std::string& name);
    host::ForwardId add_forward(host::HostId host, host::ForwardKind kind, std::uint16_t port,
                                const std::string& name = {});
    // Starts the forward and plays its worker up to `status`.
    void drive(host::ForwardId id, const ForwardStatus& status);
    // Records "Name" or "Name:id" for every forward action that reaches the workspace.
    void record_actions();
    QString form_error() const { return shell.form_error(); }
    bool dialog_open() const { return shell.dialog_open(); }
    void press_commit() { shell.press_commit(); }

    ScriptedWorkers workers;
    std::unique_ptr<host::HostStore> store;
    std::unique_ptr<ForwardManager> manager;
    testing_support::DialogWindow shell;  // after the manager: its panels go first
    ui::RootView& root = shell.root;
    QWidget* workspace = shell.workspace;
    std::vector<std::string> actions;
};

}  // namespace quorvex::forward::testing

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
