// The upload write pipeline: one local file into its remote temporary.

#include "sftp/upload.h"

#include "core/runtime.h"
#include "core/text.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/local_fs.h"
#include "sftp/transfer_window.h"
#include "sftp/upload_ahead.h"
#include "sftp/upload_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace quorvex::sftp::upload {

namespace {

static_assert(kTransferBlockSize == kDefaultBlockSize, "servers without limits get the blocks of every version");

constexpr const char* kNoSourceMetadata = QT_TRANSLATE_NOOP("ModelText", "续传记录中缺少来源文件信息");
constexpr const char* kTemporaryKindChanged = QT_TRANSLATE_NOOP("ModelText", "远端临时文件类型已变化");
constexpr const char* kTemporaryTooLong = QT_TRANSLATE_NOOP("ModelText", "远端续传偏移大于本地文件");
constexpr const char* kPipelineEnded = QT_TRANSLATE_NOOP("ModelText", "上传写入流水线意外结束");
constexpr const char* kNotRegular = QT_TRANSLATE_NOOP("ModelText", "本地来源已不再是普通文件");
constexpr const char* kEarlyEof = "early eof";
// The local file is read ahead in blocks of this size.
constexpr std::size_t kReadAhead = kSmallFile;
// Read-ahead blocks queued at most.
constexpr std::size_t kBlocksAhead = 2;

// Opened for reading, no final link followed, never blocking on a FIFO.
Result<OpenedSource> open_source(const std::filesystem::path& path)
{
#if defined(_WIN32)
    auto opened = local_fs::open_file(path, platform::FileOpen::Read);
    if (!opened)
        return std::unexpected(std::move(opened).error());
    if (!opened->is_regular())
        return fail(ErrorKind::Io, ModelText::tr(kNotRegular));
    UniqueFd fd = std::move(opened->fd);
    const platform::FileStatus& st = opened->status;
#else
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP)
            return fail(ErrorKind::Io, ModelText::tr(kNotRegular));
        return fail(local_fs::os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(local_fs::os_error(errno));
    if (!S_ISREG(st.st_mode))
        return fail(ErrorKind::Io, ModelText::tr(kNotRegular));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(local_fs::os_error(errno));
#endif
    return OpenedSource{std::make_shared<const UniqueFd>(std::move(fd)), static_cast<std::uint32_t>(st.st_mode)};
}

// Exactly `length` bytes at `offset`; a file that ends before is "early eof".
Result<std::string> read_block(int fd, std::uint64_t offset, std::size_t length)
{
    std::string block(length, '\0');
    std::size_t filled = 0;
#if defined(_WIN32)
    while (filled < length) {
        std::size_t n = 0;
        if (const std::error_code error =
                platform::read_at(fd, block.data() + filled, length - filled, offset + filled, n))
            return fail(local_fs::os_error(error));
        if (n == 0)
            return fail(ErrorKind::Io, kEarlyEof);
        filled += n;
    }
    return block;
#else
    while (filled < length) {
        const ssize_t n = ::pread(fd, block.data() + filled, length - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(local_fs::os_error(errno));
        }
        if (n == 0)
            return fail(ErrorKind::Io, kEarlyEof);
        filled += static_cast<std::size_t>(n);
    }
    return block;
#endif
}

// The length of the read-ahead block at `offset`.
std::size_t read_ahead_length(std::uint64_t offset, std::uint64_t end)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, end - offset));
}

SourceAhead open_and_read(const std::filesystem::path& path, std::uint64_t from, std::uint64_t size)
{
    SourceAhead ahead{open_source(path), std::nullopt, from};
    if (ahead.opened && from < size)
        ahead.first_block = read_block(ahead.opened->fd->get(), from, read_ahead_length(from, size));
    return ahead;
}

// The local file in ascending order, read ahead on the file thread while
// the network works: chunk() hands out views into the current block, valid
// until the next call.
class SourceReader
{
public:
    // `first`: the block at `from`, when it was read already.
    SourceReader(LocalFiles& files, std::shared_ptr<const UniqueFd> fd, std::uint64_t from, std::uint64_t end,
                 std::optional<Result<std::string>> first)
        : m_files(files), m_fd(std::move(fd)), m_next_block(from), m_end(end)
    {
        if (first && from < end) {
            auto [sender, receiver] = make_oneshot<Result<std::string>>();
            sender.send(std::move(*first));
            m_ahead.emplace_back(std::move(receiver));
            m_next_block += read_ahead_length(from, m_end);
        }
    }

    // `length` bytes (fewer only at the end), joined from two blocks
    // where the chunk spans them.
    Task<Result<std::string_view>> chunk(std::size_t length)
    {
        if (m_position == m_block.size()) {
            auto next = co_await next_block();
            if (!next)
                co_return fail(std::move(next).error());
        }
        if (m_block.size() - m_position >= length || (m_next_block >= m_end && m_ahead.empty()))
            co_return take(length);
        m_joined.assign(take(length));
        while (m_joined.size() < length && (m_next_block < m_end || !m_ahead.empty())) {
            auto next = co_await next_block();
            if (!next)
                co_return fail(std::move(next).error());
            m_joined.append(take(length - m_joined.size()));
        }
        co_return std::string_view(m_joined);
    }

private:
    std::string_view take(std::size_t length)
    {
        const std::string_view view = std::string_view(m_block).substr(m_position, length);
        m_position += view.size();
        return view;
    }

    Task<Result<void>> next_block()
    {
        queue_blocks();
        auto block = co_await m_ahead.front().result();
        m_ahead.pop_front();
        if (!block)
            co_return fail(std::move(block).error());
        m_block = std::move(*block);
        m_position = 0;
        queue_blocks();
        co_return Result<void>{};
    }

    void queue_blocks()
    {
        while (m_ahead.size() < kBlocksAhead && m_next_block < m_end) {
            const std::size_t length = read_ahead_length(m_next_block, m_end);
            auto read = [fd = m_fd, offset = m_next_block, length] { return read_block(fd->get(), offset, length); };
            m_ahead.push_back(m_files.start(std::move(read)));
            m_next_block += length;
        }
    }

    LocalFiles& m_files;
    std::shared_ptr<const UniqueFd> m_fd;
    std::uint64_t m_next_block;
    std::uint64_t m_end;
    std::deque<LocalCall<Result<std::string>>> m_ahead;
    std::string m_block;
    std::size_t m_position = 0;
    std::string m_joined; // a chunk that spans two blocks
};

struct Write {
    PendingReply pending;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    TransferWindow::Clock::time_point sent;
    std::size_t lane = 0; // 0: the file's own session, else m_lanes[lane - 1]
    // At the end of what its handle wrote before (0 for the handle's first):
    // where a server that takes writes only in order accepts it.
    bool in_order = false;
};

// The server refused the request (a status), as opposed to a lost or
// broken session.
bool is_refusal(const ConnectError& error)
{
    const auto* failure = std::get_if<ssh::SftpFailure>(&error.outermost());
    return failure && failure->kind == ssh::SftpFailureKind::Status;
}

// An extra session of the connection with its own handle on the temporary,
// carrying some of a large file's writes.
struct WriteLane {
    std::shared_ptr<SftpClient> session;
    std::string handle;
    std::uint64_t in_flight = 0; // bytes sent and not acknowledged
    std::uint64_t sent_to = 0;   // the end of the last write sent through the handle
    std::optional<PendingReply> closing;
};

// An extra session of the connection while it starts; shared with the
// start, which may end after the pipeline. `start.stop()` ends a start
// under way.
struct LaneSession {
    std::optional<SftpResult<std::shared_ptr<SftpClient>>> opened;
    StoppableTask start;
};

// A started extra session whose handle on the temporary is on its way.
struct OpeningLane {
    std::shared_ptr<SftpClient> session;
    PendingReply open;
};

// Extra lanes a file takes at most, beside its own session: OpenSSH's
// server allows 10 sessions per connection, and the worker's connection
// carries no other. Ten channels of OpenSSH's 2 MiB hold 20 MiB, most of
// the largest window. That many pay on a long link: one lost segment stops
// the server reading every channel until its retransmission arrives, and
// only what the windows hold beyond a round trip's worth keeps the link
// busy meanwhile. On a 150 ms link every channel more carried more, up to
// ten.
constexpr std::size_t kExtraLanes = 9;

Task<void> start_lane_session(ssh::ConnectedSession connection, ClientOptions options,
                              std::shared_ptr<LaneSession> slot)
{
    slot->opened = co_await SftpClient::open_on(std::move(connection), options);
}

// The writes of one file, from `from` to `end`, acknowledged in order, with
// a window that grows with the link (sftp/transfer_window.h). Beyond the
// margin that the record allows, the window grows only once a record that
// allows more is on the disk: an interrupted upload must resume below any
// write that may have failed. With `in_order`, every write goes through
// the file's own handle in ascending order, and a server that handles one
// channel's requests in turn writes them in that order.
class WritePipeline
{
public:
    WritePipeline(UploadJob& job, SftpClient& session, const std::string& handle, const TransferControl& control,
                  const ResumeRecord& record, SourceReader& source, std::uint64_t from, std::uint64_t end,
                  bool in_order)
        : m_job(job), m_session(session), m_handle(handle), m_control(control), m_record(record), m_source(source),
          m_block(session.block_sizes().write),
          m_window(m_block, TransferWindow::Clock::now(), session.shortest_round_trip(), kDefaultProductsInFlight,
                   kMaxTransferWindow, TransferWindow::Growth::EachReply),
          m_next(from), m_written(from), m_end(end), m_in_order(in_order)
    {
        m_window.cap_at(window_within(resume_margin(record)));
    }

    // Called once the last write has gone out, before its acknowledgement:
    // what must follow the data can go out right behind it.
    void when_all_sent(std::move_only_function<void()> hook) { m_all_sent = std::move(hook); }

    // After run() failed: the server refused a write that did not continue
    // at the end of its handle's previous one, as a server that takes
    // writes only in order does.
    bool refused_out_of_order() const { return m_refused_out_of_order; }
    // Every byte below is acknowledged.
    std::uint64_t acknowledged_to() const { return m_written; }

    // After a stop or a failure: every extra session ends now, with what it
    // had in flight, and none still starting opens; the file's own session
    // is the caller's. The temporary's record allows for writes that were
    // lost this way.
    void end_lanes()
    {
        for (const std::shared_ptr<LaneSession>& starting : m_starting)
            starting->start.stop();
        m_starting.clear();
        std::erase_if(m_in_flight, [](const Write& write) { return write.lane != 0; });
        for (OpeningLane& opening : m_opening)
            opening.session->abandon(cancelled());
        m_opening.clear();
        for (WriteLane& lane : m_lanes)
            lane.session->abandon(cancelled());
        m_lanes.clear();
    }

    Task<SftpResult<void>> run()
    {
        m_executor = co_await asio::this_coro::executor;
        open_lanes_when_worth_it();
        while (m_next < m_end || !m_in_flight.empty()) {
            co_await take_opened_lanes();
            auto filled = co_await fill();
            if (!filled)
                co_return filled;
            if (m_in_flight.empty())
                co_return fail_connect(ConnectError::message(ModelText::tr(kPipelineEnded)));
            // The oldest first: the window rests on the lowest write not yet acknowledged.
            Write write = std::move(m_in_flight.front());
            m_in_flight.pop_front();
            auto done = co_await session_of(write.lane).finish_write(std::move(write.pending));
            if (!done) {
                m_refused_out_of_order = !write.in_order && is_refusal(done.error());
                co_return done;
            }
            in_flight_of(write.lane) -= write.length;
            m_written += write.length;
            m_job.progress.add_bytes(write.length, m_written, m_control.events);
            const auto now = TransferWindow::Clock::now();
            m_window.answered(now - write.sent);
            m_window.acknowledged(write.length, now);
            widen_margin();
            close_finished_lanes();
            send_tail_when_ready();
        }
        // Every lane's writes are acknowledged: its handle goes before the
        // publish (a server may refuse to rename a file still open), and so
        // does one that is still opening.
        for (OpeningLane& opening : m_opening) {
            auto handle = co_await opening.session->finish_open(std::move(opening.open));
            if (handle)
                m_lanes.push_back({std::move(opening.session), std::move(*handle)});
        }
        m_opening.clear();
        for (WriteLane& lane : m_lanes) {
            if (!lane.closing)
                lane.closing = lane.session->submit_close(lane.handle);
        }
        for (WriteLane& lane : m_lanes)
            (void)co_await lane.session->finish_close(std::move(*std::exchange(lane.closing, std::nullopt)));
        co_return SftpResult<void>{};
    }

private:
    // The window whose writes a margin covers: every write goes out within
    // the window past the lowest one not acknowledged, and may reach a
    // block beyond it.
    std::uint64_t window_within(std::uint64_t margin) const { return margin > m_block ? margin - m_block : 0; }

    // Saves a record that allows the largest window once the window is held
    // at the cap, and lifts the cap once it is saved. A failed save keeps
    // the cap: the upload goes on, only its window stays smaller.
    void widen_margin()
    {
        if (m_saving) {
            auto saved = m_saving->try_take();
            if (!saved)
                return;
            m_saving.reset();
            if (*saved)
                m_window.cap_at(kMaxTransferWindow);
            return;
        }
        // Without a journal (the data step driven alone) there is nothing
        // to record it in, and the window stays within the fixed margin.
        if (m_margin_tried || m_job.journal_folder.empty() || m_window.bytes() < m_window.cap() ||
            m_window.cap() >= kMaxTransferWindow)
            return;
        m_margin_tried = true;
        ResumeRecord wider = m_record;
        wider.resume_margin = kMaxTransferWindow + kLargestBlockSize;
        // Flushed: a power loss must not bring back the record with the
        // smaller margin while the temporary was written with the larger.
        m_saving.emplace(m_job.files->start([folder = m_job.journal_folder, wider] {
            return journal::replace_record(folder, wider, journal::Flush::Yes);
        }));
    }

    Task<SftpResult<void>> fill()
    {
        while (m_in_flight.size() < m_window.requests() && m_next < m_end) {
            const std::uint64_t lowest = m_in_flight.empty() ? m_next : m_in_flight.front().offset;
            if (m_next - lowest >= m_window.bytes())
                break;
            if (m_control.is_cancelled())
                co_return fail_connect(cancelled());
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_block, m_end - m_next));
            auto chunk = co_await m_source.chunk(length);
            if (!chunk)
                co_return fail_connect(local_failure(chunk.error()));
            const auto taken = static_cast<std::uint32_t>(chunk->size());
            const std::size_t lane = next_lane();
            PendingReply pending = session_of(lane).submit_write(handle_of(lane), m_next, *chunk);
            const bool in_order = std::exchange(sent_to_of(lane), m_next + taken) == m_next;
            m_in_flight.push_back({std::move(pending), m_next, taken, TransferWindow::Clock::now(), lane, in_order});
            in_flight_of(lane) += taken;
            m_next += taken;
            send_tail_when_ready();
        }
        co_return SftpResult<void>{};
    }

    SftpClient& session_of(std::size_t lane) { return lane == 0 ? m_session : *m_lanes[lane - 1].session; }
    const std::string& handle_of(std::size_t lane) const { return lane == 0 ? m_handle : m_lanes[lane - 1].handle; }
    std::uint64_t& in_flight_of(std::size_t lane) { return lane == 0 ? m_own_in_flight : m_lanes[lane - 1].in_flight; }
    std::uint64_t& sent_to_of(std::size_t lane) { return lane == 0 ? m_own_sent_to : m_lanes[lane - 1].sent_to; }

    // Every lane takes writes until the last one is out; the tail waits
    // for all of theirs (send_tail_when_ready).
    bool lanes_take_writes() const { return m_next < m_end; }

    // The lane with the least in flight, the file's own on a tie. No lane
    // closes while writes are still to go out.
    std::size_t next_lane()
    {
        std::size_t best = 0;
        for (std::size_t i = 0; i < m_lanes.size(); ++i) {
            if (m_lanes[i].in_flight < in_flight_of(best))
                best = i + 1;
        }
        return best;
    }

    // What must follow the data goes once the last write is out and every
    // other lane's writes are acknowledged: its flush then covers them.
    void send_tail_when_ready()
    {
        if (m_next != m_end || !m_all_sent || m_control.is_cancelled())
            return;
        for (const WriteLane& lane : m_lanes) {
            if (lane.in_flight > 0)
                return;
        }
        std::exchange(m_all_sent, {})();
    }

    // A long round trip and much left to send: more channels, each with its
    // own window. They start beside the writes; a lane the server refuses
    // is simply not used.
    void open_lanes_when_worth_it()
    {
        // The session's own requests before the first write (the target's
        // lookups, the open) have measured the link already.
        const auto round_trip = m_session.shortest_round_trip();
        if (m_in_order || !m_session.ssh_session() || !round_trip || *round_trip < m_job.lanes_from_round_trip ||
            m_end - m_next < m_job.lanes_from_size)
            return;
        for (std::size_t i = 0; i < kExtraLanes; ++i) {
            auto slot = std::make_shared<LaneSession>();
            m_starting.push_back(slot);
            ssh::ConnectedSession connection{m_session.ssh_session(), m_session.host_key()};
            slot->start = StoppableTask(m_executor, start_lane_session(std::move(connection), m_session.options(), slot));
        }
    }

    // A started lane asks for its handle (WRITE only: the file's own
    // session created the temporary); one whose handle has come takes
    // writes from now on. Every handle asked for is collected, here or at
    // the end, so that each is closed before the pipeline ends.
    Task<void> take_opened_lanes()
    {
        std::erase_if(m_starting, [this](const std::shared_ptr<LaneSession>& slot) {
            if (!slot->opened)
                return false;
            if (*slot->opened && lanes_take_writes()) {
                std::shared_ptr<SftpClient> session = std::move(**slot->opened);
                PendingReply open = session->submit_open_write(m_record.temporary, false, std::nullopt);
                m_opening.push_back({std::move(session), std::move(open)});
            }
            return true;
        });
        std::vector<OpeningLane> arrived;
        std::erase_if(m_opening, [&arrived](OpeningLane& opening) {
            if (!opening.open.has_arrived())
                return false;
            arrived.push_back(std::move(opening));
            return true;
        });
        for (OpeningLane& opening : arrived) {
            auto handle = co_await opening.session->finish_open(std::move(opening.open));
            // One that comes too late to take writes closes with the others.
            if (handle)
                m_lanes.push_back({std::move(opening.session), std::move(*handle)});
        }
    }

    // A lane that takes no more writes closes its handle once they are all acknowledged.
    void close_finished_lanes()
    {
        if (lanes_take_writes())
            return;
        for (WriteLane& lane : m_lanes) {
            if (!lane.closing && lane.in_flight == 0)
                lane.closing = lane.session->submit_close(lane.handle);
        }
    }

    UploadJob& m_job;
    SftpClient& m_session;
    const std::string& m_handle;
    const TransferControl& m_control;
    const ResumeRecord& m_record;
    SourceReader& m_source;
    std::uint32_t m_block;
    TransferWindow m_window;
    std::uint64_t m_next;    // the next byte to send
    std::uint64_t m_written; // acknowledged bytes, counted from the resume offset
    std::uint64_t m_end;
    std::deque<Write> m_in_flight; // ascending offsets
    std::uint64_t m_own_in_flight = 0; // bytes, through the file's own session
    std::uint64_t m_own_sent_to = 0;
    bool m_in_order;
    bool m_refused_out_of_order = false;
    std::vector<WriteLane> m_lanes;
    std::vector<std::shared_ptr<LaneSession>> m_starting;
    std::vector<OpeningLane> m_opening;
    asio::any_io_executor m_executor;
    std::move_only_function<void()> m_all_sent;
    std::optional<LocalCall<Result<void>>> m_saving; // the record with the wider margin
    bool m_margin_tried = false;
};

// The first failure counts.
Task<SftpResult<void>> finish_attributes_and_flush(SftpClient& session, PendingReply set,
                                                   std::optional<PendingReply> flush)
{
    auto set_done = co_await session.finish_status(std::move(set));
    if (!set_done || !flush)
        co_return set_done;
    co_return co_await session.finish_status(std::move(*flush));
}

// In the order the publish decides on them: the first failure counts.
Task<SftpResult<PublishItems>> finish_publish_look_up(SftpClient& session, std::array<PendingReply, 3> pending)
{
    std::array<std::optional<FileMetadata>, 3> found;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        auto item = co_await session.finish_stat(std::move(pending[i]));
        if (!item)
            co_return std::unexpected(std::move(item).error());
        found[i] = std::move(*item);
    }
    co_return PublishItems{std::move(found[0]), std::move(found[1]), std::move(found[2])};
}

// What the data step of one open of the temporary came to.
struct SentData {
    SftpResult<void> result;
    bool refused_out_of_order = false; // see WritePipeline::refused_out_of_order()
    std::uint64_t acknowledged_to = 0;
};

// Everything after the open: the data from `resume` on, then the file's
// last requests, which go out right behind its last write. The handle is
// closed in every case; a failure of the close counts only when everything
// else went well.
Task<SentData> send_data_and_close(UploadJob& job, SftpClient& session, const std::string& handle,
                                   LocalCall<SourceAhead> opening, const ResumeRecord& record,
                                   const TransferControl& control, std::uint64_t resume,
                                   std::optional<PublishItems>* publish_items)
{
    const std::uint64_t size = record.source_metadata->size;
    SourceAhead started = co_await opening.result();
    auto& source = started.opened;
    if (!source) {
        (void)co_await session.close(handle);
        co_return SentData{fail_connect(local_failure(source.error()))};
    }
    const FileMetadata attributes = temporary_attributes(record, source->mode);

    job.progress.set_state(TransferState::Running, control.events);
    job.progress.shown.current_file_bytes_done = resume;
    SourceReader reader(*job.files, source->fd, resume, size, std::move(started.first_block));
    WritePipeline pipeline(job, session, handle, control, record, reader, resume, size,
                           job.writes_in_order || session.writes_in_order());
    std::optional<FileTail> tail;
    const bool look_up = publish_items != nullptr;
    const auto send_tail = [&] {
        tail = submit_tail(session, handle, attributes, record, look_up);
        if (job.ahead)
            job.ahead->after_data_sent(job, session, control);
    };
    pipeline.when_all_sent(send_tail);
    // One race against the stop for the whole file rather than one per
    // block: a stop drops the pipeline at whatever it waits for, and its
    // requests with it.
    auto sent = co_await cancellable(control, pipeline.run());
    // The extra sessions end with the file's data: a stopped or failed
    // one must not keep them, nor the connection, while its own session
    // closes the handle (on a silent server, until the grace is out).
    if (!sent)
        pipeline.end_lanes();
    if (sent && !tail) {
        // Nothing was left to write (an empty file, or one complete before).
        if (auto stop = check_cancelled(control); !stop)
            sent = std::move(stop);
        else
            send_tail();
    }
    if (!tail) {
        (void)co_await session.close(handle);
        co_return SentData{std::move(sent), pipeline.refused_out_of_order(), pipeline.acknowledged_to()};
    }
    SftpResult<void> finished = std::move(sent);
    if (finished)
        finished = co_await cancellable(control, finish_attributes_and_flush(session, std::move(tail->set),
                                                                            std::move(tail->flush)));
    auto closed = co_await session.finish_close(std::move(tail->close));
    if (!finished)
        co_return SentData{std::move(finished)};
    if (!closed)
        co_return SentData{std::move(closed)};
    if (tail->publish_look_up) {
        auto items = co_await cancellable(control, finish_publish_look_up(session, std::move(*tail->publish_look_up)));
        if (!items)
            co_return SentData{std::unexpected(std::move(items).error())};
        *publish_items = std::move(*items);
    }
    co_return SentData{SftpResult<void>{}};
}

LocalCall<SourceAhead> open_source_at(UploadJob& job, const UploadEntry& entry, std::uint64_t from, std::uint64_t size)
{
    return job.files->start([path = entry.local_path, from, size] { return open_and_read(path, from, size); });
}

// The temporary opened again after a server refused a write out of order
// (`refusal`) in data sent from `from`, and where its data goes on from, or
// the failure that stands. Over several lanes, it goes on from what was
// acknowledged. Under one lane already, the refused write was the first,
// at `from`: the server cannot continue the temporary there, and when the
// open has emptied it (as rclone's does), it starts again from the
// beginning; one that still holds it refused the write for a reason of its
// own.
struct Reopened {
    std::string handle;
    std::uint64_t from = 0;
};

Task<SftpResult<Reopened>> reopen_in_order(SftpClient& session, const ResumeRecord& record,
                                           const TransferControl& control, std::uint64_t from,
                                           std::uint64_t acknowledged_to, bool was_in_order, ConnectError refusal)
{
    auto found = co_await cancellable(control, session.lstat(record.temporary));
    if (!found)
        co_return std::unexpected(std::move(found).error());
    if (!*found) {
        auto handle = co_await cancellable(control, session.open_write(record.temporary, true, 0600));
        if (!handle)
            co_return std::unexpected(std::move(handle).error());
        co_return Reopened{std::move(*handle), 0};
    }
    if ((*found)->kind != FileKind::File)
        co_return fail_connect(resume_conflict(ModelText::tr(kTemporaryKindChanged)));
    if (was_in_order) {
        if ((*found)->size >= from)
            co_return fail_connect(std::move(refusal));
        auto handle = co_await cancellable(control, session.open_write_truncated(record.temporary));
        if (!handle)
            co_return std::unexpected(std::move(handle).error());
        co_return Reopened{std::move(*handle), 0};
    }
    // Every write below the acknowledged end is in the temporary.
    auto handle = co_await cancellable(control, session.open_write(record.temporary, false));
    if (!handle)
        co_return std::unexpected(std::move(handle).error());
    co_return Reopened{std::move(*handle), std::min(acknowledged_to, (*found)->size)};
}

} // namespace

std::optional<std::uint32_t> modified_seconds(const SourceMetadata& source)
{
    const NanosecondsU128 seconds = source.modified_ns / 1'000'000'000u;
    if (seconds >= (NanosecondsU128{1} << 32))
        return std::nullopt;
    return static_cast<std::uint32_t>(seconds);
}

std::uint64_t resume_margin(const ResumeRecord& record)
{
    return std::max(kUploadResumeMargin, record.resume_margin.value_or(0));
}

std::uint64_t resume_offset(std::uint64_t temporary_size, std::uint64_t margin)
{
    if (temporary_size <= margin)
        return 0;
    return (temporary_size - margin) / kTransferBlockSize * kTransferBlockSize;
}

asio::awaitable<SftpResult<void>> upload_file_data(UploadJob& job, SftpClient& session, const UploadEntry& entry,
                                                   const ResumeRecord& record, const TransferControl& control)
{
    co_return co_await upload_file_data(job, session, entry, record, control, FileDataOptions{});
}

asio::awaitable<SftpResult<void>> upload_file_data(UploadJob& job, SftpClient& session, const UploadEntry& entry,
                                                   const ResumeRecord& record, const TransferControl& control,
                                                   FileDataOptions options)
{
    if (!record.source_metadata)
        co_return fail_connect(ConnectError::message(ModelText::tr(kNoSourceMetadata)));
    SftpResult<std::optional<FileMetadata>> found;
    if (options.temporary)
        found = std::move(*options.temporary);
    else
        found = co_await cancellable(control, session.lstat(record.temporary));
    if (!found)
        co_return std::unexpected(std::move(found).error());
    std::uint64_t resume = 0;
    if (*found) {
        if ((*found)->kind != FileKind::File)
            co_return fail_connect(resume_conflict(ModelText::tr(kTemporaryKindChanged)));
        if ((*found)->size > record.source_metadata->size)
            co_return fail_connect(resume_conflict(ModelText::tr(kTemporaryTooLong)));
        resume = resume_offset((*found)->size, resume_margin(record));
    }
    // The source is opened and its first block read on the file thread
    // (unless that was done ahead) while the server opens the temporary,
    // which is readable by nobody else while it is written: the target it
    // will replace may be private. The record is saved there too, behind
    // them; the data does not wait for it, only the outcome does.
    const std::uint64_t size = record.source_metadata->size;
    std::optional<LocalCall<SourceAhead>> opening;
    if (options.source && options.source->from == resume && options.source->size == size) {
        opening.emplace(LocalCall<SourceAhead>::ready(std::move(*options.source)));
    } else {
        opening.emplace(open_source_at(job, entry, resume, size));
    }
    std::optional<LocalCall<Result<void>>> saving;
    if (options.save_record)
        saving.emplace(start_new_record_save(job, record));
    const bool created = !*found;
    SftpResult<std::string> handle;
    if (options.open)
        handle = co_await cancellable(control, session.finish_open(std::move(*options.open)));
    else
        handle = co_await cancellable(control, session.open_write(record.temporary, created, 0600));
    if (!handle)
        co_return std::unexpected(std::move(handle).error());
    // Asked for when the session opened: answered before the open.
    co_await session.learn_limits();
    SentData data = co_await send_data_and_close(job, session, *handle, std::move(*opening), record, control, resume,
                                                 options.publish_items);
    // A server that takes writes only in order refused one: the file goes
    // on through one lane from what was written. At most twice: the second
    // refusal, under one lane, leads to the start of the file.
    for (int again = 0; again < 2 && !data.result && data.refused_out_of_order; ++again) {
        const bool was_in_order = job.writes_in_order || session.writes_in_order();
        job.writes_in_order = true;
        session.learn_writes_in_order();
        auto reopened = co_await reopen_in_order(session, record, control, resume, data.acknowledged_to,
                                                 was_in_order, std::move(data.result).error());
        if (!reopened) {
            data = SentData{std::unexpected(std::move(reopened).error())};
            break;
        }
        resume = reopened->from;
        data = co_await send_data_and_close(job, session, reopened->handle, open_source_at(job, entry, resume, size),
                                            record, control, resume, options.publish_items);
    }
    SftpResult<void> sent = std::move(data.result);
    if (saving) {
        auto saved = co_await finish_new_record_save(session, std::move(*saving), record, created);
        if (!saved)
            co_return saved;
    }
    co_return sent;
}

SourceAhead open_source_ahead(const std::filesystem::path& source, std::uint64_t size)
{
    SourceAhead ahead = open_and_read(source, 0, size);
    ahead.size = size;
    return ahead;
}

FileTail submit_tail(SftpClient& session, const std::string& handle, const FileMetadata& attributes,
                     const ResumeRecord& record, bool look_up)
{
    // An empty temporary has no data a crash could tear: the server's flush
    // of it, a disk wait per file, buys nothing.
    const bool empty = record.source_metadata && record.source_metadata->size == 0;
    FileTail tail{session.submit_fsetstat(handle, attributes),
                  empty ? std::nullopt : session.submit_fsync(handle), session.submit_close(handle), std::nullopt};
    if (look_up)
        tail.publish_look_up.emplace(std::array{session.submit_lstat(record.temporary),
                                                session.submit_lstat(record.backup),
                                                session.submit_lstat(record.target)});
    return tail;
}

FileMetadata temporary_attributes(const ResumeRecord& record, std::uint32_t source_mode)
{
    // A replaced target keeps its mode; a new one gets the local file's, as
    // OpenSSH's put does (the temporary was created 0600 meanwhile).
    FileMetadata attributes;
    if (record.source_metadata)
        attributes.modified = modified_seconds(*record.source_metadata);
    attributes.permissions = record.original && record.original->permissions ? record.original->permissions
                                                                              : std::optional(source_mode);
    return attributes;
}

SentFile send_whole_file(SftpClient& session, const std::string& handle, std::string_view data,
                         const FileMetadata& attributes, const ResumeRecord& record)
{
    assert(data.size() <= kTransferWindow && "a whole file goes out in one window");
    SentFile sent;
    const std::size_t block_size = session.block_sizes().write;
    for (std::size_t offset = 0; offset < data.size(); offset += block_size) {
        const std::string_view block = data.substr(offset, block_size);
        sent.writes.push_back({session.submit_write(handle, offset, block), static_cast<std::uint32_t>(block.size())});
    }
    sent.tail = submit_tail(session, handle, attributes, record, true);
    return sent;
}

namespace {

Task<SftpResult<void>> finish_writes(UploadJob& job, SftpClient& session, std::vector<SentFile::Write> writes,
                                     const TransferControl& control, WholeFileProgress progress)
{
    std::uint64_t written = 0;
    for (SentFile::Write& write : writes) {
        auto done = co_await session.finish_write(std::move(write.pending));
        if (!done)
            co_return done;
        written += write.length;
        if (progress == WholeFileProgress::Shown)
            job.progress.add_bytes(write.length, written, control.events);
    }
    co_return SftpResult<void>{};
}

// A step of the current file races the stop; a file collected ahead of
// its turn has every reply there already, and nothing to race.
template <typename T>
Task<SftpResult<T>> step_of(const TransferControl& control, WholeFileProgress progress, Task<SftpResult<T>> step)
{
    if (progress == WholeFileProgress::Quiet)
        co_return co_await std::move(step);
    co_return co_await cancellable(control, std::move(step));
}

} // namespace

Task<SftpResult<PublishItems>> finish_whole_file(UploadJob& job, SftpClient& session, SentFile sent,
                                                 const TransferControl& control, WholeFileProgress progress)
{
    if (progress == WholeFileProgress::Shown) {
        job.progress.set_state(TransferState::Running, control.events);
        job.progress.shown.current_file_bytes_done = 0;
    }
    SftpResult<void> finished =
        co_await step_of(control, progress, finish_writes(job, session, std::move(sent.writes), control, progress));
    if (finished)
        finished = co_await step_of(
            control, progress,
            finish_attributes_and_flush(session, std::move(sent.tail.set), std::move(sent.tail.flush)));
    auto closed = co_await session.finish_close(std::move(sent.tail.close));
    if (!finished)
        co_return std::unexpected(std::move(finished).error());
    if (!closed)
        co_return std::unexpected(std::move(closed).error());
    co_return co_await step_of(control, progress,
                               finish_publish_look_up(session, std::move(*sent.tail.publish_look_up)));
}

LocalCall<Result<void>> start_new_record_save(UploadJob& job, const ResumeRecord& record)
{
    return job.files->start([folder = job.journal_folder, record] {
        return journal::replace_record(folder, record, journal::flush_for(record)); // a new record
    });
}

Task<SftpResult<void>> finish_new_record_save(SftpClient& session, LocalCall<Result<void>> saving,
                                              const ResumeRecord& record, bool created)
{
    auto saved = co_await saving.result();
    if (saved)
        co_return SftpResult<void>{};
    if (created)
        (void)co_await session.remove(record.temporary); // the save's failure is the one to report
    co_return fail_connect(local_failure(saved.error()));
}

} // namespace quorvex::sftp::upload
