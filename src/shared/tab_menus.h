#pragma once

// The menus of the centre tabs: one builder per tab kind, each ending with
// the shared close items. The same items fill the right-click menu of a tab
// title and the tab bar's drop-down menu of the shown tab. Items only
// dispatch actions; the workspace carries them out. Main thread only.

#include "host/records.h"
#include "shared/shared_rules.h"
#include "ui/actions.h"

#include <cstddef>
#include <optional>

class QMenu;
class QWidget;

namespace quorvex::shared {

// Where a tab stands in the tab bar that holds it; absent when unknown.
struct TabPlace {
    std::size_t position = 0;
    std::size_t count = 0;
};

struct TerminalTabInfo {
    ui::TabId tab_id = 0;
    host::HostId host_id = 0;
    bool address_is_ip = false;
    std::optional<TabPlace> place;
};

struct ExplorerTabSnapshot {
    ui::TabId explorer_id = 0;
    host::HostId host_id = 0;
    bool address_is_ip = false;
    bool reconnect_allowed = true;
    std::optional<TabPlace> place;
};

// Items dispatch from `origin` (the title or the panel), so they reach the
// workspace whatever holds the focus.
void terminal_tab_menu(QMenu& menu, const TerminalTabInfo& info, QWidget* origin);
void explorer_tab_menu(QMenu& menu, const ExplorerTabSnapshot& snapshot, QWidget* origin);
void local_terminal_tab_menu(QMenu& menu, ui::TabId local_terminal_id, std::optional<TabPlace> place, QWidget* origin);
void add_close_tab_items(QMenu& menu, ui::CenterTab tab, std::optional<TabPlace> place, QWidget* origin);

// The host's address is an IP literal; false when the host is gone.
bool host_address_is_ip(const host::HostRecord* host);

} // namespace quorvex::shared
