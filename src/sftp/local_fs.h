#pragma once

// The local file-system calls that uploads and downloads make, in the forms
// this system offers: kinds from lstat (anything that is not a regular file,
// a directory or a link is Other, so that a FIFO or a device is never
// opened), descriptors opened without following a final link, and errors
// in the product's "<system text> (os error N)" form. Blocking: they run on
// the job's LocalFiles thread. Any thread.

#include "core/result.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/local_file.h"
#include "sftp/entry.h"

#include <sys/stat.h>

#include <system_error>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::sftp::local_fs {

// Kind, size, whole-second modification time (absent before 1970 and from
// 2^32 s on) and mode (type bits included) of a stat result.
FileMetadata metadata_of(const platform::FileStatus& st);

// The item itself, links not followed; none when nothing is there.
Result<std::optional<platform::FileStatus>> lstat_path(const std::filesystem::path& path);

// Why a CLI transfer refuses an item inside the program's data directory
// (keys, trust file, vault): a script must not read them, nor overwrite them.
inline constexpr const char* kInsideDataDirectory = QT_TRANSLATE_NOOP("ModelText", "不能通过外部 CLI 传输 Quorvex 数据目录中的文件");

// Whether `path` (existing or not) is `folder` or lies below it once the
// links in both are resolved. An empty folder holds nothing.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// "No such file or directory (os error 2)".
Error os_error(int error_number);
#if defined(_WIN32)
// The same for an error of the Windows file calls ("Access is denied. (os error 5)").
Error os_error(const std::error_code& error);

// A file opened as `how` says (a final link is not followed), with what it
// is: the caller refuses one that is not a regular file in its own words.
struct OpenedFile {
    UniqueFd fd;
    platform::FileStatus status;
    bool is_regular() const { return (status.st_mode & S_IFMT) == S_IFREG; }
};
Result<OpenedFile> open_file(const std::filesystem::path& path, platform::FileOpen how);
#endif

// Starts writing the range's dirty pages to the disk without waiting for
// them (sync_file_range), so that a long download's final flush finds little
// left to do. Only a hint: nothing is reported, nothing is waited for.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Waits until the range's pages are on the disk, starting what is still
// dirty. A failed write shows here: the descriptor's error is consumed, so a
// later fsync would no longer report it. A file system that cannot do this
// is no failure (the final fsync still does the work).
Result<void> finish_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// One listed child: its name and its own metadata (or why it could not be read).
struct Child {
    std::string name;
    Result<platform::FileStatus> status;
};
// Every entry of a directory but "." and "..", in the system's order.
Result<std::vector<Child>> list_directory(const std::filesystem::path& directory);

} // namespace quorvex::sftp::local_fs
