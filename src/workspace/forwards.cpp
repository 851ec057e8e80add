/*
 * Connects the forward actions and the forward manager's signals to the workspace. Actions open a
 * dialog or call the manager or the store; in the other direction, the manager's signals become an
 * error notification and the two counts held by the workspace. The actions hold the store and the
 * manager through QPointers and do nothing once these are gone, while the failure handler uses the
 * store by reference and so relies on its lifetime.
 */
#include "workspace/forwards.h"

#include "core/text.h"
#include "forward/forward_dialog.h"
#include "forward/forward_rules.h"
#include "forward/manager.h"
#include "host/delete_confirmation.h"
#include "host/store.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "workspace/workspace_view.h"

#include <QPointer>

namespace quorvex::workspace {
namespace {

void install_forward_actions(Workspace& workspace, host::HostStore& store, forward::ForwardManager& forwards)
{
    QPointer<host::HostStore> hosts(&store);
    QPointer<forward::ForwardManager> manager(&forwards);
    ui::on_action<NewForward>(&workspace, [&workspace, hosts](const NewForward&) {
        if (!hosts)
            return;
        // A forward needs a host to run through, so without one the user gets a warning instead of
        // a dialog that could not be completed.
        if (hosts->hosts().empty()) {
            ui::notify(&workspace,
                       ui::Notification::warning(Quorvex::tr("端口转发经由一台主机的 SSH 连接，请先新建主机。")));
            return;
        }
        forward::open_forward_dialog(forward::ForwardDialogMode::create(), false, *hosts, &workspace);
    });
    ui::on_action<EditForward>(&workspace, [&workspace, hosts, manager](const EditForward& action) {
        if (!hosts || !manager || !hosts->find_forward(action.forward_id))
            return;
        // Read once when the dialog opens; the dialog is given this value, not the manager, so it
        // is not told through it of a later start or stop.
        const bool active = forward::is_active(manager->status(action.forward_id));
        forward::open_forward_dialog(forward::ForwardDialogMode::edit(action.forward_id), active, *hosts, &workspace);
    });
    ui::on_action<StartForward>(&workspace, [manager](const StartForward& action) {
        if (manager)
            manager->start(action.forward_id);
    });
    ui::on_action<StopForward>(&workspace, [&workspace, manager](const StopForward& action) {
        // Its questions go first: one on screen closes as cancelled.
        Q_EMIT workspace.forward_prompts_drop_requested(action.forward_id);
        if (manager)
            manager->stop(action.forward_id);
    });
    ui::on_action<DeleteForward>(&workspace, [&workspace, hosts, manager](const DeleteForward& action) {
        const host::ForwardRecord* record = hosts ? hosts->find_forward(action.forward_id) : nullptr;
        if (!record || !manager)
            return;
        const std::string detail =
            forward::is_active(manager->status(record->id)) ? ModelText::tr("这条转发正在运行，会先停止。") : std::string();
        // Copied because the confirmation is answered later, when the record behind the pointer
        // may have moved or been deleted.
        const host::ForwardId id = record->id;
        // The manager stops a forward whose record is gone.
        host::open_delete_confirmation(&workspace, forward::forward_display_name(*record), detail, [hosts, id] {
            if (hosts)
                hosts->delete_forward(id);
        });
    });
}

}  // namespace

void install_forwards(Workspace& workspace, host::HostStore& store, forward::ForwardManager& forwards)
{
    install_forward_actions(workspace, store, forwards);
    QObject::connect(&forwards, &forward::ForwardManager::forward_failed, &workspace,
                     [&workspace, &store](qint64 id, const std::string& text) {
                         // The forward may have been deleted before its failure is reported. The
                         // notification still appears, with an empty name between the quotation
                         // marks.
                         const host::ForwardRecord* record = store.find_forward(id);
                         const QString name =
                             record ? QString::fromStdString(forward::forward_display_name(*record)) : QString();
                         ui::Notification notification = ui::Notification::error(QString::fromStdString(text));
                         notification.title = Quorvex::tr("端口转发“%1”已停止").arg(name);
                         ui::notify(&workspace, notification);
                     });
    QObject::connect(&forwards, &forward::ForwardManager::changed, &workspace,
                     [&workspace, &forwards] {
                         // Both counts are read afresh from the manager on each change instead of
                         // being adjusted step by step, so they cannot drift apart from it.
                         // Nothing is set at installation; the first change signal brings the
                         // first values.
                         workspace.set_active_forwards(forwards.active_count());
                         workspace.set_running_forwards(forwards.running_count());
                     });
}

}  // namespace quorvex::workspace
