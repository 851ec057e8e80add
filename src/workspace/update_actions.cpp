/*
 * Connects the updater to the workspace: settings flow into the updater, its status flows back as
 * a notice, and user actions call its methods. install_update_actions applies the current settings
 * and draws the first notice itself, then leaves later changes to signals. The handlers keep plain
 * pointers to the workspace and updater, so the updater must outlive the workspace's handlers. The
 * restart dialog instead gets a callback that counts open work whenever it is called.
 */
#include "workspace/update_actions.h"

#include "settings/store.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "update/update_dialog.h"
#include "update/updater.h"
#include "workspace/center_tab.h"
#include "workspace/workspace_view.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace quorvex::workspace {
namespace {

using TabKind = ui::CenterTab::Kind;

// Tabs of this kind in any link state other than Connected are skipped, so a tab without a live
// link adds nothing to the restart impact.
std::uint64_t connected_tabs(const Workspace& workspace, TabKind kind)
{
    std::uint64_t count = 0;
    for (const CenterTabPanel* panel : workspace.tabs_of_kind(kind))
        count += panel->link() == TabLink::Connected ? 1 : 0;
    return count;
}

// Mirrors the updater's present status; having no notice text clears the earlier notice, so a
// stale one does not stay up.
void show_notice(Workspace& workspace, const update::Updater& updater)
{
    std::optional<update::UpdateNoticeText> notice = update::update_notice(updater.status_view());
    if (!notice) {
        workspace.set_update_notice(std::nullopt);
        return;
    }
    workspace.set_update_notice(UpdateNotice{QString::fromStdString(notice->text), notice->failed});
}

void apply_update_settings(update::Updater& updater, const settings::AppSettings& settings)
{
    updater.set_automatic(settings.update.automatic);
    updater.set_channel(settings.update.channel);
}

}  // namespace

// Transfers are summed over every Explorer tab, connected or not: two tabs, one connected with 3
// unfinished and one disconnected with 2, give sftp_tabs 1 and transfers 5.
update::RestartImpact restart_impact(const Workspace& workspace)
{
    update::RestartImpact impact;
    impact.remote_terminals = connected_tabs(workspace, TabKind::Terminal);
    impact.sftp_tabs = connected_tabs(workspace, TabKind::Explorer);
    impact.local_terminals = connected_tabs(workspace, TabKind::LocalTerminal);
    for (const CenterTabPanel* panel : workspace.tabs_of_kind(TabKind::Explorer))
        impact.transfers += panel->unfinished_transfers();
    impact.forwards = workspace.active_forwards();
    return impact;
}

void install_update_actions(Workspace& workspace, settings::SettingsStore& settings, update::Updater& updater)
{
    Workspace* ws = &workspace;
    update::Updater* up = &updater;
    apply_update_settings(updater, settings.settings());
    // The workspace is the context object here and below, so Qt drops these connections when it is
    // destroyed.
    QObject::connect(&settings, &settings::SettingsStore::settings_changed, &workspace,
                     [up](const settings::AppSettings& s) { apply_update_settings(*up, s); });
    QObject::connect(&updater, &update::Updater::status_changed, &workspace, [ws, up] { show_notice(*ws, *up); });
    QObject::connect(&updater, &update::Updater::applied, &workspace,
                     [ws](const QString& from, const QString& to, bool succeeded) {
                         // On failure %1 is the version that was not installed and %2 the one
                         // still running, hence the order to, from.
                         ui::Notification n =
                             succeeded ? ui::Notification::success(Quorvex::tr("Quorvex 已更新到 %1。").arg(to))
                                       : ui::Notification::error(
                                             Quorvex::tr("没有装上 %1，Quorvex 仍是 %2。可以到官网下载安装。").arg(to, from));
                         n.title = succeeded ? Quorvex::tr("更新完成") : Quorvex::tr("更新没有完成");
                         ui::notify(ws, n);
                     });

    ui::on_action<CheckForUpdates>(&workspace, [up](const CheckForUpdates&) { up->check(); });
    ui::on_action<DownloadUpdate>(&workspace, [up](const DownloadUpdate&) { up->download(); });
    ui::on_action<RestartToUpdate>(&workspace, [up](const RestartToUpdate&) { up->restart_to_update(); });
    // Without a version to display there is nothing to show, so the action does nothing.
    ui::on_action<ShowUpdate>(&workspace, [ws, up](const ShowUpdate&) {
        if (!update::display_version(up->status_view()))
            return;
        // The dialog may ask for the impact after the workspace is gone; the weak pointer then
        // yields an empty impact.
        QPointer<Workspace> guard(ws);
        update::open_update_dialog(ws, *up, [guard] { return guard ? restart_impact(*guard) : update::RestartImpact{}; });
    });
    ui::on_action<OpenDownloadPage>(&workspace, [up](const OpenDownloadPage&) {
        // Only an https page of the verified manifest, else the built-in one.
        QDesktopServices::openUrl(QUrl(QString::fromStdString(update::download_page_url(up->status_view()))));
    });
    show_notice(workspace, updater);
}

}  // namespace quorvex::workspace
