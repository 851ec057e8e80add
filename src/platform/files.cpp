/*
 * Renames without overwriting and finds the user's home folder through POSIX and Linux calls. The
 * two functions share no state.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::platform {

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    // Only a kernel or file system without the flag goes on to the fallback. Other errors, a taken
    // name (EEXIST) among them, are final.
    if (error != ENOSYS && error != EINVAL)
        return {error, std::generic_category()};
    // EINVAL also means "into its own subdirectory"; the plain rename below
    // reports that again.
    struct stat st {
    };
    // lstat, not stat: a dangling link must count as a taken name.
    if (::lstat(to.c_str(), &st) == 0)
        return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    return {errno, std::generic_category()};
}

std::filesystem::path home_directory()
{
    // An empty HOME is treated as unset.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

} // namespace quorvex::platform
