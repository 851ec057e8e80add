#include "shared/form_error.h"

#include "ui/notifications.h"

namespace quorvex::shared {

void show_form_error(QWidget* anywhere, const QString& message)
{
    ui::notify(anywhere, ui::Notification::error(message, QString::fromUtf8(kFormErrorIdentity)));
}

void clear_form_error(QWidget* anywhere)
{
    ui::remove_notification(anywhere, QString::fromUtf8(kFormErrorIdentity));
}

} // namespace quorvex::shared
