/*
 * Ties one error notification to the life of a form dialog. Showing and clearing address it by the
 * same identity, and opening a dialog hooks the clearing to both its close handler and its closed
 * signal.
 */
#include "shared/form_error.h"

#include "ui/dialog_layer.h"
#include "ui/notifications.h"

#include <QPointer>

namespace quorvex::shared {

void show_form_error(QWidget* anywhere, const QString& message)
{
    ui::notify(anywhere, ui::Notification::error(message, QString::fromUtf8(kFormErrorIdentity)));
}

void clear_form_error(QWidget* anywhere)
{
    ui::remove_notification(anywhere, QString::fromUtf8(kFormErrorIdentity));
}

ui::Dialog* open_form_dialog(QWidget* anywhere, ui::DialogSpec dialog_spec)
{
    // Guarded because the window may be destroyed before either hook runs.
    QPointer<QWidget> window = anywhere ? anywhere->window() : nullptr;
    auto clear = [window] {
        if (window)
            clear_form_error(window);
    };
    // Replaces an on_close the caller may have put in the spec.
    dialog_spec.on_close = [clear] {
        clear();
        return true;
    };
    ui::Dialog* dialog = ui::open_dialog(anywhere, std::move(dialog_spec));
    // Covers the ways of closing that do not pass through on_close.
    if (dialog)
        QObject::connect(dialog, &ui::Dialog::closed, dialog, clear);
    return dialog;
}

} // namespace quorvex::shared
