/*
 * Builds the widget of a local terminal tab: a terminal view with a banner below it that appears
 * once the shell has exited or failed. The status lives in the view's engine; when the view
 * signals a change, the panel reads it again, updates the banner and passes the signal on with its
 * own id. The restart buttons only dispatch an action carrying that id, and `restart` does the
 * work when it is called.
 */
#include "terminal/local_terminal_panel.h"

#include "shared/theme_follow.h"
#include "terminal/terminal_view.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::terminal {

// An empty result means there is nothing to report, and `refresh_banner` hides the banner on it.
// An exit with code 1 and no signal gives "已退出（退出码 1）".
QString local_terminal_status_text(const TransportStatus& status)
{
    switch (status.kind) {
    case TransportStatus::Kind::Exited:
        if (status.signal)
            return Quorvex::tr("已退出（%1，退出码 %2）")
                .arg(QString::fromStdString(*status.signal))
                .arg(status.code);
        return Quorvex::tr("已退出（退出码 %1）").arg(status.code);
    case TransportStatus::Kind::Failed:
        return Quorvex::tr("启动失败：") + QString::fromStdString(status.message);
    case TransportStatus::Kind::Starting:
    case TransportStatus::Kind::Connected:
    case TransportStatus::Kind::Closing:
        return {};
    }
    // Reached only if `kind` holds a value outside the cases above; the switch has no default, so
    // compilers can warn about a new enumerator.
    return {};
}

LocalTerminalPanel::LocalTerminalPanel(std::uint64_t id, std::shared_ptr<const TerminalTarget> shells, QWidget* parent)
    : QWidget(parent), m_id(id), m_title(Quorvex::tr("本地终端 %1").arg(id))
{
    setObjectName(QStringLiteral("local-terminal-panel-%1").arg(id));
    const ui::Theme& theme = ui::Kit::theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_view = new TerminalView(QStringLiteral("local-terminal-%1").arg(id), m_title, std::move(shells), this);
    column->addWidget(m_view, 1);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("local-terminal-exit"));
    // Lets a plain QWidget paint the background and border that its style sheet sets.
    m_banner->setAttribute(Qt::WA_StyledBackground);
    // The banner is built once and may be shown under any theme.
    auto restyle = [banner = m_banner] {
        const ui::Theme& t = ui::Kit::theme();
        // The id selector keeps the border and background off the label and the button inside the
        // banner.
        banner->setStyleSheet(QStringLiteral("#local-terminal-exit { border-top: 1px solid %1; background: %2; "
                                             "font-size: %3px; }")
                                  .arg(t.border.name(QColor::HexArgb))
                                  .arg(t.muted.name(QColor::HexArgb))
                                  .arg(t.rem(0.875)));
    };
    restyle();
    shared::follow_theme(m_banner, restyle);
    auto* row = new QHBoxLayout(m_banner);
    row->setContentsMargins(int(theme.rem(0.75)), int(theme.rem(0.5)), int(theme.rem(0.75)), int(theme.rem(0.5)));
    m_banner_text = new QLabel(m_banner);
    m_banner_text->setObjectName(QStringLiteral("local-terminal-exit-text"));
    row->addWidget(m_banner_text);
    row->addStretch(1);
    auto* restart_button =
        new QPushButton(ui::themed_icon("icons/refresh-cw.svg"), Quorvex::tr("重新启动"), m_banner);
    restart_button->setObjectName(QStringLiteral("restart-local-terminal-%1").arg(id));
    connect(restart_button, &QPushButton::clicked, this,
            [this, restart_button] { ui::dispatch(RestartLocalTerminal(ui::TabId(m_id)), restart_button); });
    row->addWidget(restart_button);
    column->addWidget(m_banner);
    m_banner->hide();

    // The banner is refreshed before the signal goes out, so listeners find the panel already up
    // to date.
    connect(m_view, &TerminalView::changed, this, [this] {
        refresh_banner();
        Q_EMIT changed(m_id);
    });
}

void LocalTerminalPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The stored title was translated when it was built, so it has to be made again; the signal
    // then tells listeners to fetch it.
    m_title = Quorvex::tr("本地终端 %1").arg(m_id);
    refresh_banner();
    Q_EMIT changed(m_id);
}

QString LocalTerminalPanel::tab_title_text() const
{
    const auto& title = m_view->engine().window_title();
    // A window title held by the engine wins over the numbered default.
    return title ? QString::fromStdString(*title) : m_title;
}

LocalTerminalPanel::~LocalTerminalPanel()
{
    // The view is a child and is deleted by the QWidget base destructor, after this class's
    // members are gone. Without the disconnect, a signal sent during that teardown would run the
    // lambda on a partly destroyed panel.
    disconnect(m_view, nullptr, this, nullptr);
}

bool LocalTerminalPanel::runs_program() const
{
    return m_view->engine().runs_program();
}

QWidget* LocalTerminalPanel::focus_target() const
{
    return m_view->focus_handle();
}

void LocalTerminalPanel::on_activate(bool active)
{
    // Losing activation changes nothing here: focus is moved and `activated` emitted only on
    // gaining it.
    if (!active)
        return;
    m_view->focus_handle()->setFocus(Qt::OtherFocusReason);
    Q_EMIT activated(m_id);
}

void LocalTerminalPanel::on_removed()
{
    // The engine is closed before `closed` is emitted, so a handler runs after the shutdown
    // request.
    m_view->close_engine();
    Q_EMIT closed(m_id);
}

void LocalTerminalPanel::restart()
{
    // The view's transient state is cleared before the engine restarts, so the new session does
    // not begin with leftovers from the old one.
    m_view->reset_transient_state();
    m_view->engine().restart();
    refresh_banner();
}

std::vector<QWidget*> LocalTerminalPanel::build_toolbar(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("restart-local-terminal-toolbar"));
    button->setIcon(ui::themed_icon("icons/refresh-cw.svg"));
    button->setToolTip(Quorvex::tr("重新启动"));
    button->setAutoRaise(true);
    // The button belongs to `parent` and may outlive this panel, so the lambda copies the id
    // instead of capturing `this`, and the button itself is the connection's context.
    connect(button, &QToolButton::clicked, button,
            [id = m_id, button] { ui::dispatch(RestartLocalTerminal(ui::TabId(id)), button); });
    return {button};
}

void LocalTerminalPanel::refresh_banner()
{
    const QString text = local_terminal_status_text(m_view->engine().status());
    if (text.isEmpty()) {
        m_banner->hide();
        return;
    }
    // The text is set before showing, so a banner that reappears does not carry the previous
    // status.
    m_banner_text->setText(text);
    m_banner->show();
}

} // namespace quorvex::terminal
