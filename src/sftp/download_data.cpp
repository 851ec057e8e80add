// The download read pipeline and the local temporary it fills.

#include "sftp/download.h"
#include "sftp/paths.h"

#include "core/text.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/local_files.h"
#include "sftp/local_fs.h"
#include "sftp/transfer_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/uio.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <optional>

namespace quorvex::sftp::download {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShortened = QT_TRANSLATE_NOOP("ModelText", "远程文件在下载期间变短，已停止");
constexpr const char* kPipelineEnded = QT_TRANSLATE_NOOP("ModelText", "下载读取流水线意外结束");
// Bytes that arrived in order are written in runs of about this size.
constexpr std::size_t kWriteRun = 256 * 1024;
// Runs (4 MiB) queued on the file thread at most before the reads wait for
// the oldest: a write or a wait for the disk then rarely holds up the reads.
constexpr std::size_t kQueuedRuns = 16;
// The disk gets what was written in steps of this size while the download
// goes on, and a step is waited for once this far behind the newest: the
// flush before the publish then finds little left, and a fast network
// cannot pile up more dirty pages than this.
constexpr std::uint64_t kWritebackStep = 8 << 20;
constexpr std::uint64_t kWritebackLag = 32 << 20;

// The ranges a write run hands to the disk after its bytes are written.
struct Writeback {
    std::uint64_t start_from = 0, start_to = 0;   // started, not waited for
    std::uint64_t finish_from = 0, finish_to = 0; // waited for
};

#if defined(_WIN32)

// All of `chunks`, one after the other, at `offset`: Windows has no
// gathering positional write, so one write a chunk.
Result<void> write_run(int fd, std::vector<std::string>& chunks, std::uint64_t offset)
{
    for (const std::string& chunk : chunks) {
        std::size_t written = 0;
        while (written < chunk.size()) {
            std::size_t done = 0;
            if (const std::error_code error =
                    platform::write_at(fd, chunk.data() + written, chunk.size() - written, offset, done))
                return fail(local_fs::os_error(error));
            if (done == 0)
                return fail(local_fs::os_error(EIO)); // a write that takes nothing would never end
            written += done;
            offset += done;
        }
    }
    return {};
}

#else

// All of `chunks`, one after the other, at `offset`.
Result<void> write_run(int fd, std::vector<std::string>& chunks, std::uint64_t offset)
{
    std::size_t first = 0;
    std::size_t skip = 0; // bytes of chunks[first] already written
    while (first < chunks.size()) {
        std::vector<iovec> parts;
        for (std::size_t i = first; i < chunks.size() && parts.size() < IOV_MAX; ++i) {
            const std::size_t from = i == first ? skip : 0;
            parts.push_back({chunks[i].data() + from, chunks[i].size() - from});
        }
        const ssize_t n = ::pwritev(fd, parts.data(), static_cast<int>(parts.size()), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(local_fs::os_error(errno));
        }
        if (n == 0)
            return fail(local_fs::os_error(EIO)); // a write that takes nothing would never end
        offset += static_cast<std::uint64_t>(n);
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
            const std::size_t rest = chunks[first].size() - skip;
            if (left < rest) {
                skip += left;
                left = 0;
            } else {
                left -= rest;
                ++first;
                skip = 0;
            }
        }
    }
    return {};
}

#endif

// Writes the bytes handed to it at consecutive offsets, in the order handed,
// in runs on the file thread while the caller goes on reading. A few runs
// may wait in the file thread's queue, so that a slow write or a wait for the
// disk does not hold up the reads at once.
class OrderedWriter
{
public:
    OrderedWriter(LocalFiles& files, std::shared_ptr<const UniqueFd> fd, std::uint64_t offset)
        : m_files(files), m_fd(std::move(fd)), m_offset(offset), m_started_to(offset), m_finished_to(offset)
    {
    }

    void add(std::string chunk)
    {
        m_buffered += chunk.size();
        m_chunks.push_back(std::move(chunk));
    }

    // Starts a run once enough has gathered.
    Task<Result<void>> write_when_full()
    {
        if (m_buffered < kWriteRun)
            co_return Result<void>{};
        co_return co_await start_run();
    }

    // Everything handed so far, written. After a failed run nothing more is
    // written: a later run would leave a gap behind it.
    Task<Result<void>> finish()
    {
        if (!m_failure && !m_chunks.empty())
            (void)co_await start_run();
        while (!m_running.empty())
            (void)co_await wait_oldest();
        if (m_failure)
            co_return fail(*m_failure);
        co_return Result<void>{};
    }

private:
    Task<Result<void>> wait_oldest()
    {
        auto done = co_await m_running.front().result();
        m_running.pop_front();
        if (!done && !m_failure)
            m_failure = done.error();
        co_return done;
    }

    Task<Result<void>> start_run()
    {
        while (!m_failure && m_running.size() >= kQueuedRuns)
            (void)co_await wait_oldest();
        if (m_failure)
            co_return fail(*m_failure);
        const std::uint64_t offset = m_offset;
        m_offset += m_buffered;
        m_buffered = 0;
        // Runs queued behind a failed one are skipped (they run on the file
        // thread one after the other, so the flag needs no lock).
        auto run = [fd = m_fd, chunks = std::move(m_chunks), offset, writeback = next_writeback(),
                    failed = m_failed]() mutable -> Result<void> {
            if (*failed)
                return fail(ErrorKind::Io, "an earlier write failed");
            auto written = write_and_hand_to_disk(fd->get(), chunks, offset, writeback);
            if (!written)
                *failed = true;
            return written;
        };
        m_chunks.clear();
        m_running.push_back(m_files.start(std::move(run)));
        co_return Result<void>{};
    }

    static Result<void> write_and_hand_to_disk(int fd, std::vector<std::string>& chunks, std::uint64_t offset,
                                               const Writeback& writeback)
    {
        QV_TRY(write_run(fd, chunks, offset));
        local_fs::start_writeback(fd, writeback.start_from, writeback.start_to - writeback.start_from);
        return local_fs::finish_writeback(fd, writeback.finish_from, writeback.finish_to - writeback.finish_from);
    }

    // What the run that ends at m_offset hands to the disk.
    Writeback next_writeback()
    {
        Writeback next;
        if (m_offset - m_started_to >= kWritebackStep) {
            next.start_from = m_started_to;
            next.start_to = m_started_to = m_offset;
        }
        if (m_started_to >= m_finished_to + kWritebackLag + kWritebackStep) {
            next.finish_from = m_finished_to;
            next.finish_to = m_finished_to = m_started_to - kWritebackLag;
        }
        return next;
    }

    LocalFiles& m_files;
    std::shared_ptr<const UniqueFd> m_fd;
    std::uint64_t m_offset;      // where the next run starts
    std::uint64_t m_started_to;  // the disk writes below it were started
    std::uint64_t m_finished_to; // below it the bytes are on the disk
    std::vector<std::string> m_chunks;
    std::size_t m_buffered = 0;
    std::deque<LocalCall<Result<void>>> m_running; // oldest first
    std::shared_ptr<bool> m_failed = std::make_shared<bool>(false);
    std::optional<Error> m_failure; // the first failed run's error
};

struct Range {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

struct Read {
    PendingReply pending;
    Range range;
    TransferWindow::Clock::time_point sent;
};

// The reads and the ordered writes of one file, with a window that grows
// with the link (sftp/transfer_window.h): what it holds in memory is at
// most the window past the write cursor, plus the runs queued for the disk.
class ReadPipeline
{
public:
    ReadPipeline(SftpClient& session, std::string handle, std::uint64_t expected_size,
                 const TransferControl& control, TransferProgress& progress, LocalFiles& files,
                 std::shared_ptr<const UniqueFd> temporary, std::uint64_t start_offset)
        : m_session(session), m_handle(std::move(handle)), m_expected(expected_size), m_control(control),
          m_progress(progress), m_writer(files, std::move(temporary), start_offset),
          m_block(session.block_sizes().read),
          m_window(m_block, TransferWindow::Clock::now(), session.shortest_round_trip()), m_next(start_offset),
          m_cursor(start_offset)
    {
    }

    // Until the write cursor reaches the expected size, or the first failure;
    // what arrived in order is written in both cases.
    Task<SftpResult<void>> run()
    {
        // One race against the stop for the whole file rather than one per
        // block; what arrived in order is written after a stop too.
        auto received = co_await cancellable(m_control, receive());
        m_in_flight.clear(); // their late replies are dropped by the request layer
        auto written = co_await m_writer.finish();
        if (!received)
            co_return received;
        if (!written)
            co_return fail_connect(local_failure(written.error()));
        co_return SftpResult<void>{};
    }

private:
    Task<SftpResult<void>> receive()
    {
        while (m_cursor < m_expected) {
            if (auto failure = co_await step())
                co_return fail_connect(std::move(*failure));
        }
        co_return SftpResult<void>{};
    }

    // Fills the window, takes the oldest reply, writes what is now in order.
    Task<std::optional<ConnectError>> step()
    {
        if (auto refused = fill())
            co_return refused;
        if (m_in_flight.empty())
            co_return ConnectError::message(ModelText::tr(kPipelineEnded));
        Read read = std::move(m_in_flight.front());
        m_in_flight.pop_front();
        auto reply = co_await m_session.finish_read(std::move(read.pending), read.range.length);
        if (!reply)
            co_return std::move(reply).error();
        if (!*reply || (*reply)->empty())
            co_return ConnectError::message(ModelText::tr(kShortened));
        m_window.answered(TransferWindow::Clock::now() - read.sent);
        take(read.range, std::move(**reply));
        auto written = co_await m_writer.write_when_full();
        if (!written)
            co_return local_failure(written.error());
        co_return std::nullopt;
    }

    std::optional<ConnectError> fill()
    {
        while (m_in_flight.size() < m_window.requests()) {
            Range range;
            if (!m_rerequests.empty()) {
                range = m_rerequests.back();
            } else if (m_next < m_expected && m_next - m_cursor < m_window.bytes()) {
                // Never beyond the window past the write cursor: a late reply
                // cannot make the held data grow without bound.
                range = {m_next,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(m_block, m_expected - m_next))};
            } else {
                return std::nullopt;
            }
            if (m_control.is_cancelled())
                return cancelled();
            if (!m_rerequests.empty())
                m_rerequests.pop_back();
            else
                m_next += range.length;
            m_in_flight.push_back(
                {m_session.submit_read(m_handle, range.offset, range.length), range, TransferWindow::Clock::now()});
        }
        return std::nullopt;
    }

    void take(Range range, std::string data)
    {
        if (data.size() > range.length)
            data.resize(range.length);
        if (data.size() < range.length)
            m_rerequests.push_back(
                {range.offset + data.size(), static_cast<std::uint32_t>(range.length - data.size())});
        m_held[range.offset] = std::move(data);
        for (auto at = m_held.find(m_cursor); at != m_held.end(); at = m_held.find(m_cursor)) {
            const std::uint64_t length = at->second.size();
            m_writer.add(std::move(at->second));
            m_held.erase(at);
            m_cursor += length;
            m_progress.add_bytes(length, m_cursor, m_control.events);
            m_window.acknowledged(length, TransferWindow::Clock::now());
        }
    }

    SftpClient& m_session;
    std::string m_handle;
    std::uint64_t m_expected;
    const TransferControl& m_control;
    TransferProgress& m_progress;
    OrderedWriter m_writer;
    std::uint32_t m_block;
    TransferWindow m_window;
    std::uint64_t m_next;                // where the next new block starts
    std::uint64_t m_cursor;              // every byte below it is handed to the writer, in order
    std::vector<Range> m_rerequests;     // tails of short replies, asked again before new blocks
    std::map<std::uint64_t, std::string> m_held; // replies that arrived before the cursor reached them
    std::deque<Read> m_in_flight;        // oldest first
};

} // namespace

fs::path temporary_path(const fs::path& target)
{
    return local_temporary_path(target);
}

Result<UniqueFd> open_temporary(const fs::path& temporary, bool create_new)
{
    const auto not_regular = [&] {
        return fail(ErrorKind::Io, ModelText::tr("临时文件 %1 不是普通文件", {local_path_text(temporary)}));
    };
#if defined(_WIN32)
    auto opened =
        local_fs::open_file(temporary, create_new ? platform::FileOpen::WriteNew : platform::FileOpen::Write);
    if (!opened)
        return std::unexpected(std::move(opened).error());
    if (!opened->is_regular())
        return not_regular();
    // The file takes the access list of its folder: under the user's
    // profile only the user reads it.
    return std::move(opened->fd);
#else
    // No final link is followed, and a FIFO never blocks the open.
    const int exclusive = create_new ? O_EXCL : 0;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | exclusive | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
            return not_regular();
        return fail(local_fs::os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(local_fs::os_error(errno));
    if (!S_ISREG(st.st_mode))
        return not_regular();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(local_fs::os_error(errno));
    // Readable by nobody else until it is published.
    if (::fchmod(fd.get(), 0600) != 0)
        return fail(local_fs::os_error(errno));
    return fd;
#endif
}

asio::awaitable<SftpResult<void>> download_file_data(SftpClient& session, std::string handle,
                                                     std::uint64_t expected_size, const TransferControl& control,
                                                     TransferProgress& progress, LocalFiles& files,
                                                     std::shared_ptr<const UniqueFd> temporary,
                                                     std::uint64_t start_offset)
{
    auto cut = [fd = temporary, start_offset]() -> Result<void> {
#if defined(_WIN32)
        if (const std::error_code error = platform::set_file_size(fd->get(), start_offset))
            return fail(local_fs::os_error(error));
#else
        if (::ftruncate(fd->get(), static_cast<off_t>(start_offset)) != 0)
            return fail(local_fs::os_error(errno));
#endif
        return {};
    };
    auto prepared = co_await files.run(std::move(cut));
    if (!prepared)
        co_return fail_connect(local_failure(prepared.error()));
    progress.shown.current_file_bytes_done = start_offset;
    progress.set_state(TransferState::Running, control.events);

    // Asked for when the session opened: answered before the open.
    co_await session.learn_limits();
    ReadPipeline pipeline(session, std::move(handle), expected_size, control, progress, files, temporary,
                          start_offset);
    // No flush here: the publish flushes data, time and mode in one go
    // before its rename (a second flush per file cost as much as the first).
    co_return co_await pipeline.run();
}

} // namespace quorvex::sftp::download
