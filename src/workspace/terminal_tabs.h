#pragma once

// Remote and local terminal tabs in the workspace's centre, and the
// connection questions of remote terminal tabs answered through the
// workspace's prompt queue. Main thread only.

#include "host/store.h"
#include "ssh/connection.h"
#include "workspace/prompt_queue.h"

#include <functional>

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

// The workspace's one queue of connection questions, made by
// install_terminal_tabs; null before.
PromptQueue* workspace_prompt_queue(Workspace& workspace);
// How answers reach SFTP tabs (install_explorer_tabs). An SFTP requester
// exists while its tab is open at that connection attempt.
using SftpPromptDelivery = std::function<void(const SftpSide& side, std::uint64_t prompt_id, ssh::PromptAnswer)>;
void set_sftp_prompt_delivery(Workspace& workspace, SftpPromptDelivery delivery);

} // namespace quorvex::workspace
