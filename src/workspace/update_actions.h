#pragma once

// The workspace's side of the self-updater: the handlers of the update
// actions (check, download, show the dialog, restart, open the download
// page), the settings observer that hands automatic updating and the
// channel to the updater, the title bar's update notice and the
// notification of an applied update at start-up. Main thread only.

namespace quorvex::settings {
class SettingsStore;
}
namespace quorvex::update {
class Updater;
struct RestartImpact;
}  // namespace quorvex::update

namespace quorvex::workspace {

class Workspace;

// `settings` and `updater` must outlive `workspace` or be its children.
void install_update_actions(Workspace& workspace, settings::SettingsStore& settings, update::Updater& updater);

// What a restart would close (connected terminals and SFTP tabs, running
// local shells) and stop (unfinished transfers, running forwards).
update::RestartImpact restart_impact(const Workspace& workspace);

}  // namespace quorvex::workspace
