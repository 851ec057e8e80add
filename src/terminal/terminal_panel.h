#pragma once

// TerminalPanel: one SSH terminal tab. It binds a saved host to a
// TerminalView running the target the workspace's connector built for the
// host, adds the tab's entries to the terminal's context menu, and reports
// activation, connection changes, questions, the detected operating system
// and removal. Main thread only.

#include "terminal/engine.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QMenu;

namespace quorvex::terminal {

class TerminalView;

class TerminalPanel : public QWidget
{
    Q_OBJECT

public:
    TerminalPanel(std::uint64_t tab_id, std::int64_t host_id, const QString& host_name,
                  std::shared_ptr<const TerminalTarget> target, QWidget* parent = nullptr);

    // The view outlives this panel's own part (it goes with the QWidget
    // children): it reports nothing back here once that part is gone.
    ~TerminalPanel() override;

    static QString panel_name() { return QStringLiteral("TerminalPanel"); }
    std::uint64_t tab_id() const { return m_tab_id; }
    std::int64_t host_id() const { return m_host_id; }
    TerminalView* view() const { return m_view; }
    QWidget* focus_target() const;
    TransportStatus connection_state() const;

    // The tab's entries of the terminal's context menu.
    static void tab_menu(QMenu& menu, std::int64_t host_id, std::uint64_t tab_id, const TransportStatus& status,
                         QWidget* origin);
    // "SFTP" and reconnect.
    std::vector<QWidget*> build_toolbar(QWidget* parent);
    // The latency label while connected and measured; null otherwise.
    QWidget* build_title_suffix(QWidget* parent);

    void on_activate(bool active);
    void on_removed();
    // Ends the connection, keeping the tab; the terminal shows "已断开连接".
    void disconnect_tab();
    // Ends the connection with `text` as the terminal's last line (the
    // prompt queue's "连接已取消" after a dismissed question).
    void stop_with_message(std::string_view text);
    // A new connection with `target` (the host's latest settings).
    void reconnect(std::shared_ptr<const TerminalTarget> target);

    // Questions of the connection (host key, password, ...), with the tab's ids.
    using PromptHandler = std::function<void(const ssh::PromptRequest&, std::uint64_t tab_id, std::int64_t host_id)>;
    void set_prompt_handler(PromptHandler handler) { m_prompt_handler = std::move(handler); }

Q_SIGNALS:
    void activated(std::uint64_t tab_id, std::int64_t host_id);
    void closed(std::uint64_t tab_id, std::int64_t host_id);
    void connection_changed(std::uint64_t tab_id, std::int64_t host_id);
    void os_detected(std::int64_t host_id, std::uint8_t kind);

private:
    std::uint64_t m_tab_id;
    std::int64_t m_host_id;
    TerminalView* m_view = nullptr;
    PromptHandler m_prompt_handler;
};

} // namespace quorvex::terminal
