#pragma once

// UploadAhead: the entries after the current one of an upload batch,
// prepared while the current one goes out, so that a tree of small files
// keeps many files in flight instead of waiting out each file's round trips.
//
// An entry goes as far as nothing about it asks for a decision:
//  - read: its record and its source's metadata read on the file thread,
//    and a new small file's source opened and read whole;
//  - opened: for a new small file, its target claimed and the look-ups of
//    its target and temporary sent with the temporary's exclusive open; for
//    a folder without a record, its target claimed and looked up;
//  - sent: once both look-ups found nothing and the open gave a handle,
//    the file's data, attributes, flush, close and publish look-up sent and
//    its record saved;
//  - published: a file once all of that was answered well and the look-up
//    found the temporary whole with nothing at the target: its Publishing
//    phase saved and its final rename sent (the plain publish of a new file,
//    upload_internal.h); a folder once its look-up found nothing (its mkdir
//    sent) or a folder (nothing to send).
// Entries move in order: one opens only behind entries that opened and
// folders that were published, is sent only behind entries that were sent,
// saves its Publishing phase only behind entries that saved theirs, and is
// renamed only behind entries that were published, the current one's
// rename (or folder) included; nothing opens before the current entry's data
// (or its folder's creation) is out, so that a question of its own finds
// little to settle. Each step goes as soon as the replies it rests on have
// come (advance(), at every turn and after the current entry's rename), so
// that a round trip carries the steps of many files. Bounds: kDepth entries
// read ahead (whole files of at most 256 KiB: 10 MiB), kInFlight of them
// with requests on the server.
//
// An entry is still reported, asked about and finished in its turn, when it
// takes what was prepared for it (upload_entry); a published one only
// collects the outcome of its rename or mkdir there, and a file removes its
// record, which until then says Publishing, so that an interruption before
// its turn leaves what a resume finishes without asking. A question since,
// whoever asked it, makes what was read stale: an entry not published yet
// then settles what it sent and starts afresh. Before a question of its own
// job everything prepared is settled: a temporary that only the open made is
// removed again, a sent entry is left as a stopped upload of it would be
// (temporary and record), which its turn continues without asking, and a
// published one has its outcome collected for its turn. A stop leaves the
// same, without waiting for the outcomes of renames and mkdirs.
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
#include <vector>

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
    enum class Stage : std::uint8_t { Read, Opened, Sent, Published };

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
    std::optional<upload::SentFile> sent; // until its replies are collected
    std::optional<LocalCall<Result<void>>> saving;
    // Collected ahead of its turn, once every reply of `sent` had come and
    // the record's save was done.
    std::optional<SftpResult<upload::PublishItems>> found;
    std::optional<Result<void>> saved;
    // The Publishing phase on its way to the disk, for a plain publish, and
    // the save's failure, which its turn reports.
    std::optional<LocalCall<Result<void>>> publishing;
    std::optional<Result<void>> phase_saved;

    // Published: what put it in place (a file's final rename, a folder's
    // mkdir; nothing for a folder that was there), until its outcome is
    // collected.
    std::optional<PendingReply> publish;
    std::optional<SftpResult<void>> published;
    bool folder = false;

    // What was read for this entry, collected once.
    Task<EntryLocalState> take_local();
    // No question was asked since it was read, or it is published already.
    bool is_current() const;
};

class UploadAhead
{
public:
    // Entries read ahead of the current one, at most...
    static constexpr std::size_t kDepth = 40;
    // ...and of those, entries with requests on the server.
    static constexpr std::size_t kInFlight = 32;

    // Starts reading the entries after the cursor that are not read yet.
    void read_ahead(UploadJob& job);
    // The current entry's data and tail went out: the entries after it may open.
    void after_data_sent(UploadJob& job, SftpClient& session, const TransferControl& control);
    // The current entry's final rename went out: the entries after it may
    // follow it to theirs.
    Task<void> after_rename_sent(UploadJob& job, SftpClient& session, const TransferControl& control);
    // The current entry is a folder whose creation went out: the entries
    // after it may follow it all the way, the server making it first.
    Task<void> after_folder_made(UploadJob& job, SftpClient& session, const TransferControl& control);
    // Takes every step whose replies have come; waits for nothing.
    Task<void> advance(UploadJob& job, SftpClient& session, const TransferControl& control);

    // The claim taken for `entry` when it opened ahead, for the batch.
    std::optional<TargetClaim> take_claim(const UploadEntry& entry);
    // What was prepared for `entry`, the entry at the cursor; entries before
    // it that nobody took are settled on `session` first.
    // Before it is handed over, the entries after it take the steps due.
    Task<SftpResult<std::optional<PreparedEntry>>> take(UploadJob& job, SftpClient& session, const UploadEntry& entry,
                                                        const TransferControl& control);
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
    // How far the current entry (at the cursor) has gone: what the entries
    // after it may follow.
    enum class Current : std::uint8_t { Busy, DataOut, RenameOut };

    PreparedEntry* find(std::size_t index);
    // The entries right after the cursor, in order, while each is prepared.
    std::vector<PreparedEntry*> run_after_cursor(const UploadJob& job);
    void note_current(const UploadJob& job, Current reached);
    void open_ahead(UploadJob& job, SftpClient& session, const TransferControl& control);
    bool try_open(UploadJob& job, SftpClient& session, const TransferControl& control, PreparedEntry& prepared);
    // Opened, its replies come: sent, or back to read when something is in the way.
    Task<void> try_send(UploadJob& job, SftpClient& session, const TransferControl& control, PreparedEntry& prepared);
    // A folder opened, its look-up come: made, or found there, or back to read.
    Task<void> try_make_folder(UploadJob& job, SftpClient& session, const TransferControl& control,
                               PreparedEntry& prepared);
    // Sent: its replies collected once they have all come, then its
    // Publishing phase saved and, once that is done and `may_rename`, its
    // rename sent.
    Task<void> try_rename(UploadJob& job, SftpClient& session, const TransferControl& control, PreparedEntry& prepared,
                          bool may_rename);

    std::deque<PreparedEntry> m_entries; // ascending index
    std::size_t m_current_index = 0;
    Current m_current = Current::Busy;
};

// Reads `entry`'s local state on the job's file thread.
LocalCall<EntryLocalState> read_entry_state(UploadJob& job, const UploadEntry& entry);

// UploadAhead::settle() on the job's prepared entries, when it has any.
Task<SftpResult<void>> settle_ahead(UploadJob& job, SftpClient& session);

// Everything `prepared` sent answered, and what it left made as a stop
// would have left it: the temporary that only its open made removed, the
// record of a sent one saved (or its temporary removed when the save
// failed), the outcome of a published one's rename or mkdir collected. A lost
// connection is returned; other failures are not, the entry's own turn
// finds what is there.
Task<SftpResult<void>> settle_prepared(UploadJob& job, SftpClient& session, PreparedEntry& prepared);

// The outcome of a published entry's rename or mkdir (success for a folder
// that was there): collected already, or now.
Task<SftpResult<void>> publish_outcome(SftpClient& session, PreparedEntry& prepared, const TransferControl& control);

} // namespace quorvex::sftp
