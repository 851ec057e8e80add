#pragma once

// The local file calls of uploads, downloads and the explorer's local pane.
// On Linux they are the POSIX calls themselves (open, pread, pwritev, fstat,
// lstat, dirent), made where they are used; this header only names their
// status record and its link test. On Windows they are these functions:
// descriptors are C runtime descriptors that own a handle from CreateFileW
// (not inherited, a final link not followed), positional reads and writes
// go through an OVERLAPPED offset, and a reparse point whose tag is a name
// surrogate (a symbolic link, a junction) is a link, so that a tree's links
// stay skipped as they are on Linux; other reparse points (cloud
// placeholders, deduplicated files) are what they hold.
// Blocking; any thread.

#include <sys/stat.h>

#include <cstdint>

#if defined(_WIN32)
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#endif

namespace quorvex::platform {

#if !defined(_WIN32)

using FileStatus = struct stat;

inline bool is_link_mode(std::uint32_t mode)
{
    return S_ISLNK(mode);
}

#else

// The mode bits of a link, which the Windows C runtime does not name.
inline constexpr std::uint32_t kLinkModeBits = 0120000;

// A time as seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct FileTime {
    std::int64_t tv_sec = 0;
    long tv_nsec = 0;
};

// What the transfers read of a stat record, under the same names: the type
// bits (S_IFREG, S_IFDIR or kLinkModeBits) with rw-r--r-- (r--r--r-- for a
// read-only item, rwx for a folder), the size and the modification time.
struct FileStatus {
    std::uint32_t st_mode = 0;
    std::int64_t st_size = 0;
    FileTime st_mtim;
};

inline bool is_link_mode(std::uint32_t mode)
{
    return (mode & S_IFMT) == kLinkModeBits;
}

enum class FileOpen {
    Read,           // an existing file, for reading
    Write,          // for writing, made when missing, never truncated
    WriteNew,       // for writing, made here: an existing name fails
    ReadAttributes, // anything, for its status only
};

// Opens `path` as asked; `fd` is then a descriptor that ::close() releases.
// A link at `path` opens as itself (its status shows a link).
[[nodiscard]] std::error_code open_file(const std::filesystem::path& path, FileOpen how, int& fd);

// One ReadFile at `offset`; `done` is 0 at the end of the file.
[[nodiscard]] std::error_code read_at(int fd, void* data, std::size_t size, std::uint64_t offset, std::size_t& done);
// One WriteFile at `offset`; `done` bytes were taken.
[[nodiscard]] std::error_code write_at(int fd, const void* data, std::size_t size, std::uint64_t offset,
                                       std::size_t& done);

[[nodiscard]] std::error_code file_status(int fd, FileStatus& status);
// The item itself, a link not followed; nullopt when nothing is there.
[[nodiscard]] std::error_code link_status(const std::filesystem::path& path, std::optional<FileStatus>& status);

// Sets the end of the file (SetFileInformationByHandle).
[[nodiscard]] std::error_code set_file_size(int fd, std::uint64_t size);
// Sets the modification time, and the access time when given.
[[nodiscard]] std::error_code set_file_times(int fd, const FileTime& modified,
                                             const std::optional<FileTime>& accessed = std::nullopt);
// Waits until the contents are on the disk (FlushFileBuffers).
[[nodiscard]] std::error_code flush_file(int fd);

struct DirectoryEntry {
    std::string name; // UTF-8
    FileStatus status;
};
// Every entry but "." and "..", in the system's order (FindFirstFileExW).
// Fails when `directory` is a link, as O_NOFOLLOW would.
[[nodiscard]] std::error_code list_directory(const std::filesystem::path& directory,
                                             std::vector<DirectoryEntry>& entries);

// Whether the code says that nothing is at the path (or at a folder on the way).
bool is_not_found(const std::error_code& error);

// "Access is denied. (os error 5)": the system's text and its own number.
std::string error_text(const std::error_code& error);

// Whether UTF-8 `name` (from a server, say) can name a file here: at most
// 255 UTF-16 units, no control character and none of < > : " / \ | ? *, no
// trailing dot or space, and not a device name (AUX, NUL, PRN, CON, COM1-9,
// LPT1-9 in any case) once everything from its first dot is cut off, since
// "con.tar.gz" opens the console as well.
bool is_valid_file_name(std::string_view name);

#endif

} // namespace quorvex::platform
