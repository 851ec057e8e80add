#pragma once

// The workspace's handlers for the actions on saved hosts, groups and
// credentials: the host and group dialogs, duplicating and moving tree rows,
// expanding and collapsing every group, the delete confirmations (closing a
// host's tabs when it goes), and copying a key credential's public key.
// They are registered on the workspace, where those actions bubble to.
// Main thread only.

#include <memory>

namespace quorvex::host {
class HostPanel;
class HostStore;
} // namespace quorvex::host
namespace quorvex::ssh {
class ConnectionTester;
}

namespace quorvex::workspace {

class Workspace;

// The handlers live as long as the workspace; `store` and `host_panel` must
// outlive it or be its children.
void install_workspace_actions(Workspace& workspace, host::HostStore& store, host::HostPanel& host_panel,
                               std::shared_ptr<const ssh::ConnectionTester> tester);

} // namespace quorvex::workspace
