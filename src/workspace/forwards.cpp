#include "workspace/forwards.h"

#include "forward/manager.h"
#include "host/store.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/notifications.h"
#include "workspace/workspace_view.h"

namespace quorvex::workspace {

void install_forwards(Workspace& workspace, host::HostStore& store, forward::ForwardManager& forwards)
{
    ui::on_action<StartForward>(&workspace, [&forwards](const StartForward& action) { forwards.start(action.forward_id); });
    ui::on_action<StopForward>(&workspace, [&forwards](const StopForward& action) { forwards.stop(action.forward_id); });
    QObject::connect(&forwards, &forward::ForwardManager::forward_failed, &workspace,
                     [&workspace, &store](qint64 id, const std::string& text) {
                         const host::ForwardRecord* record = store.find_forward(id);
                         const QString name = record ? QString::fromStdString(record->name) : QString();
                         ui::Notification notification = ui::Notification::error(QString::fromStdString(text));
                         notification.title = QStringLiteral("端口转发“") + name + QStringLiteral("”已停止");
                         ui::notify(&workspace, notification);
                     });
    QObject::connect(&forwards, &forward::ForwardManager::changed, &workspace,
                     [&workspace, &forwards] { workspace.set_running_forwards(forwards.running_count()); });
}

}  // namespace quorvex::workspace
