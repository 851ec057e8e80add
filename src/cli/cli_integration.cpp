/*
 * Keeps the installation report current by running blocking checks and jobs off the main thread.
 * check and run_job post a closure with its own copy of the paths to one worker, and the result
 * returns through a MainThreadInbox to store_report or finish_job, where the members may be
 * touched. A finished job starts a check, so what is shown comes from a check and not from the
 * job's result. command_row stands apart: it is a plain mapping from report and path to the row's
 * content.
 */
#include "cli/cli_integration.h"

#include "core/main_thread.h"
#include "core/runtime.h"
#include "ui/text.h"

namespace quorvex::cli {

CliIntegration::CliIntegration(QObject* parent) : QObject(parent) {}

// The worker finishes the job in hand before it is joined; what it posts
// afterwards finds the entity gone and is dropped.
CliIntegration::~CliIntegration() = default;

void CliIntegration::set_paths(std::optional<integration::IntegrationPaths> paths)
{
    m_paths = std::move(paths);
    m_report.reset();
    check(false);
}

void CliIntegration::check(bool update_outdated)
{
    // Counted up even without paths, so that a check still running cannot bring back a report that
    // set_paths has cleared. If check 4 is running when check 5 starts, store_report sees 4
    // against 5 and drops the older result.
    const std::uint64_t generation = ++m_check_generation;
    if (!m_paths) {
        Q_EMIT report_changed();
        return;
    }
    // The thread is created at the first check or job that has paths and is then shared by all
    // later ones.
    if (!m_worker)
        m_worker = std::make_unique<Runtime>("quorvex-cli-integration");
    MainThreadInbox inbox(this);
    // `self` is only carried through the worker and must not be used there; it is dereferenced in
    // the inner closure, which the inbox runs on the main thread.
    m_worker->post([inbox, generation, update_outdated, paths = *m_paths, self = this] {
        integration::IntegrationReport report = integration::run_integration_check(paths, update_outdated);
        inbox.post([self, generation, report] { self->store_report(generation, report); });
    });
}

void CliIntegration::store_report(std::uint64_t generation, integration::IntegrationReport report)
{
    if (generation != m_check_generation)
        return; // a newer check was started: its report is the one to show
    m_report = std::move(report);
    Q_EMIT report_changed();
}

bool CliIntegration::run_job(IntegrationJob job, QString failure_title)
{
    if (!m_paths)
        return false;
    if (!m_worker)
        m_worker = std::make_unique<Runtime>("quorvex-cli-integration");
    MainThreadInbox inbox(this);
    m_worker->post([inbox, job, paths = *m_paths, title = std::move(failure_title), self = this] {
        Result<void> result = run_integration_job(paths, job);
        inbox.post([self, title, result] { self->finish_job(title, result); });
    });
    return true;
}

void CliIntegration::finish_job(QString failure_title, Result<void> result)
{
    // A cancelled job is not announced, but it is followed by a check like any other.
    if (!result && result.error().kind != ErrorKind::Cancelled)
        Q_EMIT job_failed(failure_title, QString::fromStdString(result.error().message));
    // A plain check, so it does not reinstall or rewrite anything by itself, such as a command the
    // user has just removed.
    check(false);
}

Result<void> run_integration_job(const integration::IntegrationPaths& paths, const IntegrationJob& job)
{
    switch (job.kind) {
    case IntegrationJob::Kind::InstallCommand:
        return integration::install_cli_command(paths);
    case IntegrationJob::Kind::RemoveCommand:
        return integration::uninstall_cli_command(paths);
    case IntegrationJob::Kind::InstallSkill:
        return integration::write_skill_file(paths, job.agent);
    case IntegrationJob::Kind::RemoveSkill:
        return integration::remove_skill_file(paths, job.agent);
    }
    // There is no default label, so a compiler can warn about a kind without a case.
    unreachable("every integration job kind is handled");
}

} // namespace quorvex::cli

namespace quorvex::cli {

CommandRow command_row(const std::optional<integration::IntegrationReport>& report,
                       const std::optional<std::filesystem::path>& command_path)
{
    using State = integration::CliCommandState;
    using Tone = CommandRow::Tone;
    using Button = CommandRow::Button;
    // Tested before the report: without paths check() stores none, and the row would say it is
    // checking for good.
    if (!command_path)
        return {Quorvex::tr("此系统暂不支持安装 quorvex-cli 命令"), Tone::Muted, Button::None, false};
    if (!report)
        return {Quorvex::tr("正在检查…"), Tone::Muted, Button::None, false};
    const QString p = QString::fromStdString(command_path->string());
    const QString target = QString::fromStdString(report->command.link_target);
    switch (report->command.state) {
    case State::Installed:
        if (report->command.from_next_login)
            return {Quorvex::tr("已安装于 %1（重新登录后在新终端中可用）").arg(p), Tone::Success,
                    Button::Remove, true};
        return {Quorvex::tr("已安装于 ") + p, Tone::Success, Button::Remove, true};
    case State::NotInstalled:
        return {Quorvex::tr("未安装（%1）").arg(p), Tone::Muted, Button::Install, false};
    case State::BrokenLink:
        // The path is joined on outside arg(), which applies only to the translated part, so a
        // "%1" within the path is not taken for the placeholder.
        return {p + Quorvex::tr(" 指向 %1，已失效或不是这个 Quorvex").arg(target), Tone::Warning,
                Button::Reinstall, false};
    case State::HeldByOther:
        // Without a link target the longer text would end in empty brackets. Neither form has a
        // button, so the row offers no way to replace another program's command.
        if (target.isEmpty())
            return {p + Quorvex::tr(" 已被其他程序占用"), Tone::Warning, Button::None, false};
        return {p + Quorvex::tr(" 已被其他程序占用（指向 %1）").arg(target), Tone::Warning,
                Button::None, false};
    case State::Outdated:
        return {Quorvex::tr("已安装旧版本（%1）").arg(p), Tone::Warning, Button::Update, false};
    case State::NotOnPath:
        return {p + Quorvex::tr(" 所在的文件夹不在 PATH 中"), Tone::Warning, Button::Install, false};
    // Counts as success but has no Remove button, since this copy came with the program and was
    // not put there by an install job.
    case State::ShippedOnPath:
        return {Quorvex::tr("已随 Quorvex 安装于 %1，已在 PATH 中，无需再复制").arg(QString::fromStdString(report->command.shipped_path)),
                Tone::Success, Button::None, true};
    case State::Missing:
        return {Quorvex::tr("找不到 quorvex-cli：它应在 Quorvex 程序旁边（开发时请先构建 quorvex-cli 目标）"),
                Tone::Warning, Button::None, false};
    }
    unreachable("every command state has a row");
}

} // namespace quorvex::cli
