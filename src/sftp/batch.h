#pragma once

// A transfer job and its batch. Planning (sftp/upload.h, sftp/download.h)
// turns a request into a TransferJob: a flat list of entries, one per file,
// directory and link, in the order they are to be transferred, with the
// job's progress and shared state. transfer_batch() then takes the entries
// one at a time from the job's cursor on: it claims each entry's target
// against every other transfer of the process, refuses entries below a
// directory that failed, hands the rest to the per-entry transfer, records
// each outcome in the progress and asks the user what to do about a failed
// entry (retry, or record it and go on). It ends with the list, or earlier
// with Cancelled or a lost connection, leaving the cursor on the entry that
// was interrupted, so that the next call (after a reconnect, or a resume)
// continues there. An upload prepares the entries after the current one
// while it goes out (sftp/upload_ahead.h); each still takes its turn.
//
// Jobs live in the worker and are changed only on its thread.

#include "core/memory_budget.h"
#include "sftp/entry.h"
#include "sftp/entry_table.h"
#include "sftp/errors.h"
#include "sftp/progress.h"
#include "sftp/transfer_types.h"
#include "sftp/transfer_window.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::sftp {

class LocalFiles;
class SftpClient;
struct TransferControl;
class UploadAhead;
namespace download {
class DownloadAhead;
}

// Transfers move file contents in blocks of this size where the server
// announces no other (SftpClient::block_sizes())...
inline constexpr std::uint32_t kTransferBlockSize = 32 * 1024;
// ...and start with this many requests outstanding on the session...
inline constexpr std::size_t kTransferRequestsInFlight = 16;
// ...that is, with this many bytes sent (or asked for) and not yet
// acknowledged; the window then grows with the link (sftp/transfer_window.h).
inline constexpr std::uint64_t kTransferWindow = kInitialTransferWindow;
static_assert(kTransferWindow == kTransferBlockSize * kTransferRequestsInFlight);
// A file of at most this size goes out (or is asked for) whole in one
// window: a batch moves it ahead of its turn where it can.
inline constexpr std::uint64_t kSmallFile = 256 * 1024;

// A job keeps the failure texts of its first kMaxFailureTexts failed
// entries, each cut to kMaxFailureTextBytes; later failed entries are
// counted and listed without their text. What a server says is its own to
// size: 20,000 refusals of 200 kB each must not become 4 GB.
inline constexpr std::uint64_t kMaxFailureTexts = 1000;
inline constexpr std::size_t kMaxFailureTextBytes = 2048;

// No conflict answer remembered for the rest of the job.
inline constexpr std::uint8_t kNoRememberedAnswer = 255;

struct UploadEntry {
    std::filesystem::path local_path;
    std::string remote_path;
    std::optional<std::string> planning_error; // the item could not be prepared
    FileMetadata metadata;                     // of the local item, links not followed

    bool operator==(const UploadEntry&) const = default;
};

struct DownloadEntry {
    std::string remote_path;
    std::filesystem::path local_path;
    std::optional<std::string> planning_error;
    FileMetadata metadata; // as the server reported it during planning

    bool operator==(const DownloadEntry&) const = default;
};

// What an entry adds to the job's byte total: its size for a file, 0 for
// every other kind.
std::uint64_t counted_size(const FileMetadata& metadata);

// The fields both directions share.
struct TransferJobBase {
    explicit TransferJobBase(TransferDirection direction) : progress(direction, 0, 0) {}

    TransferProgress progress;
    std::string endpoint;                 // "user@host:port", as resume records name the server
    std::string host_key;                 // of the server the job was planned against
    std::filesystem::path journal_folder; // upload-resume or download-resume
    std::uint64_t cursor = 0;             // the next entry to transfer
    TransferOrigin origin = TransferOrigin::Explorer;
    // The request's data directory (CLI transfers): no local item inside it
    // is read or written.
    std::filesystem::path data_directory;
    // A conflict answered with apply-to-all, reused for the job's later conflicts.
    std::uint8_t remembered_answer = kNoRememberedAnswer;
    // The job's local file thread.
    std::shared_ptr<LocalFiles> files;
    // Why the entry just handled was skipped without a question (a remote
    // link): its result line says so.
    std::optional<std::string> skip_note;
    // How many failed entries kept their text (kMaxFailureTexts).
    std::uint64_t failure_texts_kept = 0;
    // What the plan holds, taken from the program's memory budget for the
    // job's life.
    MemoryShare memory;
};

// The points of an upload's publish after which the journal or the remote
// folder has changed, in the order a publish through a backup passes them.
enum class PublishStep : std::uint8_t {
    Started,          // the temporary is complete, its record says Ready (or
                      // still Writing, when Publishing follows at once)
    BackingUpSaved,   // about to move the old target aside
    TargetMovedAside, // the old target lives under the backup name
    BackedUpSaved,
    PublishingSaved,  // about to rename the temporary onto the target
    TemporaryRenamed, // the target holds the upload
    PublishedSaved,
    BackupRemoved,    // only the record is left
};

struct UploadJob : TransferJobBase {
    UploadJob() : TransferJobBase(TransferDirection::Upload) {}

    EntryTable<UploadEntry> entries;
    // Remote paths; one below another failed folder is not kept again.
    std::vector<std::string> failed_directories;
    // Remote paths, filled by the per-entry upload; a target leaves once its
    // entry's outcome is recorded.
    std::set<std::string> started_targets;
    // Targets whose temporary an exclusive open sent before their record was
    // saved may have created (the reply was lost with the connection, or the
    // entry was stopped first): found empty and without a record, such a
    // temporary is this plan's own, and a discard removes it. (Any empty
    // temporary of mode 0600 without a record is written without asking:
    // nobody's bytes are in it. Any other without a record is somebody's
    // own file and is left alone.)
    std::set<std::string> unconfirmed_temporaries;
    // The entries after the current one, prepared while it goes out (the
    // per-entry upload's own; let go when a batch ends).
    std::shared_ptr<UploadAhead> ahead;
    // A file at least this large, on a link whose round trip is at least
    // this long, spreads its writes over extra sessions of the connection:
    // each channel has a window of its own (OpenSSH's server grants 2 MiB),
    // which bounds what one channel carries per round trip.
    std::uint64_t lanes_from_size = std::uint64_t{16} << 20;
    std::chrono::steady_clock::duration lanes_from_round_trip = std::chrono::milliseconds(20);
    // A server that took writes only in order (SftpClient::writes_in_order())
    // gets one lane for the rest of the job, after a reconnect too.
    bool writes_in_order = false;
    // Called after each publish step: lets a test end the program at any of
    // them to check what the next run recovers. Null otherwise.
    void (*after_publish_step)(PublishStep) = nullptr;
};

struct DownloadJob : TransferJobBase {
    DownloadJob() : TransferJobBase(TransferDirection::Download) {}

    EntryTable<DownloadEntry> entries;
    // As for uploads, local paths.
    std::vector<std::filesystem::path> failed_directories;
    std::set<std::filesystem::path> started_targets;
    // The small files after the current one, asked for while it is written
    // (the per-entry download's own; let go when a batch ends).
    std::shared_ptr<download::DownloadAhead> ahead;
};

using TransferJob = std::variant<UploadJob, DownloadJob>;

// The entry lies below a folder of the job whose creation failed: its
// remote path begins with that folder's path and a "/" (an upload), its
// local path with that folder's components (a download).
bool lies_below_failed_directory(const UploadJob& job, const UploadEntry& entry);
bool lies_below_failed_directory(const DownloadJob& job, const DownloadEntry& entry);

// A remote or local item's modification time as the conflict questions
// show it: local time "YYYY-MM-DD HH:MM:SS", "未知" when there is none.
std::string modified_text(std::optional<std::uint32_t> modified);

// The per-entry transfers: true when the entry is in place, false when the
// user chose to skip it, or the error (Cancelled, a lost connection, or the
// entry's failure).
using UploadEntryStep =
    std::function<asio::awaitable<SftpResult<bool>>(UploadJob&, SftpClient&, UploadEntry, TransferControl&)>;
using DownloadEntryStep =
    std::function<asio::awaitable<SftpResult<bool>>(DownloadJob&, SftpClient&, DownloadEntry, TransferControl&)>;

// Runs the job's entries from its cursor to the end (see the top).
asio::awaitable<SftpResult<void>> transfer_batch(UploadJob& job, std::shared_ptr<SftpClient> session,
                                                 TransferControl& control, UploadEntryStep step);
asio::awaitable<SftpResult<void>> transfer_batch(DownloadJob& job, std::shared_ptr<SftpClient> session,
                                                 TransferControl& control, DownloadEntryStep step);

// A target that one transfer of the process writes. Claims are process-wide:
// every worker's batch claims the target of the entry it is about to
// transfer, and a second claim of the same key is refused until the guard
// that holds it is dropped.
class TargetClaim
{
public:
    // The guard, or `refusal` as the error when the key is claimed already.
    static Result<TargetClaim> acquire(std::string key, const std::string& refusal);

    TargetClaim(TargetClaim&& other) noexcept;
    TargetClaim& operator=(TargetClaim&& other) noexcept;
    ~TargetClaim();
    TargetClaim(const TargetClaim&) = delete;
    TargetClaim& operator=(const TargetClaim&) = delete;

private:
    explicit TargetClaim(std::string key) : m_key(std::move(key)) {}
    void release();

    std::optional<std::string> m_key;
};

// Claim keys: the endpoint and the remote path for an upload (so that two
// servers never collide), "local" and the local path for a download.
std::string upload_claim_key(const std::string& endpoint, const std::string& remote_path);
std::string download_claim_key(const std::filesystem::path& local_path);

} // namespace quorvex::sftp
