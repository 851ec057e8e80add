#pragma once

// A window for the offscreen tests of panels and form dialogs: a shown
// root view with the program's key map, an empty "workspace" widget with a
// column layout (the origin of the actions under test), and finders for
// the open dialog and the form error notification.

#include "ui/root_view.h"

#include <QString>

class QWidget;

namespace quorvex::testing_support {

struct DialogWindow {
    DialogWindow();

    // The text of the form error notification; empty when none is shown.
    QString form_error() const;
    bool dialog_open() const;
    // Presses the primary button of the open dialog.
    void press_commit();

    ui::RootView root;
    QWidget* workspace = nullptr;
};

}  // namespace quorvex::testing_support
