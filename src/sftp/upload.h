#pragma once

// Uploads: planning a request into an UploadJob, moving one file's data
// into its remote ".filepart" temporary, publishing the finished temporary
// over its target, and rolling an interrupted publish back.
// Worker thread only.

#include "core/memory_budget.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "sftp/batch.h"
#include "sftp/errors.h"
#include "sftp/request_layer.h"
#include "sftp/transfer_types.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::sftp {

class LocalFiles;
class SftpClient;
struct ResumeRecord;
struct SourceMetadata;
struct TransferControl;

// An interrupted upload continues this far below the end of its temporary:
// writes are acknowledged out of order, and a failed one can lie below a
// later one that succeeded, but never more than one window and a block
// below the temporary's end, so every byte below this margin has reached
// the server. A window that grows past it is first written into the
// record (ResumeRecord::resume_margin); earlier versions never went past
// 64 blocks of 32 KiB.
inline constexpr std::uint64_t kUploadResumeMargin = 2 * 1024 * 1024;

namespace upload {

// Walks the selected local items once, depth first (every directory before
// what it holds, siblings in path order) into a job of one entry per file,
// directory and link; links are not followed. An item that cannot be read
// becomes an entry with a planning error; nothing is sent to the server.
// Fails as a whole for an unusable selection, with Cancelled, or when the
// plan (its entries and the items still to plan) no longer fits in
// `memory_budget` (memory_budget_spent_text()); the job keeps its share of
// the budget for its life, and a null budget takes any amount (tests).
// `files` is the job's file thread (a new one when null).
asio::awaitable<SftpResult<UploadJob>> plan_upload(std::filesystem::path journal_folder, UploadRequest request,
                                                   std::string endpoint, std::string host_key,
                                                   const TransferControl& control,
                                                   std::shared_ptr<LocalFiles> files,
                                                   std::shared_ptr<MemoryBudget> memory_budget);

// The source's modification time as the server takes it: whole seconds,
// absent from 2^32 seconds on.
std::optional<std::uint32_t> modified_seconds(const SourceMetadata& source);

// How far below its temporary's end an upload of `record` continues: the
// margin the record allows, never less than kUploadResumeMargin.
std::uint64_t resume_margin(const ResumeRecord& record);

// Where an upload whose temporary holds `temporary_size` bytes continues:
// `margin` below its end, rounded down to 32 KiB.
std::uint64_t resume_offset(std::uint64_t temporary_size, std::uint64_t margin = kUploadResumeMargin);

// The temporary, the backup and the target of a publish, as one look-up
// found them.
struct PublishItems {
    std::optional<FileMetadata> temporary;
    std::optional<FileMetadata> backup;
    std::optional<FileMetadata> target;
};

// The local file of an upload, open for reading (no final link followed),
// and its permission bits with the type.
struct OpenedSource {
    std::shared_ptr<const UniqueFd> fd;
    std::uint32_t mode = 0;
};

// The source opened and its block at `from` read (none at the end).
struct SourceAhead {
    Result<OpenedSource> opened;
    std::optional<Result<std::string>> first_block;
    std::uint64_t from = 0;
    std::uint64_t size = 0; // of the source, as the block's length was worked out
};

// The source of a new upload opened and its first block read, ahead of the
// data upload. Blocking: for the file thread.
SourceAhead open_source_ahead(const std::filesystem::path& source, std::uint64_t size);

// What the caller of upload_file_data already knows, and what it wants
// looked up on the way.
struct FileDataOptions {
    // What a look-up of the temporary found just now (unset: look it up).
    std::optional<std::optional<FileMetadata>> temporary;
    // The exclusive open of the temporary, sent already right behind a
    // look-up that found none (`temporary` then says so).
    std::optional<PendingReply> open;
    // The source as open_source_ahead() left it: used when the upload starts
    // where its block was read and the source's size is the record's, else
    // opened again.
    std::optional<SourceAhead> source;
    // When set, the publish look-up goes out right behind the close, in the
    // same round trip, and what it found is stored here.
    std::optional<PublishItems>* publish_items = nullptr;
    // The record is saved here, on the file thread while the temporary is
    // opened and written, rather than by the caller before: the upload's
    // outcome waits for it, its data does not. When the save fails, a
    // temporary created by this call is removed and the save's failure is
    // the outcome.
    bool save_record = false;
};

// Sends the local file's data into the record's remote temporary (created
// with mode 0600 when missing, continued from resume_offset() otherwise):
// 32 KiB writes, at most 16 outstanding, never one at or past the lowest
// unacknowledged offset plus that window. Then carries the source's
// modification time and the mode over (the replaced target's when there
// was one, else the local file's), flushes the temporary on the server when
// it offers that, and closes it, also after a failure; these go out right
// behind the last write, without waiting for it. A temporary that is
// not a file, or longer than the source, fails with a ResumeConflict. The
// record is read, never changed (saved as it is with `save_record`).
asio::awaitable<SftpResult<void>> upload_file_data(UploadJob& job, SftpClient& session, const UploadEntry& entry,
                                                   const ResumeRecord& record, const TransferControl& control);
asio::awaitable<SftpResult<void>> upload_file_data(UploadJob& job, SftpClient& session, const UploadEntry& entry,
                                                   const ResumeRecord& record, const TransferControl& control,
                                                   FileDataOptions options);

// Puts the record's finished temporary in the target's place: checks that
// the temporary is what was uploaded and that the target is as it was found
// (asking when it is not), moves an existing target aside to the backup
// when the server cannot replace it in one rename, renames the temporary
// onto the target and removes the backup and the record. The phase is saved
// before and after each step that changes the remote folder, so that a
// later call (after any interruption) finishes or undoes what it finds.
// True when published, false when the user declined to publish over a
// changed target (the upload is then rolled back).
asio::awaitable<SftpResult<bool>> publish_temporary(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                    TransferControl& control);
// The same on what a look-up made since the temporary was closed found.
// With `save_ready`, the record's Ready phase (set by the caller) is saved
// here first, unless nothing happens on the server before Publishing.
asio::awaitable<SftpResult<bool>> publish_temporary(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                    TransferControl& control, PublishItems found, bool save_ready);

// The remote item at `path` is what the record's upload wrote: a file of
// the source's size, or a link with the record's link text.
asio::awaitable<SftpResult<bool>> matches_upload(SftpClient& session, std::string path, const ResumeRecord& record,
                                                 const TransferControl& control);

// After the rename: removes the backup when it is still the original target
// ("备份已变化，未清理；上传的目标文件已发布" otherwise), then the record.
asio::awaitable<SftpResult<void>> finish_publish(UploadJob& job, SftpClient& session, const ResumeRecord& record);

// Whether to upload over (changed false) or publish over (changed true) the
// remote `item`: true at once for no item before an upload; a folder is
// refused; an answer given for all is reused before uploads, never for a
// changed target. What the job prepared ahead is settled before it asks.
asio::awaitable<SftpResult<bool>> confirm_publish_conflict(UploadJob& job, SftpClient& session, std::string title,
                                                           std::optional<FileMetadata> item,
                                                           TransferControl& control, bool changed_flag);

// Whether confirm_publish_conflict() asks the user about `item` before an
// upload (changed false) rather than deciding alone.
bool upload_conflict_asks(const UploadJob& job, const std::optional<FileMetadata>& item);

// The record belongs to this server, source and target, and its temporary
// and backup are named as this program names them, in the target's folder.
SftpResult<void> validate_resume_record(const ResumeRecord& record, std::string_view endpoint,
                                        std::string_view host_key, const std::filesystem::path& source,
                                        std::string_view target);

// Rolls an upload back, whatever its phase: a backup goes back onto a
// missing target, the temporary and the record are removed. A target is
// never removed. Not cancellable.
asio::awaitable<SftpResult<void>> recover_publish(UploadJob& job, SftpClient& session, const ResumeRecord& record);

// Discarding a plan: the empty temporaries that its exclusive opens may
// have made where no record was saved (the reply was lost, or the plan was
// stopped first) are removed; one that is not empty is left alone.
asio::awaitable<SftpResult<void>> remove_unconfirmed_temporaries(UploadJob& job, SftpClient& session);

// Uploads one planned entry: makes a folder, or sends a file's data (or
// creates a link) into the remote temporary and publishes it onto the
// target, continuing from the entry's resume record where one is found and
// still belongs to this source, server and host key, asking the user where
// it cannot decide (a temporary its record names, unusable progress). A
// temporary that no record names is somebody's own file and is left alone
// (the data goes to a numbered temporary), unless it is an empty one of the
// mode an interrupted upload leaves. True when the target is in place, false
// when skipped; Cancelled when stopped, with the record and the temporary
// kept.
asio::awaitable<SftpResult<bool>> upload_entry(UploadJob& job, SftpClient& session, UploadEntry entry,
                                               TransferControl& control);

} // namespace upload

} // namespace quorvex::sftp
