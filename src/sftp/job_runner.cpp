/*
 * Plans transfer jobs, keeps them behind the StoredTransfer interface and cleans up after
 * discarded ones. run_transfer_job() is the way in: an upload or download command is resolved to a
 * target and planned into `stored`, while other commands work with the job already there. The host
 * key is then compared before the job may be discarded or left for its batches, which the caller
 * runs later through transfer_batch(). Records and temporaries on the local disk are handled
 * through the job's LocalFiles.
 */
#include "sftp/job_runner.h"

#include "core/text.h"
#include "platform/local_file.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/download.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/paths.h"
#include "sftp/transfer_target.h"
#include "sftp/upload.h"
#include "sftp/worker.h"

#include <cerrno>
#include <system_error>
#include <type_traits>

#include <unistd.h>

namespace quorvex::sftp {

namespace {

namespace fs = std::filesystem;

// The macro only marks the text for translation; ModelText::tr() looks it up when the error is
// made.
constexpr const char* kNoSources = QT_TRANSLATE_NOOP("ModelText", "请选择要上传的文件或目录");
constexpr const char* kServerChanged = QT_TRANSLATE_NOOP("ModelText", "服务器主机指纹已改变，已停止续传");

// Not for cancellations: they are recognised by type, and a plain message would lose that.
template <typename T> SftpResult<T> failure(std::string text)
{
    return fail_connect(ConnectError::message(std::move(text)));
}

// The fields besides direction and state keep their defaults, so nothing of an earlier job is
// shown. A closed channel counts as a failure, which ends the command.
SftpResult<void> send_fresh_snapshot(const TransferControl& control, TransferDirection direction, TransferState state)
{
    TransferSnapshot snapshot;
    snapshot.direction = direction;
    snapshot.state = state;
    if (!control.events.send(event::Progress{std::move(snapshot)}))
        return failure<void>("sending into a closed channel");
    return {};
}

// "user@host:port", the server's name in resume records.
std::string endpoint_of(const SftpWorker& worker)
{
    // Resume records are looked up by this text, so records written under another format would no
    // longer be found.
    return worker.profile.user + "@" + worker.profile.address + ":" + std::to_string(worker.profile.port);
}

// A plan kept by the worker between its batches.
template <typename Job> class StoredJob final : public StoredTransfer
{
public:
    explicit StoredJob(Job job) : m_job(std::move(job)) {}

    Job& job() { return m_job; }
    TransferDirection direction() const override { return m_job.progress.shown.direction; }
    const std::string& host_key() const override { return m_job.host_key; }
    // An empty plan is complete from the start, since 0 >= 0.
    bool is_complete() const override { return m_job.cursor >= m_job.entries.size(); }
    void set_state(TransferState state, TransferControl& control) override
    {
        m_job.progress.set_state(state, control.events);
    }
    // Only stores the text: without the events it cannot send anything, so the message waits for a
    // later snapshot.
    void set_status_message(std::string message) override { m_job.progress.shown.status_message = std::move(message); }
    void tick_progress(TransferControl& control) override { m_job.progress.tick(control.events); }
    // The free function needs its sftp:: prefix because this member has the same name and would
    // hide it. `if constexpr` leaves out the branch whose entry function does not fit this job
    // type.
    asio::awaitable<SftpResult<void>> transfer_batch(std::shared_ptr<SftpClient> client,
                                                     TransferControl& control) override
    {
        if constexpr (std::is_same_v<Job, UploadJob>)
            co_return co_await sftp::transfer_batch(m_job, std::move(client), control, upload::upload_entry);
        else
            co_return co_await sftp::transfer_batch(m_job, std::move(client), control, download::fetch_entry);
    }

private:
    Job m_job;
};

using StoredUpload = StoredJob<UploadJob>;
using StoredDownload = StoredJob<DownloadJob>;

// ---------------------------------------------------------------- planning

Task<SftpResult<UploadRequest>> resolve_upload_target(UploadRequest request, SftpClient& session,
                                                      const TransferControl& control)
{
    // Without an exact target the path is a folder as it stands. A target name left in the request
    // is cleared, so that planning does not take it for a rename.
    if (!request.exact_target) {
        auto folder = co_await cancellable(control, session.canonicalize(request.remote_directory));
        if (!folder)
            co_return std::unexpected(std::move(folder).error());
        if (request.sources.empty())
            co_return failure<UploadRequest>(ModelText::tr(kNoSources));
        request.remote_directory = std::move(*folder);
        request.target_name.reset();
        co_return request;
    }

    // Stays true for "/", which is not looked up below.
    bool is_folder = true;
    // A target mostly names a file in a folder that exists: that folder is
    // looked up beside the target itself, one round trip for all three
    // requests instead of one each. A target that is a folder is looked up
    // again as itself.
    const RemoteTargetSplit as_file = split_remote_target(request.remote_directory, false);
    // Both are set together or not at all, so testing the first one later is enough to use the
    // second.
    std::optional<PendingReply> parent_canonical;
    std::optional<PendingReply> parent_stat;
    if (request.remote_directory != "/") {
        PendingReply target_stat = session.submit_stat(request.remote_directory);
        if (as_file.name) {
            parent_canonical = session.submit_canonicalize(as_file.folder);
            parent_stat = session.submit_stat(as_file.folder);
        }
        auto found = co_await cancellable(control, session.finish_stat(std::move(target_stat)));
        if (!found)
            co_return std::unexpected(std::move(found).error());
        // A target that does not exist counts as no folder, so its last part becomes the name of
        // the file to create: "/srv/new.txt" is split into "/srv" and "new.txt".
        is_folder = *found && (*found)->kind == FileKind::Directory;
    }
    RemoteTargetSplit split = split_remote_target(request.remote_directory, is_folder);
    const std::string missing = ModelText::tr("远程目录 %1 不存在", {split.folder});
    // The early answers serve only if the folder asked about is still the one wanted. For a target
    // that is itself a folder they go unused, and that folder is asked about instead.
    const bool parent_asked = parent_canonical && split.folder == as_file.folder;
    SftpResult<std::string> canonical;
    if (parent_asked)
        canonical = co_await cancellable(control, session.finish_canonicalize(std::move(*parent_canonical)));
    else
        canonical = co_await cancellable(control, session.canonicalize(split.folder));
    // A stop keeps its own type, so that callers still see a cancellation; other failures to
    // resolve the folder are reported as a missing folder.
    if (!canonical) {
        if (is_cancelled(canonical.error()))
            co_return std::unexpected(std::move(canonical).error());
        co_return failure<UploadRequest>(missing);
    }
    // The folder's own stat and its canonical path's name the same folder.
    SftpResult<std::optional<FileMetadata>> folder;
    if (parent_asked)
        folder = co_await cancellable(control, session.finish_stat(std::move(*parent_stat)));
    else
        folder = co_await cancellable(control, session.stat(*canonical));
    if (!folder)
        co_return std::unexpected(std::move(folder).error());
    // stat follows links, so a link to a folder passes, while a file or a dangling link is refused
    // like a missing folder.
    if (!*folder || (*folder)->kind != FileKind::Directory)
        co_return failure<UploadRequest>(missing);
    request.remote_directory = std::move(*canonical);
    request.target_name = std::move(split.name);
    co_return request;
}

// With the error code overload a path that is missing or cannot be read gives false instead of an
// exception.
bool is_local_directory(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Looks twice: first whether the target is a folder, which decides how it is split, then whether
// the folder from the split exists. A missing folder is an error and is not created here. The
// lambdas capture copies of the paths, so they do not depend on `request`.
Task<SftpResult<DownloadRequest>> resolve_download_target(DownloadRequest request, LocalFiles& files)
{
    if (!request.exact_target)
        co_return request;
    auto look_at_target = [target = request.target] { return is_local_directory(target); };
    const bool is_folder = co_await files.run(std::move(look_at_target));
    LocalTargetSplit split = split_local_target(request.target, is_folder);
    auto look_at_folder = [folder = split.folder] { return is_local_directory(folder); };
    const bool folder_exists = co_await files.run(std::move(look_at_folder));
    if (!folder_exists)
        co_return failure<DownloadRequest>(ModelText::tr("本地目录 %1 不存在", {split.folder.string()}));
    request.target = std::move(split.folder);
    request.target_name = std::move(split.name);
    co_return request;
}

// The old job is dropped before anything can fail, so after an error `stored` is empty and does
// not hold a plan for another command. The Waiting snapshot goes out before the first request to
// the server.
Task<SftpResult<void>> plan_upload_job(UploadRequest request, std::unique_ptr<StoredTransfer>& stored,
                                       TransferControl& control, SftpClient& session, const SftpWorker& worker)
{
    stored.reset();
    if (auto sent = send_fresh_snapshot(control, TransferDirection::Upload, TransferState::Waiting); !sent)
        co_return sent;
    auto normalized = co_await resolve_upload_target(std::move(request), session, control);
    if (!normalized)
        co_return std::unexpected(std::move(normalized).error());
    // Catches a stop that came after the last reply, before planning starts.
    if (control.is_cancelled())
        co_return fail_connect(cancelled());
    // Shared because the planned job keeps using it: discarding reads the records through
    // job.files.
    auto files = std::make_shared<LocalFiles>();
    auto planned = co_await cancellable(control, upload::plan_upload(worker.upload_journal, std::move(*normalized),
                                                                     endpoint_of(worker), session.host_key(),
                                                                     control, files,
                                                                     worker.environment.memory_budget));
    if (!planned)
        co_return std::unexpected(std::move(planned).error());
    stored = std::make_unique<StoredUpload>(std::move(*planned));
    co_return SftpResult<void>{};
}

// Differs from the upload in order: the local target is resolved before the snapshot is sent, so a
// missing local folder gives an error without a Waiting state. The LocalFiles made for that step
// is then handed on to planning.
Task<SftpResult<void>> plan_download_job(DownloadRequest request, std::unique_ptr<StoredTransfer>& stored,
                                         TransferControl& control, SftpClient& session, const SftpWorker& worker)
{
    stored.reset();
    auto files = std::make_shared<LocalFiles>();
    auto normalized = co_await resolve_download_target(std::move(request), *files);
    if (!normalized)
        co_return std::unexpected(std::move(normalized).error());
    if (auto sent = send_fresh_snapshot(control, TransferDirection::Download, TransferState::Waiting); !sent)
        co_return sent;
    auto planned = co_await download::plan_download(session, std::move(*normalized), endpoint_of(worker),
                                                    session.host_key(), worker.download_journal, control, files,
                                                    worker.environment.memory_budget);
    if (!planned)
        co_return std::unexpected(std::move(planned).error());
    // Set only once the plan is whole, so a failed or stopped plan is never stored.
    stored = std::make_unique<StoredDownload>(std::move(*planned));
    co_return SftpResult<void>{};
}

// ---------------------------------------------------------------- discarding

Task<SftpResult<void>> discard_upload(UploadJob& job, SftpClient& session)
{
    // Goes through the whole plan and not just from the cursor on, since earlier entries may have
    // records too. Each entry is built as the loop reaches it.
    for (const UploadEntry& entry : job.entries) {
        auto read = [folder = job.journal_folder, endpoint = job.endpoint, source = entry.local_path,
                     target = entry.remote_path] { return journal::load_record(folder, endpoint, source, target); };
        auto loaded = co_await job.files->run(std::move(read));
        if (!loaded)
            co_return failure<void>(loaded.error().message);
        // No record means there is nothing to recover for this entry.
        if (!*loaded)
            continue;
        const ResumeRecord& record = **loaded;
        if (record.host_key != job.host_key) {
            // Made under another host key: nothing on this server is touched on its word.
            auto erase = [folder = job.journal_folder, record] { return journal::remove_record(folder, record); };
            auto removed = co_await job.files->run(std::move(erase));
            if (!removed)
                co_return failure<void>(removed.error().message);
            continue;
        }
        // The error is passed on as it is, so a lost connection or a stop can still be told from
        // other failures.
        auto recovered = co_await upload::recover_publish(job, session, record);
        if (!recovered)
            co_return recovered;
    }
    // Runs after the loop, so the records have been through recovery before the remaining
    // temporaries are removed.
    co_return co_await upload::remove_unconfirmed_temporaries(job, session);
}

// A file that is already gone counts as removed, so discarding can be repeated after it stopped
// halfway.
Result<void> remove_local_temporary(const fs::path& temporary)
{
#if defined(_WIN32)
    std::error_code error;
    if (fs::remove(temporary, error) || !error || platform::is_not_found(error))
        return {};
    return fail(ErrorKind::Io, platform::error_text(error), local_path_text(temporary));
#else
    if (::unlink(temporary.c_str()) == 0 || errno == ENOENT)
        return {};
    // errno is copied at once, because the calls that build the error text may overwrite it.
    const int code = errno;
    return fail(ErrorKind::Io, std::error_code(code, std::generic_category()).message(), local_path_text(temporary));
#endif
}

Task<SftpResult<void>> discard_download(DownloadJob& job)
{
    for (const DownloadEntry& entry : job.entries) {
        auto read = [folder = job.journal_folder, endpoint = job.endpoint, source = entry.remote_path,
                     target = entry.local_path] {
            return journal::load_download_record(folder, endpoint, source, target);
        };
        auto loaded = co_await job.files->run(std::move(read));
        if (!loaded)
            co_return failure<void>(loaded.error().message);
        if (!*loaded)
            continue;
        const DownloadRecord& record = **loaded;
        // A record that does not belong to this endpoint, host key and pair of paths ends the
        // discard with an error before its temporary path is used. The upload side instead drops a
        // record with another host key and goes on.
        auto matches = journal::check_record_match(record, job.endpoint, job.host_key, entry.remote_path,
                                                   entry.local_path);
        if (!matches)
            co_return failure<void>(matches.error().message);
        // The temporary goes first, because the record is what names it: the other way round, a
        // failed removal would leave a file that nothing points to. If only the first step
        // succeeds, the next try finds no file, accepts that and removes the record.
        auto clear = [folder = job.journal_folder, record]() -> Result<void> {
            QV_TRY(remove_local_temporary(record.temporary));
            return journal::remove_download_record(folder, record);
        };
        auto cleared = co_await job.files->run(std::move(clear));
        if (!cleared)
            co_return failure<void>(cleared.error().message);
    }
    co_return SftpResult<void>{};
}

// Picks the cleanup by the type of the stored job, not by `direction`, which only labels the final
// snapshot.
Task<SftpResult<void>> discard_stored(std::unique_ptr<StoredTransfer>& stored, TransferControl& control,
                                      SftpClient& session, TransferDirection direction)
{
    if (auto* upload = dynamic_cast<StoredUpload*>(stored.get())) {
        auto discarded = co_await discard_upload(upload->job(), session);
        if (!discarded)
            co_return discarded;
    } else if (auto* download = dynamic_cast<StoredDownload*>(stored.get())) {
        auto discarded = co_await discard_download(download->job());
        if (!discarded)
            co_return discarded;
    }
    // Reached only after the cleanup succeeded; on an error the job stays stored, so the discard
    // can be tried again.
    stored.reset();
    co_return send_fresh_snapshot(control, direction, TransferState::Finished);
}

// Puts the free function behind the TransferJobs interface. The worker:: prefix keeps the member
// from calling itself, and it names the namespace despite the parameter called `worker`, because
// lookup before :: skips variables.
class JobRunner final : public TransferJobs
{
public:
    asio::awaitable<SftpResult<void>> run_transfer_job(SftpCommand command, std::unique_ptr<StoredTransfer>& stored,
                                                       TransferControl& control, std::shared_ptr<SftpClient> client,
                                                       const SftpWorker& worker, TransferDirection direction) override
    {
        co_return co_await worker::run_transfer_job(std::move(command), stored, control, std::move(client), worker,
                                                    direction);
    }
};

} // namespace

std::shared_ptr<TransferJobs> make_transfer_jobs()
{
    return std::make_shared<JobRunner>();
}

// Gives null when the stored job is a download. The job still belongs to `stored`, so the pointer
// ends with it.
UploadJob* stored_upload(StoredTransfer& stored)
{
    auto* upload = dynamic_cast<StoredUpload*>(&stored);
    return upload ? &upload->job() : nullptr;
}

DownloadJob* stored_download(StoredTransfer& stored)
{
    auto* download = dynamic_cast<StoredDownload*>(&stored);
    return download ? &download->job() : nullptr;
}

namespace worker {

asio::awaitable<SftpResult<void>> run_transfer_job(SftpCommand command, std::unique_ptr<StoredTransfer>& stored,
                                                   TransferControl& control, std::shared_ptr<SftpClient> client,
                                                   const SftpWorker& worker, TransferDirection direction)
{
    // `client` lives in the coroutine's frame, so this reference stays valid across the waits
    // below.
    SftpClient& session = *client;
    if (auto* upload = std::get_if<command::Upload>(&command)) {
        auto planned = co_await plan_upload_job(std::move(upload->request), stored, control, session, worker);
        if (!planned)
            co_return planned;
    } else if (auto* download = std::get_if<command::Download>(&command)) {
        auto planned = co_await plan_download_job(std::move(download->request), stored, control, session, worker);
        if (!planned)
            co_return planned;
    }
    // Only the request inside the command was moved from; the variant still holds the same
    // alternative, so this test remains right.
    const bool discard = std::holds_alternative<command::DiscardResume>(command);
    // A successful plan has always filled `stored`, so only commands that plan nothing get here.
    // Discarding nothing still reports Finished, so the receiver gets its closing state.
    if (!stored) {
        if (discard)
            co_return send_fresh_snapshot(control, direction, TransferState::Finished);
        co_return SftpResult<void>{};
    }
    // Matters for a job kept from an earlier connection: if the server now shows another key, the
    // job is neither continued nor used to remove files. It stays stored.
    if (stored->host_key() != session.host_key())
        co_return failure<void>(ModelText::tr(kServerChanged));
    if (discard)
        co_return co_await discard_stored(stored, control, session, direction);
    // Success here means only that a job is ready; no batch has been run by this function.
    co_return SftpResult<void>{};
}

} // namespace worker

} // namespace quorvex::sftp
