/*
 * Creates the widgets for the agents once and afterwards only changes their content. One index
 * ties everything together: entry i of skill_agents(), m_rows (the widgets) and m_shown (what they
 * display) belong to the same agent. refresh computes m_shown from the integration's report and
 * paths, at construction, on report_changed and on a language change; restyle_row draws one entry
 * in the theme's colours. A click acts on m_shown and dispatches a request, and the row changes
 * when a new report arrives.
 */
#include "settings/agent_skills.h"

#include "cli/cli_integration.h"
#include "settings/panel_internal.h"
#include "shared/status_line.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex::settings {

namespace {

ui::SkillAgent action_agent(cli::integration::SkillAgent agent)
{
    // Converts by number, so both enums must give the same agent the same value. An agent added or
    // moved in one has to be added or moved in the other, or a click would act on a different
    // agent.
    return static_cast<ui::SkillAgent>(static_cast<std::uint8_t>(agent));
}

} // namespace

AgentSkillList::AgentSkillList(cli::CliIntegration& integration, QWidget* parent)
    : QWidget(parent), m_integration(&integration)
{
    setObjectName(QStringLiteral("agent-skills"));
    const ui::Theme& theme = ui::Kit::theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(theme.rem(0.75)));
    const auto& agents = skill_agents();
    for (std::size_t i = 0; i < agents.size(); ++i) {
        // Separators go between rows, so three agents get two lines and none above the first.
        if (i > 0) {
            auto* line = new QFrame(this);
            line->setObjectName(QStringLiteral("settings-separator"));
            line->setFixedHeight(1);
            column->addWidget(line);
        }
        auto* header = new QHBoxLayout;
        header->setSpacing(static_cast<int>(theme.rem(0.75)));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(static_cast<int>(theme.rem(0.25)));
        auto* name = new QLabel(agents[i].name, this);
        name->setObjectName(QStringLiteral("skill-name-") + agents[i].id);
        texts->addWidget(name);
        // Only the general entry has a note. m_note keeps the label for later restyling and stays
        // null if the list has no such entry.
        if (agents[i].agent == cli::integration::SkillAgent::General) {
            auto* note = new QLabel(Quorvex::tr("安装到 Agent Skills 标准目录，供支持该目录的 Agent 使用。"), this);
            note->setObjectName(QStringLiteral("skill-note"));
            note->setWordWrap(true);
            m_note = note;
            texts->addWidget(note);
        }
        Row row;
        row.status = new shared::StatusLine(QStringLiteral("skill-status-") + agents[i].id, this);
        texts->addWidget(row.status);
        header->addLayout(texts, 1);
        row.button = new QPushButton(this);
        row.button->setObjectName(QStringLiteral("skill-") + agents[i].id);
        header->addWidget(row.button, 0, Qt::AlignVCenter);
        column->addLayout(header);
        // Captures the index by value, not the local `row`, which is gone after this iteration.
        // The index stays valid because rows are not added or removed after construction.
        connect(row.button, &QPushButton::clicked, this, [this, i] { on_clicked(i); });
        // Copies two pointers; the widgets themselves belong to their Qt parent.
        m_rows.push_back(row);
    }
    // Must come before refresh and restyle, which index m_shown without growing it.
    m_shown.resize(m_rows.size());
    connect(&integration, &cli::CliIntegration::report_changed, this, &AgentSkillList::refresh);
    // Captures only `this`, so the copy handed to follow_theme works after the constructor has
    // returned. It recolours from m_shown and does not ask the integration again.
    auto restyle = [this] {
        const ui::Theme& t = ui::Kit::theme();
        if (m_note)
            m_note->setStyleSheet(QStringLiteral("color: %1; font-size: %2;")
                                      .arg(shared::css_color(t.muted_foreground), css_px(t.rem(0.875))));
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            restyle_row(i);
    };
    shared::follow_theme(this, restyle);
    // Fills m_shown before restyle reads it. The restyle call is still needed for the note, which
    // refresh does not touch.
    refresh();
    restyle();
}

void AgentSkillList::refresh()
{
    // The QPointer turns null when the integration is destroyed; the rows then keep what they last
    // showed.
    if (!m_integration)
        return;
    const auto& paths = m_integration->paths();
    const auto& agents = skill_agents();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const cli::integration::SkillAgent agent = agents[i].agent;
        // Remains empty while the integration has no paths, and skill_row is called all the same,
        // so the row still gets a status.
        std::optional<std::filesystem::path> file;
        if (paths)
            file = cli::integration::skill_path(*paths, agent);
        m_shown[i] = skill_row(m_integration->report(), file, agent);
        Row& row = m_rows[i];
        // None sets no label: the button is hidden below, and a later state sets its own label
        // before the button shows again.
        switch (m_shown[i].button) {
        case SkillRow::Button::None:
            break;
        case SkillRow::Button::Install:
            row.button->setText(Quorvex::tr("安装"));
            break;
        case SkillRow::Button::Update:
            row.button->setText(Quorvex::tr("更新"));
            break;
        case SkillRow::Button::Remove:
            row.button->setText(Quorvex::tr("移除"));
            break;
        }
        row.button->setVisible(m_shown[i].button != SkillRow::Button::None);
        // Install and Update are emphasised, while Remove gets the plain style.
        ui::set_button_style(row.button, m_shown[i].button == SkillRow::Button::Remove ? ui::ButtonStyle::Default
                                                                                       : ui::ButtonStyle::Primary);
        restyle_row(i);
    }
}

void AgentSkillList::changeEvent(QEvent* event)
{
    // The base class handles the event first; only a language change needs the extra work, because
    // the status and button texts are stored already translated.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        refresh();
}

// Kept apart from refresh so that a theme change can redraw a row without computing its status
// again. Expects m_shown[index] to be filled.
void AgentSkillList::restyle_row(std::size_t index)
{
    const ui::Theme& theme = ui::Kit::theme();
    const SkillRow& shown = m_shown[index];
    Row& row = m_rows[index];
    const QColor color = tone_color(shown.tone, theme);
    row.status->show_status(shown.text, color, shown.shows_check_icon);
}

void AgentSkillList::on_clicked(std::size_t index)
{
    const ui::SkillAgent agent = action_agent(skill_agents()[index].agent);
    // Decides by the state on display, so a click does what the button's label said. Install and
    // Update share one request.
    switch (m_shown[index].button) {
    case SkillRow::Button::None:
        return;
    case SkillRow::Button::Install:
    case SkillRow::Button::Update:
        ui::dispatch(InstallAgentSkill(agent), this);
        return;
    case SkillRow::Button::Remove:
        ui::dispatch(RemoveAgentSkill(agent), this);
        return;
    }
}

} // namespace quorvex::settings
