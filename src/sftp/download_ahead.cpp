/*
 * Gets small files after the job's cursor under way before their turn: the local state is read and
 * the remote open sent, and once the handle arrives the reads and the close go out without waiting
 * for replies. advance() moves entries through these stages and keeps m_entries in ascending index
 * order. take() relies on that order to pop everything up to the cursor, handing over the matching
 * entry and settling the others. collect_data() then joins the replies, while abandon() empties
 * the queue without waiting. Requests are only ever settled on the session that sent them.
 */
#include "sftp/download_ahead.h"

#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/local_fs.h"
#include "sftp/paths.h"

#include <algorithm>
#include <utility>

namespace quorvex::sftp::download {

namespace {

// The record's temporary, or the first free one of the target's names.
void choose_temporary(EntryLocalState& state, const std::filesystem::path& target)
{
    // The caller must have checked that state.record holds a result, as it is dereferenced here.
    // The recorded temporary is kept whether or not it still exists.
    if (*state.record && journal::names_temporary_of(**state.record, target)) {
        state.temporary_path = (*state.record)->temporary;
        state.temporary = local_metadata(state.temporary_path);
        return;
    }
    for (unsigned variant = 0; variant <= kTemporaryVariants; ++variant) {
        std::filesystem::path path = local_temporary_path(target, variant);
        auto found = local_metadata(path);
        // A failed look ends the search as well: its error is kept in state.temporary instead of
        // moving on to the next name.
        if (!found || !*found) {
            state.temporary_path = std::move(path);
            state.temporary = std::move(found);
            return;
        }
    }
    state.temporary = fail(ErrorKind::AlreadyExists, std::string(ModelText::tr(kNoFreeTemporary)));
}

// Blocking. Each early return leaves the later fields at their initial "nothing there" values, so
// an empty temporary can also mean that it was never looked at.
EntryLocalState read_local_state(const std::filesystem::path& data_directory, const std::filesystem::path& folder,
                                 const std::string& endpoint, const DownloadEntry& entry)
{
    EntryLocalState state{false, std::optional<LocalItem>{}, std::optional<DownloadRecord>{}, {},
                          std::optional<LocalItem>{}};
    state.inside_data_directory = !data_directory.empty() && local_fs::lies_within(entry.local_path, data_directory);
    if (state.inside_data_directory)
        return state;
    state.target = local_metadata(entry.local_path);
    if (!state.target || entry.metadata.kind != FileKind::File)
        return state;
    state.record = journal::load_download_record(folder, endpoint, entry.remote_path, entry.local_path);
    if (state.record)
        choose_temporary(state, entry.local_path);
    return state;
}

bool names(const PreparedEntry& prepared, const DownloadEntry& entry)
{
    return prepared.source == entry.remote_path && prepared.target == entry.local_path;
}

bool still_in_place(const DownloadJob& job, const PreparedEntry& prepared)
{
    return prepared.index < job.entries.size() && names(prepared, job.entries[prepared.index]);
}

// A file worth asking for whole before its turn.
bool is_small_file(const DownloadEntry& entry)
{
    return entry.metadata.kind == FileKind::File && !entry.planning_error && entry.metadata.size <= kSmallFile;
}

// An entry from the cursor up to `index` writes the same local file: what
// is read of it now would be stale by its turn.
bool is_written_before(const DownloadJob& job, std::size_t index)
{
    // With the cursor at 3 and index 6, entries 3, 4 and 5 are compared; the entry at the cursor
    // counts, since its file may still be being written.
    const DownloadEntry& at = job.entries[index];
    for (std::size_t before = job.cursor; before < index; ++before) {
        if (job.entries[before].local_path == at.local_path)
            return true;
    }
    return false;
}

// What the entry sent ahead went out on `session` (a batch runs on one
// connection; an entry taken on another has nothing there to settle).
bool went_out_on(const PreparedEntry& prepared, const SftpClient& session)
{
    // An entry holds an open or a close, not both, because advance() resets the open before it
    // sends the close. After a failed open it holds neither.
    if (prepared.open)
        return session.sent(*prepared.open);
    if (prepared.close)
        return session.sent(*prepared.close);
    return true;
}

} // namespace

// The call gets copies of the paths and the entry, so it does not depend on the job's entries
// staying unchanged while it runs.
LocalCall<EntryLocalState> read_entry_state(DownloadJob& job, const DownloadEntry& entry)
{
    return job.files->start([data_directory = job.data_directory, folder = job.journal_folder, endpoint = job.endpoint,
                             entry] { return read_local_state(data_directory, folder, endpoint, entry); });
}

Task<EntryLocalState> PreparedEntry::take_local()
{
    co_return co_await reading->result();
}

// The counter is shared by the whole process, so a question from another worker also makes the
// reading stale; that costs a new look at the disk, not a wrong decision.
bool PreparedEntry::is_current() const
{
    return questions == questions_asked();
}

bool DownloadAhead::is_prepared(std::size_t index) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [index](const PreparedEntry& prepared) { return prepared.index == index; });
}

// One call moves an entry by one stage at most, so a file needs a call to send its open and a
// later one, after the handle has arrived, to send its reads.
Task<void> DownloadAhead::advance(DownloadJob& job, SftpClient& session, const TransferControl& control)
{
    if (control.is_cancelled())
        co_return;
    const std::size_t end = std::min(job.entries.size(), job.cursor + 1 + kDepth);
    for (std::size_t index = job.cursor + 1; index < end; ++index) {
        const DownloadEntry& entry = job.entries[index];
        auto known = std::find_if(m_entries.begin(), m_entries.end(),
                                  [index](const PreparedEntry& p) { return p.index == index; });
        if (known == m_entries.end()) {
            // A skipped entry is looked at again on the next call; an earlier write to the same
            // target stops counting once the cursor has passed it.
            if (!is_small_file(entry) || lies_below_failed_directory(job, entry) ||
                is_written_before(job, index))
                continue;
            PreparedEntry prepared;
            prepared.index = index;
            prepared.source = entry.remote_path;
            prepared.target = entry.local_path;
            // Taken before the reading starts, so that a question asked while it runs makes the
            // result stale.
            prepared.questions = questions_asked();
            prepared.reading.emplace(read_entry_state(job, entry));
            prepared.open = session.submit_open_read(entry.remote_path);
            // A skipped index can become eligible after a higher one was queued: with 7 held, 6
            // must go in front of it.
            auto place = std::find_if(m_entries.begin(), m_entries.end(),
                                      [index](const PreparedEntry& p) { return p.index > index; });
            m_entries.insert(place, std::move(prepared));
            continue;
        }
        PreparedEntry& prepared = *known;
        if (!prepared.open || !prepared.open->has_arrived() || !names(prepared, entry) ||
            !went_out_on(prepared, session))
            continue;
        // Arrived: collecting it takes no wait.
        auto handle = co_await session.finish_open(std::move(*prepared.open));
        prepared.open.reset();
        if (!handle)
            continue; // the entry's own turn opens it again and tells
        // A file of two and a half blocks gets two full reads and one of half a block; an empty
        // file gets none, only the close.
        for (std::uint64_t offset = 0; offset < entry.metadata.size; offset += kTransferBlockSize) {
            const auto length =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kTransferBlockSize, entry.metadata.size - offset));
            prepared.reads.push_back({session.submit_read(*handle, offset, length), length});
        }
        prepared.close = session.submit_close(*handle);
    }
}

Task<SftpResult<std::optional<PreparedEntry>>> DownloadAhead::take(DownloadJob& job, SftpClient& session,
                                                                   const DownloadEntry& entry)
{
    while (!m_entries.empty()) {
        PreparedEntry& front = m_entries.front();
        // Later entries have higher indexes still, so they stay queued for their own turn.
        if (front.index > job.cursor)
            break;
        PreparedEntry taken = std::move(front);
        m_entries.pop_front();
        if (!went_out_on(taken, session))
            continue;
        if (taken.index == job.cursor && names(taken, entry) && still_in_place(job, taken))
            co_return std::optional<PreparedEntry>(std::move(taken));
        auto settled = co_await settle_prepared(session, taken);
        if (!settled)
            co_return std::unexpected(std::move(settled).error());
    }
    co_return std::optional<PreparedEntry>();
}

Task<void> DownloadAhead::abandon(SftpClient& session)
{
    // The queue is emptied before the first co_await, so nothing is collected twice.
    std::deque<PreparedEntry> entries = std::exchange(m_entries, {});
    for (PreparedEntry& prepared : entries) {
        if (!went_out_on(prepared, session))
            continue; // let go with its connection
        // Only what has arrived is collected here: no wait.
        if (prepared.close && prepared.close->has_arrived())
            (void)co_await session.finish_close(std::move(*prepared.close));
        if (!prepared.open || !prepared.open->has_arrived())
            continue;
        auto handle = co_await session.finish_open(std::move(*prepared.open));
        if (handle)
            session.close_without_reply(*handle);
    }
}

// Reports only a lost connection, the first one seen; other failures concern an entry whose data
// is not used.
Task<SftpResult<void>> settle_prepared(SftpClient& session, PreparedEntry& prepared)
{
    std::optional<ConnectError> loss;
    const auto note = [&](const ConnectError& error) {
        if (!loss && ssh::is_connection_lost(error))
            loss = error;
    };
    // An open still held means that no close was sent, so the handle has to be closed here.
    if (prepared.open) {
        auto handle = co_await session.finish_open(std::move(*prepared.open));
        prepared.open.reset();
        if (handle) {
            auto closed = co_await session.close(*handle);
            if (!closed)
                note(closed.error());
        } else {
            note(handle.error());
        }
    }
    prepared.reads.clear(); // their replies are let go
    if (prepared.close) {
        auto closed = co_await session.finish_close(std::move(*prepared.close));
        prepared.close.reset();
        if (!closed)
            note(closed.error());
    }
    if (loss)
        co_return std::unexpected(std::move(*loss));
    co_return SftpResult<void>{};
}

// Needs an entry whose close has been sent, as prepared.close is dereferenced. Returns the whole
// content, nothing when the entry must be read again, or an error.
Task<SftpResult<std::optional<std::string>>> collect_data(SftpClient& session, PreparedEntry& prepared,
                                                          const TransferControl& control)
{
    using Data = std::optional<std::string>;
    std::string data;
    bool whole = true;
    // The reads were queued by ascending offset, so appending the replies in this order rebuilds
    // the file.
    for (PreparedEntry::Read& read : prepared.reads) {
        auto reply = co_await cancellable(control, session.finish_read(std::move(read.pending), read.length));
        if (!reply) {
            // Returns with prepared.close still held, so settle_prepared() can still collect it.
            if (is_cancelled(reply.error()) || ssh::is_connection_lost(reply.error()))
                co_return std::unexpected(std::move(reply).error());
            whole = false; // its own reading tells what is wrong
            continue;
        }
        if (!*reply || (*reply)->size() != read.length) {
            whole = false; // shorter than planned: its own reading tells
            continue;
        }
        data += **reply;
    }
    prepared.reads.clear();
    auto closed = co_await session.finish_close(std::move(*prepared.close));
    prepared.close.reset();
    if (!whole) {
        if (!closed && ssh::is_connection_lost(closed.error()))
            co_return std::unexpected(std::move(closed).error());
        co_return Data();
    }
    if (!closed)
        co_return std::unexpected(std::move(closed).error()); // as the entry's own close would fail it
    co_return Data(std::move(data));
}

} // namespace quorvex::sftp::download
