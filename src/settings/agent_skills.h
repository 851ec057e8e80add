#pragma once

// AgentSkillList: one row per agent with its name, its skill file's status
// (id "skill-status-<agent>") and, when the status offers one, the button
// (id "skill-<agent>") that installs, updates or removes the skill through
// quorvex::InstallAgentSkill or quorvex::RemoveAgentSkill with the agent.
// It follows its CliIntegration's report and the theme. Main thread only.

#include "settings/panel_rules.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;

namespace quorvex::cli {
class CliIntegration;
}

namespace quorvex::shared {
class StatusLine;
}

namespace quorvex::settings {

class AgentSkillList : public QWidget
{
    Q_OBJECT

public:
    explicit AgentSkillList(cli::CliIntegration& integration, QWidget* parent = nullptr);

    // The rows as shown, in agent order.
    const std::vector<SkillRow>& rows() const { return m_shown; }

protected:
    // The statuses are composed ("未安装（<path>）"): formed again in the new language.
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        shared::StatusLine* status = nullptr;
        QPushButton* button = nullptr;
    };

    void refresh();
    void restyle_row(std::size_t index);
    void on_clicked(std::size_t index);

    QPointer<cli::CliIntegration> m_integration;
    QLabel* m_note = nullptr;
    std::vector<Row> m_rows;
    std::vector<SkillRow> m_shown;
};

} // namespace quorvex::settings
