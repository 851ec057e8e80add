#pragma once

// CliService: the windowed program's end of the external CLI's socket. It
// serves the data directory's socket with the CLI back end, hands the
// server the host directory and the on/off setting again whenever the host
// store or the settings change, and brings the workspace's window to the
// front when a second start asks for it (once a turn, however many asked).
// From the workspace's shut-down on, a second start opens its own window.
// When the socket cannot be served, the workspace says so once it is shown
// and the program runs without the CLI. A child of the workspace; main
// thread only.

#include "cli/server.h"
#include "core/memory_budget.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace quorvex {
class PumpBase;
}
namespace quorvex::host {
class HostStore;
}
namespace quorvex::settings {
class SettingsStore;
}
namespace quorvex::workspace {
class Workspace;
}

namespace quorvex::app {

struct CliServiceOptions {
    std::string pipe_name; // app::pipe_name of the data directory
    // Null: exec, upload and download are refused.
    std::shared_ptr<cli::CliBackend> backend;
    // The run's one budget for what peers send, which the request frames
    // share with the SFTP workers (none: frames take any amount).
    std::shared_ptr<MemoryBudget> memory_budget;
};

class CliService : public QObject
{
public:
    CliService(workspace::Workspace& view, host::HostStore& hosts, settings::SettingsStore& settings,
               CliServiceOptions options);
    ~CliService() override;

    // Null when the socket could not be served.
    cli::CliServer* server() const { return m_server.get(); }
    // Publishes the setting and the host directory to the server.
    void refresh_hosts();

private:
    void shut_down();

    workspace::Workspace& m_view;
    host::HostStore& m_hosts;
    settings::SettingsStore& m_settings;
    std::unique_ptr<cli::CliServer> m_server;
    PumpBase* m_activation_pump = nullptr; // child: "activate" requests of a second start
};

} // namespace quorvex::app
