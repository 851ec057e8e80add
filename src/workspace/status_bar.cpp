/*
 * Turns the state of the workspace's active centre tab into short display strings and paints them
 * in a bar. workspace_status() copies the workspace and the host store into a plain value,
 * describe_connection() and terminal_size_text() form text, icon and tone from it, and StatusBar
 * repaints only when the formed result differs from m_shown. WorkspaceFollower drives this path
 * from Qt signals and queues most refreshes, so that a burst of changes ends in one. Colours are
 * picked at paint time and are not part of the compared value, so a theme switch repaints through
 * restyle() instead.
 */
#include "workspace/status_bar.h"

#include "core/text.h"
#include "host/store.h"
#include "shared/theme_follow.h"
#include "terminal/terminal_view.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "workspace/center_tab.h"
#include "workspace/workspace_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMetaObject>

namespace quorvex::workspace::status_bar {

namespace {

struct StateLook {
    std::string text;
    const char* icon;
    Tone tone;
};

// `text` names `name` in a whole sentence, which a translation may order its own way.
StateLook state_look(std::uint8_t state, const std::string& name)
{
    // Any value other than 2 and 1 ends in the last return, so an unexpected state reads as not
    // connected rather than as a live connection.
    if (state == 2)
        return {ModelText::tr("已连接 %1", {name}), "icons/circle-check.svg", Tone::Success};
    if (state == 1)
        return {ModelText::tr("连接中 %1", {name}), "icons/loader-circle.svg", Tone::Warning};
    return {ModelText::tr("未连接 %1", {name}), "icons/unplug.svg", Tone::Danger};
}

std::string login_text(const host::HostRecord& host)
{
    return host.username + "@" + host.address + ":" + std::to_string(host.port);
}

// Without a current host the section is muted and has no detail, which also hides the separator in
// paint_shown(). With one, connection_state is narrowed to the 0, 1, 2 scale that state_look()
// reads, and only state 0 paints the text itself in the danger colour.
ConnectionSection host_section(const HostForm& form)
{
    if (!form.host)
        return {"icons/unplug.svg", Tone::Muted, ModelText::tr("未连接"), false, std::nullopt};
    const auto state = static_cast<std::uint8_t>(form.host->connection_state);
    const StateLook look = state_look(state, form.host->name);
    return {look.icon, look.tone, look.text, state == 0, login_text(*form.host)};
}

// A local shell has no login, so detail stays empty in each case. Failed shares its muted icon
// with Exited and Closing and leaves out the message; local_terminal_status_text() is the one that
// adds it.
ConnectionSection local_section(const LocalTerminalForm& form)
{
    using Kind = terminal::TransportStatus::Kind;
    switch (form.terminal.status.kind) {
    case Kind::Starting:
        return {"icons/loader-circle.svg", Tone::Warning, ModelText::tr("正在启动 本地终端"), false, std::nullopt};
    case Kind::Connected:
        return {"icons/circle-check.svg", Tone::Success, ModelText::tr("运行中 本地终端"), false, std::nullopt};
    case Kind::Exited:
        return {"icons/terminal.svg", Tone::Muted, ModelText::tr("已退出 本地终端"), false, std::nullopt};
    case Kind::Failed:
        return {"icons/terminal.svg", Tone::Muted, ModelText::tr("启动失败 本地终端"), false, std::nullopt};
    case Kind::Closing:
        return {"icons/terminal.svg", Tone::Muted, ModelText::tr("正在关闭 本地终端"), false, std::nullopt};
    }
    return {};
}

// A message changes the result in two states only. In state 2 it replaces the text and turns the
// icon to danger. In state 0 it follows the base text, so host web with message timeout reads 未连接
// web：timeout. In state 1 it is ignored.
ConnectionSection explorer_section(const ExplorerForm& form)
{
    const std::string title = form.host ? form.host->name : "SFTP";
    const StateLook look = state_look(form.state, title);
    const std::string& base = look.text;
    std::optional<std::string> detail;
    if (form.host)
        detail = login_text(*form.host);
    if (form.state == 2 && form.message)
        return {"icons/circle-x.svg", Tone::Danger, *form.message, true, detail};
    if (form.state == 0 && form.message)
        return {"icons/unplug.svg", Tone::Danger, base + ModelText::tr("：") + *form.message, true, detail};
    return {look.icon, look.tone, base, form.state == 0, detail};
}

QColor tone_color(Tone tone, const ui::Theme& theme)
{
    switch (tone) {
    case Tone::Danger:
        return theme.danger;
    case Tone::Warning:
        return theme.warning;
    case Tone::Success:
        return theme.success;
    case Tone::Muted:
        return theme.muted_foreground;
    }
    return theme.muted_foreground;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName("status-separator");
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Returns a copy, so the status built from it holds no pointer into the store and stays usable
// when the record is later edited or removed. An id the store does not know gives the same empty
// result as no id.
std::optional<host::HostRecord> record_of(const host::HostStore& hosts, std::optional<host::HostId> id)
{
    if (!id)
        return std::nullopt;
    if (const host::HostRecord* record = hosts.find_host(*id))
        return *record;
    return std::nullopt;
}

// The terminal view inside a terminal tab, whatever the tab's own class.
terminal::TerminalView* terminal_view_of(const CenterTabPanel* panel)
{
    return panel ? panel->findChild<terminal::TerminalView*>() : nullptr;
}

std::optional<TerminalSummary> terminal_summary_of(const CenterTabPanel* panel)
{
    const terminal::TerminalView* view = terminal_view_of(panel);
    if (!view)
        return std::nullopt;
    const terminal::TerminalStatusSnapshot snapshot = view->status_snapshot();
    return TerminalSummary{snapshot.status, snapshot.columns, snapshot.lines};
}

// Maps the tab's link onto the numbers state_look() reads. The two must change together, since
// nothing but the values connects them.
std::uint8_t explorer_state(TabLink link)
{
    switch (link) {
    case TabLink::None:
        return 0;
    case TabLink::Connecting:
        return 1;
    case TabLink::Connected:
        return 2;
    }
    return 0;
}

} // namespace

ConnectionSection describe_connection(const WorkspaceStatus& status)
{
    if (const auto* host = std::get_if<HostForm>(&status))
        return host_section(*host);
    if (const auto* local = std::get_if<LocalTerminalForm>(&status))
        return local_section(*local);
    // std::get throws for a wrong alternative, but only ExplorerForm is left here. A new form in
    // the variant needs its own branch above this line.
    return explorer_section(std::get<ExplorerForm>(status));
}

std::optional<std::pair<std::string, std::string>> terminal_size_text(const WorkspaceStatus& status)
{
    const TerminalSummary* summary = nullptr;
    if (const auto* host = std::get_if<HostForm>(&status); host && host->terminal)
        summary = &*host->terminal;
    if (const auto* local = std::get_if<LocalTerminalForm>(&status))
        summary = &local->terminal;
    if (!summary)
        return std::nullopt;
    // With 80 columns and 24 rows the first string is 80×24. In the second, 80 fills %n and the
    // nested call gives 24 行 for %1. Two calls are needed because each takes a single count, and
    // each number may need its own plural form.
    const std::string c = std::to_string(summary->columns), r = std::to_string(summary->rows);
    return std::pair{c + "×" + r, ModelText::tr("终端尺寸：%n 列，%1", nullptr, summary->columns,
                                                {ModelText::tr("%n 行", nullptr, summary->rows)})};
}

std::string local_terminal_status_text(const terminal::TransportStatus& status)
{
    using Kind = terminal::TransportStatus::Kind;
    switch (status.kind) {
    case Kind::Starting:
        return ModelText::tr("正在启动");
    case Kind::Connected:
        return ModelText::tr("运行中");
    case Kind::Exited:
        if (status.signal)
            return ModelText::tr("已退出（%1，退出码 %2）", {*status.signal, std::to_string(status.code)});
        return ModelText::tr("已退出（退出码 %1）", {std::to_string(status.code)});
    case Kind::Failed:
        return ModelText::tr("启动失败：") + status.message;
    case Kind::Closing:
        return ModelText::tr("正在关闭");
    }
    return {};
}

WorkspaceStatus workspace_status(const Workspace& workspace, const host::HostStore& hosts)
{
    // Formed first because it is the base for the missing, settings and remote terminal cases, and
    // the fallback for a local tab in which no terminal view is found.
    HostForm current{record_of(hosts, hosts.current_host()), std::nullopt};
    const std::optional<ui::CenterTab> active = workspace.active_tab();
    const CenterTabPanel* panel = active ? workspace.tab(*active) : nullptr;
    if (!panel)
        return current;
    switch (active->kind) {
    case ui::CenterTab::Kind::Terminal:
        current.terminal = terminal_summary_of(panel);
        return current;
    case ui::CenterTab::Kind::LocalTerminal:
        if (std::optional<TerminalSummary> summary = terminal_summary_of(panel))
            return LocalTerminalForm{std::move(*summary)};
        return current;
    case ui::CenterTab::Kind::Explorer:
        // Uses the tab's own host, not the store's current one, so the bar describes the
        // connection on screen even while another host is current.
        return ExplorerForm{record_of(hosts, panel->host_id()), explorer_state(panel->link()), panel->status_message()};
    case ui::CenterTab::Kind::Settings:
        return current;
    }
    return current;
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent)
{
    setObjectName("status-bar");
    // A QWidget subclass draws a style sheet background only with this attribute or its own
    // paintEvent; without it the colour set in restyle() would not fill the bar.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    auto* connection = new QWidget(this);
    connection->setObjectName("status-connection");
    auto* row = new QHBoxLayout(connection);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_icon = new QLabel(connection);
    m_icon->setObjectName("status-connection-icon");
    m_text = new QLabel(connection);
    m_text->setObjectName("status-connection-text");
    row->addWidget(m_icon);
    row->addWidget(m_text);
    layout->addWidget(connection);
    m_detail_separator = separator(this);
    m_detail = new QLabel(this);
    m_detail->setObjectName("status-detail");
    layout->addWidget(m_detail_separator);
    layout->addWidget(m_detail);
    layout->addStretch(1);
    layout->addWidget(new QLabel(Quorvex::tr("编码 UTF-8"), this));
    layout->addWidget(separator(this));
    layout->addWidget(new QLabel(Quorvex::tr("终端 xterm-256color"), this));
    m_size_separator = separator(this);
    m_size = new QLabel(this);
    m_size->setObjectName("status-terminal-size");
    layout->addWidget(m_size_separator);
    layout->addWidget(m_size);
    // Must come before restyle(), which paints from m_shown. It is the value for no current host
    // and no terminal, so the bar is complete before the first set_status().
    m_shown = {describe_connection(HostForm{}), std::nullopt};
    restyle();
    // The bar, the icon tints and the danger text are drawn from the
    // tokens, so a theme switch draws them again.
    shared::follow_theme(this, [this] { restyle(); });
}

void StatusBar::set_status(const WorkspaceStatus& status)
{
    // Compares the formed texts, not the raw status: a change that shows nowhere costs no repaint,
    // while the same status in another language differs and is drawn.
    Shown next{describe_connection(status), terminal_size_text(status)};
    if (next == m_shown)
        return;
    m_shown = std::move(next);
    paint_shown();
}

void StatusBar::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    setStyleSheet(QStringLiteral("#status-bar { background: %1; color: %2; border-top: 1px solid %3; }"
                                 " #status-separator { color: %3; }")
                      .arg(shared::css_color(theme.background), shared::css_color(theme.foreground),
                           shared::css_color(theme.border)));
    paint_shown();
}

void StatusBar::paint_shown()
{
    const ui::Theme& theme = ui::Kit::theme();
    const ConnectionSection& section = m_shown.section;
    m_icon->setPixmap(ui::icon_pixmap(section.icon, tone_color(section.icon_tone, theme)));
    m_text->setText(QString::fromStdString(section.text));
    m_text->setStyleSheet(section.text_is_danger ? QStringLiteral("color: %1;").arg(shared::css_color(theme.danger))
                                                 : QString());
    m_detail->setText(QString::fromStdString(section.detail.value_or("")));
    m_detail->setVisible(section.detail.has_value());
    m_detail_separator->setVisible(section.detail.has_value());
    const auto& size = m_shown.size;
    m_size->setVisible(size.has_value());
    m_size_separator->setVisible(size.has_value());
    if (size) {
        m_size->setText(QString::fromStdString(size->first));
        m_size->setToolTip(QString::fromStdString(size->second));
    }
}

namespace {

// Rebuilds the bar's value after each change it describes, at most once per
// turn of the event loop. A child of the bar, so it goes with the bar, and
// a refresh queued while the workspace is torn down never runs.
class WorkspaceFollower final : public QObject
{
public:
    // The connections use this as their context object, so they end with the follower. The closing
    // refresh() fills the bar directly, since no signal reports the state that exists already.
    WorkspaceFollower(StatusBar& bar, Workspace& workspace, const host::HostStore& hosts)
        : QObject(&bar), m_bar(bar), m_workspace(workspace), m_hosts(hosts)
    {
        connect(&workspace, &Workspace::active_tab_changed, this, [this] {
            watch_active_tab();
            schedule();
        });
        connect(&workspace, &Workspace::status_host_changed, this, [this] { schedule(); });
        connect(&hosts, &host::HostStore::changed, this, [this] { schedule(); });
        bar.installEventFilter(this); // a language switch re-forms the bar's texts
        watch_active_tab();
        refresh();
    }

protected:
    // Only listens: the base call returns false, so the bar still gets the event. The refresh is
    // queued and therefore runs after the event's own delivery.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            schedule();
        return QObject::eventFilter(watched, event);
    }

private:
    // Moves the per-tab connections from the previous tab to the active one. Without the
    // disconnects a tab visited twice would be connected twice, and tabs no longer active would go
    // on causing refreshes. Disconnecting an empty handle, as on the first call, does nothing.
    void watch_active_tab()
    {
        disconnect(m_view_changes);
        disconnect(m_size_changes);
        disconnect(m_link_changes);
        disconnect(m_message_changes);
        const std::optional<ui::CenterTab> active = m_workspace.active_tab();
        CenterTabPanel* panel = active ? m_workspace.tab(*active) : nullptr;
        if (!panel)
            return;
        m_link_changes = connect(panel, &CenterTabPanel::link_changed, this, [this] { schedule(); });
        m_message_changes = connect(panel, &CenterTabPanel::status_message_changed, this, [this] { schedule(); });
        if (terminal::TerminalView* view = terminal_view_of(panel)) {
            m_view_changes = connect(view, &terminal::TerminalView::changed, this, [this] { schedule(); });
            // The new size at once, so that a window resize is one frame
            // rather than one for the terminal and a later one for this bar.
            m_size_changes = connect(view, &terminal::TerminalView::grid_resized, this, [this] { refresh(); });
        }
    }
    void schedule()
    {
        // One queued call covers all changes made before it runs, because refresh() reads the
        // state at that time and not now.
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
    }
    void refresh()
    {
        // Cleared before the rebuild, so a change reported during it queues another refresh. After
        // a direct call from grid_resized an earlier queued one still runs, and set_status() drops
        // its result if nothing has changed since.
        m_scheduled = false;
        m_bar.set_status(workspace_status(m_workspace, m_hosts));
    }

    StatusBar& m_bar;
    Workspace& m_workspace;
    const host::HostStore& m_hosts;
    QMetaObject::Connection m_view_changes;
    QMetaObject::Connection m_size_changes;
    QMetaObject::Connection m_link_changes;
    QMetaObject::Connection m_message_changes;
    bool m_scheduled = false;
};

} // namespace

void follow_workspace(StatusBar& bar, Workspace& workspace, const host::HostStore& hosts)
{
    // The follower makes itself a child of the bar, which deletes it, so the pointer needs no
    // keeping.
    new WorkspaceFollower(bar, workspace, hosts);
}

} // namespace quorvex::workspace::status_bar
