#include "sftp/upload_ahead.h"
#include "sftp/paths.h"

#include "sftp/client.h"
#include "sftp/control.h"

#include <algorithm>
#include <utility>

namespace quorvex::sftp {

namespace {

std::string temporary_of(const std::string& target)
{
    return remote_temporary_path(target);
}

EntryLocalState read_local_state(const std::filesystem::path& folder, const std::string& endpoint,
                                 const UploadEntry& entry)
{
    EntryLocalState state{journal::load_record(folder, endpoint, entry.local_path, entry.remote_path), std::nullopt,
                          std::nullopt};
    if (entry.metadata.kind != FileKind::File)
        return state;
    state.metadata = journal::read_source_metadata(entry.local_path);
    const bool is_new_small_file =
        state.record && !*state.record && *state.metadata && (*state.metadata)->size <= kSmallFile;
    if (is_new_small_file)
        state.source = upload::open_source_ahead(entry.local_path, (*state.metadata)->size);
    return state;
}

bool names(const PreparedEntry& prepared, const UploadEntry& entry)
{
    return prepared.source == entry.local_path && prepared.target == entry.remote_path;
}

// The entry at the index it was prepared for is still the one it was.
bool still_in_place(const UploadJob& job, const PreparedEntry& prepared)
{
    return prepared.index < job.entries.size() && names(prepared, job.entries[prepared.index]);
}

// What the local state says of a new small file that can go out whole: the
// data, or nothing when the entry needs its own turn for anything.
std::optional<std::string_view> whole_data(const EntryLocalState& local)
{
    if (!local.record || *local.record || !local.metadata || !*local.metadata || !local.source)
        return std::nullopt;
    const upload::SourceAhead& source = *local.source;
    const std::uint64_t size = (*local.metadata)->size;
    if (!source.opened || source.size != size || size > kSmallFile)
        return std::nullopt;
    if (size == 0)
        return std::string_view();
    if (!source.first_block || !*source.first_block || (*source.first_block)->size() != size)
        return std::nullopt;
    return std::string_view(**source.first_block);
}

// What the entry sent ahead went out on `session` (a batch runs on one
// connection; an entry taken on another has nothing there to settle).
bool went_out_on(const PreparedEntry& prepared, const SftpClient& session)
{
    switch (prepared.stage) {
    case PreparedEntry::Stage::Read:
        return true;
    case PreparedEntry::Stage::Opened:
        return session.sent(*prepared.open);
    case PreparedEntry::Stage::Sent:
        return session.sent(prepared.sent->tail.close);
    }
    return false;
}

// An open that an entry given up on sent: what it made goes, unless the
// reply is not known (then the plan's unconfirmed temporaries say whose it is).
void forget_open_result(UploadJob& job, const std::string& target, bool unconfirmed_before,
                        const SftpResult<std::string>& handle)
{
    if (handle || ssh::is_connection_lost(handle.error()))
        return;
    // Refused: nothing was made.
    if (!unconfirmed_before)
        job.unconfirmed_temporaries.erase(target);
}

} // namespace

LocalCall<EntryLocalState> read_entry_state(UploadJob& job, const UploadEntry& entry)
{
    return job.files->start([folder = job.journal_folder, endpoint = job.endpoint, entry] {
        return read_local_state(folder, endpoint, entry);
    });
}

Task<SftpResult<void>> settle_ahead(UploadJob& job, SftpClient& session)
{
    if (!job.ahead)
        co_return SftpResult<void>{};
    co_return co_await job.ahead->settle(job, session);
}

Task<EntryLocalState> PreparedEntry::take_local()
{
    if (!local)
        local = co_await reading->result();
    EntryLocalState state = std::move(*local);
    local.reset();
    co_return state;
}

bool PreparedEntry::is_current() const
{
    return questions == questions_asked();
}

PreparedEntry* UploadAhead::find(std::size_t index)
{
    for (PreparedEntry& prepared : m_entries) {
        if (prepared.index == index)
            return &prepared;
    }
    return nullptr;
}

bool UploadAhead::is_prepared(std::size_t index) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [index](const PreparedEntry& prepared) { return prepared.index == index; });
}

void UploadAhead::read_ahead(UploadJob& job)
{
    const std::size_t end = std::min(job.entries.size(), job.cursor + 1 + kDepth);
    for (std::size_t index = job.cursor + 1; index < end; ++index) {
        const UploadEntry& entry = job.entries[index];
        if (entry.planning_error)
            return; // the batch fails it: what follows waits for the answer
        // A target that an entry before it also writes may get a record first.
        const auto first = job.entries.begin() + static_cast<std::ptrdiff_t>(job.cursor);
        const auto at = job.entries.begin() + static_cast<std::ptrdiff_t>(index);
        if (std::any_of(first, at, [&](const UploadEntry& e) { return e.remote_path == entry.remote_path; }))
            return;
        PreparedEntry* known = find(index);
        if (known) {
            if (names(*known, entry) && known->is_current())
                continue;
            if (known->stage != PreparedEntry::Stage::Read)
                return;               // stale with requests out: settled in its turn
            *known = PreparedEntry{}; // read again
        } else {
            auto place = std::find_if(m_entries.begin(), m_entries.end(),
                                      [index](const PreparedEntry& p) { return p.index > index; });
            known = &*m_entries.insert(place, PreparedEntry{});
        }
        known->index = index;
        known->source = entry.local_path;
        known->target = entry.remote_path;
        known->questions = questions_asked();
        known->reading.emplace(read_entry_state(job, entry));
    }
}

bool UploadAhead::try_open(UploadJob& job, SftpClient& session, const TransferControl& control, PreparedEntry& prepared)
{
    if (prepared.stage != PreparedEntry::Stage::Read || !prepared.may_open || !prepared.is_current() ||
        control.is_cancelled() || !still_in_place(job, prepared))
        return false;
    if (!prepared.local) {
        auto read = prepared.reading->try_take();
        if (!read)
            return false; // not read yet: it opens in its own turn
        prepared.local = std::move(*read);
    }
    const UploadEntry& entry = job.entries[prepared.index];
    if (entry.metadata.kind != FileKind::File || entry.planning_error || lies_below_failed_directory(job, entry) ||
        !whole_data(*prepared.local))
        return false;
    auto claimed = TargetClaim::acquire(upload_claim_key(job.endpoint, entry.remote_path), {});
    if (!claimed)
        return false; // another transfer writes it: the batch says so in its turn
    prepared.claim.emplace(std::move(*claimed));
    prepared.unconfirmed_before = job.unconfirmed_temporaries.contains(entry.remote_path);
    job.unconfirmed_temporaries.insert(entry.remote_path);
    prepared.target_look_up = session.submit_lstat(entry.remote_path);
    prepared.temporary_look_up = session.submit_lstat(temporary_of(entry.remote_path));
    prepared.open = session.submit_open_write(temporary_of(entry.remote_path), true, 0600);
    prepared.stage = PreparedEntry::Stage::Opened;
    return true;
}

void UploadAhead::after_data_sent(UploadJob& job, SftpClient& session, const TransferControl& control)
{
    // The first entry after the current one that did not go out yet opens,
    // when every one between went out whole; one open at a time.
    for (std::size_t index = job.cursor + 1;; ++index) {
        PreparedEntry* prepared = find(index);
        if (!prepared || prepared->stage == PreparedEntry::Stage::Opened)
            return;
        if (prepared->stage == PreparedEntry::Stage::Read) {
            (void)try_open(job, session, control, *prepared);
            return;
        }
    }
}

Task<void> UploadAhead::try_send(UploadJob& job, SftpClient& session, const TransferControl& control,
                                 PreparedEntry& prepared)
{
    if (!prepared.is_current() || control.is_cancelled() || !still_in_place(job, prepared))
        co_return; // it goes on from here in its own turn
    if (!prepared.open->has_arrived()) {
        // Sent before the rename, the server answers them first: waiting for
        // them costs the current entry nothing.
        for (const auto* pending : {&prepared.target_look_up, &prepared.temporary_look_up, &prepared.open}) {
            auto arrived = co_await cancellable(control, session.wait_arrival(**pending));
            if (!arrived)
                co_return;
        }
    }
    // Arrived: collecting them takes no wait.
    auto target = co_await session.finish_stat(std::move(*prepared.target_look_up));
    auto temporary = co_await session.finish_stat(std::move(*prepared.temporary_look_up));
    auto handle = co_await session.finish_open(std::move(*prepared.open));
    prepared.target_look_up.reset();
    prepared.temporary_look_up.reset();
    prepared.open.reset();
    std::optional<ResumeRecord> record;
    if (target && !*target && temporary && !*temporary && handle) {
        auto created = ResumeRecord::create(job.endpoint, job.host_key, prepared.source, prepared.target, std::nullopt);
        if (created)
            record = std::move(*created);
    }
    if (!record) {
        // Something is there, or the open was refused: the entry's turn looks
        // again and decides, with nothing of this left on the server.
        if (handle) {
            session.close_without_reply(*handle);
            session.remove_without_reply(temporary_of(prepared.target));
        } else {
            forget_open_result(job, prepared.target, prepared.unconfirmed_before, handle);
        }
        prepared.stage = PreparedEntry::Stage::Read;
        prepared.may_open = false;
        co_return;
    }
    const EntryLocalState& local = *prepared.local;
    record->source_metadata = **local.metadata;
    const std::string_view data = *whole_data(local);
    prepared.saving.emplace(upload::start_new_record_save(job, *record));
    const FileMetadata attributes = upload::temporary_attributes(*record, local.source->opened->mode);
    prepared.sent.emplace(upload::send_whole_file(session, *handle, data, attributes, *record));
    prepared.record = std::move(record);
    // Begun under this plan: after a stop it continues without a question.
    job.started_targets.insert(prepared.target);
    prepared.stage = PreparedEntry::Stage::Sent;
}

Task<void> UploadAhead::after_rename_sent(UploadJob& job, SftpClient& session, const TransferControl& control)
{
    PreparedEntry* next = find(job.cursor + 1);
    if (next && next->stage == PreparedEntry::Stage::Opened && went_out_on(*next, session))
        co_await try_send(job, session, control, *next);
    after_data_sent(job, session, control);
}

std::optional<TargetClaim> UploadAhead::take_claim(const UploadEntry& entry)
{
    for (PreparedEntry& prepared : m_entries) {
        if (names(prepared, entry) && prepared.claim) {
            std::optional<TargetClaim> claim = std::move(prepared.claim);
            prepared.claim.reset();
            return claim;
        }
    }
    return std::nullopt;
}

Task<SftpResult<std::optional<PreparedEntry>>> UploadAhead::take(UploadJob& job, SftpClient& session,
                                                                 const UploadEntry& entry)
{
    // Entries that were passed by (or that the entries moved away from) are
    // settled; the one at the cursor is handed over when it is this entry.
    while (!m_entries.empty()) {
        PreparedEntry& front = m_entries.front();
        if (front.index > job.cursor)
            break;
        if (front.index == job.cursor && names(front, entry) && still_in_place(job, front) &&
            went_out_on(front, session)) {
            PreparedEntry taken = std::move(front);
            m_entries.pop_front();
            co_return std::optional<PreparedEntry>(std::move(taken));
        }
        PreparedEntry passed = std::move(front);
        m_entries.pop_front();
        if (!went_out_on(passed, session))
            continue;
        auto settled = co_await settle_prepared(job, session, passed);
        if (!settled)
            co_return std::unexpected(std::move(settled).error());
    }
    co_return std::optional<PreparedEntry>();
}

Task<SftpResult<void>> UploadAhead::settle(UploadJob& job, SftpClient& session)
{
    std::deque<PreparedEntry> entries = std::exchange(m_entries, {});
    SftpResult<void> outcome;
    for (PreparedEntry& prepared : entries) {
        if (!went_out_on(prepared, session))
            continue;
        auto settled = co_await settle_prepared(job, session, prepared);
        if (outcome && !settled)
            outcome = std::move(settled);
    }
    co_return outcome;
}

Task<void> UploadAhead::abandon(UploadJob& job, SftpClient& session)
{
    std::deque<PreparedEntry> entries = std::exchange(m_entries, {});
    for (PreparedEntry& prepared : entries) {
        if (!went_out_on(prepared, session))
            continue; // let go with its connection
        // Sent whole, the server finishes it and its record is saved (its
        // close is collected when it has arrived: no wait). An open not
        // answered yet: the plan's unconfirmed temporaries name the target.
        if (prepared.stage == PreparedEntry::Stage::Sent && prepared.sent->tail.close.has_arrived())
            (void)co_await session.finish_close(std::move(prepared.sent->tail.close));
        if (prepared.stage != PreparedEntry::Stage::Opened || !prepared.open->has_arrived())
            continue;
        auto handle = co_await session.finish_open(std::move(*prepared.open)); // arrived: no wait
        if (handle) {
            // The plan still counts an empty temporary there as its own, should
            // the connection end before the removal is done.
            session.close_without_reply(*handle);
            session.remove_without_reply(temporary_of(prepared.target));
            continue;
        }
        forget_open_result(job, prepared.target, prepared.unconfirmed_before, handle);
    }
}

Task<SftpResult<void>> settle_prepared(UploadJob& job, SftpClient& session, PreparedEntry& prepared)
{
    const auto lost = [](const ConnectError& error) { return ssh::is_connection_lost(error); };
    switch (prepared.stage) {
    case PreparedEntry::Stage::Read:
        co_return SftpResult<void>{}; // what it read goes unused
    case PreparedEntry::Stage::Opened: {
        prepared.target_look_up.reset();
        prepared.temporary_look_up.reset();
        auto handle = co_await session.finish_open(std::move(*prepared.open));
        prepared.open.reset();
        if (!handle) {
            forget_open_result(job, prepared.target, prepared.unconfirmed_before, handle);
            if (lost(handle.error()))
                co_return std::unexpected(std::move(handle).error());
            co_return SftpResult<void>{};
        }
        auto closed = co_await session.close(*handle);
        auto removed = co_await session.remove(temporary_of(prepared.target));
        if (removed)
            job.unconfirmed_temporaries.erase(prepared.target);
        for (auto* step : {&closed, &removed}) {
            if (!*step && lost(step->error()))
                co_return std::unexpected(std::move(*step).error());
        }
        co_return SftpResult<void>{};
    }
    case PreparedEntry::Stage::Sent: {
        upload::SentFile& sent = *prepared.sent;
        std::optional<ConnectError> loss;
        const auto note = [&](SftpResult<void> step) {
            if (!step && !loss && lost(step.error()))
                loss = std::move(step).error();
        };
        for (upload::SentFile::Write& write : sent.writes) {
            auto written = co_await session.finish_write(std::move(write.pending));
            note(std::move(written));
        }
        auto set = co_await session.finish_status(std::move(sent.tail.set));
        note(std::move(set));
        if (sent.tail.flush) {
            auto flushed = co_await session.finish_status(std::move(*sent.tail.flush));
            note(std::move(flushed));
        }
        auto closed = co_await session.finish_close(std::move(sent.tail.close));
        note(std::move(closed));
        sent.tail.publish_look_up.reset(); // what it found is for the publish, which is not this
        if (!loss)
            job.unconfirmed_temporaries.erase(prepared.target); // the open's reply was read
        // Left as a stopped upload leaves it: the temporary and its record.
        auto saved =
            co_await upload::finish_new_record_save(session, std::move(*prepared.saving), *prepared.record, true);
        note(std::move(saved));
        if (loss)
            co_return std::unexpected(std::move(*loss));
        co_return SftpResult<void>{};
    }
    }
    co_return SftpResult<void>{};
}

} // namespace quorvex::sftp
