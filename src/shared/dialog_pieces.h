#pragma once

// Pieces that many modal dialogs share: the close button (dismisses without
// saving), the footer with "取消" and one primary button, and the element that
// shows an error message inside an error notification. The buttons only
// dispatch the kit's Cancel and Confirm actions; the open dialog runs its
// owner's handlers. Main thread only.

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace quorvex::shared {

// objectName "close", accessible name "Close", default style; dispatches ui::Cancel.
QPushButton* dialog_close_button(const QString& label, QWidget* parent = nullptr);
// The footer: the close button "取消", then the primary button `id` / `label`,
// which dispatches ui::Confirm. Pass it as DialogSpec::footer.
QWidget* dialog_button_row(const QString& id, const QString& label, QWidget* parent = nullptr);
// The same with the primary id "commit".
QWidget* form_dialog_button_row(const QString& label, QWidget* parent = nullptr);
// objectName "form-error", accessible name and text `message`, 0.875 rem.
QLabel* form_error_element(const QString& message, QWidget* parent = nullptr);

} // namespace quorvex::shared
