#pragma once

// The error notification of the form dialogs: one fixed identity, so a newer
// refusal replaces the one on screen and closing the dialog removes it.
// Main thread only.

#include <QString>

class QWidget;

namespace quorvex::ui {
class Dialog;
struct DialogSpec;
} // namespace quorvex::ui

namespace quorvex::shared {

inline constexpr const char* kFormErrorIdentity = "form-error";

// Pushes `message` as an error notification on the window of `anywhere`.
void show_form_error(QWidget* anywhere, const QString& message);
// Removes it, when shown.
void clear_form_error(QWidget* anywhere);
// Opens a form dialog on the window of `anywhere` whose error notification
// goes with it, however the dialog closes. Sets the dialog's close handler.
ui::Dialog* open_form_dialog(QWidget* anywhere, ui::DialogSpec dialog_spec);

} // namespace quorvex::shared
