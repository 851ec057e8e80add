// The download of one planned entry: a folder is made, a link or a special
// file is refused, a file goes through its ".filepart" temporary and a
// resume record, and is renamed over its target only once it is complete
// and still wanted.

#include "sftp/download.h"

#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/local_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace quorvex::sftp::download {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileInTheWay = "本地已有同名文件，不会替换为目录";
constexpr const char* kNoLinks = "此系统不支持创建符号链接";
constexpr const char* kSpecialFile = "不支持下载设备、套接字或其他特殊文件";
constexpr const char* kFolderInTheWay = "本地已有同名目录，不会删除它";
constexpr const char* kTemporaryTooLong = "本地 .filepart 文件比远程文件大，无法续传。";
constexpr const char* kRemoteChanged = "远程文件在上次下载后已变化，无法续传。";
constexpr const char* kUnfinished =
    "发现未完成的 .filepart 文件。续传会按它的现有大小跳过远程文件前缀，请确认远程文件仍是同一版本。";

template <typename T> SftpResult<T> failure(std::string text)
{
    return fail_connect(ConnectError::message(std::move(text)));
}

std::string not_regular_text(const fs::path& temporary)
{
    return "临时文件 " + temporary.native() + " 不是普通文件";
}

Task<SftpResult<std::optional<LocalItem>>> observe(LocalFiles& files, fs::path path)
{
    auto look = [path = std::move(path)] { return local_metadata(path); };
    auto item = co_await files.run(std::move(look));
    if (!item)
        co_return fail_connect(local_failure(item.error()));
    co_return std::move(*item);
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
// remote one less the umask), then the disk.
Result<void> finish_temporary(int fd, std::optional<std::uint32_t> modified, mode_t mode)
{
    if (modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified), 0}};
        if (::futimens(fd, times) != 0)
            return fail(local_fs::os_error(errno));
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return fail(local_fs::os_error(errno));
    return {};
}

Result<void> publish_file(const fs::path& temporary, const fs::path& target)
{
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(local_fs::os_error(errno));
    return {};
}

Task<SftpResult<bool>> fetch_directory(DownloadJob& job, const DownloadEntry& entry,
                                       const std::optional<LocalItem>& found)
{
    if (found) {
        if (found->is_directory())
            co_return true;
        co_return failure<bool>(kFileInTheWay);
    }
    auto make_folder = [path = entry.local_path]() -> Result<void> {
        if (::mkdir(path.c_str(), 0777) != 0)
            return fail(local_fs::os_error(errno));
        return {};
    };
    auto made = co_await job.files->run(std::move(make_folder));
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
    if (found) {
        auto confirmed = co_await confirm_overwrite(entry.local_path.native(), *found, false, job, control);
        if (!confirmed || !*confirmed)
            co_return confirmed;
    }
    // A server must not choose where local links point.
    co_return failure<bool>(kNoLinks);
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
        auto answer = co_await ask_question(control, entry.remote_path,
                                            partial.size > entry.metadata.size ? kTemporaryTooLong : kRemoteChanged,
                                            question::kCannotResume);
        if (!answer)
            co_return std::unexpected(std::move(answer).error());
        if (answer->choice != question::kRestart)
            co_return Point{};
        co_return Point{0};
    }
    if (started)
        co_return Point{partial.size};
    progress.set_state(TransferState::Asking, control.events);
    auto answer = co_await ask_question(control, entry.remote_path, kUnfinished, question::kUnfinished);
    if (!answer)
        co_return std::unexpected(std::move(answer).error());
    if (answer->choice == question::kSkip)
        co_return Point{};
    progress.set_state(TransferState::Running, control.events);
    co_return Point{answer->choice == question::kRestart ? 0 : partial.size};
}

// The remote file into the open temporary; the handle is closed whatever happens.
Task<SftpResult<void>> receive(DownloadJob& job, SftpClient& session, const DownloadEntry& entry,
                               std::shared_ptr<const UniqueFd> temporary, std::uint64_t offset,
                               TransferControl& control)
{
    auto handle = co_await cancellable(control, session.open_read(entry.remote_path));
    if (!handle)
        co_return std::unexpected(std::move(handle).error());
    auto received = co_await download_file_data(session, *handle, entry.metadata.size, control, job.progress,
                                                *job.files, std::move(temporary), offset);
    auto closed = co_await session.close(std::move(*handle));
    if (!received)
        co_return received;
    co_return closed;
}

Task<SftpResult<bool>> fetch_file(DownloadJob& job, SftpClient& session, const DownloadEntry& entry,
                                  const std::optional<LocalItem>& found, TransferControl& control)
{
    const fs::path& target = entry.local_path;
    const fs::path temporary = temporary_path(target);
    LocalFiles& files = *job.files;

    auto load = [folder = job.journal_folder, endpoint = job.endpoint,
                                      source = entry.remote_path, target] {
        return journal::load_download_record(folder, endpoint, source, target);
    };
    auto loaded = co_await files.run(std::move(load));
    if (!loaded)
        co_return fail_connect(local_failure(loaded.error()));
    auto partial = co_await observe(files, temporary);
    if (!partial)
        co_return std::unexpected(std::move(partial).error());

    const bool record_found = loaded->has_value();
    const bool resumable =
        record_found &&
        journal::check_record_match(**loaded, job.endpoint, job.host_key, entry.remote_path, target).has_value() &&
        (*loaded)->source_metadata == entry.metadata;
    const bool started = job.started_targets.contains(target);

    if (!started && !resumable && found) {
        auto confirmed = co_await confirm_overwrite(target.native(), *found, false, job, control);
        if (!confirmed || !*confirmed)
            co_return confirmed;
    }
    std::uint64_t offset = 0;
    if (*partial) {
        auto point = co_await resume_point(job, entry, temporary, **partial, record_found, resumable, started, control);
        if (!point)
            co_return std::unexpected(std::move(point).error());
        if (!*point)
            co_return false;
        offset = **point;
    }
    job.started_targets.insert(target);

    DownloadRecord record;
    record.endpoint = job.endpoint;
    record.host_key = job.host_key;
    record.source = entry.remote_path;
    record.source_metadata = entry.metadata;
    record.target = target;
    record.temporary = temporary;
    auto save = [folder = job.journal_folder, record] { return journal::save_download_record(folder, record); };
    auto saved = co_await files.run(std::move(save));
    if (!saved)
        co_return fail_connect(local_failure(saved.error()));
    if (auto stop = check_cancelled(control); !stop)
        co_return std::unexpected(std::move(stop).error());

    // One descriptor, opened without following a link, carries the data,
    // the attributes and the flush: nothing can be swapped in between.
    auto open = [temporary] { return open_temporary(temporary); };
    auto opened = co_await files.run(std::move(open));
    if (!opened)
        co_return fail_connect(local_failure(opened.error()));
    auto fd = std::make_shared<const UniqueFd>(std::move(*opened));
    auto received = co_await receive(job, session, entry, fd, offset, control);
    if (!received)
        co_return std::unexpected(std::move(received).error());

    auto now = co_await observe(files, target);
    if (!now)
        co_return std::unexpected(std::move(now).error());
    if (*now && local_item_changed(found, **now)) {
        auto confirmed = co_await confirm_overwrite(target.native(), **now, true, job, control);
        if (!confirmed || !*confirmed)
            co_return confirmed;
    }
    // A replaced file keeps its mode; a new one gets the remote mode as a
    // new local file would.
    const mode_t mode = *now && (*now)->is_regular()
                            ? static_cast<mode_t>((*now)->mode & 07777)
                            : static_cast<mode_t>(entry.metadata.permissions.value_or(0666) & 0777 & ~current_umask());
    auto publish = [fd, temporary, target, modified = entry.metadata.modified, mode] {
        auto finished = finish_temporary(fd->get(), modified, mode);
        if (!finished)
            return finished;
        return publish_file(temporary, target);
    };
    auto published = co_await files.run(std::move(publish));
    if (!published)
        co_return fail_connect(local_failure(published.error()));
    auto forget = [folder = job.journal_folder, record] { return journal::remove_download_record(folder, record); };
    auto removed = co_await files.run(std::move(forget));
    if (!removed)
        co_return fail_connect(local_failure(removed.error()));
    co_return true;
}

} // namespace

Result<std::optional<LocalItem>> local_metadata(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<LocalItem>{};
        return fail(local_fs::os_error(errno));
    }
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
        co_return failure<bool>(kFolderInTheWay);
    if (!changed_flag && job.remembered_answer != kNoRememberedAnswer)
        co_return job.remembered_answer == question::kGoAhead;
    job.progress.set_state(TransferState::Asking, control.events);
    std::string message = changed_flag ? "目标在下载期间发生变化。" : "";
    const std::optional<std::uint32_t> seconds =
        item.modified_ns >= 0 && item.modified_ns / 1'000'000'000 < (std::int64_t{1} << 32)
            ? std::optional(static_cast<std::uint32_t>(item.modified_ns / 1'000'000'000))
            : std::nullopt;
    message += "本地已有同名项目（" + std::to_string(item.size) + " 字节，修改时间 " + modified_text(seconds) +
               "）。覆盖会替换它。";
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
    if (!job.data_directory.empty()) {
        auto look = [path = entry.local_path, folder = job.data_directory] {
            return local_fs::lies_within(path, folder);
        };
        const bool inside = co_await job.files->run(std::move(look));
        if (inside)
            co_return failure<bool>(local_fs::kInsideDataDirectory);
    }
    auto found = co_await observe(*job.files, entry.local_path);
    if (!found)
        co_return std::unexpected(std::move(found).error());
    switch (entry.metadata.kind) {
    case FileKind::Directory:
        co_return co_await fetch_directory(job, entry, *found);
    case FileKind::Symlink:
        co_return co_await fetch_link(job, session, entry, *found, control);
    case FileKind::File:
        co_return co_await fetch_file(job, session, entry, *found, control);
    case FileKind::Other:
        break;
    }
    co_return failure<bool>(kSpecialFile);
}

} // namespace quorvex::sftp::download
