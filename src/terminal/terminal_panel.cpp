/*
 * Wraps one terminal view in a tab and ties it to a tab id and a host id. Engine events and view
 * changes come up from the view and leave as signals or prompt-handler calls tagged with those
 * ids. User commands go the other way: the menu and toolbar only dispatch actions carrying an id,
 * and the panel's own methods then act on the view and its engine when called. The panel keeps no
 * connection state itself; status and latency are read from the engine each time they are asked
 * for.
 */
#include "terminal/terminal_panel.h"

#include "core/text.h"
#include "shared/latency_label.h"
#include "terminal/terminal_view.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::terminal {

TerminalPanel::TerminalPanel(std::uint64_t tab_id, std::int64_t host_id, const QString& host_name,
                             std::shared_ptr<const TerminalTarget> target, QWidget* parent)
    : QWidget(parent), m_tab_id(tab_id), m_host_id(host_id)
{
    setObjectName(QStringLiteral("terminal-panel-%1").arg(tab_id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new TerminalView(QStringLiteral("terminal-%1").arg(tab_id), Quorvex::tr("%1 的终端").arg(host_name),
                              std::move(target), this);
    column->addWidget(m_view);
    // The callback captures the ids and the focus widget by value, not the panel, so it builds the
    // menu without touching panel members.
    m_view->set_extra_menu_items(
        [host_id, tab_id, origin = m_view->focus_handle()](QMenu& menu, const TransportStatus& status) {
            tab_menu(menu, host_id, tab_id, status, origin);
        });
    connect(m_view, &TerminalView::changed, this, [this] { Q_EMIT connection_changed(m_tab_id, m_host_id); });
    // This callback holds a bare pointer to the panel, so it has to be cleared before the panel
    // goes away. Events other than the two handled here are ignored, and a prompt is dropped when
    // no handler is set.
    m_view->set_event_subscriber([this](const TerminalEngineEvent& event) {
        if (const auto* prompt = std::get_if<terminal_engine_event::Prompt>(&event)) {
            if (m_prompt_handler)
                m_prompt_handler(prompt->request, m_tab_id, m_host_id);
        } else if (const auto* os = std::get_if<terminal_engine_event::OsDetected>(&event)) {
            Q_EMIT os_detected(m_host_id, os->kind);
        }
    });
}

TerminalPanel::~TerminalPanel()
{
    // The view is a child widget, so it is destroyed by the QWidget base after this body has run
    // and the panel's members are gone. Cutting both routes back first keeps a late signal or
    // event from reaching a half-destroyed panel.
    disconnect(m_view, nullptr, this, nullptr);
    m_view->set_event_subscriber({});
}

QWidget* TerminalPanel::focus_target() const
{
    return m_view->focus_handle();
}

TransportStatus TerminalPanel::connection_state() const
{
    return m_view->engine().status();
}

void TerminalPanel::tab_menu(QMenu& menu, std::int64_t host_id, std::uint64_t tab_id, const TransportStatus& status,
                             QWidget* origin)
{
    const ui::Theme& theme = ui::Kit::theme();
    auto add = [&](const ui::Action& action, const QString& text, const char* icon, bool enabled) {
        QAction* entry = ui::make_qaction(action, text, &menu, origin);
        entry->setIcon(ui::icon(icon, theme.foreground, theme.muted_foreground));
        entry->setEnabled(enabled);
        menu.addAction(entry);
    };
    // A connection still starting counts as live, so an attempt in progress can be disconnected
    // too. The other two entries stay enabled in every state.
    const bool live = status.kind == TransportStatus::Kind::Starting || status.kind == TransportStatus::Kind::Connected;
    add(OpenExplorer(host_id), Quorvex::tr("打开 SFTP"), "icons/folder-tree.svg", true);
    add(ReconnectTerminal(tab_id), Quorvex::tr("重新连接"), "icons/refresh-cw.svg", true);
    add(DisconnectTerminal(tab_id), Quorvex::tr("断开连接"), "icons/unplug.svg", live);
}

std::vector<QWidget*> TerminalPanel::build_toolbar(QWidget* parent)
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* sftp = new QToolButton(parent);
    sftp->setObjectName(QStringLiteral("sftp"));
    sftp->setIcon(ui::icon("icons/folder-tree.svg", theme.foreground));
    sftp->setText(QStringLiteral("SFTP"));
    sftp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sftp->setToolTip(Quorvex::tr("打开 SFTP 文件浏览"));
    sftp->setAutoRaise(true);
    // The button is both the connection's context and the action's origin, and the id is copied,
    // so the click does not depend on the panel.
    connect(sftp, &QToolButton::clicked, sftp, [host = m_host_id, sftp] { ui::dispatch(OpenExplorer(host), sftp); });
    auto* reconnect = new QToolButton(parent);
    reconnect->setObjectName(QStringLiteral("reconnect"));
    reconnect->setIcon(ui::icon("icons/refresh-cw.svg", theme.foreground));
    reconnect->setToolTip(Quorvex::tr("重新连接"));
    reconnect->setAutoRaise(true);
    connect(reconnect, &QToolButton::clicked, reconnect,
            [tab = m_tab_id, reconnect] { ui::dispatch(ReconnectTerminal(tab), reconnect); });
    return {sftp, reconnect};
}

// Returns null unless the engine is connected and has a latency measurement, so callers must
// handle having no suffix. The label is given the value as of this call.
QWidget* TerminalPanel::build_title_suffix(QWidget* parent)
{
    const TerminalEngine& engine = m_view->engine();
    if (engine.status().kind != TransportStatus::Kind::Connected || !engine.latency())
        return nullptr;
    const LatencyMeasurement& measured = *engine.latency();
    // The engine reports a timed-out probe as (u64 max, 0).
    std::optional<shared::LatencyDuration> latency;
    // A pair such as (0, 5) is passed on as it stands, while (u64 max, 0) leaves the optional
    // empty, so the label gets no duration instead of a huge one.
    if (measured.first != std::numeric_limits<std::uint64_t>::max())
        latency = shared::LatencyDuration{measured.first, measured.second};
    auto* label = new shared::LatencyLabel(QStringLiteral("terminal-latency-%1").arg(m_tab_id), latency);
    label->setParent(parent);
    return label;
}

void TerminalPanel::on_activate(bool active)
{
    if (!active)
        return;
    m_view->focus_handle()->setFocus(Qt::OtherFocusReason);
    Q_EMIT activated(m_tab_id, m_host_id);
}

void TerminalPanel::on_removed()
{
    // The engine is closed before the signal goes out, so listeners to closed run after that call.
    m_view->close_engine();
    Q_EMIT closed(m_tab_id, m_host_id);
}

void TerminalPanel::disconnect_tab()
{
    m_view->reset_transient_state();
    m_view->end_with_notice(ModelText::tr("已断开连接"));
}

// Ends the session with the caller's text, but unlike disconnect_tab leaves the view's transient
// state alone.
void TerminalPanel::stop_with_message(std::string_view text)
{
    m_view->end_with_notice(text);
}

void TerminalPanel::reconnect(std::shared_ptr<const TerminalTarget> target)
{
    m_view->reset_transient_state();
    // The target is replaced before the restart, so that the restart comes with the new one in
    // place. View and engine objects are kept, and with them the subscriptions made in the
    // constructor.
    m_view->engine().set_target(std::move(target));
    m_view->engine().restart();
}

} // namespace quorvex::terminal
