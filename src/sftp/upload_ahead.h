#pragma once

// UploadAhead: the entries after the current one of an upload batch,
// prepared while the current one goes out, so that a tree of small files
// keeps the server busy instead of waiting out each file's round trips.
//
// An entry goes as far as nothing about it asks for a decision:
//  - read: its record and its source's metadata read on the file thread,
//    and a new small file's source opened and read whole;
//  - opened: for a new small file, its target claimed and the look-ups of
//    its target and temporary sent with the temporary's exclusive open
//    (once the current entry's data has gone out);
//  - sent: once both look-ups found nothing and the open gave a handle,
//    its data, attributes, flush, close and publish look-up sent and its
//    record saved (once the current entry's final rename has gone out),
//    so that they reach the server in the same round trip.
// Only the entry right after the current one is sent ahead, and an entry
// opens ahead only behind entries that were sent. Nothing of an entry is
// published, asked about or reported before its turn, when the entry takes
// what was prepared for it (upload_entry). A question since, whoever asked
// it, makes what was read stale: the entry then settles what it sent and
// starts afresh. Before a question of its own job everything prepared is
// settled: a temporary that only the open made is removed again, and a
// sent entry is left as a stopped upload of it would be (temporary and
// record), which its turn continues without asking. A stop leaves the same.
//
// Worker thread only; owned by the job, used by one batch at a time.

#include "core/result.h"
#include "sftp/batch.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/request_layer.h"
#include "sftp/upload.h"
#include "sftp/upload_internal.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvex::sftp {

class SftpClient;
struct TransferControl;

// What the file thread read of an entry: its record and, for a file, the
// source's metadata; for a new small file also the source, open and read.
struct EntryLocalState {
    Result<std::optional<ResumeRecord>> record;
    std::optional<Result<SourceMetadata>> metadata;
    std::optional<upload::SourceAhead> source;
};

// One entry ahead of its turn.
struct PreparedEntry {
    enum class Stage : std::uint8_t { Read, Opened, Sent };

    std::size_t index = 0; // in the job's entries when it was prepared
    std::filesystem::path source;
    std::string target;
    std::uint64_t questions = 0; // questions_asked() when it was read
    Stage stage = Stage::Read;
    bool may_open = true; // false once an open ahead found something in the way

    std::optional<LocalCall<EntryLocalState>> reading;
    std::optional<EntryLocalState> local; // once read

    // Opened.
    std::optional<TargetClaim> claim;
    std::optional<PendingReply> target_look_up;
    std::optional<PendingReply> temporary_look_up;
    std::optional<PendingReply> open;
    bool unconfirmed_before = false; // the target was in unconfirmed_temporaries already

    // Sent.
    std::optional<ResumeRecord> record;
    std::optional<upload::SentFile> sent;
    std::optional<LocalCall<Result<void>>> saving;

    // What was read for this entry, collected once.
    Task<EntryLocalState> take_local();
    // No question was asked since it was read.
    bool is_current() const;
};

class UploadAhead
{
public:
    // Entries prepared ahead of the current one, at most.
    static constexpr std::size_t kDepth = 3;

    // Starts reading the entries after the cursor that are not read yet.
    void read_ahead(UploadJob& job);
    // The current entry's data and tail went out: the next entry may open.
    void after_data_sent(UploadJob& job, SftpClient& session, const TransferControl& control);
    // The current entry's final rename went out: the next entry's data may
    // follow in the same round trip, and the one after may open.
    Task<void> after_rename_sent(UploadJob& job, SftpClient& session, const TransferControl& control);

    // The claim taken for `entry` when it opened ahead, for the batch.
    std::optional<TargetClaim> take_claim(const UploadEntry& entry);
    // What was prepared for `entry`, the entry at the cursor; entries before
    // it that nobody took are settled on `session` first.
    Task<SftpResult<std::optional<PreparedEntry>>> take(UploadJob& job, SftpClient& session, const UploadEntry& entry);
    // Before a question: every request of the prepared entries answered,
    // temporaries that only an open made removed; nothing is prepared after.
    Task<SftpResult<void>> settle(UploadJob& job, SftpClient& session);
    // The batch ended: what was sent is let go and the claims released; a
    // temporary that an open ahead is known to have made is removed (without
    // waiting for the reply). Where the reply has not come, the plan's
    // unconfirmed temporaries name the target. Waits for nothing.
    Task<void> abandon(UploadJob& job, SftpClient& session);

    bool is_prepared(std::size_t index) const;
    bool empty() const { return m_entries.empty(); }

private:
    PreparedEntry* find(std::size_t index);
    bool try_open(UploadJob& job, SftpClient& session, const TransferControl& control, PreparedEntry& prepared);
    Task<void> try_send(UploadJob& job, SftpClient& session, const TransferControl& control, PreparedEntry& prepared);

    std::deque<PreparedEntry> m_entries; // ascending index
};

// Reads `entry`'s local state on the job's file thread.
LocalCall<EntryLocalState> read_entry_state(UploadJob& job, const UploadEntry& entry);

// UploadAhead::settle() on the job's prepared entries, when it has any.
Task<SftpResult<void>> settle_ahead(UploadJob& job, SftpClient& session);

// Everything `prepared` sent answered, and what it left made as a stop
// would have left it: the temporary that only its open made removed, the
// record of a sent one saved (or its temporary removed when the save
// failed). A lost connection is returned; other failures are not, the
// entry's own turn finds what is there.
Task<SftpResult<void>> settle_prepared(UploadJob& job, SftpClient& session, PreparedEntry& prepared);

} // namespace quorvex::sftp
