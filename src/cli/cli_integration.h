#pragma once

// CliIntegration: the UI entity that knows what of the external CLI is
// installed for this user (the command and its PATH entry, the agent skill
// files), keeps the last report for the settings page, and runs the
// install, removal and check jobs. Every job runs on one background thread
// ("quorvex-cli-integration"), one after the other, so the read-modify-write
// of the PATH file and of a skill file never overlap; results come back to
// the main thread and are dropped once the entity is gone.
//
// Observers (the settings page's command and skill rows) read paths() and
// report() on report_changed; a failed job is announced by job_failed with
// the title its action gives it. Main thread only.

#include "cli/integration.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace quorvex {
class Runtime;
}

namespace quorvex::cli {

struct IntegrationJob {
    enum class Kind : std::uint8_t { InstallCommand, RemoveCommand, InstallSkill, RemoveSkill };
    Kind kind = Kind::InstallCommand;
    integration::SkillAgent agent = integration::SkillAgent::General; // the skill kinds only
};

class CliIntegration : public QObject
{
    Q_OBJECT

public:
    explicit CliIntegration(QObject* parent = nullptr);
    ~CliIntegration() override;

    // Replaces the paths, clears the report (the row shows that it is
    // checking) and starts a plain check. Without paths nothing is offered.
    void set_paths(std::optional<integration::IntegrationPaths> paths);
    const std::optional<integration::IntegrationPaths>& paths() const { return m_paths; }
    // Absent until the first check after set_paths has finished.
    const std::optional<integration::IntegrationReport>& report() const { return m_report; }

    // Starts a check; a newer one makes the result of an older one be
    // dropped. `update_outdated`: reinstall an outdated command and rewrite
    // differing skill files first (the start-up check). Without paths it
    // only drops the running check and notifies.
    void check(bool update_outdated = false);

    // Runs the job, then a check whatever its result. False (and nothing
    // runs) without paths. A failure other than a cancellation is announced
    // by job_failed with `failure_title`.
    bool run_job(IntegrationJob job, QString failure_title);

Q_SIGNALS:
    void report_changed();
    void job_failed(QString title, QString message);

private:
    void store_report(std::uint64_t generation, integration::IntegrationReport report);
    void finish_job(QString failure_title, Result<void> result);

    std::optional<integration::IntegrationPaths> m_paths;
    std::optional<integration::IntegrationReport> m_report;
    std::uint64_t m_check_generation = 0; // the check whose report may still be stored
    std::unique_ptr<Runtime> m_worker;
};

// The result of one job, blocking (what run_job runs on its thread).
Result<void> run_integration_job(const integration::IntegrationPaths& paths, const IntegrationJob& job);

} // namespace quorvex::cli

namespace quorvex::cli {

// The command row of the external-CLI settings: its status text, the tone
// of that text and its one button, from the last report.
struct CommandRow {
    enum class Tone : std::uint8_t { Muted, Success, Warning };
    enum class Button : std::uint8_t { None, Install, Reinstall, Update, Remove };
    QString text;
    Tone tone = Tone::Muted;
    Button button = Button::None;
    bool shows_check_icon = false;
};

CommandRow command_row(const std::optional<integration::IntegrationReport>& report,
                       const std::optional<std::filesystem::path>& command_path);

} // namespace quorvex::cli
