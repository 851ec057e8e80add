// The upload write pipeline: one local file into its remote temporary.

#include "sftp/upload.h"

#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/local_fs.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>

namespace quorvex::sftp::upload {

namespace {

constexpr const char* kNoSourceMetadata = "续传记录中缺少来源文件信息";
constexpr const char* kTemporaryKindChanged = "远端临时文件类型已变化";
constexpr const char* kTemporaryTooLong = "远端续传偏移大于本地文件";
constexpr const char* kPipelineEnded = "上传写入流水线意外结束";
constexpr const char* kNotRegular = "本地来源已不再是普通文件";
constexpr const char* kEarlyEof = "early eof";
// The local file is read ahead in blocks of this size.
constexpr std::size_t kReadAhead = 256 * 1024;
// Read-ahead blocks queued at most.
constexpr std::size_t kBlocksAhead = 2;

struct OpenedSource {
    std::shared_ptr<const UniqueFd> fd;
    std::uint32_t mode = 0;
};

// Opened for reading, no final link followed, never blocking on a FIFO.
Result<OpenedSource> open_source(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP)
            return fail(ErrorKind::Io, kNotRegular);
        return fail(local_fs::os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(local_fs::os_error(errno));
    if (!S_ISREG(st.st_mode))
        return fail(ErrorKind::Io, kNotRegular);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(local_fs::os_error(errno));
    return OpenedSource{std::make_shared<const UniqueFd>(std::move(fd)), static_cast<std::uint32_t>(st.st_mode)};
}

// Exactly `length` bytes at `offset`; a file that ends before is "early eof".
Result<std::string> read_block(int fd, std::uint64_t offset, std::size_t length)
{
    std::string block(length, '\0');
    std::size_t filled = 0;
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
}

// The local file in ascending order, read ahead on the file thread while
// the network works: chunk() hands out views into the current block, valid
// until the next call.
class SourceReader
{
public:
    SourceReader(LocalFiles& files, std::shared_ptr<const UniqueFd> fd, std::uint64_t from, std::uint64_t end)
        : m_files(files), m_fd(std::move(fd)), m_next_block(from), m_end(end)
    {
    }

    Task<Result<std::string_view>> chunk(std::size_t length)
    {
        if (m_position == m_block.size()) {
            queue_blocks();
            auto block = co_await m_ahead.front().result();
            m_ahead.pop_front();
            if (!block)
                co_return fail(std::move(block).error());
            m_block = std::move(*block);
            m_position = 0;
            queue_blocks();
        }
        const std::string_view view = std::string_view(m_block).substr(m_position, length);
        m_position += view.size();
        co_return view;
    }

private:
    void queue_blocks()
    {
        while (m_ahead.size() < kBlocksAhead && m_next_block < m_end) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, m_end - m_next_block));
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
};

struct Write {
    PendingReply pending;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// The writes of one file, from `from` to `end`, acknowledged in order.
class WritePipeline
{
public:
    WritePipeline(SftpClient& session, const std::string& handle, const TransferControl& control,
                  TransferProgress& progress, SourceReader& source, std::uint64_t from, std::uint64_t end)
        : m_session(session), m_handle(handle), m_control(control), m_progress(progress), m_source(source),
          m_next(from), m_written(from), m_end(end)
    {
    }

    Task<SftpResult<void>> run()
    {
        while (m_next < m_end || !m_in_flight.empty()) {
            auto filled = co_await fill();
            if (!filled)
                co_return filled;
            if (m_in_flight.empty())
                co_return fail_connect(ConnectError::message(kPipelineEnded));
            // The oldest first: the window rests on the lowest write not yet acknowledged.
            Write write = std::move(m_in_flight.front());
            m_in_flight.pop_front();
            auto done = co_await m_session.finish_write(std::move(write.pending));
            if (!done)
                co_return done;
            m_written += write.length;
            m_progress.add_bytes(write.length, m_written, m_control.events);
        }
        co_return SftpResult<void>{};
    }

private:
    Task<SftpResult<void>> fill()
    {
        while (m_in_flight.size() < kTransferRequestsInFlight && m_next < m_end) {
            const std::uint64_t lowest = m_in_flight.empty() ? m_next : m_in_flight.front().offset;
            if (m_next - lowest >= kTransferWindow)
                break;
            if (m_control.is_cancelled())
                co_return fail_connect(cancelled());
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kTransferBlockSize, m_end - m_next));
            auto chunk = co_await m_source.chunk(length);
            if (!chunk)
                co_return fail_connect(local_failure(chunk.error()));
            m_in_flight.push_back({m_session.submit_write(m_handle, m_next, *chunk), m_next, length});
            m_next += length;
        }
        co_return SftpResult<void>{};
    }

    SftpClient& m_session;
    const std::string& m_handle;
    const TransferControl& m_control;
    TransferProgress& m_progress;
    SourceReader& m_source;
    std::uint64_t m_next;    // the next byte to send
    std::uint64_t m_written; // acknowledged bytes, counted from the resume offset
    std::uint64_t m_end;
    std::deque<Write> m_in_flight; // ascending offsets
};

// FSETSTAT and the flush sent one after the other without waiting in
// between (the server runs them in order): one round trip instead of two.
// The first failure counts.
Task<SftpResult<void>> set_attributes_and_flush(SftpClient& session, const std::string& handle,
                                                FileMetadata attributes)
{
    using namespace asio::experimental::awaitable_operators;
    auto set = session.fsetstat(handle, std::move(attributes));
    auto flush = session.fsync(handle);
    auto both = std::move(set) && std::move(flush);
    auto [set_done, flushed] = co_await std::move(both);
    if (!set_done)
        co_return set_done;
    co_return flushed;
}

// Everything after the open: data, attributes, flush. The caller closes.
Task<SftpResult<void>> send_data(UploadJob& job, SftpClient& session, const std::string& handle,
                                 const UploadEntry& entry, const ResumeRecord& record, const TransferControl& control,
                                 std::uint64_t resume)
{
    const std::uint64_t size = record.source_metadata->size;
    auto open = [path = entry.local_path] { return open_source(path); };
    auto source = co_await job.files->run(std::move(open));
    if (!source)
        co_return fail_connect(local_failure(source.error()));

    job.progress.set_state(TransferState::Running, control.events);
    job.progress.shown.current_file_bytes_done = resume;
    SourceReader reader(*job.files, source->fd, resume, size);
    WritePipeline pipeline(session, handle, control, job.progress, reader, resume, size);
    // One race against the stop for the whole file rather than one per
    // block: a stop drops the pipeline at whatever it waits for, and its
    // requests with it.
    auto sent = co_await cancellable(control, pipeline.run());
    if (!sent)
        co_return sent;

    // A replaced target keeps its mode; a new one gets the local file's, as
    // OpenSSH's put does (the temporary was created 0600 meanwhile).
    FileMetadata attributes;
    attributes.modified = modified_seconds(*record.source_metadata);
    attributes.permissions = record.original && record.original->permissions ? record.original->permissions
                                                                              : std::optional(source->mode);
    co_return co_await cancellable(control, set_attributes_and_flush(session, handle, std::move(attributes)));
}

} // namespace

std::optional<std::uint32_t> modified_seconds(const SourceMetadata& source)
{
    const NanosecondsU128 seconds = source.modified_ns / 1'000'000'000u;
    if (seconds >= (NanosecondsU128{1} << 32))
        return std::nullopt;
    return static_cast<std::uint32_t>(seconds);
}

std::uint64_t resume_offset(std::uint64_t temporary_size)
{
    if (temporary_size <= kUploadResumeMargin)
        return 0;
    return (temporary_size - kUploadResumeMargin) / kTransferBlockSize * kTransferBlockSize;
}

asio::awaitable<SftpResult<void>> upload_file_data(UploadJob& job, SftpClient& session, const UploadEntry& entry,
                                                   const ResumeRecord& record, const TransferControl& control)
{
    if (!record.source_metadata)
        co_return fail_connect(ConnectError::message(kNoSourceMetadata));
    auto found = co_await cancellable(control, session.lstat(record.temporary));
    if (!found)
        co_return std::unexpected(std::move(found).error());
    std::uint64_t resume = 0;
    if (*found) {
        if ((*found)->kind != FileKind::File)
            co_return fail_connect(resume_conflict(kTemporaryKindChanged));
        if ((*found)->size > record.source_metadata->size)
            co_return fail_connect(resume_conflict(kTemporaryTooLong));
        resume = resume_offset((*found)->size);
    }
    // Readable by nobody else while it is written: the target it will
    // replace may be private.
    auto handle = co_await cancellable(control, session.open_write(record.temporary, !*found, 0600));
    if (!handle)
        co_return std::unexpected(std::move(handle).error());
    auto sent = co_await send_data(job, session, *handle, entry, record, control, resume);
    // Closed also after a stop or a failure; a failure of the close counts
    // only when everything else went well.
    auto closed = co_await session.close(std::move(*handle));
    if (!sent)
        co_return sent;
    co_return closed;
}

} // namespace quorvex::sftp::upload
