// The download of one planned entry: a folder is made, a link or a special
// file is refused, a file goes through its ".filepart" temporary and a
// resume record, and is renamed over its target only once it is complete
// and still wanted.

#include "sftp/download.h"
#include "sftp/paths.h"

#include "core/text.h"
#include "platform/system.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/download_ahead.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/local_fs.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace quorvex::sftp::download {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileInTheWay = QT_TRANSLATE_NOOP("ModelText", "本地已有同名文件，不会替换为目录");
constexpr const char* kSkippedLink = QT_TRANSLATE_NOOP("ModelText", "已跳过符号链接：");
constexpr const char* kSpecialFile = QT_TRANSLATE_NOOP("ModelText", "不支持下载设备、套接字或其他特殊文件");
constexpr const char* kFolderInTheWay = QT_TRANSLATE_NOOP("ModelText", "本地已有同名目录，不会删除它");
constexpr const char* kTemporaryTooLong = QT_TRANSLATE_NOOP("ModelText", "本地 .filepart 文件比远程文件大，无法续传。");
constexpr const char* kRemoteChanged = QT_TRANSLATE_NOOP("ModelText", "远程文件在上次下载后已变化，无法续传。");
constexpr const char* kUnfinished =
    QT_TRANSLATE_NOOP("ModelText", "发现未完成的 .filepart 文件。续传会按它的现有大小跳过远程文件前缀，请确认远程文件仍是同一版本。");

template <typename T> SftpResult<T> failure(std::string text)
{
    return fail_connect(ConnectError::message(std::move(text)));
}

std::string not_regular_text(const fs::path& temporary)
{
    return ModelText::tr("临时文件 %1 不是普通文件", {local_path_text(temporary)});
}

// The process's file-creation mask, read without changing it (umask(2)
// can only be read by setting it, which would race other threads).
mode_t current_umask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

// The temporary's last steps before the rename, on the descriptor the data
// went through: the remote time, the mode of the file it replaces (or the
// remote one less the umask), then the disk. An empty file has no data a
// crash could tear, so it is published without waiting for the disk: in a
// tree of empty files that wait was nearly all of each file's time.
#if defined(_WIN32)

// Windows keeps no mode bits: the file takes its folder's access list.
Result<void> finish_temporary(int fd, std::optional<std::uint32_t> modified, mode_t /*mode*/)
{
    if (modified) {
        const platform::FileTime time{static_cast<std::int64_t>(*modified), 0};
        if (const std::error_code error = platform::set_file_times(fd, time))
            return fail(local_fs::os_error(error));
    }
    platform::FileStatus st;
    if (const std::error_code error = platform::file_status(fd, st))
        return fail(local_fs::os_error(error));
    if (st.st_size > 0) {
        if (const std::error_code error = platform::flush_file(fd))
            return fail(local_fs::os_error(error));
    }
    return {};
}

Result<void> publish_file(const fs::path& temporary, const fs::path& target)
{
    // A plain rename does not replace an existing file on Windows.
    if (const std::error_code error = platform::replace_file(temporary, target, false))
        return fail(local_fs::os_error(error));
    return {};
}

Result<void> make_folder(const fs::path& path)
{
    std::error_code error;
    if (!fs::create_directory(path, error))
        return fail(local_fs::os_error(error ? error : std::make_error_code(std::errc::file_exists)));
    return {};
}

#else

Result<void> finish_temporary(int fd, std::optional<std::uint32_t> modified, mode_t mode)
{
    if (modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified), 0}};
        if (::futimens(fd, times) != 0)
            return fail(local_fs::os_error(errno));
    }
    if (::fchmod(fd, mode) != 0)
        return fail(local_fs::os_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(local_fs::os_error(errno));
    if (st.st_size > 0 && ::fsync(fd) != 0)
        return fail(local_fs::os_error(errno));
    return {};
}

Result<void> publish_file(const fs::path& temporary, const fs::path& target)
{
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(local_fs::os_error(errno));
    return {};
}

Result<void> make_folder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0777) != 0)
        return fail(local_fs::os_error(errno));
    return {};
}

#endif

Task<SftpResult<bool>> fetch_directory(DownloadJob& job, const DownloadEntry& entry,
                                       const std::optional<LocalItem>& found)
{
    if (found) {
        if (found->is_directory())
            co_return true;
        co_return failure<bool>(ModelText::tr(kFileInTheWay));
    }
    auto make = [path = entry.local_path]() -> Result<void> { return make_folder(path); };
    auto made = co_await job.files->run(std::move(make));
    if (!made)
        co_return fail_connect(local_failure(made.error()));
    co_return true;
}

Task<SftpResult<bool>> fetch_link(DownloadJob& job, SftpClient& session, const DownloadEntry& entry,
                                  const std::optional<LocalItem>& found, TransferControl& control)
{
    auto target = co_await cancellable(control, session.readlink(entry.remote_path));
    if (!target)
        co_return std::unexpected(std::move(target).error());
    // A server must not choose where local links point (a later write through
    // one would land wherever it says), so links are never made; and since
    // nothing is made, a local item of the same name stays as it is and
    // nobody is asked about it.
    (void)found;
    const std::string_view path = entry.remote_path;
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    job.skip_note = std::string(ModelText::tr(kSkippedLink)) + std::string(name) + " → " + *target;
    co_return false;
}

// Asks about the partial temporary: where to continue, or nullopt to skip.
Task<SftpResult<std::optional<std::uint64_t>>> resume_point(DownloadJob& job, const DownloadEntry& entry,
                                                            const fs::path& temporary, const LocalItem& partial,
                                                            bool record_found, bool resumable, bool started,
                                                            TransferControl& control)
{
    using Point = std::optional<std::uint64_t>;
    if (!partial.is_regular())
        co_return failure<Point>(not_regular_text(temporary));
    TransferProgress& progress = job.progress;
    if (partial.size > entry.metadata.size || (record_found && !resumable)) {
        progress.set_state(TransferState::Asking, control.events);
        // Formed before the await: GCC 12 destroys a conditional's temporary
        // twice inside a co_await.
        std::string why = ModelText::tr(partial.size > entry.metadata.size ? kTemporaryTooLong : kRemoteChanged);
        auto answer = co_await ask_question(control, entry.remote_path, std::move(why), question::kCannotResume);
        if (!answer)
            co_return std::unexpected(std::move(answer).error());
        if (answer->choice != question::kRestart)
            co_return Point{};
        co_return Point{0};
    }
    if (started)
        co_return Point{partial.size};
    progress.set_state(TransferState::Asking, control.events);
    std::string unfinished = ModelText::tr(kUnfinished);
    auto answer = co_await ask_question(control, entry.remote_path, std::move(unfinished), question::kUnfinished);
    if (!answer)
        co_return std::unexpected(std::move(answer).error());
    if (answer->choice == question::kSkip)
        co_return Point{};
    progress.set_state(TransferState::Running, control.events);
    co_return Point{answer->choice == question::kRestart ? 0 : partial.size};
}

// The flush of the temporary goes on while the close's reply travels.
struct Finished {
    Result<std::optional<LocalItem>> now;
    bool flushed = false;
};

mode_t published_mode(const DownloadEntry& entry, const std::optional<LocalItem>& now)
{
    // A replaced file keeps its mode; a new one gets the remote mode as a
    // new local file would.
    return now && now->is_regular()
               ? static_cast<mode_t>(now->mode & 07777)
               : static_cast<mode_t>(entry.metadata.permissions.value_or(0666) & 0777 & ~current_umask());
}

// The rename, then the record: it goes only once the file is in place.
LocalCall<Result<void>> start_publish(DownloadJob& job, std::shared_ptr<const UniqueFd> fd,
                                      const DownloadEntry& entry, const DownloadRecord& record,
                                      std::optional<LocalItem> now, bool flushed)
{
    return job.files->start([fd = std::move(fd), entry, record, now, flushed,
                             folder = job.journal_folder]() -> Result<void> {
        if (!flushed)
            QV_TRY(finish_temporary(fd->get(), entry.metadata.modified, published_mode(entry, now)));
        QV_TRY(publish_file(record.temporary, record.target));
        return journal::remove_download_record(folder, record);
    });
}

// A small file's bytes, read ahead, written in one call on the file thread:
// the record, the temporary and its bytes, then, unless the target changed
// meanwhile, the time, mode and flush, the rename and the record's removal.
struct WrittenWhole {
    std::shared_ptr<const UniqueFd> fd;
    std::optional<LocalItem> now; // the target as the change check found it
    bool published = false;
};

Result<void> write_all_at(int fd, std::string_view data)
{
    std::size_t done = 0;
#if defined(_WIN32)
    while (done < data.size()) {
        std::size_t n = 0;
        if (const std::error_code error = platform::write_at(fd, data.data() + done, data.size() - done, done, n))
            return fail(local_fs::os_error(error));
        if (n == 0)
            return fail(local_fs::os_error(EIO));
        done += n;
    }
    return {};
#else
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(local_fs::os_error(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
#endif
}

LocalCall<Result<WrittenWhole>> start_write_whole(DownloadJob& job, const DownloadEntry& entry,
                                                  const DownloadRecord& record, std::string data,
                                                  std::optional<LocalItem> found)
{
    return job.files->start([folder = job.journal_folder, entry, record, data = std::move(data),
                             found]() -> Result<WrittenWhole> {
        QV_TRY(journal::save_download_record(folder, record));
        auto opened = open_temporary(record.temporary, true); // found missing: nobody's is written
        if (!opened)
            return fail(std::move(opened).error());
        WrittenWhole written{std::make_shared<const UniqueFd>(std::move(*opened)), std::nullopt, false};
        const int fd = written.fd->get();
#if defined(_WIN32)
        if (const std::error_code error = platform::set_file_size(fd, 0))
            return fail(local_fs::os_error(error));
#else
        if (::ftruncate(fd, 0) != 0)
            return fail(local_fs::os_error(errno));
#endif
        QV_TRY(write_all_at(fd, data));
        auto now = local_metadata(record.target);
        if (!now)
            return fail(std::move(now).error());
        written.now = *now;
        if (written.now && local_item_changed(found, *written.now))
            return written; // asked about first
        QV_TRY(finish_temporary(fd, entry.metadata.modified, published_mode(entry, written.now)));
        QV_TRY(publish_file(record.temporary, record.target));
        QV_TRY(journal::remove_download_record(folder, record));
        written.published = true;
        return written;
    });
}

// The rest of a small file whose bytes came ahead of its turn (taken once
// its own questions were settled): no remote request is left.
Task<SftpResult<bool>> write_read_ahead(DownloadJob& job, const DownloadEntry& entry,
                                        const std::optional<LocalItem>& found, const DownloadRecord& record,
                                        std::string data, TransferControl& control)
{
    TransferProgress& progress = job.progress;
    progress.shown.current_file_bytes_done = 0;
    progress.set_state(TransferState::Running, control.events);
    const std::uint64_t size = data.size();
    auto writing = start_write_whole(job, entry, record, std::move(data), found);
    auto written = co_await writing.result();
    if (!written)
        co_return fail_connect(local_failure(written.error()));
    progress.add_bytes(size, size, control.events);
    if (written->published)
        co_return true;
    auto confirmed = co_await confirm_overwrite(local_path_text(record.target), *written->now, true, job, control);
    if (!confirmed || !*confirmed)
        co_return confirmed;
    auto publishing = start_publish(job, written->fd, entry, record, written->now, false);
    auto published = co_await publishing.result();
    if (!published)
        co_return fail_connect(local_failure(published.error()));
    co_return true;
}

// One file's download: whether it starts and where (a question first when
// it would replace a target, the temporary's length when it resumes), its
// record, then the read-ahead's bytes or the data received into the
// temporary, the flush while the remote file closes, and the rename over
// the target.
class FileDownload
{
public:
    FileDownload(DownloadJob& job, SftpClient& session, const DownloadEntry& entry,
                 const std::optional<LocalItem>& found, EntryLocalState& local, std::optional<PreparedEntry> prepared,
                 TransferControl& control)
        : m_job(job), m_session(session), m_entry(entry), m_found(found), m_local(local),
          m_prepared(std::move(prepared)), m_control(control)
    {
    }

    Task<SftpResult<bool>> run();

private:
    // Where the data starts (0 for a file that starts afresh); none when
    // the entry is skipped.
    Task<SftpResult<std::optional<std::uint64_t>>> start_offset();
    DownloadRecord make_record() const;
    // The entry's outcome from the bytes read ahead, when they serve; none
    // when the file is read again.
    Task<SftpResult<std::optional<bool>>> use_read_ahead(std::uint64_t offset, const DownloadRecord& record);
    // The record saved and the data received into the temporary from `offset` on.
    Task<SftpResult<bool>> receive(std::uint64_t offset, const DownloadRecord& record);
    // The remote file closed while the temporary is flushed, then published.
    Task<SftpResult<bool>> finish(std::shared_ptr<const UniqueFd> fd, std::string handle,
                                  const DownloadRecord& record);

    DownloadJob& m_job;
    SftpClient& m_session;
    const DownloadEntry& m_entry;
    const std::optional<LocalItem>& m_found;
    EntryLocalState& m_local;
    std::optional<PreparedEntry> m_prepared;
    TransferControl& m_control;
};

Task<SftpResult<bool>> FileDownload::run()
{
    if (!m_local.record)
        co_return fail_connect(local_failure(m_local.record.error()));
    if (!m_local.temporary)
        co_return fail_connect(local_failure(m_local.temporary.error()));
    auto offset = co_await start_offset();
    if (!offset)
        co_return std::unexpected(std::move(offset).error());
    if (!*offset)
        co_return false;
    m_job.started_targets.insert(m_entry.local_path);

    const DownloadRecord record = make_record();
    if (m_control.is_cancelled()) {
        auto save = [folder = m_job.journal_folder, record] { return journal::save_download_record(folder, record); };
        auto saved = co_await m_job.files->run(std::move(save));
        if (!saved)
            co_return fail_connect(local_failure(saved.error()));
        co_return fail_connect(cancelled());
    }
    if (m_prepared) {
        auto written = co_await use_read_ahead(**offset, record);
        if (!written)
            co_return std::unexpected(std::move(written).error());
        if (*written)
            co_return **written;
    }
    co_return co_await receive(**offset, record);
}

Task<SftpResult<std::optional<std::uint64_t>>> FileDownload::start_offset()
{
    using Offset = std::optional<std::uint64_t>;
    const fs::path& target = m_entry.local_path;
    const auto& loaded = *m_local.record;
    const auto& leftover = *m_local.temporary;
    const bool record_found = loaded.has_value();
    const bool resumable =
        record_found &&
        journal::check_record_match(*loaded, m_job.endpoint, m_job.host_key, m_entry.remote_path, target)
            .has_value() &&
        loaded->source_metadata == m_entry.metadata;
    const bool started = m_job.started_targets.contains(target);

    if (!started && !resumable && m_found) {
        auto confirmed = co_await confirm_overwrite(local_path_text(target), *m_found, false, m_job, m_control);
        if (!confirmed)
            co_return std::unexpected(std::move(confirmed).error());
        if (!*confirmed)
            co_return Offset{};
    }
    if (!leftover)
        co_return Offset{0};
    co_return co_await resume_point(m_job, m_entry, m_local.temporary_path, *leftover, record_found, resumable, started,
                                    m_control);
}

DownloadRecord FileDownload::make_record() const
{
    DownloadRecord record;
    record.endpoint = m_job.endpoint;
    record.host_key = m_job.host_key;
    record.source = m_entry.remote_path;
    record.source_metadata = m_entry.metadata;
    record.target = m_entry.local_path;
    record.temporary = m_local.temporary_path;
    return record;
}

Task<SftpResult<std::optional<bool>>> FileDownload::use_read_ahead(std::uint64_t offset, const DownloadRecord& record)
{
    // Its bytes serve a file that starts afresh, when nothing was asked
    // since (an answer lets time pass); otherwise it is read again.
    if (offset == 0 && !*m_local.temporary && m_prepared->is_read() && m_prepared->is_current()) {
        auto data = co_await collect_data(m_session, *m_prepared, m_control);
        if (!data)
            co_return std::unexpected(std::move(data).error());
        if (*data) {
            auto written = co_await write_read_ahead(m_job, m_entry, m_found, record, std::move(**data), m_control);
            if (!written)
                co_return std::unexpected(std::move(written).error());
            co_return std::optional<bool>(*written);
        }
    }
    auto settled = co_await settle_prepared(m_session, *m_prepared);
    if (!settled)
        co_return std::unexpected(std::move(settled).error());
    co_return std::optional<bool>();
}

Task<SftpResult<bool>> FileDownload::receive(std::uint64_t offset, const DownloadRecord& record)
{
    // The record saved and the temporary opened on the file thread while
    // the remote file is opened: an open reads nothing, and the first byte
    // is asked for only once the record is on disk. One descriptor, opened
    // without following a link, carries the data, the attributes and the
    // flush: nothing can be swapped in between.
    using namespace asio::experimental::awaitable_operators;
    LocalFiles& files = *m_job.files;
    auto save_and_open = [folder = m_job.journal_folder, record, temporary = m_local.temporary_path,
                          create_new = !*m_local.temporary]() -> Result<UniqueFd> {
        QV_TRY(journal::save_download_record(folder, record));
        return open_temporary(temporary, create_new);
    };
    auto prepare = files.run(std::move(save_and_open));
    auto open_remote = cancellable(m_control, m_session.open_read(m_entry.remote_path));
    auto both = std::move(prepare) && std::move(open_remote);
    auto [opened, handle] = co_await std::move(both);
    if (!opened || !handle) {
        if (handle)
            (void)co_await m_session.close(std::move(*handle));
        if (!opened)
            co_return fail_connect(local_failure(opened.error()));
        co_return std::unexpected(std::move(handle).error());
    }
    auto fd = std::make_shared<const UniqueFd>(std::move(*opened));
    auto received = co_await download_file_data(m_session, *handle, m_entry.metadata.size, m_control, m_job.progress,
                                                files, fd, offset);
    if (!received) {
        // After a stop the handle is let go without waiting for the reply:
        // a server that stalls must not hold the stop up.
        if (is_cancelled(received.error()))
            m_session.close_without_reply(*handle);
        else
            (void)co_await m_session.close(std::move(*handle));
        co_return std::unexpected(std::move(received).error());
    }
    co_return co_await finish(std::move(fd), std::move(*handle), record);
}

Task<SftpResult<bool>> FileDownload::finish(std::shared_ptr<const UniqueFd> fd, std::string handle,
                                            const DownloadRecord& record)
{
    // The target is looked at again and, unless it changed (which needs a
    // question first), the temporary gets its time and mode and is flushed
    // while the close travels.
    using namespace asio::experimental::awaitable_operators;
    const fs::path& target = m_entry.local_path;
    auto flush_temporary = [fd, target, found = m_found, entry = m_entry]() -> Finished {
        Finished finished{local_metadata(target), false};
        if (!finished.now)
            return finished;
        const auto& now = *finished.now;
        if (now && local_item_changed(found, *now))
            return finished;
        auto done = finish_temporary(fd->get(), entry.metadata.modified, published_mode(entry, now));
        if (!done)
            return Finished{fail(std::move(done).error()), false};
        finished.flushed = true;
        return finished;
    };
    auto flush = m_job.files->run(std::move(flush_temporary));
    auto close = m_session.close(std::move(handle));
    auto after = std::move(flush) && std::move(close);
    auto [finished, closed] = co_await std::move(after);
    if (!closed)
        co_return closed;
    if (!finished.now)
        co_return fail_connect(local_failure(finished.now.error()));
    const std::optional<LocalItem> now = *finished.now;
    if (!finished.flushed) {
        auto confirmed = co_await confirm_overwrite(local_path_text(target), *now, true, m_job, m_control);
        if (!confirmed || !*confirmed)
            co_return confirmed;
    }
    auto publishing = start_publish(m_job, fd, m_entry, record, now, finished.flushed);
    auto published = co_await publishing.result();
    if (!published)
        co_return fail_connect(local_failure(published.error()));
    co_return true;
}

Task<SftpResult<bool>> fetch_file(DownloadJob& job, SftpClient& session, const DownloadEntry& entry,
                                  const std::optional<LocalItem>& found, EntryLocalState& local,
                                  std::optional<PreparedEntry> prepared, TransferControl& control)
{
    FileDownload download(job, session, entry, found, local, std::move(prepared), control);
    co_return co_await download.run();
}

} // namespace

Result<std::optional<LocalItem>> local_metadata(const fs::path& path)
{
#if defined(_WIN32)
    auto found = local_fs::lstat_path(path);
    if (!found)
        return fail(std::move(found).error());
    if (!*found)
        return std::optional<LocalItem>{};
    const platform::FileStatus& st = **found;
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<LocalItem>{};
        return fail(local_fs::os_error(errno));
    }
#endif
    LocalItem item;
    item.mode = static_cast<std::uint32_t>(st.st_mode);
    item.size = static_cast<std::uint64_t>(st.st_size);
    item.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return std::optional<LocalItem>(item);
}

bool local_item_changed(const std::optional<LocalItem>& before, const LocalItem& now)
{
    if (!before)
        return true;
    return before->size != now.size || before->modified_ns != now.modified_ns ||
           before->is_directory() != now.is_directory() || before->is_link() != now.is_link();
}

asio::awaitable<SftpResult<bool>> confirm_overwrite(std::string title, LocalItem item, bool changed_flag,
                                                    DownloadJob& job, TransferControl& control)
{
    if (item.is_directory())
        co_return failure<bool>(ModelText::tr(kFolderInTheWay));
    if (!changed_flag && job.remembered_answer != kNoRememberedAnswer)
        co_return job.remembered_answer == question::kGoAhead;
    job.progress.set_state(TransferState::Asking, control.events);
    std::string message = changed_flag ? ModelText::tr("目标在下载期间发生变化。") : "";
    const std::optional<std::uint32_t> seconds =
        item.modified_ns >= 0 && item.modified_ns / 1'000'000'000 < (std::int64_t{1} << 32)
            ? std::optional(static_cast<std::uint32_t>(item.modified_ns / 1'000'000'000))
            : std::nullopt;
    message += ModelText::tr("本地已有同名项目（%n 字节，修改时间 %1）。覆盖会替换它。", nullptr, item.size,
                             {modified_text(seconds)});
    auto answer = co_await ask_question(control, std::move(title), std::move(message), question::kConflict);
    if (!answer)
        co_return std::unexpected(std::move(answer).error());
    if (answer->apply_to_all && !changed_flag)
        job.remembered_answer = answer->choice;
    job.progress.set_state(TransferState::Running, control.events);
    co_return answer->choice == question::kGoAhead;
}

asio::awaitable<SftpResult<bool>> fetch_entry(DownloadJob& job, SftpClient& session, DownloadEntry entry,
                                              TransferControl& control)
{
    if (!job.ahead)
        job.ahead = std::make_shared<DownloadAhead>();
    auto taken = co_await job.ahead->take(job, session, entry);
    if (!taken)
        co_return std::unexpected(std::move(taken).error());
    std::optional<PreparedEntry> prepared = std::move(*taken);
    // Read ahead, the local side holds unless a question came since.
    std::optional<LocalCall<EntryLocalState>> reading;
    if (!prepared || !prepared->is_current())
        reading.emplace(read_entry_state(job, entry));
    // The entry at the cursor asks for the ones after it (a nested call, or
    // a test's single entry, does not).
    const bool is_current = job.cursor < job.entries.size() && job.entries[job.cursor] == entry;
    if (is_current)
        co_await job.ahead->advance(job, session, control);
    std::optional<EntryLocalState> read;
    if (reading)
        read = co_await reading->result();
    else
        read = co_await prepared->take_local();
    EntryLocalState& local = *read;
    if (local.inside_data_directory)
        co_return failure<bool>(ModelText::tr(local_fs::kInsideDataDirectory));
    if (!local.target)
        co_return fail_connect(local_failure(local.target.error()));
    const std::optional<LocalItem> found = *local.target;
    switch (entry.metadata.kind) {
    case FileKind::Directory:
        co_return co_await fetch_directory(job, entry, found);
    case FileKind::Symlink:
        co_return co_await fetch_link(job, session, entry, found, control);
    case FileKind::File:
        co_return co_await fetch_file(job, session, entry, found, local, std::move(prepared), control);
    case FileKind::Other:
        break;
    }
    co_return failure<bool>(ModelText::tr(kSpecialFile));
}

} // namespace quorvex::sftp::download
