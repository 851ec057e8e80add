#pragma once

// The workspace's side of the port forwards: the five forward actions (new,
// edit, start, stop, delete) with their dialog, warning and confirmation,
// the error notification of a forward that stopped on a failure, and the
// title bar's count of running forwards. The forwards' connection questions
// go through the prompt queue (workspace/terminal_tabs.h). Main thread only.

namespace quorvex::forward {
class ForwardManager;
}
namespace quorvex::host {
class HostStore;
}

namespace quorvex::workspace {

class Workspace;

// `store` and `forwards` must outlive the workspace's handlers (the
// manager is the workspace's child).
void install_forwards(Workspace& workspace, host::HostStore& store, forward::ForwardManager& forwards);

}  // namespace quorvex::workspace
