#pragma once

// LocalTerminalPanel: one local terminal tab. It owns a TerminalView on the
// shared local-shell target, numbers its title, and shows an exit banner
// with a restart button once the shell has ended or failed to start.
// Main thread only.

#include "terminal/engine.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace quorvex::terminal {

class TerminalView;

// "已退出（退出码 0）", "已退出（SIGTERM，退出码 1）", "启动失败：…"; empty otherwise.
QString local_terminal_status_text(const TransportStatus& status);

class LocalTerminalPanel : public QWidget
{
    Q_OBJECT

public:
    LocalTerminalPanel(std::uint64_t id, std::shared_ptr<const TerminalTarget> shells, QWidget* parent = nullptr);

    // The view outlives this panel's own part (it goes with the QWidget
    // children): it reports nothing back here once that part is gone.
    ~LocalTerminalPanel() override;

    static QString panel_name() { return QStringLiteral("LocalTerminalPanel"); }
    std::uint64_t id() const { return m_id; }
    // "本地终端 <id>".
    const QString& title() const { return m_title; }
    // The shell's window title when it set one, else title().
    QString tab_title_text() const;
    TerminalView* view() const { return m_view; }
    // The shell runs a program in front (an editor with unsaved text, say).
    bool runs_program() const;
    QWidget* focus_target() const;

    void on_activate(bool active);
    void on_removed();
    // A fresh emulator and shell in the same tab.
    void restart();
    // The one toolbar button: restart.
    std::vector<QWidget*> build_toolbar(QWidget* parent);

Q_SIGNALS:
    void activated(std::uint64_t id);
    void closed(std::uint64_t id);
    void changed(std::uint64_t id);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh_banner();

    std::uint64_t m_id;
    QString m_title;
    TerminalView* m_view = nullptr;
    QWidget* m_banner = nullptr;
    QLabel* m_banner_text = nullptr;
};

} // namespace quorvex::terminal
