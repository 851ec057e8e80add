#pragma once

// DownloadAhead: the small files after the current entry of a download
// batch, asked for while the current one is written: their local side
// (target, record, temporary) read on the file thread, and the remote file
// opened, read whole and closed, so that an entry whose turn comes finds
// its bytes there and only its local steps are left. Asking changes
// nothing on either side; the entry still looks, asks and writes in its
// turn, and takes the bytes only when it starts afresh (no temporary) and
// nothing was asked since they were read; otherwise it reads them again.
//
// Worker thread only; owned by the job, used by one batch at a time.

#include "core/result.h"
#include "sftp/download.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/request_layer.h"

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

namespace download {

// What an entry starts from, read in one call on the file thread: whether
// the target lies in the data directory, the target, and for a file its
// record and its temporary.
struct EntryLocalState {
    bool inside_data_directory = false;
    Result<std::optional<LocalItem>> target;
    Result<std::optional<DownloadRecord>> record;
    // The temporary the file goes through: the one its record names, else
    // the first of the target's temporary names that nothing holds (a file
    // of that name without a record is the user's, never continued or
    // replaced); and what is there now.
    std::filesystem::path temporary_path;
    Result<std::optional<LocalItem>> temporary;
};

LocalCall<EntryLocalState> read_entry_state(DownloadJob& job, const DownloadEntry& entry);

// One entry ahead of its turn.
struct PreparedEntry {
    struct Read {
        PendingReply pending;
        std::uint32_t length = 0;
    };

    std::size_t index = 0; // in the job's entries when it was prepared
    std::string source;
    std::filesystem::path target;
    std::uint64_t questions = 0; // questions_asked() when it was asked for
    std::optional<LocalCall<EntryLocalState>> reading;
    std::optional<PendingReply> open;
    std::vector<Read> reads; // the whole file, in ascending offsets
    std::optional<PendingReply> close;

    // What was read of the local side, collected once.
    Task<EntryLocalState> take_local();
    // No question was asked since it was asked for.
    bool is_current() const;
    // Its reads and its close went out.
    bool is_read() const { return close.has_value(); }
};

class DownloadAhead
{
public:
    // Entries asked for ahead of the current one, at most: enough that a
    // tree of small files keeps replies coming while each entry takes its
    // local steps, so that a file costs a fraction of a round trip. Their
    // bytes wait in memory until their turn: at most kDepth small files.
    static constexpr std::size_t kDepth = 16;

    // Asks for the entries after the cursor: each small file is opened, and
    // once its handle is there, read whole and closed. Waits for nothing.
    Task<void> advance(DownloadJob& job, SftpClient& session, const TransferControl& control);
    // What was asked for `entry`, the entry at the cursor; entries before it
    // that nobody took are settled first.
    Task<SftpResult<std::optional<PreparedEntry>>> take(DownloadJob& job, SftpClient& session,
                                                        const DownloadEntry& entry);
    // The batch ended: handles that are known are closed without waiting for
    // the reply; the rest is let go.
    Task<void> abandon(SftpClient& session);

    bool is_prepared(std::size_t index) const;

private:
    std::deque<PreparedEntry> m_entries; // ascending index
};

// Everything `prepared` sent answered and its handle closed; a lost
// connection is returned, other failures leave the entry to its own turn.
Task<SftpResult<void>> settle_prepared(SftpClient& session, PreparedEntry& prepared);

// The bytes `prepared` read, when every read came back whole and the close
// succeeded; nothing when the file gave less (or a read failed), for the
// entry to read it again. Cancelled or a lost connection is an error.
Task<SftpResult<std::optional<std::string>>> collect_data(SftpClient& session, PreparedEntry& prepared,
                                                          const TransferControl& control);

} // namespace download

} // namespace quorvex::sftp
