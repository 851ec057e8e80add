/*
 * Reads what a local item is, lists a directory, pushes written data towards the disk and tests
 * whether one path lies inside another. The calls have two sets of bodies: on Windows they mostly
 * hand the work to the platform layer, elsewhere they call the system directly. Error codes that
 * are reported pass through os_error and come out as an Error of kind Io. Lookups and listings
 * return the raw status, which metadata_of turns into the program's own form. Nothing is kept
 * between calls, so their order matters only for a range, whose write-out is started first and
 * waited for later.
 */
#include "sftp/local_fs.h"

#include "ssh/connect_error.h"

#if !defined(_WIN32)
#include <dirent.h>
#endif
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvex::sftp::local_fs {

namespace {

// Sees a link only if the mode was taken without following it; a mode from a plain stat describes
// the link's target instead.
FileKind kind_of(std::uint32_t mode)
{
    if (S_ISREG(mode))
        return FileKind::File;
    if (S_ISDIR(mode))
        return FileKind::Directory;
#if defined(_WIN32)
    if (platform::is_link_mode(mode))
        return FileKind::Symlink;
#else
    if (S_ISLNK(mode))
        return FileKind::Symlink;
#endif
    return FileKind::Other; // FIFOs, sockets, devices
}

#if !defined(_WIN32)
// closedir also closes the descriptor the stream was made from, so nothing else may close that
// one.
struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
#endif

} // namespace

#if defined(_WIN32)

// Windows has no call that starts the write-back of a range: the final
// FlushFileBuffers does the whole work, and reports a failed write.
void start_writeback(int, std::uint64_t, std::uint64_t) {}

Result<void> finish_writeback(int, std::uint64_t, std::uint64_t)
{
    return {};
}

#else

namespace {

// Errors that say the call is not offered for this descriptor.
bool writeback_unsupported(int error_number)
{
    return error_number == EINVAL || error_number == ESPIPE || error_number == ENOSYS ||
           error_number == EOPNOTSUPP;
}

} // namespace

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length)
{
    // A length of 0 would mean "up to the end of the file" to sync_file_range, so an empty range
    // is stopped here. The result is dropped because finish_writeback waits for the range and
    // reports.
    if (length > 0)
        (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                                SYNC_FILE_RANGE_WRITE);
}

Result<void> finish_writeback(int fd, std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return {};
    // The first wait lets write-outs already under way end, so that a page changed again meanwhile
    // is written once more; the last one waits for what this call started.
    constexpr unsigned kFlags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    // An interrupted wait starts again over the whole range.
    while (::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), kFlags) != 0) {
        if (errno == EINTR)
            continue;
        if (writeback_unsupported(errno))
            return {};
        return fail(os_error(errno));
    }
    return {};
}

#endif

FileMetadata metadata_of(const platform::FileStatus& st)
{
    FileMetadata metadata;
    metadata.kind = kind_of(st.st_mode);
    // st_size is signed: a negative one becomes 0 here, where a bare cast would make it a huge
    // size.
    metadata.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // The time has to fit 32 unsigned bits: 4294967295 is kept, while -1 and 4294967296 leave
    // `modified` unset instead of wrapping round to a wrong date.
    if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_sec < (std::int64_t{1} << 32))
        metadata.modified = static_cast<std::uint32_t>(st.st_mtim.tv_sec);
    metadata.permissions = static_cast<std::uint32_t>(st.st_mode);
    return metadata;
}

// Callers hand over errno straight after the failed call, since a later library call may overwrite
// it.
Error os_error(int error_number)
{
    return Error{ErrorKind::Io, ssh::IoError::from_errno(error_number).text, {}};
}

#if defined(_WIN32)

Error os_error(const std::error_code& error)
{
    return Error{ErrorKind::Io, platform::error_text(error), {}};
}

Result<OpenedFile> open_file(const std::filesystem::path& path, platform::FileOpen how)
{
    int opened = -1;
    if (const std::error_code error = platform::open_file(path, how, opened))
        return fail(os_error(error));
    // The descriptor gets its owner before the status is read, so a failure there does not leak
    // it.
    OpenedFile file{UniqueFd(opened), {}};
    if (const std::error_code error = platform::file_status(file.fd.get(), file.status))
        return fail(os_error(error));
    return file;
}

Result<std::optional<platform::FileStatus>> lstat_path(const std::filesystem::path& path)
{
    std::optional<platform::FileStatus> status;
    if (const std::error_code error = platform::link_status(path, status))
        return fail(os_error(error));
    return status;
}

Result<std::vector<Child>> list_directory(const std::filesystem::path& directory)
{
    std::vector<platform::DirectoryEntry> entries;
    if (const std::error_code error = platform::list_directory(directory, entries))
        return fail(os_error(error));
    std::vector<Child> children;
    children.reserve(entries.size());
    for (platform::DirectoryEntry& entry : entries)
        children.push_back({std::move(entry.name), entry.status});
    return children;
}

#else

Result<std::optional<struct stat>> lstat_path(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return std::optional<struct stat>(st);
    // Only ENOENT counts as "nothing there". Other errors, such as ENOTDIR for a path that runs
    // through a regular file, are failures.
    if (errno == ENOENT)
        return std::optional<struct stat>();
    return fail(os_error(errno));
}

Result<std::vector<Child>> list_directory(const std::filesystem::path& directory)
{
    // A link or a non-directory as the last component makes the open itself fail, so no separate
    // check could be outrun by a change on disk.
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fail(os_error(errno));
    // Given fd.get(), not a released descriptor: if fdopendir fails, `fd` still owns and closes
    // it.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
    if (!dir)
        return fail(os_error(errno));
    (void)fd.release(); // the DIR owns it now
    std::vector<Child> children;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the fstatat below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return fail(os_error(errno));
            return children;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Looked up relative to the open directory, so renaming the folder meanwhile does no harm.
        // A child that fails, for instance one just deleted, keeps its error and the listing goes
        // on.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            children.push_back({std::string(name), st});
        else
            children.push_back({std::string(name), fail(os_error(errno))});
    }
}

#endif

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    // Without this, an empty base would run out at once in the comparison below and every path
    // would count as inside.
    if (folder.empty())
        return false;
    // A path that cannot be resolved (a folder on the way unreadable) is
    // compared as written.
    auto resolve = [](const std::filesystem::path& item) {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(item, error);
        return error || resolved.empty() ? item.lexically_normal() : resolved;
    };
    const std::filesystem::path resolved = resolve(path);
    const std::filesystem::path base = resolve(folder);
    // Compares whole components, not characters: for the folder /srv/data, /srv/data/keys uses up
    // the base and lies within, while /srv/database already differs at "data".
    auto [in_base, in_path] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    // The folder itself counts, and so does anything below it ("dir/" ends in an empty name).
    return in_base == base.end() || (std::next(in_base) == base.end() && in_base->empty());
}

} // namespace quorvex::sftp::local_fs
