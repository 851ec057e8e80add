#pragma once

// The few file calls of the settings, host, update and CLI code that name a
// path, with their POSIX meaning on both systems: a file descriptor, or -1
// with errno set. Linux: the calls themselves, inline. Windows: the C
// runtime's wide forms (paths are UTF-16 there), binary and not inherited
// by child processes, so the descriptors work with read()/write()/close().

#include <cstdint>
#include <filesystem>

#if !defined(_WIN32)
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvex::platform {

#if defined(_WIN32)

int open_file_for_reading(const std::filesystem::path& path);
// `flags`: O_TRUNC or O_APPEND; the file is created 0644 when missing.
int open_file_for_writing(const std::filesystem::path& path, int flags);
int unlink_file(const std::filesystem::path& path);
// Replaces an existing `to`, as rename() does (the runtime's own refuses).
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
int sync_file(int fd);
// stat()'s st_size.
int file_size(const std::filesystem::path& path, std::uint64_t& size);

#else

inline int open_file_for_reading(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

inline int open_file_for_writing(const std::filesystem::path& path, int flags)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
}

inline int unlink_file(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

inline int rename_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename(from.c_str(), to.c_str());
}

inline int sync_file(int fd) { return ::fsync(fd); }

inline int file_size(const std::filesystem::path& path, std::uint64_t& size)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

#endif

} // namespace quorvex::platform
