#pragma once

// Updater: the one owner of what the self-updater knows at run time — the
// build information, the state of the update process, the update found and
// the installer staged, the worker thread that checks or downloads, and the
// automatic and channel settings. It lives on the main thread. A check or
// download runs on a detached thread "quorvex-update" that owns copies of
// what it needs and answers through a channel, which a MainThreadPump
// drains as messages come (a flood of progress once every 100 ms);
// cancelling sets the worker's flag and drops its receiver, so a late
// answer is lost. Views read status_view() and redraw on status_changed().

#include "update/available_update.h"
#include "update/build_info.h"
#include "update/download.h"
#include "update/install_target.h"
#include "update/update_error.h"

#include <QObject>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace quorvex {
class PumpBase;
}

namespace quorvex::update {

enum class UpdateStage : std::uint8_t { Check = 0, Download = 1, Install = 2 };

struct UpdateState {
    enum class Kind : std::uint8_t {
        Disabled,
        NotChecked,
        Checking,
        UpToDate,
        Available,
        Downloading,
        Verifying,
        Ready,
        Installing,
        Failed,
    };
    Kind kind = Kind::Disabled;
    std::uint64_t downloaded = 0;  // Downloading
    std::uint64_t total = 0;       // Downloading
    UpdateError error;             // Failed
    UpdateStage stage = UpdateStage::Check;  // Failed

    static UpdateState of(Kind kind) { return UpdateState{kind, 0, 0, {}, UpdateStage::Check}; }
    static UpdateState downloading(std::uint64_t done, std::uint64_t total)
    {
        return UpdateState{Kind::Downloading, done, total, {}, UpdateStage::Check};
    }
    static UpdateState failed(UpdateError error, UpdateStage stage)
    {
        return UpdateState{Kind::Failed, 0, 0, std::move(error), stage};
    }
    bool is(Kind k) const { return kind == k; }
};

// The snapshot every view reads; it owns all it holds.
struct UpdateStatus {
    std::optional<AvailableUpdate> available;
    std::optional<ManualUpdate> manual;
    std::optional<Blocker> blocker;
    UpdateState state;
    SemVer running_version;
    std::uint32_t failed_downloads = 0;
    bool automatic = true;
};

enum class StatusTone : std::uint8_t { Plain = 0, Found = 1, Error = 2 };
struct StatusText {
    std::string text;
    StatusTone tone = StatusTone::Plain;
    bool operator==(const StatusText&) const = default;
};

// The version a status names: the available update's, else the manual one's.
std::optional<std::string> display_version(const UpdateStatus& status);
// The status line of the About page.
StatusText update_status_text(const UpdateStatus& status);
// min(done, total) * 100 / total, saturating; 100 when total is 0.
std::uint64_t download_percentage(std::uint64_t done, std::uint64_t total);

// The title bar's notice, when the status deserves one.
struct UpdateNoticeText {
    std::string text;
    bool failed = false;
    bool operator==(const UpdateNoticeText&) const = default;
};
std::optional<UpdateNoticeText> update_notice(const UpdateStatus& status);

// The page "前往下载页" opens: the manifest's https download page for this
// platform (the available update's, else the manual one's), else the
// built-in page. Any other scheme is never handed to the desktop.
std::string download_page_url(const UpdateStatus& status);

// What a restart closes and stops, and the dialog's warning about it.
struct RestartImpact {
    std::uint64_t remote_terminals = 0;
    std::uint64_t sftp_tabs = 0;
    std::uint64_t local_terminals = 0;
    std::uint64_t transfers = 0;
    std::uint64_t forwards = 0;
};
std::optional<std::string> restart_warning(const RestartImpact& impact);

// The platform key of this build's assets.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct ManifestDecision {
    enum class Kind : std::uint8_t { NoUpdate, Available, Manual };
    Kind kind = Kind::NoUpdate;
    std::optional<AvailableUpdate> available;
    std::optional<ManualUpdate> manual;
};
ManifestDecision evaluate_manifest(const Manifest& manifest, const SemVer& running, std::string_view platform_key,
                                   double rollout_position);

// Removes every folder in `updates_dir` that is not named as a version
// newer than `running`; files and links stay, nothing outside is touched.
void prune_old_updates(const std::filesystem::path& updates_dir, const InstallTarget& target, const SemVer& running);

// The file that tells the next start what was being installed.
inline constexpr std::string_view kAppliedFileName = "applied.json";

struct UpdaterTimings {
    std::chrono::milliseconds first_check_delay = std::chrono::seconds(30);
    std::chrono::milliseconds check_interval = std::chrono::hours(6);
    std::chrono::seconds check_jitter = std::chrono::seconds(1800);  // the extra wait is 0 .. jitter - 1 s
    std::chrono::milliseconds message_cadence = std::chrono::milliseconds(100);  // between turns of a flood
    std::chrono::milliseconds relaunch_watchdog = std::chrono::seconds(2);
};

class Updater : public QObject
{
    Q_OBJECT

public:
    // `request_quit` ends the event loop after a restart was prepared
    // (QCoreApplication::quit when empty).
    explicit Updater(UpdaterTimings timings = {}, std::function<void()> request_quit = {}, QObject* parent = nullptr);
    ~Updater() override;

    void set_build_info(BuildInfo build);
    void set_automatic(bool automatic);
    void set_channel(UpdateChannel channel);
    bool automatic() const { return m_automatic; }
    UpdateChannel channel() const { return m_channel; }

    void check();
    void download();
    // The restart: applied.json, the launch in the pending slot, quit.
    void restart_to_update();
    // The start-up step: the applied-update notice, the quit hook, the schedule.
    void show_applied_notice();
    // The quit hook: a staged update is installed on the way out, without
    // reopening the program.
    void install_on_quit();

    UpdateStatus status_view() const;
    const std::optional<BuildInfo>& build_info() const { return m_build; }

Q_SIGNALS:
    // Every change of the record, and every progress message.
    void status_changed();
    // At start-up, when applied.json told of an update; versions as text.
    void applied(const QString& from, const QString& to, bool succeeded);

private:
    struct Worker {
        PumpBase* pump;  // a child that takes the job's messages
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    bool can_update_in_place() const;
    void cancel_worker();
    // Starts "quorvex-update" with `job`; false when the system refused a thread.
    bool start_worker(std::function<void(Sender<WorkerMessage>, std::shared_ptr<std::atomic<bool>>)> job,
                      std::string* failure);
    // Lets the job's messages go, without cancelling the job.
    void end_worker();
    void worker_ended();
    void apply(WorkerMessage message);
    void apply_check_outcome(UpdateResult<ManifestOutcome> outcome);
    void apply_download_done(UpdateResult<StagedUpdate> result);
    std::optional<RestartAction> prepare_install(bool relaunch);
    void run_schedule_step(bool first);
    void set_state(UpdateState state);
    void notify() { Q_EMIT status_changed(); }

    UpdaterTimings m_timings;
    std::function<void()> m_request_quit;
    std::optional<BuildInfo> m_build;
    std::optional<AvailableUpdate> m_available;
    std::optional<StagedUpdate> m_staged;
    std::optional<ManualUpdate> m_manual;
    UpdateState m_state;
    std::optional<Worker> m_worker;
    std::uint32_t m_failed_downloads = 0;
    bool m_automatic = true;
    UpdateChannel m_channel = UpdateChannel::Stable;
    QTimer* m_schedule_timer;
    QTimer* m_watchdog_timer;
    bool m_schedule_started_once = false;
    QMetaObject::Connection m_quit_hook;
};

}  // namespace quorvex::update
