#pragma once

// The settings tab in the workspace's centre: the tab kind that holds the
// SettingsPanel and gives it its header (the gear icon, "设置", the close
// button and the tab menu). Main thread only.

#include "settings/settings_panel.h"

namespace quorvex::update {
class Updater;
}

namespace quorvex::workspace {

class Workspace;

// Sets the workspace's settings factory: the one settings tab shows
// `settings`, `updater` and the workspace's CLI integration. `settings` and
// `updater` must outlive `workspace`.
void install_settings_tab(Workspace& workspace, settings::SettingsStore& settings, update::Updater& updater,
                          settings::SettingsPanelOptions options = {});

} // namespace quorvex::workspace
