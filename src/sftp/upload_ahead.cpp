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
        return session.sent(prepared.open ? *prepared.open : *prepared.target_look_up);
    case PreparedEntry::Stage::Sent:
        return !prepared.sent || session.sent(prepared.sent->tail.close); // else collected on it
    case PreparedEntry::Stage::Published:
        return !prepared.publish || session.sent(*prepared.publish);
    }
    return false;
}

// Every reply to what the sent entry sent has come: collecting them takes no wait.
bool all_arrived(const upload::SentFile& sent)
{
    for (const upload::SentFile::Write& write : sent.writes) {
        if (!write.pending.has_arrived())
            return false;
    }
    const upload::FileTail& tail = sent.tail;
    if (!tail.set.has_arrived() || (tail.flush && !tail.flush->has_arrived()) || !tail.close.has_arrived())
        return false;
    if (tail.publish_look_up) {
        for (const PendingReply& look_up : *tail.publish_look_up) {
            if (!look_up.has_arrived())
                return false;
        }
    }
    return true;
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

// A folder prepared ahead is there, or its mkdir is on its way: what it
// holds may open behind it.
bool folder_asked(const PreparedEntry& prepared)
{
    return prepared.stage == PreparedEntry::Stage::Published && (!prepared.published || *prepared.published);
}

// ...and known to be there: what it holds may go on.
bool folder_there(const PreparedEntry& prepared)
{
    return folder_asked(prepared) && !prepared.publish;
}

// The reply to what put a published entry in place.
Task<SftpResult<void>> collect_publish(SftpClient& session, PreparedEntry& prepared)
{
    if (prepared.folder)
        co_return co_await session.finish_status(std::move(*prepared.publish));
    co_return co_await session.finish_rename(std::move(*prepared.publish), false);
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
    // A published entry is in place whatever was asked since: its turn only
    // collects the outcome.
    return stage == Stage::Published || questions == questions_asked();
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
        for (std::size_t before = job.cursor; before < index; ++before) {
            if (job.entries[before].remote_path == entry.remote_path)
                return;
        }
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
    const bool folder = entry.metadata.kind == FileKind::Directory && prepared.local->record &&
                        !*prepared.local->record; // with a record, its turn asks
    if (entry.planning_error || lies_below_failed_directory(job, entry) ||
        !(folder || (entry.metadata.kind == FileKind::File && whole_data(*prepared.local))))
        return false;
    auto claimed = TargetClaim::acquire(upload_claim_key(job.endpoint, entry.remote_path), {});
    if (!claimed)
        return false; // another transfer writes it: the batch says so in its turn
    prepared.claim.emplace(std::move(*claimed));
    prepared.stage = PreparedEntry::Stage::Opened;
    if (folder) {
        prepared.folder = true;
        prepared.target_look_up = session.submit_lstat(entry.remote_path);
        return true;
    }
    prepared.unconfirmed_before = job.unconfirmed_temporaries.contains(entry.remote_path);
    job.unconfirmed_temporaries.insert(entry.remote_path);
    prepared.target_look_up = session.submit_lstat(entry.remote_path);
    prepared.temporary_look_up = session.submit_lstat(temporary_of(entry.remote_path));
    prepared.open = session.submit_open_write(temporary_of(entry.remote_path), true, 0600);
    return true;
}

void UploadAhead::note_current(const UploadJob& job, Current reached)
{
    if (m_current_index != job.cursor) {
        m_current_index = job.cursor;
        m_current = Current::Busy;
    }
    m_current = std::max(m_current, reached);
}

std::vector<PreparedEntry*> UploadAhead::run_after_cursor(const UploadJob& job)
{
    std::vector<PreparedEntry*> run;
    std::size_t next = job.cursor + 1;
    for (PreparedEntry& prepared : m_entries) {
        if (prepared.index < next)
            continue;
        if (prepared.index != next || !still_in_place(job, prepared))
            break;
        run.push_back(&prepared);
        ++next;
    }
    return run;
}

void UploadAhead::open_ahead(UploadJob& job, SftpClient& session, const TransferControl& control)
{
    if (m_current_index != job.cursor || m_current == Current::Busy)
        return;
    const std::vector<PreparedEntry*> run = run_after_cursor(job);
    std::size_t in_flight = static_cast<std::size_t>(std::count_if(
        run.begin(), run.end(), [](const PreparedEntry* p) { return p->stage != PreparedEntry::Stage::Read; }));
    for (PreparedEntry* prepared : run) {
        if (prepared->stage == PreparedEntry::Stage::Read) {
            // One that cannot open stops the ones behind it.
            if (in_flight >= kInFlight || !try_open(job, session, control, *prepared))
                return;
            ++in_flight;
        }
        // What lies in a folder opens once the folder is asked for.
        if (prepared->folder && !folder_asked(*prepared))
            return;
    }
}

void UploadAhead::after_data_sent(UploadJob& job, SftpClient& session, const TransferControl& control)
{
    note_current(job, Current::DataOut);
    open_ahead(job, session, control);
}

Task<void> UploadAhead::try_send(UploadJob& job, SftpClient& session, const TransferControl& control,
                                 PreparedEntry& prepared)
{
    if (!prepared.is_current() || control.is_cancelled() || !still_in_place(job, prepared))
        co_return; // it goes on from here in its own turn
    if (!prepared.target_look_up->has_arrived() || !prepared.temporary_look_up->has_arrived() ||
        !prepared.open->has_arrived())
        co_return;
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

Task<void> UploadAhead::try_make_folder(UploadJob& job, SftpClient& session, const TransferControl& control,
                                        PreparedEntry& prepared)
{
    if (!prepared.is_current() || control.is_cancelled() || !still_in_place(job, prepared) ||
        !prepared.target_look_up->has_arrived())
        co_return;
    auto target = co_await session.finish_stat(std::move(*prepared.target_look_up));
    prepared.target_look_up.reset();
    if (target && !*target) {
        prepared.publish = session.submit_mkdir(prepared.target);
        prepared.stage = PreparedEntry::Stage::Published;
    } else if (target && (*target)->kind == FileKind::Directory) {
        prepared.stage = PreparedEntry::Stage::Published; // nothing to make
    } else {
        // Not a folder there, or not known: its turn looks again and says so.
        prepared.stage = PreparedEntry::Stage::Read;
        prepared.may_open = false;
    }
}

Task<void> UploadAhead::try_rename(UploadJob& job, SftpClient& session, const TransferControl& control,
                                   PreparedEntry& prepared, bool may_rename)
{
    if (!prepared.is_current() || control.is_cancelled() || !still_in_place(job, prepared))
        co_return;
    if (!prepared.found) {
        if (!all_arrived(*prepared.sent))
            co_return;
        auto saved = prepared.saving->try_take();
        if (!saved)
            co_return;
        prepared.saving.reset();
        prepared.saved = std::move(*saved);
        auto found = co_await upload::finish_whole_file(job, session, std::move(*prepared.sent), control,
                                                        upload::WholeFileProgress::Quiet);
        prepared.sent.reset();
        if (found || !ssh::is_connection_lost(found.error()))
            job.unconfirmed_temporaries.erase(prepared.target); // the open's reply was read
        prepared.found = std::move(found);
    }
    if (!prepared.publishing) {
        // Anything but the plain publish of a whole new file is its turn's.
        if (prepared.phase_saved || !*prepared.saved || !*prepared.found ||
            !upload::publishes_plainly(*prepared.record, **prepared.found))
            co_return;
        prepared.publishing.emplace(upload::start_plain_publishing_save(job, *prepared.record));
    }
    if (!may_rename)
        co_return;
    auto published = prepared.publishing->try_take();
    if (!published)
        co_return;
    prepared.publishing.reset();
    if (!*published) {
        prepared.phase_saved = std::move(*published); // the turn reports it
        co_return;
    }
    prepared.publish = upload::send_plain_rename(job, session, *prepared.record);
    prepared.stage = PreparedEntry::Stage::Published;
}

Task<void> UploadAhead::advance(UploadJob& job, SftpClient& session, const TransferControl& control)
{
    if (m_current_index != job.cursor || m_current == Current::Busy || control.is_cancelled())
        co_return;
    // Oldest first, so that the requests go out in the order the entries
    // take their turns; each entry takes the one step it is due. The
    // Publishing phases are saved in that order as well (the file thread
    // runs its calls in order), so that all whose saves are done by now
    // are renamed in this one pass.
    bool published_before = m_current == Current::RenameOut;
    bool publishing_before = true;
    bool sent_before = true;
    bool opened_before = true;
    const std::vector<PreparedEntry*> run = run_after_cursor(job);
    for (PreparedEntry* prepared : run) {
        if (prepared->folder) {
            if (prepared->stage == PreparedEntry::Stage::Opened && opened_before)
                co_await try_make_folder(job, session, control, *prepared);
            // Known before anything it holds goes on (the server answers in order).
            if (prepared->publish && prepared->publish->has_arrived()) {
                prepared->published = co_await collect_publish(session, *prepared);
                prepared->publish.reset();
            }
            const bool there = folder_there(*prepared);
            published_before = published_before && there;
            publishing_before = publishing_before && there;
            sent_before = sent_before && there;
            opened_before = opened_before && folder_asked(*prepared);
        } else {
            if (prepared->stage == PreparedEntry::Stage::Sent && publishing_before)
                co_await try_rename(job, session, control, *prepared, published_before);
            else if (prepared->stage == PreparedEntry::Stage::Opened && sent_before)
                co_await try_send(job, session, control, *prepared);
            const bool published = prepared->stage == PreparedEntry::Stage::Published;
            published_before = published_before && published;
            publishing_before = publishing_before && (published || prepared->publishing);
            sent_before = sent_before && prepared->stage >= PreparedEntry::Stage::Sent;
            opened_before = opened_before && prepared->stage >= PreparedEntry::Stage::Opened;
        }
        if (!opened_before)
            break;
    }
    open_ahead(job, session, control);
}

Task<void> UploadAhead::after_rename_sent(UploadJob& job, SftpClient& session, const TransferControl& control)
{
    note_current(job, Current::RenameOut);
    co_await advance(job, session, control);
}

Task<void> UploadAhead::after_folder_made(UploadJob& job, SftpClient& session, const TransferControl& control)
{
    co_await after_rename_sent(job, session, control); // a folder's creation is its publish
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

Task<SftpResult<std::optional<PreparedEntry>>>
UploadAhead::take(UploadJob& job, SftpClient& session, const UploadEntry& entry, const TransferControl& control)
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
            // The entries after it may follow as far as it has gone.
            if (taken.is_current() && taken.stage >= PreparedEntry::Stage::Sent)
                note_current(job,
                             taken.stage == PreparedEntry::Stage::Published ? Current::RenameOut : Current::DataOut);
            co_await advance(job, session, control);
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
        // Published: its turn reports it, with the outcome collected now.
        if (prepared.stage == PreparedEntry::Stage::Published)
            m_entries.push_back(std::move(prepared));
    }
    co_return outcome;
}

Task<void> UploadAhead::abandon(UploadJob& job, SftpClient& session)
{
    std::deque<PreparedEntry> entries = std::exchange(m_entries, {});
    // How far the current entry went was on this session: on the next one
    // it starts again, and nothing follows it before it gets as far.
    m_current = Current::Busy;
    for (PreparedEntry& prepared : entries) {
        if (!went_out_on(prepared, session))
            continue; // let go with its connection
        // Sent whole, the server finishes it and its record is saved (its
        // close is collected when it has arrived: no wait). An open not
        // answered yet: the plan's unconfirmed temporaries name the target.
        if (prepared.stage == PreparedEntry::Stage::Sent && prepared.sent && prepared.sent->tail.close.has_arrived())
            (void)co_await session.finish_close(std::move(prepared.sent->tail.close));
        if (prepared.stage != PreparedEntry::Stage::Opened || !prepared.open || !prepared.open->has_arrived())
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
        if (prepared.folder)
            co_return SftpResult<void>{}; // only looked at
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
        std::optional<ConnectError> loss;
        const auto note = [&](SftpResult<void> step) {
            if (!step && !loss && lost(step.error()))
                loss = std::move(step).error();
        };
        if (!prepared.sent) {
            // Collected ahead: what is left is the record's save, whose
            // failure takes the temporary with it. A Publishing phase on its
            // way may land: its turn then finds a whole temporary to publish.
            if (prepared.found && !*prepared.found)
                note(std::unexpected(prepared.found->error()));
            auto saved = co_await upload::finish_new_record_save(
                session, LocalCall<Result<void>>::ready(std::move(*prepared.saved)), *prepared.record, true);
            note(std::move(saved));
            if (loss)
                co_return std::unexpected(std::move(*loss));
            co_return SftpResult<void>{};
        }
        upload::SentFile& sent = *prepared.sent;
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
    case PreparedEntry::Stage::Published: {
        if (!prepared.published && prepared.publish) {
            prepared.published = co_await collect_publish(session, prepared);
            prepared.publish.reset();
        }
        if (prepared.published && !*prepared.published && lost(prepared.published->error()))
            co_return std::unexpected(prepared.published->error());
        co_return SftpResult<void>{};
    }
    }
    co_return SftpResult<void>{};
}

Task<SftpResult<void>> publish_outcome(SftpClient& session, PreparedEntry& prepared, const TransferControl& control)
{
    if (!prepared.published && prepared.publish) {
        prepared.published = co_await cancellable(control, collect_publish(session, prepared));
        prepared.publish.reset();
    }
    if (!prepared.published)
        co_return SftpResult<void>{}; // a folder that was there
    co_return std::move(*prepared.published);
}

} // namespace quorvex::sftp
