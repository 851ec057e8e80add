#pragma once

// The menus of a file pane, built each time they open from a snapshot of
// the pane (PaneCommandState): the file list's context menu with its row,
// empty-area and size-column forms, the navigation items shared with the
// path row's menu, the bookmarks, upload and new-entry drop-downs. Every
// item sends one explorer command (the size formats set a setting) from
// `origin` once the current event is done. Main thread only.

#include "explorer/file_table_view.h"
#include "explorer/pane_state.h"
#include "settings/app_settings.h"

#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace quorvex::explorer {

// Sends `command` for the explorer as an ExplorerAction from `origin`,
// after the current event (dropped when `origin` is gone by then).
void dispatch_explorer_command(QWidget* origin, std::uint64_t explorer_id, ExplorerCommand command);

void build_file_context_menu(QMenu& menu, const PaneCommandState& state, const ContextTarget& target,
                             settings::FileSizeFormat size_format, QWidget* origin);
void build_navigation_items(QMenu& menu, const PaneCommandState& state, QWidget* origin);
void add_bookmark_menu_item(QMenu& menu, const PaneCommandState& state, QWidget* origin);
void build_new_entry_items(QMenu& menu, const PaneCommandState& state, QWidget* origin);
void build_bookmark_menu(QMenu& menu, const PaneCommandState& state, QWidget* origin);
void build_upload_menu(QMenu& menu, const PaneCommandState& state, QWidget* origin);
void build_path_context_menu(QMenu& menu, const PaneCommandState& state, QWidget* origin);

// A separator, unless the menu is empty or already ends with one.
void add_separator(QMenu& menu);

} // namespace quorvex::explorer
