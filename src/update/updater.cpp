/*
 * Runs the self-update state machine on the main thread, while detached threads check, download
 * and clean up. A worker's messages come back through a channel and a pump to apply(), which moves
 * the state on: an offered version leads to Available, a finished download to Ready, and preparing
 * the install to Installing. Changes are announced with notify() once the related fields agree,
 * and status_view() gives listeners the result. show_applied_notice() starts the schedule, and
 * needs the build info set first if it is to report a finished update.
 */
#include "update/updater.h"

#include "cli/json_reader.h"
#include "core/atomic_write.h"
#include "core/main_thread.h"
#include "core/random.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "platform/file_calls.h"
#include "update/feed.h"
#include "update/pending_installer.h"
#include "update/text_internal.h"

#include <QCoreApplication>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateState::Kind;

// Formed when used, so that they follow the language in effect.
std::string check_aborted_text() { return ModelText::tr("检查意外中止"); }
std::string download_aborted_text() { return ModelText::tr("下载意外中止"); }
std::string relaunch_failed_text() { return ModelText::tr("无法自动重新启动，请手动重新打开 Quorvex"); }

// Any of the 1800 (or `jitter`) whole seconds with equal chances.
std::chrono::seconds draw_jitter(std::chrono::seconds jitter)
{
    const auto range = static_cast<std::uint32_t>(jitter.count());
    if (range == 0)
        return std::chrono::seconds(0);
    // A plain remainder would favour small results, so draws from the largest multiple of range
    // upwards are thrown away. For range 1800 the limit is 4294965600, and a draw from there to
    // 4294967295 is repeated.
    const std::uint32_t limit = std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % range;
    std::uint32_t value = 0;
    do {
        fill_random(&value, sizeof value);
    } while (value >= limit);
    return std::chrono::seconds(value % range);
}

// The counted texts (each formed in its own number) of the counts that are not zero.
std::string join_counts(const std::vector<std::pair<std::uint64_t, std::string>>& items)
{
    std::vector<std::string> parts;
    for (const auto& [count, text] : items) {
        if (count > 0)
            parts.push_back(text);
    }
    if (parts.empty())
        return {};
    std::string out = parts.front();
    // Stops before the last part, which gets the closing word instead of the list mark: three
    // parts give "A、B和 C", two give "A和 B", and one stands alone.
    for (std::size_t i = 1; i + 1 < parts.size(); ++i)
        out += ModelText::tr("、") + parts[i];
    if (parts.size() > 1)
        out += ModelText::tr("和 ") + parts.back();
    return out;
}

bool is_https_address(std::string_view url)
{
    constexpr std::size_t scheme_size = std::string_view("https://").size();
    if (url.size() <= scheme_size || !internal::has_https_scheme(url))
        return false;
    // A host must follow; control characters and spaces never reach the desktop.
    const char host_start = url[scheme_size];
    if (host_start == '/' || host_start == '?' || host_start == '#')
        return false;
    for (char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

struct AppliedRecord {
    SemVer from;
    SemVer to;
};

// {"from": v, "to": v}, or the array [from, to]; nothing but white space after.
std::optional<AppliedRecord> read_applied(std::string_view bytes)
{
    namespace json = cli::json;
    Result<json::Document> document = json::parse(bytes);
    if (!document || !json::check_trailing(bytes, *document))
        return std::nullopt;
    const json::Value& root = document->root;
    std::optional<std::string> from;
    std::optional<std::string> to;
    if (root.type == json::Value::Type::Array) {
        if (root.items.size() != 2 || root.items[0].type != json::Value::Type::String ||
            root.items[1].type != json::Value::Type::String)
            return std::nullopt;
        from = root.items[0].text;
        to = root.items[1].text;
    } else if (root.type == json::Value::Type::Object) {
        for (const json::Member& member : root.members) {
            std::optional<std::string>* slot = member.key == "from" ? &from : member.key == "to" ? &to : nullptr;
            if (!slot)
                continue;
            // Unknown keys are skipped, but a repeated "from" or "to", or one that is not a
            // string, spoils the whole record.
            if (slot->has_value() || member.value.type != json::Value::Type::String)
                return std::nullopt;
            *slot = member.value.text;
        }
    }
    if (!from || !to)
        return std::nullopt;
    Result<SemVer> from_version = SemVer::parse(*from);
    Result<SemVer> to_version = SemVer::parse(*to);
    if (!from_version || !to_version)
        return std::nullopt;
    return AppliedRecord{std::move(*from_version), std::move(*to_version)};
}

std::optional<std::string> read_whole_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Body of the check thread. It has its own copy of the keys and a shared hold on the feed, so the
// updater may change its build meanwhile, and it sends one CheckOutcome whether the fetch fails or
// not.
void manifest_job(std::vector<PublicKey> keys, std::shared_ptr<const UpdateFeed> feed, UpdateChannel channel,
                  Sender<WorkerMessage> messages)
{
    UpdateResult<std::string> fetched = feed->fetch_manifest(channel);
    if (!fetched) {
        messages.send(message::CheckOutcome{std::unexpected(fetched.error())});
        return;
    }
    messages.send(message::CheckOutcome{verify_manifest(*fetched, keys, channel)});
}

}  // namespace

// ---- Read side -------------------------------------------------------------

std::optional<std::string> display_version(const UpdateStatus& status)
{
    if (status.available)
        return status.available->version.text();
    if (status.manual)
        return status.manual->version.text();
    return std::nullopt;
}

// Whole per cent, rounded down, so 99 stays until the last byte is there: 3 of 8 gives 300 / 8 =
// 37. A count beyond total is capped, and a total of zero counts as complete instead of dividing
// by zero.
std::uint64_t download_percentage(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 100;
    const std::uint64_t capped = std::min(done, total);
    const std::uint64_t product = capped > std::numeric_limits<std::uint64_t>::max() / 100
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : capped * 100;
    return product / total;
}

// The version is empty when no update is known; states such as Checking and UpToDate do not use
// it. There is no default case, so a compiler that checks enum switches can report a kind left out
// here.
StatusText update_status_text(const UpdateStatus& status)
{
    const std::string v = display_version(status).value_or("");
    const UpdateState& s = status.state;
    switch (s.kind) {
    case Kind::Disabled:
        if (status.blocker)
            return {blocker_text(*status.blocker) + ModelText::tr("。"), StatusTone::Plain};
        return {ModelText::tr("不检查更新。"), StatusTone::Plain};
    case Kind::NotChecked:
        return {ModelText::tr("尚未检查更新。"), StatusTone::Plain};
    case Kind::Checking:
        return {ModelText::tr("正在检查更新…"), StatusTone::Plain};
    case Kind::UpToDate:
        return {ModelText::tr("当前已是最新版本。"), StatusTone::Plain};
    case Kind::Available:
        if (status.manual)
            return {ModelText::tr("发现新版本 %1，需要从官网下载安装。", {v}), StatusTone::Found};
        if (status.blocker)
            return {ModelText::tr("发现新版本 %1。%2。", {v, blocker_text(*status.blocker)}), StatusTone::Found};
        return {ModelText::tr("发现新版本 %1。", {v}), StatusTone::Found};
    case Kind::Downloading:
        return {ModelText::tr("正在下载新版本 ") + v + "… " + std::to_string(download_percentage(s.downloaded, s.total)) + "%",
                StatusTone::Plain};
    case Kind::Verifying:
        return {ModelText::tr("正在校验新版本 %1…", {v}), StatusTone::Plain};
    case Kind::Ready:
        return {ModelText::tr("新版本 %1 已下载，重启 Quorvex 即可完成更新。", {v}), StatusTone::Plain};
    case Kind::Installing:
        return {ModelText::tr("正在安装新版本 %1…", {v}), StatusTone::Plain};
    case Kind::Failed:
        switch (s.stage) {
        case UpdateStage::Check:
            return {ModelText::tr("检查更新失败：") + s.error.display(), StatusTone::Error};
        case UpdateStage::Download:
            return {ModelText::tr("下载新版本 %1 失败：%2", {v, s.error.display()}), StatusTone::Error};
        case UpdateStage::Install:
            return {ModelText::tr("安装新版本 %1 失败：%2", {v, s.error.display()}), StatusTone::Error};
        }
    }
    return {};
}

std::optional<UpdateNoticeText> update_notice(const UpdateStatus& status)
{
    const std::optional<std::string> v = display_version(status);
    if (!v)
        return std::nullopt;
    const UpdateState& s = status.state;
    switch (s.kind) {
    case Kind::Available:
        // The plain "found" line needs no notice: automatic updating handles it.
        if (status.manual || status.blocker)
            return UpdateNoticeText{ModelText::tr("新版本 %1 可用", {*v}), false};
        return std::nullopt;
    case Kind::Ready:
        return UpdateNoticeText{ModelText::tr("新版本 %1 已就绪", {*v}), false};
    case Kind::Failed:
        // The first failed download stays silent, as an automatic check may start it again. Once
        // apply_download_done() has counted a second failure for the same version, the notice
        // appears.
        if (s.stage == UpdateStage::Download && status.failed_downloads > 1)
            return UpdateNoticeText{ModelText::tr("新版本 %1 下载失败", {*v}), true};
        if (s.stage == UpdateStage::Install)
            return UpdateNoticeText{ModelText::tr("新版本 %1 安装失败", {*v}), true};
        return std::nullopt;
    case Kind::Disabled:
    case Kind::NotChecked:
    case Kind::Checking:
    case Kind::UpToDate:
    case Kind::Downloading:
    case Kind::Verifying:
    case Kind::Installing:
        return std::nullopt;
    }
    return std::nullopt;
}

// Takes the first installer address that passes is_https_address(). One that fails is passed over
// without an error, and the built-in page is the answer when none is left.
std::string download_page_url(const UpdateStatus& status)
{
    if (status.available && status.available->installer && is_https_address(*status.available->installer))
        return *status.available->installer;
    if (status.manual && status.manual->installer && is_https_address(*status.manual->installer))
        return *status.manual->installer;
    return builtin_download_page();
}

// Sorts the counts into what closes and what stops, leaving out zeros. Two remote terminals and
// one forward give "重启会关闭 2 个远程终端，停止 1 条端口转发。"; all zeros give no warning.
std::optional<std::string> restart_warning(const RestartImpact& impact)
{
    const std::string close =
        join_counts({{impact.remote_terminals, ModelText::tr("%n 个远程终端", nullptr, impact.remote_terminals)},
                     {impact.sftp_tabs, ModelText::tr("%n 个 SFTP 标签", nullptr, impact.sftp_tabs)},
                     {impact.local_terminals, ModelText::tr("%n 个本地终端", nullptr, impact.local_terminals)}});
    const std::string stop =
        join_counts({{impact.transfers, ModelText::tr("%n 个传输（保留续传进度）", nullptr, impact.transfers)},
                     {impact.forwards, ModelText::tr("%n 条端口转发", nullptr, impact.forwards)}});
    if (!close.empty() && !stop.empty())
        return ModelText::tr("重启会关闭 %1，停止 %2。", {close, stop});
    if (!close.empty())
        return ModelText::tr("重启会关闭 %1。", {close});
    if (!stop.empty())
        return ModelText::tr("重启会停止 %1。", {stop});
    return std::nullopt;
}

// Judges a manifest for this program. A decision returned untouched means no update: the version
// is not newer, the program is outside the rollout, or the platform has no asset, even if the
// manifest names an installer for it.
ManifestDecision evaluate_manifest(const Manifest& m, const SemVer& running, std::string_view platform_key,
                                   double position)
{
    ManifestDecision decision;
    // With a rollout of 0.25, a position of 0.1 gets the update and 0.25 does not, since equality
    // counts as outside.
    if (!(m.version > running) || position >= m.rollout)
        return decision;
    std::optional<std::string> installer;
    if (auto it = m.installers.find(std::string(platform_key)); it != m.installers.end())
        installer = it->second;
    // A program at exactly the minimum version can still update in place; only a lower one is sent
    // to the manual way.
    const bool below_minimum = m.minimum_version && running < *m.minimum_version;
    const auto asset = m.assets.find(std::string(platform_key));
    if (asset == m.assets.end())
        return decision;
    if (below_minimum) {
        decision.kind = ManifestDecision::Kind::Manual;
        decision.manual = ManualUpdate{m.version, installer};
        return decision;
    }
    decision.kind = ManifestDecision::Kind::Available;
    decision.available = AvailableUpdate{m.version,          m.notes,           m.published_at,
                                         m.notes_url,        installer,         asset->second.urls,
                                         asset->second.sha256, asset->second.size};
    return decision;
}

// Removes sub-folders unless their name is a version newer than the running one, so names that are
// not versions go too. Running 1.4.0, it deletes 1.3.0, 1.4.0 and "tmp" but keeps 1.5.0. A folder
// that cannot be removed does not stop the rest.
void prune_old_updates(const fs::path& updates_dir, const InstallTarget& target, const SemVer& running)
{
    target.prune_hook();
    std::error_code error;
    fs::directory_iterator entries(updates_dir, error);
    if (error)
        return;
    for (const fs::directory_entry& entry : entries) {
        std::error_code entry_error;
        const fs::file_status status = entry.symlink_status(entry_error);
        if (entry_error || status.type() != fs::file_type::directory)
            continue;  // files and links (to folders too) stay
        Result<SemVer> named = SemVer::parse(entry.path().filename().string());
        if (named && *named > running)
            continue;
        fs::remove_all(entry.path(), entry_error);  // removes links inside, never follows them
    }
}

// ---- Updater ---------------------------------------------------------------

Updater::Updater(UpdaterTimings timings, std::function<void()> request_quit, QObject* parent)
    : QObject(parent), m_timings(timings), m_request_quit(std::move(request_quit)),
      m_schedule_timer(new QTimer(this)), m_watchdog_timer(new QTimer(this))
{
    if (!m_request_quit)
        m_request_quit = [] { QCoreApplication::quit(); };
    m_schedule_timer->setSingleShot(true);
    // The flag is still false at the first firing after show_applied_notice(), so only that step
    // runs the clean-up.
    connect(m_schedule_timer, &QTimer::timeout, this, [this] { run_schedule_step(!m_schedule_started_once); });
    m_watchdog_timer->setSingleShot(true);
    // Covers a process that outlived its relaunch. The state is tested because set_build_info()
    // may have left Installing in the meantime.
    connect(m_watchdog_timer, &QTimer::timeout, this, [this] {
        if (!m_state.is(Kind::Installing))
            return;
        set_state(UpdateState::failed(UpdateError::install(relaunch_failed_text()), UpdateStage::Install));
        notify();
    });
}

Updater::~Updater()
{
    cancel_worker();
    if (m_quit_hook)
        disconnect(m_quit_hook);
}

// Does not notify, so a caller can bring the other fields in line before listeners look at them.
void Updater::set_state(UpdateState state) { m_state = std::move(state); }

bool Updater::can_update_in_place() const
{
    return m_build && m_build->updates_enabled && m_build->target && !m_build->target->blocker();
}

// The flag is set before end_worker(), because that call gives up m_worker and with it the way to
// reach the job.
void Updater::cancel_worker()
{
    if (!m_worker)
        return;
    m_worker->cancel->store(true);
    end_worker();  // what the old job still sends is lost
}

void Updater::end_worker()
{
    if (!m_worker)
        return;
    // Perhaps from within the pump's own turn: it goes from the event loop,
    // dropping the receiver.
    m_worker->pump->retire();
    // Emptied at once, so the next start_worker() can store its worker while the old pump is still
    // on its way out.
    m_worker.reset();
}

// Runs job on its own thread and routes its messages to apply(). On false, failure holds the
// system's text and m_worker is unchanged. A previous worker must be ended first, since its entry
// is overwritten here without being retired.
bool Updater::start_worker(std::function<void(Sender<WorkerMessage>, std::shared_ptr<std::atomic<bool>>)> job,
                           std::string* failure)
{
    auto [sender, receiver] = make_channel<WorkerMessage>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    try {
        // Detached on purpose: nobody waits for a check or download. The
        // thread ends with its job; a cancelled one finds its receiver gone.
        NamedThread thread("quorvex-update", [job = std::move(job), sender = std::move(sender),
                                              cancel](std::stop_token) mutable {
            job(std::move(sender), cancel);
        });
        thread.detach();
    } catch (const std::system_error& e) {
        *failure = e.code().message();
        return false;
    }
    // The sender was moved into the thread, so the channel closes when the job is over;
    // worker_ended() handles the case where no outcome was sent before that.
    auto* pump = new MainThreadPump<WorkerMessage>(
        std::move(receiver), {.cadence = m_timings.message_cadence},
        [this](WorkerMessage message) { apply(std::move(message)); }, {}, [this] { worker_ended(); }, this);
    m_worker = Worker{pump, std::move(cancel)};
    return true;
}

// Replaces the build and forgets what was found or staged for the old one. The worker goes first,
// as its outcome would otherwise be judged against the new build.
void Updater::set_build_info(BuildInfo build)
{
    cancel_worker();
    const bool enabled = build.updates_enabled;
    m_build = std::move(build);
    m_available.reset();
    m_manual.reset();
    m_staged.reset();
    set_state(UpdateState::of(enabled ? Kind::NotChecked : Kind::Disabled));
    notify();
}

void Updater::set_automatic(bool automatic)
{
    if (m_automatic == automatic)
        return;
    m_automatic = automatic;
    if (automatic && m_state.is(Kind::Available)) {
        download();
        if (m_state.is(Kind::Available))
            notify();  // no download could start: only the flag changed
        return;
    }
    // Only a download in progress is given up; one that has reached Verifying is left to finish.
    if (!automatic && m_state.is(Kind::Downloading)) {
        cancel_worker();
        set_state(UpdateState::of(Kind::Available));
    }
    notify();
}

void Updater::set_channel(UpdateChannel channel)
{
    if (m_channel == channel)
        return;
    m_channel = channel;
    // The new channel is already stored, so the next check() uses it, but an install under way
    // must not lose its state.
    if (m_state.is(Kind::Disabled) || m_state.is(Kind::Installing))
        return;
    cancel_worker();
    m_available.reset();
    m_manual.reset();
    // The old channel's staged update goes too; with the state back at NotChecked,
    // install_on_quit() has nothing to install.
    m_staged.reset();
    m_failed_downloads = 0;
    set_state(UpdateState::of(Kind::NotChecked));
    if (m_automatic)
        check();
    notify();
}

// Starts a check unless a download, a verification or a staged update would be lost, so the
// schedule may call it in any state. A check already running is cancelled and begun anew, and what
// was found earlier stays until the new outcome arrives.
void Updater::check()
{
    switch (m_state.kind) {
    case Kind::NotChecked:
    case Kind::Checking:
    case Kind::UpToDate:
    case Kind::Available:
    case Kind::Failed:
        break;
    case Kind::Disabled:
    case Kind::Downloading:
    case Kind::Verifying:
    case Kind::Ready:
    case Kind::Installing:
        return;
    }
    if (!m_build || !m_build->updates_enabled)
        return;
    set_state(UpdateState::of(Kind::Checking));
    cancel_worker();
    std::string failure;
    const bool started = start_worker(
        [keys = m_build->trusted_keys, feed = m_build->feed, channel = m_channel](
            Sender<WorkerMessage> messages, std::shared_ptr<std::atomic<bool>>) mutable {
            manifest_job(std::move(keys), std::move(feed), channel, std::move(messages));
        },
        &failure);
    if (!started)
        set_state(UpdateState::failed(UpdateError::io(failure), UpdateStage::Check));
    notify();
}

// Starts from Available, or again after a failed download or install, but not after a failed
// check. When its conditions are not met it returns without notifying, which is why
// set_automatic() looks at the state afterwards.
void Updater::download()
{
    const bool retry = m_state.is(Kind::Failed) && m_state.stage != UpdateStage::Check;
    if (!m_state.is(Kind::Available) && !retry)
        return;
    if (!can_update_in_place() || !m_available)
        return;
    set_state(UpdateState::downloading(0, m_available->size));
    cancel_worker();
    // The two empty fields, the sender and the cancel flag, are filled in on the worker's thread,
    // once start_worker() has made them.
    DownloadJob job{m_build->updates_dir, *m_available, m_build->feed, m_build->target, {}, {}};
    std::string failure;
    const bool started = start_worker(
        [job = std::move(job)](Sender<WorkerMessage> messages, std::shared_ptr<std::atomic<bool>> cancel) mutable {
            job.messages = std::move(messages);
            job.cancel = std::move(cancel);
            run_download_job(job);
        },
        &failure);
    if (!started)
        set_state(UpdateState::failed(UpdateError::io(failure), UpdateStage::Download));
    notify();
}

// Turns a job that stopped without an outcome into a failure, so that the state does not stay at
// Checking, Downloading or Verifying with nothing left to move it on.
void Updater::worker_ended()
{
    // The thread ended without its last message.
    end_worker();
    if (m_state.is(Kind::Checking)) {
        set_state(UpdateState::failed(UpdateError::network(check_aborted_text()), UpdateStage::Check));
        notify();
    } else if (m_state.is(Kind::Downloading) || m_state.is(Kind::Verifying)) {
        set_state(UpdateState::failed(UpdateError::network(download_aborted_text()), UpdateStage::Download));
        notify();
    }
}

void Updater::apply(WorkerMessage message)
{
    if (auto* outcome = std::get_if<message::CheckOutcome>(&message)) {
        // The worker is ended before its outcome is applied: the outcome may start a download, and
        // ending the worker afterwards would retire the new one instead.
        end_worker();
        apply_check_outcome(std::move(outcome->outcome));
        return;
    }
    if (auto* done = std::get_if<message::DownloadDone>(&message)) {
        end_worker();
        apply_download_done(std::move(done->result));
        return;
    }
    if (auto* progress = std::get_if<message::Progress>(&message)) {
        // Progress counts only while downloading, and bytes is the running total, so it replaces
        // the old figure.
        if (!m_state.is(Kind::Downloading))
            return;
        m_state.downloaded = progress->bytes;
        notify();
        return;
    }
    set_state(UpdateState::of(Kind::Verifying));
    notify();
}

// Handles an error, a manifest in a newer format, of which only the version is used, and a
// readable manifest. An error leaves the update found earlier in place, so display_version() can
// still name it.
void Updater::apply_check_outcome(UpdateResult<ManifestOutcome> outcome)
{
    if (!m_build)
        return;
    if (!outcome) {
        set_state(UpdateState::failed(std::move(outcome.error()), UpdateStage::Check));
        notify();
        return;
    }
    if (auto* newer = std::get_if<NewerFormat>(&*outcome)) {
        m_available.reset();
        if (newer->version > m_build->running_version) {
            // With no installer address here, download_page_url() falls back to the built-in page.
            m_manual = ManualUpdate{newer->version, std::nullopt};
            set_state(UpdateState::of(Kind::Available));
        } else {
            m_manual.reset();
            set_state(UpdateState::of(Kind::UpToDate));
        }
        notify();
        return;
    }
    const Manifest& manifest = std::get<Manifest>(*outcome);
    ManifestDecision decision = evaluate_manifest(manifest, m_build->running_version, kPlatformKey, m_build->rollout);
    switch (decision.kind) {
    case ManifestDecision::Kind::NoUpdate:
        m_available.reset();
        m_manual.reset();
        set_state(UpdateState::of(Kind::UpToDate));
        break;
    case ManifestDecision::Kind::Manual:
        m_available.reset();
        m_manual = std::move(decision.manual);
        set_state(UpdateState::of(Kind::Available));
        break;
    case ManifestDecision::Kind::Available:
        // Failures are counted per version, so this comparison must come before m_available is
        // overwritten. The same version offered again keeps its count, which lets a second failure
        // raise the notice.
        if (!m_available || m_available->version != decision.available->version)
            m_failed_downloads = 0;
        m_available = std::move(decision.available);
        m_manual.reset();
        set_state(UpdateState::of(Kind::Available));
        if (m_automatic && can_update_in_place()) {
            download();  // notifies
            return;
        }
        break;
    }
    notify();
}

void Updater::apply_download_done(UpdateResult<StagedUpdate> result)
{
    if (result) {
        m_staged = std::move(*result);
        m_failed_downloads = 0;
        set_state(UpdateState::of(Kind::Ready));
    } else if (result.error().kind == UpdateError::Kind::Cancelled) {
        // A cancelled download is no failure: the version is on offer again and the count stays as
        // it was.
        set_state(UpdateState::of(Kind::Available));
    } else {
        set_state(UpdateState::failed(std::move(result.error()), UpdateStage::Download));
        ++m_failed_downloads;
    }
    notify();
}

UpdateStatus Updater::status_view() const
{
    UpdateStatus status;
    status.available = m_available;
    status.manual = m_manual;
    status.state = m_state;
    status.failed_downloads = m_failed_downloads;
    status.automatic = m_automatic;
    if (m_build) {
        status.running_version = m_build->running_version;
    } else {
        // Before set_build_info() the version comes from the package; if it does not parse,
        // running_version keeps its default.
        Result<SemVer> version = SemVer::parse(package_version());
        if (version)
            status.running_version = std::move(*version);
    }
    if (!m_build || !m_build->updates_enabled)
        status.blocker = Blocker{UpdateBlocker::DevelopmentBuild, {}};
    else if (m_build->target)
        status.blocker = m_build->target->blocker();
    return status;
}

// ---- Restart and start-up --------------------------------------------------

std::optional<RestartAction> Updater::prepare_install(bool relaunch)
{
    // Success leaves Ready for Installing. When restart_to_update() then quits the program,
    // install_on_quit() therefore finds nothing to do and does not prepare the install a second
    // time.
    if (!m_state.is(Kind::Ready) || !m_build || !m_staged)
        return std::nullopt;
    const fs::path applied = m_build->updates_dir / kAppliedFileName;
    // Running 1.4.0 with 1.5.0 staged, this is {"from":"1.4.0","to":"1.5.0"}, the object form that
    // read_applied() accepts.
    const std::string record =
        R"({"from":")" + m_build->running_version.text() + R"(","to":")" + m_staged->version.text() + R"("})";
    (void)write_file_atomically(applied, record);  // without it the next start only shows no notice
    UpdateResult<RestartAction> action = m_build->target->prepare_restart(*m_staged, relaunch);
    if (!action) {
        (void)platform::unlink_file(applied);  // best effort; a stale record only misreports once
        // With the staged update dropped, a retry has to go through download() again.
        m_staged.reset();
        set_state(UpdateState::failed(std::move(action.error()), UpdateStage::Install));
        notify();
        return std::nullopt;
    }
    set_state(UpdateState::of(Kind::Installing));
    notify();
    return std::move(*action);
}

// An installer launch is passed on as it is; a relaunch becomes a launch of the program itself and
// also gets the watchdog.
void Updater::restart_to_update()
{
    std::optional<RestartAction> action = prepare_install(true);
    if (!action)
        return;
    if (auto* launch = std::get_if<InstallerLaunch>(&*action)) {
        stage_pending_installer(std::move(*launch));
        m_request_quit();
        return;
    }
    // Reopen the program itself after the loop; if this process is still
    // here after the watchdog's time, the restart did not happen.
    stage_pending_installer(InstallerLaunch{std::get<Relaunch>(*action).program.string(), {}, {}});
    m_watchdog_timer->start(m_timings.relaunch_watchdog);
    m_request_quit();
}

// Runs on aboutToQuit, so an update that is Ready is applied even when the user simply closes the
// program. Nothing is reopened here, and a Relaunch result is ignored.
void Updater::install_on_quit()
{
    std::optional<RestartAction> action = prepare_install(false);
    if (!action)
        return;
    if (auto* launch = std::get_if<InstallerLaunch>(&*action))
        stage_pending_installer(std::move(*launch));
}

// Reports the last install, then hooks quitting and starts the schedule. Listeners must be
// connected to applied() beforehand, as the signal is sent from inside this call.
void Updater::show_applied_notice()
{
    if (m_build) {
        const fs::path file = m_build->updates_dir / kAppliedFileName;
        if (std::optional<std::string> bytes = read_whole_file(file)) {
            (void)platform::unlink_file(file);  // shown once, whatever it holds
            if (std::optional<AppliedRecord> record = read_applied(*bytes)) {
                // A record to 1.5.0 is a success when 1.5.0 is now running; if 1.4.0 came up
                // again, the install did not take hold.
                const bool succeeded = record->to == m_build->running_version;
                Q_EMIT applied(QString::fromStdString(record->from.text()), QString::fromStdString(record->to.text()),
                               succeeded);
            }
        }
    }
    // A repeated call would otherwise leave install_on_quit() connected twice.
    if (m_quit_hook)
        disconnect(m_quit_hook);
    if (auto* app = QCoreApplication::instance())
        m_quit_hook = connect(app, &QCoreApplication::aboutToQuit, this, &Updater::install_on_quit);
    m_schedule_started_once = false;
    m_schedule_timer->start(m_timings.first_check_delay);
}

void Updater::run_schedule_step(bool first)
{
    m_schedule_started_once = true;
    if (first && m_build && m_build->target) {
        try {
            // Detached: it touches only the updates folder and ends by itself.
            NamedThread prune("quorvex-update-prune",
                              [dir = m_build->updates_dir, target = m_build->target,
                               running = m_build->running_version](std::stop_token) {
                                  prune_old_updates(dir, *target, running);
                              });
            prune.detach();
        } catch (const std::system_error&) {
            // No thread for the clean-up: the old folders wait for the next start.
        }
    }
    if (m_automatic)
        check();
    // The timer fires once, so each step arms it again with a fresh jitter. It keeps going while
    // automatic updating is off, so switching that on takes effect at the next step at the latest.
    m_schedule_timer->start(m_timings.check_interval + draw_jitter(m_timings.check_jitter));
}

}  // namespace quorvex::update
