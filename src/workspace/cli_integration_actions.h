#pragma once

// The workspace's handlers for the external-CLI actions: installing and
// removing the quorvex-cli command and the agent skill files (jobs of the
// workspace's CliIntegration, each followed by a fresh check), copying the
// skill text, and looking again at what is installed. Main thread only.

namespace quorvex::workspace {

class Workspace;

void install_cli_integration_actions(Workspace& workspace);

} // namespace quorvex::workspace
