#pragma once

// The error notification of the form dialogs: one fixed identity, so a newer
// refusal replaces the one on screen and closing the dialog removes it.
// Main thread only.

#include <QString>

class QWidget;

namespace quorvex::shared {

inline constexpr const char* kFormErrorIdentity = "form-error";

// Pushes `message` as an error notification on the window of `anywhere`.
void show_form_error(QWidget* anywhere, const QString& message);
// Removes it, when shown.
void clear_form_error(QWidget* anywhere);

} // namespace quorvex::shared
