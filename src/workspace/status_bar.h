#pragma once

// The window's one-line status bar. WorkspaceStatus is a plain value the
// workspace builds from the active centre tab on every render;
// describe_connection() turns it into the connection section's parts, and
// StatusBar shows a value. No state of its own. Main thread only.

#include "host/records.h"
#include "terminal/engine.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

class QLabel;
class QFrame;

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
};

ConnectionSection describe_connection(const WorkspaceStatus& status);
// "120×32" and "终端尺寸：120 列，32 行", when the status carries a terminal size.
std::optional<std::pair<std::string, std::string>> terminal_size_text(const WorkspaceStatus& status);
// The local terminal tab's exit banner text of a status.
std::string local_terminal_status_text(const terminal::TransportStatus& status);

class StatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);
    void set_status(const WorkspaceStatus& status);

private:
    QLabel* m_icon;
    QLabel* m_text;
    QFrame* m_detail_separator;
    QLabel* m_detail;
    QFrame* m_size_separator;
    QLabel* m_size;
};

} // namespace quorvex::workspace::status_bar
