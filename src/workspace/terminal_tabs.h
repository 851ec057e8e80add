#pragma once

// Remote and local terminal tabs in the workspace's centre, and the
// connection questions of remote terminal tabs answered through the
// workspace's prompt queue. Main thread only.

#include "host/store.h"
#include "ssh/connection.h"

namespace quorvex::forward {
class ForwardManager;
}

namespace quorvex::workspace {

class Workspace;

// Sets the workspace's terminal and local-terminal factories and wires the
// tabs' questions, detected systems and restarts. The helpers live as
// children of `workspace`; `store` must outlive it. With `forwards`, the
// forwards' questions go through the same prompt queue.
void install_terminal_tabs(Workspace& workspace, host::HostStore& store, ssh::SshEnvironment environment,
                           forward::ForwardManager* forwards = nullptr);

} // namespace quorvex::workspace
