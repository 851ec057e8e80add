// The transfer batch: a job's entries one at a time, from its cursor on.

#include "sftp/batch.h"

#include "core/text.h"
#include "core/utf8.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/download.h"
#include "sftp/download_ahead.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/local_fs.h"
#include "sftp/paths.h"
#include "sftp/upload.h"
#include "sftp/upload_ahead.h"

#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include <unistd.h>

namespace quorvex::sftp {

namespace {

namespace fs = std::filesystem;

// What differs between the two directions; the batch itself is written once.
struct UploadSide {
    using Job = UploadJob;
    using Entry = UploadEntry;
    static constexpr const char* kRefusal = QT_TRANSLATE_NOOP("ModelText", "另一个传输正在上传同一目标，请稍后继续上传");
    static constexpr const char* kParentFailed = QT_TRANSLATE_NOOP("ModelText", "父目录未创建，无法上传");
    static constexpr const char* kQuestionPrefix = QT_TRANSLATE_NOOP("ModelText", "无法上传：");

    static std::string target_text(const Entry& entry) { return entry.remote_path; }
    static std::string source_text(const Entry& entry) { return local_path_text(entry.local_path); }
    static const std::string& started_key(const Entry& entry) { return entry.remote_path; }
    static Result<TargetClaim> claim(Job& job, const Entry& entry)
    {
        if (job.ahead) {
            if (std::optional<TargetClaim> held = job.ahead->take_claim(entry))
                return std::move(*held); // taken when the entry was prepared ahead
        }
        return TargetClaim::acquire(upload_claim_key(job.endpoint, entry.remote_path), ModelText::tr(kRefusal));
    }
    static bool below_failed_directory(const Job& job, const Entry& entry)
    {
        return lies_below_failed_directory(job, entry);
    }
    static void remember_failed_directory(Job& job, const Entry& entry)
    {
        if (!lies_below_failed_directory(job, entry)) // else that one covers what lies below it
            job.failed_directories.push_back(entry.remote_path);
    }
    // What was prepared ahead is settled before the user is asked.
    static Task<SftpResult<void>> before_question(Job& job, SftpClient& session)
    {
        co_return co_await settle_ahead(job, session);
    }
    static Task<SftpResult<Job>> replan(const Job& job, SftpClient&, const Entry& entry, TransferControl& control)
    {
        UploadRequest request;
        request.sources = {entry.local_path};
        request.remote_directory = remote_parent(entry.remote_path);
        // The entry keeps the remote name it was planned under.
        request.target_name = std::string(remote_file_name(entry.remote_path));
        co_return co_await upload::plan_upload(job.journal_folder, std::move(request), job.endpoint, job.host_key,
                                               control, job.files, job.memory.budget());
    }
    // The remote temporary and the record of a file whose data did not all
    // arrive; a publish under way is left to recovery.
    static Task<void> discard_leftovers(Job& job, SftpClient& session, const Entry& entry)
    {
        auto read = [folder = job.journal_folder, endpoint = job.endpoint, source = entry.local_path,
                     target = entry.remote_path] { return journal::load_record(folder, endpoint, source, target); };
        auto loaded = co_await job.files->run(std::move(read));
        if (!loaded || !*loaded)
            co_return;
        const ResumeRecord record = **loaded;
        if (record.host_key != job.host_key || record.phase != ResumePhase::Writing)
            co_return;
        if (!co_await session.remove(record.temporary))
            co_return; // kept with its record: a later upload of the same file finds both
        auto erase = [folder = job.journal_folder, record] { return journal::remove_record(folder, record); };
        // The entry has failed already; a record left behind only costs a question later.
        (void)co_await job.files->run(std::move(erase));
    }
};

// A download entry lies below a failed folder when the folder's components
// begin its path and it is not the folder itself.
bool lies_below(const fs::path& path, const fs::path& directory)
{
    auto [end_of_directory, at] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
    if (end_of_directory != directory.end())
        return false;
    // A trailing separator leaves an empty last component; it counts for nothing.
    while (at != path.end() && at->empty())
        ++at;
    return at != path.end();
}

struct DownloadSide {
    using Job = DownloadJob;
    using Entry = DownloadEntry;
    static constexpr const char* kRefusal = QT_TRANSLATE_NOOP("ModelText", "另一个传输正在下载到同一位置，请稍后继续下载");
    static constexpr const char* kParentFailed = QT_TRANSLATE_NOOP("ModelText", "父目录未创建，无法下载");
    static constexpr const char* kQuestionPrefix = QT_TRANSLATE_NOOP("ModelText", "无法下载：");

    static std::string target_text(const Entry& entry) { return local_path_text(entry.local_path); }
    static std::string source_text(const Entry& entry) { return entry.remote_path; }
    static const fs::path& started_key(const Entry& entry) { return entry.local_path; }
    static Result<TargetClaim> claim(Job&, const Entry& entry)
    {
        return TargetClaim::acquire(download_claim_key(entry.local_path), ModelText::tr(kRefusal));
    }
    static bool below_failed_directory(const Job& job, const Entry& entry)
    {
        return lies_below_failed_directory(job, entry);
    }
    static void remember_failed_directory(Job& job, const Entry& entry)
    {
        if (!lies_below_failed_directory(job, entry))
            job.failed_directories.push_back(entry.local_path);
    }
    static Task<SftpResult<void>> before_question(Job&, SftpClient&) { co_return SftpResult<void>{}; }
    static Task<SftpResult<Job>> replan(const Job& job, SftpClient& session, const Entry& entry,
                                        TransferControl& control)
    {
        const fs::path parent = entry.local_path.parent_path();
        if (parent.empty() || parent == entry.local_path)
            co_return fail_connect(ConnectError::message(ModelText::tr("无效的下载目标")));
        auto request = download::validate_request({entry.remote_path}, parent);
        if (!request)
            co_return fail_connect(ConnectError::message(request.error().message));
        // The entry keeps the local name it was planned under.
        request->target_name = local_path_text(entry.local_path.filename());
        co_return co_await download::plan_download(session, std::move(*request), job.endpoint, job.host_key,
                                                   job.journal_folder, control, job.files, job.memory.budget());
    }
    // The local temporary and the record of a file whose data did not all arrive.
    static Task<void> discard_leftovers(Job& job, SftpClient&, const Entry& entry)
    {
        auto discard = [folder = job.journal_folder, endpoint = job.endpoint, host_key = job.host_key,
                        entry]() -> Result<void> {
            auto loaded = QV_TRY(journal::load_download_record(folder, endpoint, entry.remote_path, entry.local_path));
            if (!loaded ||
                !journal::check_record_match(*loaded, endpoint, host_key, entry.remote_path, entry.local_path))
                return {};
#if defined(_WIN32)
            std::error_code error;
            if (!fs::remove(loaded->temporary, error) && error && !platform::is_not_found(error))
                return fail(local_fs::os_error(error));
#else
            if (::unlink(loaded->temporary.c_str()) != 0 && errno != ENOENT)
                return fail(local_fs::os_error(errno));
#endif
            return journal::remove_download_record(folder, *loaded);
        };
        // The entry has failed already; what cannot be removed stays for a later download to find.
        (void)co_await job.files->run(std::move(discard));
    }
};

// Puts the re-planned entries in the place of the one at the cursor and
// corrects the totals by the difference. The job's share takes over what
// the new plan holds (taken before the plan's own share is given back).
template <typename Side>
SftpResult<void> splice_replanned(typename Side::Job& job, const typename Side::Entry& replaced,
                                  typename Side::Job&& replanned)
{
    if (!job.memory.grow(replanned.memory.bytes()))
        return fail_connect(ConnectError::message(memory_budget_spent_text(*job.memory.budget())));
    const std::size_t added = replanned.entries.size();
    job.entries.replace(job.cursor, std::move(replanned.entries));
    TransferSnapshot& shown = job.progress.shown;
    shown.total_files = saturating_add(shown.total_files > 0 ? shown.total_files - 1 : 0, added);
    const std::uint64_t replaced_size = counted_size(replaced.metadata);
    shown.total_bytes = saturating_add(shown.total_bytes > replaced_size ? shown.total_bytes - replaced_size : 0,
                                       replanned.progress.shown.total_bytes);
    return {};
}

template <typename Side, typename Step>
Task<SftpResult<void>> run_batch(typename Side::Job& job, std::shared_ptr<SftpClient> session,
                                 TransferControl& control, Step& step)
{
    TransferProgress& progress = job.progress;
    progress.set_state(TransferState::Running, control.events);
    for (;;) {
        if (job.cursor >= job.entries.size()) {
            progress.set_state(TransferState::Finished, control.events);
            co_return SftpResult<void>{};
        }
        if (control.is_cancelled())
            co_return fail_connect(cancelled());

        const typename Side::Entry entry = job.entries[job.cursor];
        progress.shown.target = Side::target_text(entry);
        progress.shown.source = Side::source_text(entry);
        progress.shown.current_file_bytes_done = 0;
        progress.shown.current_file_size = counted_size(entry.metadata);
        progress.publish(control.events);

        // The entry's turn: its claim is held until the outcome is recorded.
        std::optional<TargetClaim> claim;
        std::optional<ConnectError> failure;
        std::optional<TransferOutcome> outcome;
        auto claimed = Side::claim(job, entry);
        if (claimed)
            claim.emplace(std::move(*claimed));
        if (!claim)
            failure = ConnectError::message(claimed.error().message);
        else if (Side::below_failed_directory(job, entry))
            failure = ConnectError::message(ModelText::tr(Side::kParentFailed));
        else if (entry.planning_error)
            failure = ConnectError::message(*entry.planning_error);
        else {
            job.skip_note.reset();
            auto transferred = co_await step(job, *session, entry, control);
            if (!transferred)
                failure = std::move(transferred).error();
            else
                outcome = *transferred ? TransferOutcome::Done : TransferOutcome::Skipped;
        }

        std::optional<std::string> message;
        if (outcome == TransferOutcome::Skipped)
            message = std::exchange(job.skip_note, std::nullopt);
        if (failure) {
            if (is_cancelled(*failure) || ssh::is_connection_lost(*failure))
                co_return fail_connect(std::move(*failure)); // the entry stays at the cursor
            // The server broke the session (a protocol violation): no other
            // entry can succeed on it, and nothing retries.
            if (session->is_closed())
                co_return fail_connect(std::move(*failure));
            const std::string text = failure->full_text();
            auto settled = co_await Side::before_question(job, *session);
            if (!settled)
                co_return std::unexpected(std::move(settled).error());
            progress.set_state(TransferState::Asking, control.events);
            auto answer = co_await ask_question(control, entry.remote_path, ModelText::tr(Side::kQuestionPrefix) + text,
                                                question::kEntryFailed);
            if (!answer)
                co_return std::unexpected(std::move(answer).error());
            if (answer->choice == question::kRetry) {
                if (entry.planning_error) {
                    auto replanned = co_await Side::replan(job, *session, entry, control);
                    if (!replanned)
                        co_return std::unexpected(std::move(replanned).error());
                    auto spliced = splice_replanned<Side>(job, entry, std::move(*replanned));
                    if (!spliced)
                        co_return spliced;
                }
                continue; // the same place again, claimed afresh
            }
            outcome = TransferOutcome::Failed;
            if (job.failure_texts_kept < kMaxFailureTexts) {
                ++job.failure_texts_kept;
                message = cut_utf8(text, kMaxFailureTextBytes);
            }
            // A console transfer is never continued, so what it leaves would
            // only fill the disk (a full disk is how most of them fail).
            const bool started = job.started_targets.contains(Side::started_key(entry));
            if (job.origin == TransferOrigin::Cli && entry.metadata.kind == FileKind::File && started)
                co_await Side::discard_leftovers(job, *session, entry);
            if (entry.metadata.kind == FileKind::Directory)
                Side::remember_failed_directory(job, entry);
        }

        const std::uint64_t size = counted_size(entry.metadata);
        TransferSnapshot& shown = progress.shown;
        switch (*outcome) {
        case TransferOutcome::Done:
            ++shown.files_done;
            progress.completed_base = saturating_add(progress.completed_base, size);
            break;
        case TransferOutcome::Skipped:
            ++shown.files_skipped;
            shown.bytes_not_transferred = saturating_add(shown.bytes_not_transferred, size);
            break;
        case TransferOutcome::Failed:
            ++shown.files_failed;
            shown.bytes_not_transferred = saturating_add(shown.bytes_not_transferred, size);
            break;
        }
        shown.items.push_back({Side::target_text(entry), std::move(message), *outcome});
        ++job.cursor;
        // Nothing looks at a finished entry again: what was kept of it goes.
        job.entries.forget_before(job.cursor);
        job.started_targets.erase(Side::started_key(entry));
        // Partial bytes of a file that did not arrive are not shown as done.
        shown.bytes_done = progress.completed_base;
        progress.set_state(TransferState::Running, control.events);
    }
}

} // namespace

std::string modified_text(std::optional<std::uint32_t> modified)
{
    if (!modified)
        return ModelText::tr("未知");
    const std::time_t seconds = static_cast<std::time_t>(*modified);
    std::tm local {};
    if (!platform::local_time(seconds, local))
        return ModelText::tr("未知");
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

bool lies_below_failed_directory(const UploadJob& job, const UploadEntry& entry)
{
    for (const std::string& directory : job.failed_directories) {
        if (entry.remote_path.size() > directory.size() && entry.remote_path.starts_with(directory) &&
            entry.remote_path[directory.size()] == '/')
            return true;
    }
    return false;
}

bool lies_below_failed_directory(const DownloadJob& job, const DownloadEntry& entry)
{
    for (const fs::path& directory : job.failed_directories) {
        if (lies_below(entry.local_path, directory))
            return true;
    }
    return false;
}

asio::awaitable<SftpResult<void>> transfer_batch(UploadJob& job, std::shared_ptr<SftpClient> session,
                                                 TransferControl& control, UploadEntryStep step)
{
    auto ran = co_await run_batch<UploadSide>(job, session, control, step);
    if (job.ahead)
        co_await job.ahead->abandon(job, *session);
    co_return ran;
}

asio::awaitable<SftpResult<void>> transfer_batch(DownloadJob& job, std::shared_ptr<SftpClient> session,
                                                 TransferControl& control, DownloadEntryStep step)
{
    auto ran = co_await run_batch<DownloadSide>(job, session, control, step);
    if (job.ahead)
        co_await job.ahead->abandon(*session);
    co_return ran;
}

} // namespace quorvex::sftp
