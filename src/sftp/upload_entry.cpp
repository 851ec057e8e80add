// The upload of one planned entry: a folder made on the server, or a file's
// data (or a link) put into the remote temporary and published onto the
// target, fresh or continued from the entry's resume record. Every remote
// look-up and change made here is a cancellable step, so a stop ends the
// entry at the next step and leaves the record and the temporary for a
// later resume.

#include "sftp/paths.h"
#include "sftp/upload.h"

#include "core/text.h"
#include "core/utf8.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/upload_ahead.h"
#include "sftp/upload_internal.h"

#include <system_error>
#include <utility>

namespace quorvex::sftp {

namespace upload {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSpecialFile = QT_TRANSLATE_NOOP("ModelText", "不支持上传设备、套接字或其他特殊文件");
constexpr const char* kNotAFolder = QT_TRANSLATE_NOOP("ModelText", "目标已存在且不是目录，不会跟随或替换链接");
constexpr const char* kLinkNotUtf8 = QT_TRANSLATE_NOOP("ModelText", "链接目标不是有效的 UTF-8");
constexpr const char* kNoLinkTarget = QT_TRANSLATE_NOOP("ModelText", "续传记录中缺少链接目标");
constexpr const char* kLinkChanged = QT_TRANSLATE_NOOP("ModelText", "临时链接已变化，无法继续上传");
constexpr const char* kBecameFolder = QT_TRANSLATE_NOOP("ModelText", "来源已变为目录，请丢弃旧文件进度后重新上传，或跳过。");
constexpr const char* kUnfinished = QT_TRANSLATE_NOOP("ModelText", "发现未完成的 .filepart 文件。续传会按它的现有大小跳过本地文件前缀，请确认本地文件仍是同一版本。");
constexpr const char* kSourceChanged = QT_TRANSLATE_NOOP("ModelText", "本地文件在上次上传后已变化，无法续传。");
constexpr const char* kServerChanged = QT_TRANSLATE_NOOP("ModelText", "服务器主机密钥已变化，上次的上传进度无法续传。");

template <typename T> SftpResult<T> failure(std::string text)
{
    return fail_connect(ConnectError::message(std::move(text)));
}

Task<SftpResult<void>> save(UploadJob& job, const ResumeRecord& record)
{
    auto write = [folder = job.journal_folder, record] { return journal::save_record(folder, record); };
    auto saved = co_await job.files->run(std::move(write));
    if (!saved)
        co_return failure<void>(saved.error().message);
    co_return SftpResult<void>{};
}

// The local source's size and time, read on the file thread.
Task<SftpResult<SourceMetadata>> read_metadata(UploadJob& job, fs::path source)
{
    auto read = [source = std::move(source)] { return journal::read_source_metadata(source); };
    auto metadata = co_await job.files->run(std::move(read));
    if (!metadata)
        co_return failure<SourceMetadata>(metadata.error().message);
    co_return *metadata;
}

// The text of the local link, which goes to the server as it is.
Task<SftpResult<std::string>> read_local_link(UploadJob& job, const UploadEntry& entry)
{
    auto read = [source = entry.local_path]() -> Result<std::string> {
        std::error_code error;
        fs::path target = fs::read_symlink(source, error);
        if (error)
            return fail(ErrorKind::Io, error.message(), local_path_text(source));
        return local_path_text(target);
    };
    auto text = co_await job.files->run(std::move(read));
    if (!text)
        co_return failure<std::string>(text.error().message);
    if (!is_valid_utf8(*text))
        co_return failure<std::string>(ModelText::tr(kLinkNotUtf8));
    co_return std::move(*text);
}

// Asks about this entry with its target as the title; the transfer waits
// for the user meanwhile.
Task<SftpResult<std::uint8_t>> ask_about(UploadJob& job, const UploadEntry& entry, std::string message,
                                         std::uint8_t kind, TransferControl& control)
{
    job.progress.set_state(TransferState::Asking, control.events);
    auto answer = co_await ask_question(control, entry.remote_path, std::move(message), kind);
    if (!answer)
        co_return std::unexpected(std::move(answer).error());
    co_return answer->choice;
}

void resume_running(UploadJob& job, TransferControl& control)
{
    job.progress.set_state(TransferState::Running, control.events);
}

// A record made under another host key speaks of another server (or of
// this one before it was given a new key): nothing on this server is
// touched on its word, and it is never resumed.
bool is_from_another_server(const UploadJob& job, const ResumeRecord& record)
{
    return record.host_key != job.host_key;
}

// Clears the way for a new start: the old publication undone on the
// server, its temporary and record removed; or, for a record of another
// server, the record alone.
Task<SftpResult<void>> discard(UploadJob& job, SftpClient& session, const ResumeRecord& record)
{
    if (!is_from_another_server(job, record))
        co_return co_await recover_publish(job, session, record);
    auto erase = [folder = job.journal_folder, record] { return journal::remove_record(folder, record); };
    auto removed = co_await job.files->run(std::move(erase));
    if (!removed)
        co_return failure<void>(removed.error().message);
    co_return SftpResult<void>{};
}

class EntryUpload
{
public:
    EntryUpload(UploadJob& job, SftpClient& session, UploadEntry entry, TransferControl& control)
        : m_job(job), m_session(session), m_entry(std::move(entry)), m_control(control)
    {
    }

    Task<SftpResult<bool>> run();

private:
    // The look-ups an entry starts with go out before its record is read:
    // they change nothing, so nothing waits for the journal, and a record
    // that turns up merely leaves them unused.
    void submit_first_look_ups();
    // The target (or the temporary) as the first look-up found it, or looked
    // up now when that one is used up or stale.
    Task<SftpResult<std::optional<FileMetadata>>> look_up(std::optional<PendingReply>& first, std::string path);
    // The source's metadata: what was read with the record, until a
    // question lets time pass; read again after.
    Task<SftpResult<SourceMetadata>> source_metadata();
    // Asks about this entry; what was looked up before is stale after.
    Task<SftpResult<std::uint8_t>> ask(std::string message, std::uint8_t kind);
    void forget_first_look_ups();
    // A new file's temporary opened exclusively right behind the first
    // look-ups: the common case (no temporary, a target that needs no
    // question) then saves a round trip. Anywhere else the open is settled
    // before anything is asked or the entry ends: a temporary it created is
    // removed again, so that what is left and what is asked stay as if it
    // had never been sent.
    void submit_first_open();
    Task<SftpResult<void>> settle_first_open();
    // `result`, once the open above is settled.
    Task<SftpResult<bool>> settled(SftpResult<bool> result);
    // An empty temporary without a record, of the mode the exclusive open
    // gives: what an early open of this plan may have made
    // (unconfirmed_temporaries), or one of an earlier run that ended before
    // the record was saved. Nobody's bytes are in it.
    static bool is_unwritten(const FileMetadata& temporary);
    // The first numbered temporary name of the target that nothing holds.
    Task<SftpResult<std::string>> free_temporary_variant();

    // This entry is the one at the batch's cursor.
    bool is_batch_current() const;
    // Starts reading the entries after this one, when it is the batch's current one.
    void read_ahead();
    // The rest of an entry whose data went out ahead of its turn.
    Task<SftpResult<bool>> finish_sent(PreparedEntry prepared);
    // The rest of an entry published ahead of its turn: its rename's or
    // its folder's outcome.
    Task<SftpResult<bool>> finish_published(PreparedEntry prepared);

    Task<SftpResult<bool>> folder(std::optional<ResumeRecord> record);
    Task<SftpResult<bool>> resume(ResumeRecord record);
    Task<SftpResult<bool>> fresh();
    Task<SftpResult<bool>> proceed(ResumeRecord record);
    Task<SftpResult<bool>> link_into_temporary(ResumeRecord record);
    Task<SftpResult<bool>> data_into_temporary(ResumeRecord record);
    Task<SftpResult<bool>> publish(ResumeRecord record, std::optional<PublishItems> found);
    // The old progress discarded, then the entry uploaded again from nothing.
    Task<SftpResult<bool>> restart(const ResumeRecord& record);
    // Restart or skip, for progress that cannot be used.
    Task<SftpResult<bool>> restart_or_skip(const ResumeRecord& record, std::string message);

    UploadJob& m_job;
    SftpClient& m_session;
    UploadEntry m_entry;
    TransferControl& m_control;
    std::optional<PendingReply> m_first_target;
    std::optional<PendingReply> m_first_temporary;
    std::optional<PendingReply> m_first_open;
    std::optional<Result<SourceMetadata>> m_metadata;
    // A new file's source opened and its first block read on the file
    // thread, queued once the record turned out to be missing; forgotten
    // with m_metadata.
    std::optional<LocalCall<SourceAhead>> m_source_ahead;
    // What the temporary is known to be since the entry's own look-up (or
    // removal) of it, when no question came in between.
    std::optional<std::optional<FileMetadata>> m_known_temporary;
    // A fresh file's record, not on disk yet: the data upload saves it.
    bool m_record_unsaved = false;
};

std::string temporary_of(const UploadEntry& entry)
{
    return remote_temporary_path(entry.remote_path);
}

void EntryUpload::submit_first_look_ups()
{
    if (m_control.is_cancelled())
        return; // the first wrapped step says so, and nothing is sent
    m_first_target = m_session.submit_lstat(m_entry.remote_path);
    if (m_entry.metadata.kind == FileKind::File)
        m_first_temporary = m_session.submit_lstat(temporary_of(m_entry));
}

void EntryUpload::submit_first_open()
{
    if (!m_first_temporary || m_control.is_cancelled())
        return;
    m_job.unconfirmed_temporaries.insert(m_entry.remote_path);
    m_first_open = m_session.submit_open_write(temporary_of(m_entry), true, 0600);
}

Task<SftpResult<void>> EntryUpload::settle_first_open()
{
    if (!m_first_open)
        co_return SftpResult<void>{};
    PendingReply pending = std::move(*m_first_open);
    m_first_open.reset();
    // Not raced against a stop: a temporary left behind would raise a
    // question on the next attempt that this entry never asked for.
    auto handle = co_await m_session.finish_open(std::move(pending));
    if (!handle) {
        // Refused (a temporary is there, say): nothing was created. Only a
        // lost reply leaves it unknown.
        if (!ssh::is_connection_lost(handle.error()))
            m_job.unconfirmed_temporaries.erase(m_entry.remote_path);
        co_return SftpResult<void>{};
    }
    auto closed = co_await m_session.close(std::move(*handle));
    auto removed = co_await m_session.remove(temporary_of(m_entry));
    if (!removed)
        co_return removed;
    m_job.unconfirmed_temporaries.erase(m_entry.remote_path);
    co_return closed;
}

Task<SftpResult<bool>> EntryUpload::settled(SftpResult<bool> result)
{
    auto released = co_await settle_first_open();
    if (result && !released)
        co_return std::unexpected(std::move(released).error());
    co_return result;
}

void EntryUpload::forget_first_look_ups()
{
    m_first_target.reset();
    m_first_temporary.reset();
    m_metadata.reset();
    m_source_ahead.reset();
    m_known_temporary.reset();
}

Task<SftpResult<std::optional<FileMetadata>>> EntryUpload::look_up(std::optional<PendingReply>& first,
                                                                  std::string path)
{
    if (!first)
        co_return co_await cancellable(m_control, m_session.lstat(std::move(path)));
    PendingReply pending = std::move(*first);
    first.reset();
    co_return co_await cancellable(m_control, m_session.finish_stat(std::move(pending)));
}

Task<SftpResult<SourceMetadata>> EntryUpload::source_metadata()
{
    if (!m_metadata)
        co_return co_await cancellable(m_control, read_metadata(m_job, m_entry.local_path));
    if (auto stop = check_cancelled(m_control); !stop)
        co_return std::unexpected(std::move(stop).error());
    if (!*m_metadata)
        co_return failure<SourceMetadata>(m_metadata->error().message);
    co_return **m_metadata;
}

Task<SftpResult<std::uint8_t>> EntryUpload::ask(std::string message, std::uint8_t kind)
{
    forget_first_look_ups();
    auto settled = co_await settle_ahead(m_job, m_session);
    if (!settled)
        co_return std::unexpected(std::move(settled).error());
    co_return co_await ask_about(m_job, m_entry, std::move(message), kind, m_control);
}

bool EntryUpload::is_batch_current() const
{
    return m_job.cursor < m_job.entries.size() && m_job.entries[m_job.cursor].remote_path == m_entry.remote_path;
}

void EntryUpload::read_ahead()
{
    if (is_batch_current())
        m_job.ahead->read_ahead(m_job);
}

Task<SftpResult<bool>> EntryUpload::run()
{
    if (!m_job.ahead)
        m_job.ahead = std::make_shared<UploadAhead>();
    auto taken = co_await m_job.ahead->take(m_job, m_session, m_entry, m_control);
    if (!taken)
        co_return std::unexpected(std::move(taken).error());
    std::optional<PreparedEntry> prepared = std::move(*taken);
    if (prepared && !prepared->is_current()) {
        // A question came since it was read: what it found may be old.
        auto settled = co_await settle_prepared(m_job, m_session, *prepared);
        if (!settled)
            co_return std::unexpected(std::move(settled).error());
        prepared.reset();
    }
    if (prepared && prepared->stage == PreparedEntry::Stage::Published)
        co_return co_await finish_published(std::move(*prepared));
    if (prepared && prepared->stage == PreparedEntry::Stage::Sent)
        co_return co_await finish_sent(std::move(*prepared));

    // Read ahead, the local state is there already: the look-ups and the
    // open then go out together, unless they went out ahead. Otherwise the
    // look-ups go first, while the record is read.
    const bool opened_ahead = prepared && prepared->stage == PreparedEntry::Stage::Opened;
    if (opened_ahead) {
        m_first_target = std::move(prepared->target_look_up);
        m_first_temporary = std::move(prepared->temporary_look_up);
        m_first_open = std::move(prepared->open);
    }
    std::optional<LocalCall<EntryLocalState>> reading;
    if (!prepared) {
        if (m_entry.metadata.kind != FileKind::Other)
            submit_first_look_ups();
        reading.emplace(read_entry_state(m_job, m_entry));
    }
    std::optional<EntryLocalState> local;
    if (prepared) {
        local = co_await prepared->take_local();
        if (!opened_ahead && m_entry.metadata.kind != FileKind::Other)
            submit_first_look_ups();
    } else {
        local = co_await reading->result();
    }
    read_ahead();
    if (!local->record)
        co_return failure<bool>(local->record.error().message);
    m_metadata = std::move(local->metadata);
    auto& loaded = local->record;
    if (m_entry.metadata.kind == FileKind::File && !*loaded) {
        if (!opened_ahead)
            submit_first_open();
        if (local->source)
            m_source_ahead.emplace(LocalCall<SourceAhead>::ready(std::move(*local->source)));
        else if (m_metadata && *m_metadata)
            m_source_ahead.emplace(m_job.files->start(
                [source = m_entry.local_path, size = (*m_metadata)->size] { return open_source_ahead(source, size); }));
    }
    switch (m_entry.metadata.kind) {
    case FileKind::Other:
        co_return failure<bool>(ModelText::tr(kSpecialFile));
    case FileKind::Directory:
        co_return co_await folder(std::move(*loaded));
    case FileKind::File:
    case FileKind::Symlink:
        break;
    }
    if (*loaded)
        co_return co_await resume(std::move(**loaded));
    co_return co_await fresh();
}

Task<SftpResult<bool>> EntryUpload::finish_sent(PreparedEntry prepared)
{
    read_ahead();
    ResumeRecord record = std::move(*prepared.record);
    if (prepared.phase_saved)
        co_return fail_connect(local_failure(prepared.phase_saved->error()));
    if (prepared.publishing) {
        // Its plain publish began ahead of its turn: the rename follows the phase.
        auto phase = co_await prepared.publishing->result();
        if (!phase)
            co_return fail_connect(local_failure(phase.error()));
        if (auto stop = check_cancelled(m_control); !stop)
            co_return std::unexpected(std::move(stop).error());
        co_return co_await finish_final_rename(m_job, m_session, record, m_control,
                                               send_plain_rename(m_job, m_session, record), false, false);
    }
    SftpResult<PublishItems> found;
    if (prepared.found) {
        found = std::move(*prepared.found); // collected ahead
    } else {
        found = co_await finish_whole_file(m_job, m_session, std::move(*prepared.sent), m_control);
        if (found || !(is_cancelled(found.error()) || ssh::is_connection_lost(found.error())))
            m_job.unconfirmed_temporaries.erase(m_entry.remote_path); // the open's reply was read
    }
    LocalCall<Result<void>> saving =
        prepared.saving ? std::move(*prepared.saving) : LocalCall<Result<void>>::ready(std::move(*prepared.saved));
    auto saved = co_await finish_new_record_save(m_session, std::move(saving), record, true);
    if (!saved)
        co_return std::unexpected(std::move(saved).error());
    if (!found)
        co_return std::unexpected(std::move(found).error());
    co_return co_await publish(std::move(record), std::move(*found));
}

Task<SftpResult<bool>> EntryUpload::finish_published(PreparedEntry prepared)
{
    read_ahead();
    auto outcome = co_await publish_outcome(m_session, prepared, m_control);
    // What came with it lets the entries behind take their next steps.
    co_await m_job.ahead->advance(m_job, m_session, m_control);
    if (prepared.folder) {
        if (!outcome)
            co_return std::unexpected(std::move(outcome).error());
        co_return true;
    }
    ResumeRecord record = std::move(*prepared.record);
    co_return co_await complete_publish(m_job, m_session, record, std::move(outcome), false);
}

Task<SftpResult<bool>> EntryUpload::folder(std::optional<ResumeRecord> record)
{
    if (record) {
        // A file of this name was being uploaded before the source became a folder.
        if (!is_from_another_server(m_job, *record)) {
            auto valid = validate_resume_record(*record, m_job.endpoint, m_job.host_key, m_entry.local_path,
                                                m_entry.remote_path);
            if (!valid)
                co_return std::unexpected(std::move(valid).error());
        }
        auto choice = co_await ask(ModelText::tr(kBecameFolder), question::kCannotResume);
        if (!choice)
            co_return std::unexpected(std::move(choice).error());
        if (*choice != question::kRestart)
            co_return false;
        auto discarded = co_await discard(m_job, m_session, *record);
        if (!discarded)
            co_return std::unexpected(std::move(discarded).error());
        resume_running(m_job, m_control);
    }
    auto target = co_await look_up(m_first_target, m_entry.remote_path);
    if (!target)
        co_return std::unexpected(std::move(target).error());
    if (!*target) {
        if (auto stop = check_cancelled(m_control); !stop)
            co_return std::unexpected(std::move(stop).error());
        PendingReply making = m_session.submit_mkdir(m_entry.remote_path);
        // What it holds may follow right behind it: the server makes it first.
        if (is_batch_current())
            co_await m_job.ahead->after_folder_made(m_job, m_session, m_control);
        auto made = co_await cancellable(m_control, m_session.finish_status(std::move(making)));
        if (!made)
            co_return std::unexpected(std::move(made).error());
        co_return true;
    }
    if ((*target)->kind == FileKind::Directory)
        co_return true;
    co_return failure<bool>(ModelText::tr(kNotAFolder)); // lstat: a link to a folder is refused too
}

Task<SftpResult<bool>> EntryUpload::resume(ResumeRecord record)
{
    if (is_from_another_server(m_job, record))
        co_return co_await restart_or_skip(record, ModelText::tr(kServerChanged));
    auto valid =
        validate_resume_record(record, m_job.endpoint, m_job.host_key, m_entry.local_path, m_entry.remote_path);
    if (!valid)
        co_return std::unexpected(std::move(valid).error());
    if (m_entry.metadata.kind == FileKind::File && record.source_metadata) {
        // Continuing after the temporary's prefix is only right for the same file.
        auto now = co_await source_metadata();
        if (!now)
            co_return std::unexpected(std::move(now).error());
        if (*now != *record.source_metadata)
            co_return co_await restart_or_skip(record, ModelText::tr(kSourceChanged));
    }
    if (m_job.started_targets.contains(m_entry.remote_path))
        co_return co_await proceed(std::move(record));
    if (m_entry.metadata.kind == FileKind::File && record.phase == ResumePhase::Writing) {
        // The question is about the temporary on the server: when it is
        // gone there is nothing to continue, and the data starts anew.
        if (record.temporary != temporary_of(m_entry))
            m_first_temporary.reset(); // that look-up was for another name
        auto temporary = co_await look_up(m_first_temporary, record.temporary);
        if (!temporary)
            co_return std::unexpected(std::move(temporary).error());
        if (!*temporary) {
            m_known_temporary.emplace();
            co_return co_await proceed(std::move(record));
        }
    }
    auto choice = co_await ask(ModelText::tr(kUnfinished), question::kUnfinished);
    if (!choice)
        co_return std::unexpected(std::move(choice).error());
    if (*choice == question::kSkip)
        co_return false;
    if (*choice == question::kRestart)
        co_return co_await restart(record);
    resume_running(m_job, m_control);
    co_return co_await proceed(std::move(record));
}

Task<SftpResult<bool>> EntryUpload::fresh()
{
    auto prior = co_await look_up(m_first_target, m_entry.remote_path);
    if (!prior)
        co_return co_await settled(std::unexpected(std::move(prior).error()));
    // Unless the target lets the upload go ahead without a word, the early
    // open is undone before the conflict is looked at.
    const bool goes_ahead =
        !*prior || ((*prior)->kind != FileKind::Directory && m_job.remembered_answer == question::kGoAhead);
    if (!goes_ahead) {
        auto released = co_await settle_first_open();
        if (!released)
            co_return std::unexpected(std::move(released).error());
    }
    if (upload_conflict_asks(m_job, *prior))
        forget_first_look_ups();
    auto may_replace =
        co_await confirm_publish_conflict(m_job, m_session, m_entry.remote_path, *prior, m_control, false);
    if (!may_replace || !*may_replace)
        co_return co_await settled(std::move(may_replace));
    auto created = ResumeRecord::create(m_job.endpoint, m_job.host_key, m_entry.local_path, m_entry.remote_path, *prior);
    if (!created)
        co_return co_await settled(failure<bool>(created.error().message));
    ResumeRecord record = std::move(*created);

    if (m_entry.metadata.kind == FileKind::Symlink) {
        auto text = co_await read_local_link(m_job, m_entry);
        if (!text)
            co_return std::unexpected(std::move(text).error());
        record.link_target = std::move(*text);
        auto leftover = co_await cancellable(m_control, m_session.lstat(record.temporary));
        if (!leftover)
            co_return std::unexpected(std::move(leftover).error());
        if (*leftover) {
            auto free = co_await free_temporary_variant(); // somebody's own, as for a file
            if (!free)
                co_return std::unexpected(std::move(free).error());
            record.temporary = std::move(*free);
        }
    } else {
        auto metadata = co_await source_metadata();
        if (!metadata)
            co_return co_await settled(std::unexpected(std::move(metadata).error()));
        record.source_metadata = *metadata;

        auto leftover = co_await look_up(m_first_temporary, record.temporary);
        if (!leftover)
            co_return co_await settled(std::unexpected(std::move(leftover).error()));
        if (!*leftover)
            m_known_temporary.emplace(); // none, and the data upload need not look again
        if (*leftover) {
            // The exclusive open found it too, and created nothing.
            auto released = co_await settle_first_open();
            if (!released)
                co_return std::unexpected(std::move(released).error());
        }
        if (*leftover && is_unwritten(**leftover)) {
            // Removed and made anew by the exclusive open, never shared: an
            // upload of another program that has just made it loses it (and
            // says so when it publishes) rather than writing into ours.
            auto removed = co_await cancellable(m_control, m_session.remove(record.temporary));
            if (!removed)
                co_return std::unexpected(std::move(removed).error());
            m_known_temporary.emplace();
        } else if (*leftover) {
            // No record of ours names it: it is somebody's own file, which
            // is neither continued nor replaced; the data goes to a free name.
            auto free = co_await free_temporary_variant();
            if (!free)
                co_return std::unexpected(std::move(free).error());
            record.temporary = std::move(*free);
            m_known_temporary.emplace();
        }
        // Saved on the file thread while the temporary is opened.
        m_record_unsaved = true;
        co_return co_await proceed(std::move(record));
    }
    auto saved = co_await save(m_job, record);
    if (!saved)
        co_return std::unexpected(std::move(saved).error());
    co_return co_await proceed(std::move(record));
}

bool EntryUpload::is_unwritten(const FileMetadata& temporary)
{
    // Made by the exclusive open: mode 0600, where the server reports modes.
    const bool made_by_us = !temporary.permissions || (*temporary.permissions & 07777) == 0600;
    return temporary.kind == FileKind::File && temporary.size == 0 && made_by_us;
}

Task<SftpResult<std::string>> EntryUpload::free_temporary_variant()
{
    for (unsigned variant = 1; variant <= kTemporaryVariants; ++variant) {
        std::string path = remote_temporary_path(m_entry.remote_path, variant);
        auto found = co_await cancellable(m_control, m_session.lstat(path));
        if (!found)
            co_return std::unexpected(std::move(found).error());
        if (!*found)
            co_return path;
    }
    co_return failure<std::string>(std::string(ModelText::tr(kNoFreeTemporary)));
}

Task<SftpResult<bool>> EntryUpload::proceed(ResumeRecord record)
{
    m_job.started_targets.insert(m_entry.remote_path);
    if (record.phase != ResumePhase::Writing) {
        // The temporary was complete in an earlier run.
        auto published = co_await publish_temporary(m_job, m_session, record, m_control);
        co_return published;
    }
    if (m_entry.metadata.kind == FileKind::Symlink)
        co_return co_await link_into_temporary(std::move(record));
    co_return co_await data_into_temporary(std::move(record));
}

Task<SftpResult<bool>> EntryUpload::link_into_temporary(ResumeRecord record)
{
    if (!record.link_target)
        co_return failure<bool>(ModelText::tr(kNoLinkTarget));
    auto temporary = co_await cancellable(m_control, m_session.lstat(record.temporary));
    if (!temporary)
        co_return std::unexpected(std::move(temporary).error());
    if (!*temporary) {
        auto made = co_await cancellable(m_control, m_session.symlink(*record.link_target, record.temporary));
        if (!made)
            co_return std::unexpected(std::move(made).error());
    } else if ((*temporary)->kind == FileKind::Symlink) {
        auto text = co_await cancellable(m_control, m_session.readlink(record.temporary));
        if (!text)
            co_return std::unexpected(std::move(text).error());
        if (*text != *record.link_target)
            co_return failure<bool>(ModelText::tr(kLinkChanged));
    } else {
        co_return failure<bool>(ModelText::tr(kLinkChanged));
    }
    co_return co_await publish(std::move(record), std::nullopt);
}

Task<SftpResult<bool>> EntryUpload::data_into_temporary(ResumeRecord record)
{
    auto now = co_await source_metadata();
    if (!now)
        co_return co_await settled(std::unexpected(std::move(now).error()));
    if (record.source_metadata && *now != *record.source_metadata)
        co_return co_await restart_or_skip(record, ModelText::tr(kSourceChanged));
    if (!record.source_metadata) {
        // Otherwise the record on disk holds these very metadata already.
        record.source_metadata = *now;
        auto saved = co_await save(m_job, record);
        if (!saved)
            co_return std::unexpected(std::move(saved).error());
    }

    FileDataOptions options;
    options.save_record = std::exchange(m_record_unsaved, false);
    if (m_first_open) {
        options.open = std::move(*m_first_open);
        m_first_open.reset();
    }
    if (m_source_ahead) {
        LocalCall<SourceAhead> ahead = std::move(*m_source_ahead);
        m_source_ahead.reset();
        options.source = co_await ahead.result();
    }
    if (m_known_temporary) {
        options.temporary = std::move(*m_known_temporary);
    } else if (m_first_temporary) {
        auto temporary = co_await look_up(m_first_temporary, record.temporary);
        if (!temporary)
            co_return std::unexpected(std::move(temporary).error());
        options.temporary = std::move(*temporary);
    }
    std::optional<PublishItems> found;
    options.publish_items = &found;
    const bool opened_early = options.open.has_value();
    auto sent = co_await upload_file_data(m_job, m_session, m_entry, record, m_control, std::move(options));
    if (opened_early && (sent || !(is_cancelled(sent.error()) || ssh::is_connection_lost(sent.error()))))
        m_job.unconfirmed_temporaries.erase(m_entry.remote_path); // the open's reply was read
    if (!sent) {
        if (!is_resume_conflict(sent.error()))
            co_return std::unexpected(std::move(sent).error());
        co_return co_await restart_or_skip(record, error_text(sent.error()));
    }
    co_return co_await publish(std::move(record), std::move(found));
}

Task<SftpResult<bool>> EntryUpload::publish(ResumeRecord record, std::optional<PublishItems> found)
{
    record.phase = ResumePhase::Ready;
    if (found)
        co_return co_await publish_temporary(m_job, m_session, record, m_control, std::move(*found), true);
    auto saved = co_await save(m_job, record);
    if (!saved)
        co_return std::unexpected(std::move(saved).error());
    co_return co_await publish_temporary(m_job, m_session, record, m_control);
}

Task<SftpResult<bool>> EntryUpload::restart(const ResumeRecord& record)
{
    auto discarded = co_await discard(m_job, m_session, record);
    if (!discarded)
        co_return std::unexpected(std::move(discarded).error());
    resume_running(m_job, m_control);
    co_return co_await upload_entry(m_job, m_session, m_entry, m_control);
}

Task<SftpResult<bool>> EntryUpload::restart_or_skip(const ResumeRecord& record, std::string message)
{
    auto choice = co_await ask(std::move(message), question::kCannotResume);
    if (!choice)
        co_return std::unexpected(std::move(choice).error());
    if (*choice != question::kRestart)
        co_return false;
    co_return co_await restart(record);
}

} // namespace

asio::awaitable<SftpResult<bool>> upload_entry(UploadJob& job, SftpClient& session, UploadEntry entry,
                                               TransferControl& control)
{
    EntryUpload upload(job, session, std::move(entry), control);
    co_return co_await upload.run();
}

} // namespace upload
} // namespace quorvex::sftp
