// Publishing an uploaded temporary over its target, and rolling an
// interrupted publish back. Every step that changes the remote folder is
// framed by saves of the record's phase, so that the next attempt can tell
// from the phase and from what the server shows how far the last one got.

#include "sftp/upload.h"

#include "core/text.h"
#include "platform/local_file.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/paths.h"
#include "sftp/upload_ahead.h"
#include "sftp/upload_internal.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <sys/stat.h>

#include <cctype>

namespace quorvex::sftp::upload {

namespace {

constexpr const char* kUnconfirmed = QT_TRANSLATE_NOOP("ModelText", "无法确认文件发布结果，已保留恢复文件；请检查远端目录");
constexpr const char* kTemporaryTaken =
    QT_TRANSLATE_NOOP("ModelText", "上传的临时文件已被其他操作移走或发布，此文件未发布，也未保留续传进度；请检查远端目录");
constexpr const char* kTemporaryChanged = QT_TRANSLATE_NOOP("ModelText", "临时文件大小或类型已变化，未替换目标");
constexpr const char* kTargetCreated = QT_TRANSLATE_NOOP("ModelText", "替换期间目标被其他操作创建，已保留目标、备份和临时文件");
constexpr const char* kBackupChanged = QT_TRANSLATE_NOOP("ModelText", "恢复备份已变化，停止替换");
constexpr const char* kBackupKept = QT_TRANSLATE_NOOP("ModelText", "备份已变化，未清理；上传的目标文件已发布");
constexpr const char* kFolderConflict = QT_TRANSLATE_NOOP("ModelText", "目录与文件类型冲突，不会删除远程目录");
constexpr const char* kTargetVanished = QT_TRANSLATE_NOOP("ModelText", "原目标在上传期间已被删除或移走。是否继续发布此文件？");
constexpr const char* kBothPresent = QT_TRANSLATE_NOOP("ModelText", "存在恢复备份和目标文件，请先检查远端目录；未删除任何文件");
constexpr const char* kRecordMismatch = QT_TRANSLATE_NOOP("ModelText", "续传记录与当前来源或服务器不匹配");
constexpr const char* kBadTemporaryPath = QT_TRANSLATE_NOOP("ModelText", "无效的续传临时路径");
constexpr const char* kNulInPath = QT_TRANSLATE_NOOP("ModelText", "远程路径不能为空或包含空字符");
constexpr const char* kReplacesFolder = QT_TRANSLATE_NOOP("ModelText", "续传记录不能替换目录");
constexpr std::string_view kBackupPrefix = ".quorvex-";
constexpr std::string_view kBackupSuffix = ".backup";

template <typename T> SftpResult<T> failure(std::string text)
{
    return fail_connect(ConnectError::message(std::move(text)));
}

void reached(const UploadJob& job, PublishStep step)
{
    if (job.after_publish_step)
        job.after_publish_step(step);
}

// matches_upload() on what a look-up of `path` found.
Task<SftpResult<bool>> matches_found(SftpClient& session, std::string path, const std::optional<FileMetadata>& item,
                                     const ResumeRecord& record, const TransferControl& control)
{
    if (!item)
        co_return false;
    if (!record.link_target)
        co_return record.source_metadata && item->kind == FileKind::File && item->size == record.source_metadata->size;
    if (item->kind != FileKind::Symlink)
        co_return false;
    auto text = co_await cancellable(control, session.readlink(std::move(path)));
    if (!text)
        co_return std::unexpected(std::move(text).error());
    co_return *text == *record.link_target;
}

// The temporary, the backup and the target of a publish, looked up at once:
// three requests in flight, one round trip.
Task<SftpResult<PublishItems>> look_up_publish_items(SftpClient& session, const ResumeRecord& record)
{
    using namespace asio::experimental::awaitable_operators;
    auto temporary = session.lstat(record.temporary);
    auto backup = session.lstat(record.backup);
    auto target = session.lstat(record.target);
    auto all = std::move(temporary) && std::move(backup) && std::move(target);
    auto found = co_await std::move(all);
    // The first failure in the order the steps decide on them.
    for (auto* item : {&std::get<0>(found), &std::get<1>(found), &std::get<2>(found)}) {
        if (!*item)
            co_return std::unexpected(std::move(*item).error());
    }
    co_return PublishItems{std::move(*std::get<0>(found)), std::move(*std::get<1>(found)),
                           std::move(*std::get<2>(found))};
}

// Two observations differ in kind, size, time or permissions, or in being there.
bool changed(const std::optional<FileMetadata>& before, const std::optional<FileMetadata>& now)
{
    return before != now;
}

// The temporary holds the uploaded file whole, and no backup is there.
bool holds_whole_file(const ResumeRecord& record, const PublishItems& found)
{
    return found.temporary && !record.link_target && record.source_metadata &&
           found.temporary->kind == FileKind::File && found.temporary->size == record.source_metadata->size &&
           !found.backup;
}

// The final rename was stopped halfway: a server that renames a file by
// giving it the new name and then removing the old one (OpenSSH's
// sftp-server does, for a plain rename) was ended in between, and both
// names are left on the one uploaded file. The target is then the upload,
// looked up exactly as the temporary is, and the temporary is only a
// second name of it.
bool renamed_halfway(const ResumeRecord& record, const PublishItems& found)
{
    return record.phase == ResumePhase::Publishing && !record.link_target && record.source_metadata &&
           found.temporary && found.target && found.target->kind == FileKind::File &&
           found.target->size == record.source_metadata->size && *found.target == *found.temporary;
}

// `changes`: the save is known to change the record on disk (a new phase),
// which then need not be read first.
Task<SftpResult<void>> save(UploadJob& job, const ResumeRecord& record, journal::Flush flush, bool changes = false)
{
    auto write = [folder = job.journal_folder, record, flush, changes] {
        return changes ? journal::replace_record(folder, record, flush) : journal::save_record(folder, record, flush);
    };
    auto saved = co_await job.files->run(std::move(write));
    if (!saved)
        co_return fail_connect(local_failure(saved.error()));
    co_return SftpResult<void>{};
}

Task<SftpResult<void>> save(UploadJob& job, const ResumeRecord& record)
{
    co_return co_await save(job, record, journal::flush_for(record));
}

Task<SftpResult<void>> save_phase(UploadJob& job, ResumeRecord& record, ResumePhase phase)
{
    record.phase = phase;
    co_return co_await save(job, record);
}

Task<SftpResult<void>> remove_record(UploadJob& job, const ResumeRecord& record)
{
    auto erase = [folder = job.journal_folder, record] { return journal::remove_record(folder, record); };
    auto removed = co_await job.files->run(std::move(erase));
    if (!removed)
        co_return fail_connect(local_failure(removed.error()));
    co_return SftpResult<void>{};
}

// The local source's permission bits, for a target that has none to keep.
Task<std::optional<std::uint32_t>> local_mode(UploadJob& job, std::filesystem::path source)
{
    auto read_mode = [source = std::move(source)]() -> std::optional<std::uint32_t> {
#if defined(_WIN32)
        std::optional<platform::FileStatus> found;
        if (platform::link_status(source, found) || !found)
            return std::nullopt;
        const platform::FileStatus& st = *found;
#else
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0)
            return std::nullopt;
#endif
        return static_cast<std::uint32_t>(st.st_mode & 0777);
    };
    co_return co_await job.files->run(std::move(read_mode));
}

// After the user agreed to publish over a changed target: the source's time
// and the mode of the target as it is now (the source's when it is gone)
// onto the temporary again.
Task<SftpResult<void>> carry_attributes(UploadJob& job, SftpClient& session, const ResumeRecord& record,
                                        const TransferControl& control)
{
    FileMetadata attributes;
    attributes.modified = modified_seconds(*record.source_metadata);
    if (record.original && record.original->permissions)
        attributes.permissions = record.original->permissions;
    else
        attributes.permissions = co_await local_mode(job, record.source);
    auto handle = co_await cancellable(control, session.open_write(record.temporary, false));
    if (!handle)
        co_return std::unexpected(std::move(handle).error());
    auto set = co_await cancellable(control, session.fsetstat(*handle, attributes));
    auto closed = co_await session.close(std::move(*handle));
    if (!set)
        co_return set;
    co_return closed;
}

// The backup name's middle: 32 hex digits, hyphenated 8-4-4-4-12 or not,
// optionally in braces, either letter case.
bool is_uuid_text(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphen_place ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::string_view last_component(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The final rename failed for a reason of its own: put the old target back
// when it was moved aside, so that the target path is never left empty.
Task<SftpResult<bool>> undo_failed_rename(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                          ConnectError rename_failure)
{
    auto target = co_await session.lstat(record.target);
    if (!target)
        co_return std::unexpected(std::move(target).error());
    if (*target)
        co_return fail_connect(std::move(rename_failure));
    auto backup = co_await session.lstat(record.backup);
    if (!backup)
        co_return std::unexpected(std::move(backup).error());
    if (!*backup)
        co_return fail_connect(std::move(rename_failure));
    auto restored = co_await session.rename(record.backup, record.target, false);
    if (!restored)
        co_return std::unexpected(std::move(restored).error());
    auto saved = co_await save_phase(job, record, ResumePhase::Ready);
    if (!saved)
        co_return std::unexpected(std::move(saved).error());
    co_return fail_connect(std::move(rename_failure));
}

// The temporary is gone: either the final rename happened, or something
// else took it. Puts a backup back on a missing target, never publishes.
Task<SftpResult<bool>> publish_without_temporary(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                 const TransferControl& control)
{
    if (record.phase == ResumePhase::Publishing || record.phase == ResumePhase::Published) {
        auto matches = co_await matches_upload(session, record.target, record, control);
        if (!matches)
            co_return std::unexpected(std::move(matches).error());
        if (*matches) {
            auto finished = co_await finish_publish(job, session, record);
            if (!finished)
                co_return std::unexpected(std::move(finished).error());
            co_return true;
        }
    }
    auto target = co_await session.lstat(record.target);
    if (!target)
        co_return std::unexpected(std::move(target).error());
    auto backup = co_await session.lstat(record.backup);
    if (!backup)
        co_return std::unexpected(std::move(backup).error());
    if (!*backup) {
        // Nothing of this upload is left on the server (another upload of
        // the target, say, took the temporary): the record could resume
        // nothing, and is not kept to say otherwise.
        auto removed = co_await remove_record(job, record);
        if (!removed)
            co_return std::unexpected(std::move(removed).error());
        co_return failure<bool>(ModelText::tr(kTemporaryTaken));
    }
    if (*target)
        co_return failure<bool>(ModelText::tr(kUnconfirmed)); // the backup and the record stay
    auto restored = co_await session.rename(record.backup, record.target, false);
    if (!restored)
        co_return std::unexpected(std::move(restored).error());
    co_return failure<bool>(ModelText::tr(kUnconfirmed));
}

} // namespace

bool upload_conflict_asks(const UploadJob& job, const std::optional<FileMetadata>& item)
{
    return item && item->kind != FileKind::Directory && job.remembered_answer == kNoRememberedAnswer;
}

asio::awaitable<SftpResult<bool>> confirm_publish_conflict(UploadJob& job, SftpClient& session, std::string title,
                                                           std::optional<FileMetadata> item,
                                                           TransferControl& control, bool changed_flag)
{
    std::string message;
    if (!item) {
        if (!changed_flag)
            co_return true;
        message = ModelText::tr(kTargetVanished);
    } else {
        if (item->kind == FileKind::Directory)
            co_return failure<bool>(ModelText::tr(kFolderConflict));
        if (!changed_flag && !upload_conflict_asks(job, item))
            co_return job.remembered_answer == question::kGoAhead;
        if (changed_flag)
            message = ModelText::tr("目标在上传期间发生变化。");
        message += ModelText::tr("远程项目已存在（%n 字节，修改时间 %1）。覆盖会替换这个文件或链接。", nullptr,
                                 item->size, {modified_text(item->modified)});
    }
    auto settled = co_await settle_ahead(job, session);
    if (!settled)
        co_return std::unexpected(std::move(settled).error());
    job.progress.set_state(TransferState::Asking, control.events);
    auto answer = co_await ask_question(control, std::move(title), std::move(message), question::kConflict);
    if (!answer)
        co_return std::unexpected(std::move(answer).error());
    if (answer->apply_to_all && !changed_flag)
        job.remembered_answer = answer->choice;
    job.progress.set_state(TransferState::Running, control.events);
    co_return answer->choice == question::kGoAhead;
}

asio::awaitable<SftpResult<bool>> matches_upload(SftpClient& session, std::string path, const ResumeRecord& record,
                                                 const TransferControl& control)
{
    auto item = co_await cancellable(control, session.lstat(path));
    if (!item)
        co_return std::unexpected(std::move(item).error());
    co_return co_await matches_found(session, std::move(path), *item, record, control);
}

asio::awaitable<SftpResult<void>> finish_publish(UploadJob& job, SftpClient& session, const ResumeRecord& record)
{
    auto backup = co_await session.lstat(record.backup);
    if (!backup)
        co_return std::unexpected(std::move(backup).error());
    if (*backup) {
        if (!record.original || changed(record.original, *backup))
            co_return failure<void>(ModelText::tr(kBackupKept));
        auto removed = co_await session.remove(record.backup);
        if (!removed)
            co_return removed;
        reached(job, PublishStep::BackupRemoved);
    }
    co_return co_await remove_record(job, record);
}

asio::awaitable<SftpResult<bool>> publish_temporary(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                    TransferControl& control)
{
    auto items = co_await cancellable(control, look_up_publish_items(session, record));
    if (!items)
        co_return std::unexpected(std::move(items).error());
    co_return co_await publish_temporary(job, session, record, control, std::move(*items), false);
}

asio::awaitable<SftpResult<bool>> publish_temporary(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                    TransferControl& control, PublishItems found, bool save_ready)
{
    // The common publish (a file as uploaded, no backup before or to be
    // made, the target as it was) goes from the data straight to
    // Publishing: nothing happens on the server in between, and a record
    // left at Writing with a complete temporary costs a re-send at worst.
    // Any other saves Ready first.
    const bool straight = holds_whole_file(record, found) && !changed(record.original, found.target) &&
                          !(record.original && !session.has_posix_rename());
    if (save_ready && !straight) {
        auto saved = co_await save_phase(job, record, ResumePhase::Ready);
        if (!saved)
            co_return std::unexpected(std::move(saved).error());
    }
    reached(job, PublishStep::Started);
    if (!found.temporary)
        co_return co_await publish_without_temporary(job, session, record, control);
    if (renamed_halfway(record, found)) {
        // What the rename would have done last: the old name goes.
        auto removed = co_await cancellable(control, session.remove(record.temporary));
        if (!removed)
            co_return std::unexpected(std::move(removed).error());
        reached(job, PublishStep::TemporaryRenamed);
        auto finished = co_await finish_publish(job, session, record);
        if (!finished)
            co_return std::unexpected(std::move(finished).error());
        co_return true;
    }

    auto matches = co_await matches_found(session, record.temporary, found.temporary, record, control);
    if (!matches)
        co_return std::unexpected(std::move(matches).error());
    if (!*matches)
        co_return failure<bool>(ModelText::tr(kTemporaryChanged));

    const bool backed_up_before = found.backup.has_value();
    if (backed_up_before) {
        // An earlier attempt moved the target aside.
        if (found.target)
            co_return failure<bool>(ModelText::tr(kTargetCreated));
        if (changed(record.original, found.backup))
            co_return failure<bool>(ModelText::tr(kBackupChanged));
        auto saved = co_await save_phase(job, record, ResumePhase::BackedUp);
        if (!saved)
            co_return std::unexpected(std::move(saved).error());
    } else if (changed(record.original, found.target)) {
        auto confirmed = co_await confirm_publish_conflict(job, session, record.target, found.target, control, true);
        if (!confirmed)
            co_return std::unexpected(std::move(confirmed).error());
        if (!*confirmed) {
            auto rolled_back = co_await recover_publish(job, session, record);
            if (!rolled_back)
                co_return std::unexpected(std::move(rolled_back).error());
            co_return false;
        }
        record.original = found.target;
        auto saved = co_await save(job, record);
        if (!saved)
            co_return std::unexpected(std::move(saved).error());
        if (record.source_metadata) {
            auto carried = co_await carry_attributes(job, session, record, control);
            if (!carried)
                co_return std::unexpected(std::move(carried).error());
        }
    }

    const bool moved_aside = !backed_up_before && record.original && !session.has_posix_rename();
    if (moved_aside) {
        auto saved = co_await save_phase(job, record, ResumePhase::BackingUp);
        if (!saved)
            co_return std::unexpected(std::move(saved).error());
        reached(job, PublishStep::BackingUpSaved);
        auto moved = co_await cancellable(control, session.rename(record.target, record.backup, false));
        if (!moved)
            co_return std::unexpected(std::move(moved).error());
        reached(job, PublishStep::TargetMovedAside);
        saved = co_await save_phase(job, record, ResumePhase::BackedUp);
        if (!saved)
            co_return std::unexpected(std::move(saved).error());
        reached(job, PublishStep::BackedUpSaved);
    }

    // Only a publish that has a backup to put back must find its phase after
    // a power loss; without one, a lost phase ends the next attempt in
    // "cannot confirm" at worst, and nothing is lost.
    const bool backup_in_play = backed_up_before || moved_aside;
    const bool new_phase = record.phase != ResumePhase::Publishing;
    record.phase = ResumePhase::Publishing;
    const journal::Flush flush = backup_in_play ? journal::flush_for(record) : journal::Flush::No;
    auto saved = co_await save(job, record, flush, new_phase);
    if (!saved)
        co_return std::unexpected(std::move(saved).error());
    reached(job, PublishStep::PublishingSaved);
    // One replacing rename only where the server offers it and a target is
    // there to replace; otherwise the target path is free by now.
    const bool posix = session.has_posix_rename() && record.original && !backed_up_before;
    if (auto stop = check_cancelled(control); !stop)
        co_return std::unexpected(std::move(stop).error());
    co_return co_await finish_final_rename(job, session, record, control,
                                           session.submit_rename(record.temporary, record.target, posix), posix,
                                           backup_in_play);
}

asio::awaitable<SftpResult<bool>> finish_final_rename(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                      const TransferControl& control, PendingReply renaming,
                                                      bool posix, bool backup_in_play)
{
    // The next entries' requests go out right behind it, in the same round trip.
    if (job.ahead)
        co_await job.ahead->after_rename_sent(job, session, control);
    auto renamed = co_await cancellable(control, session.finish_rename(std::move(renaming), posix));
    co_return co_await complete_publish(job, session, record, std::move(renamed), backup_in_play);
}

asio::awaitable<SftpResult<bool>> complete_publish(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                   SftpResult<void> renamed, bool backup_in_play)
{
    if (!renamed) {
        ConnectError error = std::move(renamed).error();
        if (is_cancelled(error) || ssh::is_connection_lost(error))
            co_return fail_connect(std::move(error));
        co_return co_await undo_failed_rename(job, session, record, std::move(error));
    }
    reached(job, PublishStep::TemporaryRenamed);
    // No backup was there when this publish began and none was made since:
    // only the record is left to clean up. Published would say no more than
    // Publishing does with the temporary gone and the target matching it.
    if (!backup_in_play) {
        auto removed = co_await remove_record(job, record);
        if (!removed)
            co_return std::unexpected(std::move(removed).error());
        co_return true;
    }
    auto saved = co_await save_phase(job, record, ResumePhase::Published);
    if (!saved)
        co_return std::unexpected(std::move(saved).error());
    reached(job, PublishStep::PublishedSaved);
    auto finished = co_await finish_publish(job, session, record);
    if (!finished)
        co_return std::unexpected(std::move(finished).error());
    co_return true;
}

bool publishes_plainly(const ResumeRecord& record, const PublishItems& found)
{
    return holds_whole_file(record, found) && !record.original && !found.target;
}

LocalCall<Result<void>> start_plain_publishing_save(UploadJob& job, ResumeRecord& record)
{
    // As publish_temporary() saves it for such a publish: a new phase, and
    // no backup whose place a power loss must find.
    reached(job, PublishStep::Started);
    record.phase = ResumePhase::Publishing;
    return job.files->start(
        [folder = job.journal_folder, record] { return journal::replace_record(folder, record, journal::Flush::No); });
}

PendingReply send_plain_rename(UploadJob& job, SftpClient& session, const ResumeRecord& record)
{
    reached(job, PublishStep::PublishingSaved);
    return session.submit_rename(record.temporary, record.target, false);
}

SftpResult<void> validate_resume_record(const ResumeRecord& record, std::string_view endpoint,
                                        std::string_view host_key, const std::filesystem::path& source,
                                        std::string_view target)
{
    if (record.version != ResumeRecord::kVersion || record.endpoint != endpoint || record.host_key != host_key ||
        !journal::same_local_path(record.source, source) || record.target != target)
        return failure<void>(ModelText::tr(kRecordMismatch));
    const std::string expected_temporary = remote_temporary_path(record.target);
    if (expected_temporary.find('\0') != std::string::npos)
        return failure<void>(ModelText::tr(kNulInPath));
    if (!is_remote_temporary_of(record.target, record.temporary))
        return failure<void>(ModelText::tr(kBadTemporaryPath));
    const std::string_view name = last_component(record.backup);
    if (name.size() < 16 || !name.starts_with(kBackupPrefix) || !name.ends_with(kBackupSuffix) ||
        !is_uuid_text(name.substr(kBackupPrefix.size(), name.size() - kBackupPrefix.size() - kBackupSuffix.size())))
        return failure<void>(ModelText::tr(kBadTemporaryPath));
    if (remote_parent(record.backup) != remote_parent(record.target) || record.backup == record.target)
        return failure<void>(ModelText::tr(kBadTemporaryPath));
    if (record.original && record.original->kind == FileKind::Directory)
        return failure<void>(ModelText::tr(kReplacesFolder));
    return {};
}

asio::awaitable<SftpResult<void>> recover_publish(UploadJob& job, SftpClient& session, const ResumeRecord& record)
{
    auto valid = validate_resume_record(record, job.endpoint, job.host_key, record.source, record.target);
    if (!valid)
        co_return valid;
    auto backup = co_await session.lstat(record.backup);
    if (!backup)
        co_return std::unexpected(std::move(backup).error());
    if (*backup) {
        auto target = co_await session.lstat(record.target);
        if (!target)
            co_return std::unexpected(std::move(target).error());
        if (*target)
            co_return failure<void>(ModelText::tr(kBothPresent));
        auto restored = co_await session.rename(record.backup, record.target, false);
        if (!restored)
            co_return restored;
    }
    auto removed = co_await session.remove(record.temporary);
    if (!removed)
        co_return removed;
    co_return co_await remove_record(job, record);
}

asio::awaitable<SftpResult<void>> remove_unconfirmed_temporaries(UploadJob& job, SftpClient& session)
{
    const std::set<std::string> targets = job.unconfirmed_temporaries;
    for (const std::string& target : targets) {
        const std::string temporary = remote_temporary_path(target);
        auto found = co_await session.lstat(temporary);
        if (!found)
            co_return std::unexpected(std::move(found).error());
        if (*found && (*found)->kind == FileKind::File && (*found)->size == 0) {
            auto removed = co_await session.remove(temporary);
            if (!removed)
                co_return removed;
        }
        job.unconfirmed_temporaries.erase(target);
    }
    co_return SftpResult<void>{};
}

} // namespace quorvex::sftp::upload
