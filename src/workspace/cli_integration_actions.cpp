/*
 * Registers the workspace's handlers for command-line integration actions. Installing and removing
 * go through run_job, which gets the job and the message for its failure; copying the skill text
 * and checking again need no job. Handlers reach the integration through the workspace at the time
 * the action arrives.
 */
#include "workspace/cli_integration_actions.h"

#include "cli/cli_integration.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "workspace/workspace_view.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvex::workspace {

namespace {

// Translates the interface's agent into the integration's own enum, where Shared is called
// General. The switch has no default, so compilers that warn about unhandled enumerators can point
// here when an agent is added.
cli::integration::SkillAgent skill_agent(ui::SkillAgent agent)
{
    switch (agent) {
    case ui::SkillAgent::Shared:
        return cli::integration::SkillAgent::General;
    case ui::SkillAgent::Codex:
        return cli::integration::SkillAgent::Codex;
    case ui::SkillAgent::Claude:
        return cli::integration::SkillAgent::Claude;
    case ui::SkillAgent::OpenCode:
        return cli::integration::SkillAgent::OpenCode;
    }
    unreachable("every agent has a skill folder");
}

} // namespace

void install_cli_integration_actions(Workspace& workspace)
{
    // Handlers capture this pointer by value because they run after this function has returned;
    // the workspace must still exist when they do.
    Workspace* ws = &workspace;
    using Kind = cli::IntegrationJob::Kind;
    // Without paths run_job does nothing at all: no job, no notice, no check.
    ui::on_action<InstallCliCommand>(ws, [ws](const InstallCliCommand&) {
        ws->cli_integration().run_job({Kind::InstallCommand}, Quorvex::tr("无法安装 quorvex-cli 命令"));
    });
    ui::on_action<RemoveCliCommand>(ws, [ws](const RemoveCliCommand&) {
        ws->cli_integration().run_job({Kind::RemoveCommand}, Quorvex::tr("无法移除 quorvex-cli 命令"));
    });
    ui::on_action<InstallAgentSkill>(ws, [ws](const InstallAgentSkill& action) {
        ws->cli_integration().run_job({Kind::InstallSkill, skill_agent(action.agent)}, Quorvex::tr("无法安装 skill"));
    });
    ui::on_action<RemoveAgentSkill>(ws, [ws](const RemoveAgentSkill& action) {
        ws->cli_integration().run_job({Kind::RemoveSkill, skill_agent(action.agent)}, Quorvex::tr("无法移除 skill"));
    });
    ui::on_action<CopyAgentSkill>(ws, [ws](const CopyAgentSkill&) {
        // The view need not end in a null character, so its size is passed along with the data.
        const std::string_view text = cli::integration::skill_text();
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        ui::notify(ws, ui::Notification::success(Quorvex::tr("已复制 quorvex skill")));
    });
    // Only looks at the current state again; nothing is installed or removed.
    ui::on_action<RefreshCliIntegration>(ws, [ws](const RefreshCliIntegration&) { ws->cli_integration().check(); });
}

} // namespace quorvex::workspace
