/*
 * Builds the labels and the button once, then keeps them in step with m_text and m_action, the
 * text and action last shown. set_status derives both from an update status and is the only place
 * that replaces them. restyle turns them and the current theme into colours and icons, after a
 * change of status as well as from the callback given to follow_theme. A click reads m_action and
 * dispatches the matching request; the item itself changes again only with the next set_status.
 */
#include "settings/about_item.h"

#include "settings/panel_internal.h"
#include "shared/busy_icon.h"
#include "shared/theme_follow.h"
#include "terminal/font.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex::settings {

AboutItem::AboutItem(const QString& version, const QString& build, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("about"));
    const ui::Theme& theme = ui::Kit::theme();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(theme.rem(0.75)));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = new QLabel(Quorvex::tr("当前版本"), this);
    label->setObjectName(QStringLiteral("about-label"));
    texts->addWidget(label);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("update-status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps QLabel from interpreting anything in the status that looks like markup.
    m_status->setTextFormat(Qt::PlainText);
    texts->addWidget(m_status);
    // The stretch gives spare width to the texts, so the version and the button stay at the right
    // edge.
    row->addLayout(texts, 1);

    auto* version_row = new QHBoxLayout;
    version_row->setSpacing(static_cast<int>(theme.rem(0.75)));
    m_version = new QLabel(version, this);
    m_version->setObjectName(QStringLiteral("about-version"));
    m_version->setToolTip(build);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_version->setTextFormat(Qt::PlainText);
    version_row->addWidget(m_version);
    m_button = new QPushButton(this);
    // Stays hidden until a status brings an action; its id, label and style are set at that point
    // too.
    m_button->hide();
    m_busy = new shared::BusyIcon(m_button);
    version_row->addWidget(m_button);
    row->addLayout(version_row);

    connect(m_button, &QPushButton::clicked, this, &AboutItem::on_clicked);
    shared::follow_theme(this, [this] { restyle(); });
    restyle();
}

void AboutItem::set_status(const update::UpdateStatus& status)
{
    update::StatusText text = update::update_status_text(status);
    const AboutAction action = about_action(status);
    // The first call must go through even when its text or action equals the default-constructed
    // members, because nothing from them has been put into the widgets yet. m_shown_once forces
    // that.
    const bool text_changed = !m_shown_once || text != m_text;
    const bool action_changed = !m_shown_once || action != m_action;
    m_shown_once = true;
    if (text_changed) {
        // Compared before the move below replaces the old text. A new text in the same tone, such
        // as the next step of a progress display, then needs no new style sheet.
        const bool tone_changed = text.tone != m_text.tone;
        m_text = std::move(text);
        m_status->setText(QString::fromStdString(m_text.text));
        if (tone_changed)
            restyle();
    }
    if (!action_changed)
        return;
    // Stored before restyle runs, because restyle picks the busy indicator or the icon from
    // m_action.
    m_action = action;
    if (m_action.kind == AboutAction::Kind::None) {
        m_button->hide();
        return;
    }
    // The object name follows the action, so a lookup by id finds the button only under the action
    // it last offered.
    m_button->setObjectName(m_action.id);
    m_button->setText(m_action.label);
    m_button->setEnabled(m_action.enabled);
    ui::set_button_style(m_button, m_action.primary ? ui::ButtonStyle::Primary : ui::ButtonStyle::Default);
    restyle();
    // Shown last, when name, label, enabled state and icon all belong to the new action.
    m_button->show();
}

// Rebuilds everything that depends on the theme from m_text and m_action, so it can run at any
// time, also before the first status, when both hold their defaults.
void AboutItem::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    const QString size = css_px(theme.rem(0.875));
    m_status->setStyleSheet(QStringLiteral("color: %1; font-size: %2;")
                                .arg(shared::css_color(tone_color(status_tone(m_text.tone), theme)), size));
    m_version->setStyleSheet(QStringLiteral("color: %1; font-size: %2; font-family: \"%3\";")
                                 .arg(shared::css_color(theme.muted_foreground), size,
                                      terminal::theme_monospace_family()));
    if (m_action.busy) {
        // Disabled while it checks: the turning loader is drawn in the disabled colour.
        m_busy->start(ui::icon("icons/loader.svg", theme.muted_foreground, theme.muted_foreground));
        // Returning here leaves the icon to the busy indicator; the code below would replace it.
        return;
    }
    m_busy->stop();
    // An action without an icon must clear it explicitly, or the refresh icon of an earlier action
    // would remain.
    if (m_action.refresh_icon)
        m_button->setIcon(ui::icon("icons/refresh-cw.svg", theme.foreground, theme.muted_foreground));
    else
        m_button->setIcon(QIcon());
}

void AboutItem::on_clicked()
{
    // There is no default case, so compilers that check enum switches can point out a newly added
    // kind that is not handled here.
    switch (m_action.kind) {
    case AboutAction::Kind::None:
        return;
    case AboutAction::Kind::ShowUpdate:
        ui::dispatch(ShowUpdate{}, this);
        return;
    case AboutAction::Kind::OpenDownloadPage:
        ui::dispatch(OpenDownloadPage{}, this);
        return;
    case AboutAction::Kind::DownloadUpdate:
        ui::dispatch(DownloadUpdate{}, this);
        return;
    case AboutAction::Kind::CheckForUpdates:
        ui::dispatch(CheckForUpdates{}, this);
        return;
    }
}

} // namespace quorvex::settings
