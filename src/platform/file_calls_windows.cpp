/*
 * Carries out path-based file calls through the C runtime's wide functions, which set errno
 * themselves and return -1 on failure. Renaming is the exception: it goes through replace_file,
 * whose Windows error code is translated into errno so that callers see one convention.
 */
#include "platform/file_calls.h"

#include "platform/system.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace quorvex::platform {

namespace {

// Codes without a close POSIX match become EIO, so a caller can tell only missing, refused and
// full apart.
void set_errno_from(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    // Another process has the file open in a way that excludes this access.
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
        break;
    }
}

} // namespace

int open_file_for_reading(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_file_for_writing(const std::filesystem::path& path, int flags)
{
    // The permission bits count only when the file is created; without _S_IWRITE the new file
    // would be read-only.
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | flags, _S_IREAD | _S_IWRITE);
}

int unlink_file(const std::filesystem::path& path)
{
    return ::_wunlink(path.c_str());
}

int rename_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const std::error_code error = replace_file(from, to, false);
    if (!error)
        return 0;
    set_errno_from(static_cast<DWORD>(error.value()));
    return -1;
}

int sync_file(int fd)
{
    return ::_commit(fd);
}

int file_size(const std::filesystem::path& path, std::uint64_t& size)
{
    // The 64-bit record keeps sizes of 2 GiB and more intact. `size` is written only on success.
    struct _stat64 info {};
    if (::_wstat64(path.c_str(), &info) != 0)
        return -1;
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

} // namespace quorvex::platform
