#pragma once

// SFTP tabs in the workspace's centre: the tab kind that holds an
// ExplorerSession and shows it in an ExplorerPanel (its header with the
// host's mark, latency label, menu and toolbar, the close question while
// transfers are unfinished), the file-size format
// followed by every tab, and the tabs' connection questions through the
// workspace's one prompt queue. Main thread only.

#include "explorer/explorer_panel.h"
#include "host/store.h"
#include "workspace/quit_question.h"

namespace quorvex::workspace {

class Workspace;

// Sets the workspace's explorer factory: each tab starts its worker with
// `workers` (the application's thread worker; tests inject scripted ones).
// Call after install_terminal_tabs, whose prompt queue the tabs share;
// `store` must outlive `workspace`.
void install_explorer_tabs(Workspace& workspace, host::HostStore& store, explorer::ExplorerWorkerFactory workers);

// Closing `window`, and so quitting (which closes the windows first), asks
// the close question of an SFTP tab first while any tab of `workspace` has
// unfinished transfers, then whether to end the programs that local
// terminals run (quit_question.h).
void install_quit_question(Workspace& workspace, QWidget& window);

// The close question's texts for an unfinished upload or download.
EndingQuestion explorer_close_question(explorer::TransferDirection direction);

// "<name> · SFTP"; "SFTP · SFTP" without a host.
QString sftp_tab_title(const host::HostRecord* host);

} // namespace quorvex::workspace
