#pragma once

// Geometry checks for kit dialogs, as a user would find them: the card lies
// inside the window, and every visible field of its content can be scrolled
// into view without being covered by the footer. Offscreen widgets only.

#include <QString>
#include <QStringList>

class QWidget;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::testing_support {

// One line per problem (empty: none). Scrolls the dialog's body while it
// looks; `window` is the window the card must stay inside.
QStringList dialog_layout_problems(ui::Dialog* dialog, QWidget* window);

} // namespace quorvex::testing_support
