/*
 * Shows the state of the installed CLI command and offers at most one action on it. refresh is the
 * single place that draws the row: it has command_row turn the integration's report and path into
 * text, tone and button, and applies them. It runs at construction, on report_changed, on a theme
 * change and on a language change. A click changes nothing in the row itself; it dispatches an
 * action, and the row follows when a new report arrives.
 */
#include "cli/cli_command_row.h"

#include "cli/cli_integration.h"
#include "shared/status_line.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex::cli {

CliCommandRow::CliCommandRow(CliIntegration& integration, QWidget* parent)
    : QWidget(parent), m_integration(&integration)
{
    setObjectName(QStringLiteral("cli-binary-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    const ui::Theme& theme = ui::Kit::theme();
    row->setSpacing(static_cast<int>(theme.rem(0.75)));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(static_cast<int>(theme.rem(0.25)));
    auto* label = new QLabel(Quorvex::tr("状态："), this);
    texts->addWidget(label);
    m_status = new shared::StatusLine(QStringLiteral("cli-binary-status"), this);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("cli-binary"));
    row->addWidget(m_button, 0, Qt::AlignVCenter);

    connect(m_button, &QPushButton::clicked, this, &CliCommandRow::on_button_clicked);
    connect(&integration, &CliIntegration::report_changed, this, &CliCommandRow::refresh);
    // The status colour is read from the theme inside refresh, so a theme change needs a full
    // redraw. The direct call after it shows the report that may already be there, for which no
    // signal will come.
    shared::follow_theme(this, [this] { refresh(); });
    refresh();
}

void CliCommandRow::refresh()
{
    // The QPointer turns null when the integration is destroyed; a theme or language change can
    // still call this afterwards, and the row then keeps its last text.
    if (!m_integration)
        return;
    const auto& paths = m_integration->paths();
    const std::optional<std::filesystem::path> command_path =
        paths ? std::optional<std::filesystem::path>(paths->command_path) : std::nullopt;
    const CommandRow content = command_row(m_integration->report(), command_path);
    const ui::Theme& theme = ui::Kit::theme();

    QColor color = theme.muted_foreground;
    if (content.tone == CommandRow::Tone::Success)
        color = theme.success;
    if (content.tone == CommandRow::Tone::Warning)
        color = theme.warning;
    m_status->show_status(content.text, color, content.shows_check_icon);

    // Set before the switch because None returns early. on_button_clicked reads this flag, so a
    // click does what the visible label says: Install, Reinstall and Update all dispatch
    // InstallCliCommand.
    m_button_removes = content.button == CommandRow::Button::Remove;
    switch (content.button) {
    case CommandRow::Button::None:
        // The return skips the show() at the end, which brings the button back for the other
        // states.
        m_button->hide();
        return;
    case CommandRow::Button::Install:
        m_button->setText(Quorvex::tr("安装"));
        break;
    case CommandRow::Button::Reinstall:
        m_button->setText(Quorvex::tr("重新安装"));
        break;
    case CommandRow::Button::Update:
        m_button->setText(Quorvex::tr("更新"));
        break;
    case CommandRow::Button::Remove:
        m_button->setText(Quorvex::tr("移除"));
        break;
    }
    ui::set_button_style(m_button, m_button_removes ? ui::ButtonStyle::Default : ui::ButtonStyle::Primary);
    m_button->show();
}

void CliCommandRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        refresh();
}

void CliCommandRow::on_button_clicked()
{
    if (m_button_removes)
        ui::dispatch(RemoveCliCommand{}, this);
    else
        ui::dispatch(InstallCliCommand{}, this);
}

} // namespace quorvex::cli
