#pragma once

// What the upload's files share beyond sftp/upload.h: the requests that end
// a written file, the whole of a small file sent at once, and the save of a
// new file's record beside its data. Worker thread only.

#include "sftp/local_files.h"
#include "sftp/request_layer.h"
#include "sftp/upload.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sftp::upload {

// The requests that end a written file, sent back to back behind its last
// write (the server runs them in order): attributes, flush, close and, when
// asked for, the publish look-up.
struct FileTail {
    PendingReply set;
    std::optional<PendingReply> flush;
    PendingReply close;
    std::optional<std::array<PendingReply, 3>> publish_look_up;
};

FileTail submit_tail(SftpClient& session, const std::string& handle, const FileMetadata& attributes,
                     const ResumeRecord& record, bool look_up);

// What the temporary is given before it is published: the source's time,
// and the replaced target's mode, or the source's for a new target.
FileMetadata temporary_attributes(const ResumeRecord& record, std::uint32_t source_mode);

// A small file sent whole: every write of its data, then its tail with the
// publish look-up, all before any reply.
struct SentFile {
    struct Write {
        PendingReply pending;
        std::uint32_t length = 0;
    };
    std::vector<Write> writes; // in ascending offsets
    FileTail tail;
};

SentFile send_whole_file(SftpClient& session, const std::string& handle, std::string_view data,
                         const FileMetadata& attributes, const ResumeRecord& record);

// Collects what send_whole_file() sent: the writes (reported as progress of
// the current file), then attributes, flush, close and the look-up, whose
// findings it returns; a stop ends it. `Quiet`: a file collected ahead of
// its turn, all of whose replies have come: no progress, nothing to stop.
// The close's failure counts only when all else went well.
enum class WholeFileProgress : std::uint8_t { Shown, Quiet };
Task<SftpResult<PublishItems>> finish_whole_file(UploadJob& job, SftpClient& session, SentFile sent,
                                                 const TransferControl& control,
                                                 WholeFileProgress progress = WholeFileProgress::Shown);

// A new file's record saved on the file thread while its data goes out.
LocalCall<Result<void>> start_new_record_save(UploadJob& job, const ResumeRecord& record);

// The outcome of that save, once the data is out: when it failed, a
// temporary made by this upload (`created`) is removed again, for without
// its record it would only raise a question next time, and the save's
// failure is the upload's.
Task<SftpResult<void>> finish_new_record_save(SftpClient& session, LocalCall<Result<void>> saving,
                                              const ResumeRecord& record, bool created);

// The end of a publish whose final rename went out: a failed rename undone
// (the old target put back from its backup), else the backup and the record
// removed. `renamed`: the rename's outcome; `backup_in_play`: a backup was
// there or was made.
asio::awaitable<SftpResult<bool>> complete_publish(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                   SftpResult<void> renamed, bool backup_in_play);

// The end of a publish from its final rename on, `renaming` having just
// gone out: the entries behind it follow in the same round trip, then
// complete_publish() with its outcome.
asio::awaitable<SftpResult<bool>> finish_final_rename(UploadJob& job, SftpClient& session, ResumeRecord& record,
                                                      const TransferControl& control, PendingReply renaming,
                                                      bool posix, bool backup_in_play);

// The plain publish of a new file, which a batch may send ahead of the
// entry's turn (sftp/upload_ahead.h): no target or backup there, the
// temporary whole, so there is nothing to ask and nothing to move aside.
// publish_temporary() takes the same steps for it: the Publishing phase
// saved without a flush, then one rename, then complete_publish().
bool publishes_plainly(const ResumeRecord& record, const PublishItems& found);
// Sets the record's phase to Publishing and saves it on the file thread.
LocalCall<Result<void>> start_plain_publishing_save(UploadJob& job, ResumeRecord& record);
// Once that save is on the disk: the rename of the temporary onto the target.
PendingReply send_plain_rename(UploadJob& job, SftpClient& session, const ResumeRecord& record);

} // namespace quorvex::sftp::upload
