#pragma once

// The window's one-line status bar. WorkspaceStatus is a plain value built
// from the workspace's active centre tab (workspace_status);
// describe_connection() turns it into the connection section's parts, and
// StatusBar shows a value in the current theme's colours. follow_workspace()
// rebuilds the value whenever what it describes changes. Main thread only.

#include "host/records.h"
#include "terminal/engine.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

class QLabel;
class QFrame;

namespace quorvex::host {
class HostStore;
}
namespace quorvex::workspace {
class Workspace;
}

namespace quorvex::workspace::status_bar {

struct TerminalSummary {
    terminal::TransportStatus status;
    std::size_t columns = 0;
    std::size_t rows = 0;
};

struct HostForm {
    std::optional<host::HostRecord> host;    // the host store's current host
    std::optional<TerminalSummary> terminal; // a remote terminal tab only
};
struct LocalTerminalForm {
    TerminalSummary terminal;
};
struct ExplorerForm {
    std::optional<host::HostRecord> host; // absent when the host was deleted
    std::uint8_t state = 0;               // 0 not connected, 1 connecting, 2 connected
    std::optional<std::string> message;
};
using WorkspaceStatus = std::variant<HostForm, LocalTerminalForm, ExplorerForm>;

enum class Tone { Danger, Warning, Success, Muted };

struct ConnectionSection {
    std::string icon; // asset path, "icons/unplug.svg"
    Tone icon_tone = Tone::Muted;
    std::string text;
    bool text_is_danger = false;
    std::optional<std::string> detail; // "user@address:port"
    bool operator==(const ConnectionSection&) const = default;
};

ConnectionSection describe_connection(const WorkspaceStatus& status);
// "120×32" and "终端尺寸：120 列，32 行", when the status carries a terminal size.
std::optional<std::pair<std::string, std::string>> terminal_size_text(const WorkspaceStatus& status);
// The local terminal tab's exit banner text of a status.
std::string local_terminal_status_text(const terminal::TransportStatus& status);

// The status of the workspace's active centre tab: a remote terminal tab
// gives the host form with the store's current host and the tab's terminal;
// a local terminal tab its own form; an SFTP tab the explorer form of its
// host and connection share; the settings tab, no tab (the recent-hosts
// page) or a tab no longer open the host form without a terminal.
WorkspaceStatus workspace_status(const Workspace& workspace, const host::HostStore& hosts);

class StatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);
    void set_status(const WorkspaceStatus& status);

private:
    struct Shown {
        ConnectionSection section;
        std::optional<std::pair<std::string, std::string>> size;
        bool operator==(const Shown&) const = default;
    };
    // The bar's own colours, then paint_shown(), from the theme's current tokens.
    void restyle();
    // Draws m_shown with the theme's current tokens.
    void paint_shown();

    Shown m_shown;
    QLabel* m_icon;
    QLabel* m_text;
    QFrame* m_detail_separator;
    QLabel* m_detail;
    QFrame* m_size_separator;
    QLabel* m_size;
};

// Keeps `bar` showing workspace_status(): after a switch of the active tab,
// a change of the current host or of any host record, and every change of
// the active tab's terminal (status, size) or connection share. Updates are
// gathered and applied once the event loop runs. `workspace` and `hosts`
// outlive `bar` (the workspace owns it).
void follow_workspace(StatusBar& bar, Workspace& workspace, const host::HostStore& hosts);

} // namespace quorvex::workspace::status_bar
