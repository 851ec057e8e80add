/*
 * Carries out the local pane's disk work, with one set of methods for Windows and one for POSIX
 * systems. Listings first resolve the folder to its canonical path, then describe its entries one
 * at a time, looking through a link only to learn its target's kind and size. Failures are turned
 * into an Error with a short message and a longer detail. Permission changes exist only on the
 * POSIX side, where a recursive walk works relative to open directory descriptors instead of full
 * paths. No state is kept between calls.
 */
#include "explorer/local_disk.h"

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/desktop_files.h"
#include "platform/files.h"
#include "platform/local_file.h"

#include <cerrno>
#include <cstring>
#if !defined(_WIN32)
#include <dirent.h>
#endif
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace quorvex::explorer {
namespace {

// Whatever is neither a link nor a directory, such as a socket or a device, counts as File.
LocalEntryKind kind_of(std::uint32_t mode)
{
#if defined(_WIN32)
    if (platform::is_link_mode(mode))
        return LocalEntryKind::Link;
#else
    if (S_ISLNK(mode))
        return LocalEntryKind::Link;
#endif
    return S_ISDIR(mode) ? LocalEntryKind::Folder : LocalEntryKind::File;
}

// Gives no value for times before 1970 or beyond 32 unsigned bits. A bare cast would wrap instead:
// -1 would turn into 4294967295, a date in 2106.
std::optional<std::uint32_t> modified_seconds(const platform::FileStatus& st)
{
    if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_sec > static_cast<time_t>(0xFFFFFFFFu))
        return std::nullopt;
    return static_cast<std::uint32_t>(st.st_mtim.tv_sec);
}

#if !defined(_WIN32)
// Lets a unique_ptr own a directory stream. closedir also closes the descriptor beneath the
// stream, which matters wherever that descriptor is used elsewhere.
struct DirClose {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

#endif

std::string system_text(int error)
{
    return std::strerror(error);
}

#if !defined(_WIN32)
// A failed directory read as the explorer shows it: the system's text and the code.
std::string os_error_text(int error)
{
    return system_text(error) + " (os error " + std::to_string(error) + ")";
}
#endif

// Home and the folders that stand for it compare equal however they are spelled.
std::filesystem::path same_folder_key(const std::filesystem::path& path)
{
    std::error_code error;
    // weakly_canonical also accepts a path whose tail does not exist. If it fails, the comparison
    // falls back to the spelling alone, with "." and ".." folded away.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

#if !defined(_WIN32)

Error permission_error(int error, const std::string& path)
{
    // Whatever the cause, the message is the same; only the detail tells a missing right from,
    // say, a read-only disk.
    return Error{ErrorKind::Unsupported, ModelText::tr("此系统不支持修改权限"), path + ": " + system_text(error)};
}

// Changes `name` (relative to `dir_fd`) and, for a recursive change, what
// lies below it. Links are skipped: nothing is looked up through them and
// their targets keep their modes.
Result<void> change_permissions_at(int dir_fd, const char* name, const std::string& shown,
                                   const PermissionChange& change)
{
    struct stat st {
    };
    // At the top of the walk `name` is a whole path and `dir_fd` is AT_FDCWD; further down it is a
    // single component inside an already open directory. Renaming a parent meanwhile therefore
    // cannot lead the walk elsewhere.
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {}; // gone meanwhile
        return std::unexpected(permission_error(errno, shown));
    }
    if (S_ISLNK(st.st_mode))
        return {};
    const bool is_directory = S_ISDIR(st.st_mode);
    // The type is settled before the mode is worked out, because only directories may gain the
    // extra x bits.
    const auto mode = static_cast<mode_t>(changed_mode(st.st_mode, change, is_directory));
    if (!is_directory) {
        // AT_SYMLINK_NOFOLLOW: a link that took the file's place meanwhile is refused, not followed.
        if (::fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
            return std::unexpected(permission_error(errno, shown));
        return {};
    }
    // The directory is opened before its mode changes, and the descriptor then serves for the
    // change, the listing and the children alike. It keeps meaning the same directory even if the
    // name is given to something else.
    const UniqueFd dir(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.is_valid()) {
        // An entry that has vanished, or that O_NOFOLLOW reports as a link, is skipped as success,
        // just as in the first look above.
        if (errno == ENOENT || errno == ELOOP)
            return {};
        return std::unexpected(permission_error(errno, shown));
    }
    auto set_own_mode = [&]() -> Result<void> {
        if (::fchmod(dir.get(), mode) != 0)
            return std::unexpected(permission_error(errno, shown));
        return {};
    };
    if (!change.recursive)
        return set_own_mode();
    // A directory that stays readable and searchable for its owner is
    // changed before its entries, one that loses that afterwards, so the
    // walk can always look inside it.
    const bool first = (mode & 0500) == 0500;
    // A new mode of 0700 holds both bits of 0500 and is set now, so a directory that was 0600
    // becomes searchable before its entries are reached. A new mode of 0600 holds only 0400 and
    // has to wait until the entries are done.
    if (first)
        QV_TRY(set_own_mode());
    // The names are gathered first and the stream is closed before descending, so that a deep tree
    // does not keep a stream open for each level and the listing is not read while its entries are
    // being changed.
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it. A duplicate is
        // handed over because `dir` is still needed for the children and for a late mode change.
        std::unique_ptr<DIR, DirClose> listing(::fdopendir(::dup(dir.get())));
        if (!listing)
            return std::unexpected(permission_error(errno, shown));
        for (;;) {
            // readdir returns null both at the end and on failure. Only errno tells them apart, so
            // it must be zero before each call.
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (!entry) {
                if (errno != 0)
                    return std::unexpected(permission_error(errno, shown));
                break;
            }
            const std::string_view child = entry->d_name;
            // Following these two would walk the same directory again or climb out of the tree.
            if (child != "." && child != "..")
                names.emplace_back(child);
        }
    }
    // `shown` grows into the full path for error texts only; the calls themselves use the
    // descriptor and the bare name. A failure ends the walk, and what was changed before it stays
    // changed.
    for (const std::string& child : names)
        QV_TRY(change_permissions_at(dir.get(), child.c_str(), shown + "/" + child, change));
    if (!first)
        QV_TRY(set_own_mode());
    return {};
}

#endif

} // namespace

// Sorts an errno value into an error kind with a fitting message. The detail carries the full path
// and the system's text in each case, while the message shows the system's text only when no fixed
// wording applies.
Error local_file_error(int error, const std::string& path)
{
    // The messages name the item, not its folder.
#if defined(_WIN32)
    const std::optional<std::filesystem::path> local = path_from_utf8(path);
    std::string name = local ? path_to_display_text(local->filename()) : std::string();
#else
    std::string name = std::filesystem::path(path).filename().string();
#endif
    // A path such as "/" has no last component, so the whole path stands in for the name.
    if (name.empty())
        name = path;
    const std::string detail = path + ": " + system_text(error);
    switch (error) {
    case ENOENT:
        return Error{ErrorKind::NotFound, ModelText::tr("「%1」不存在", {name}), detail};
    case EACCES:
    case EPERM:
        return Error{ErrorKind::Io, ModelText::tr("没有权限操作「%1」", {name}), detail};
    case EEXIST:
        return Error{ErrorKind::AlreadyExists, ModelText::tr("已有名为「%1」的项目", {name}), detail};
    default:
        return Error{ErrorKind::Io, ModelText::tr("「%1」：%2", {name, system_text(error)}), detail};
    }
}

#if defined(_WIN32)

namespace {

// Paths are UTF-8 text; a path's own form is UTF-16 here.
std::filesystem::path path_of(const std::string& text)
{
    // Text that is not valid UTF-8 has its bad parts replaced and is converted again, so callers
    // get a path rather than a failure. The second dereference relies on the replaced text being
    // convertible.
    if (auto path = path_from_utf8(text))
        return *std::move(path);
    return *path_from_utf8(replace_invalid_utf8(text));
}

// local_file_error's texts for a Windows error.
Error windows_file_error(const std::error_code& error, const std::string& path)
{
    std::string name = path_to_display_text(path_of(path).filename());
    if (name.empty())
        name = path;
    const std::string system = platform::error_text(error);
    const std::string detail = path + ": " + system;
    if (platform::is_not_found(error))
        return Error{ErrorKind::NotFound, ModelText::tr("「%1」不存在", {name}), detail};
    // Accepts the portable condition as well as the two raw Windows codes, so the result does not
    // depend on how the library maps them.
    if (error == std::errc::file_exists ||
        (error.category() == std::system_category() &&
         (error.value() == ERROR_ALREADY_EXISTS || error.value() == ERROR_FILE_EXISTS)))
        return Error{ErrorKind::AlreadyExists, ModelText::tr("已有名为「%1」的项目", {name}), detail};
    if (error.category() == std::system_category() && error.value() == ERROR_ACCESS_DENIED)
        return Error{ErrorKind::Io, ModelText::tr("没有权限操作「%1」", {name}), detail};
    return Error{ErrorKind::Io, ModelText::tr("「%1」：%2", {name, system}), detail};
}

// Must run before another Windows call gets the chance to overwrite the thread's last error.
std::error_code last_error()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

} // namespace

std::string LocalDisk::home_directory() const
{
    // Falls back to the drive root when the home path has no UTF-8 form.
    return path_to_utf8(platform::home_directory()).value_or("C:\\");
}

Result<LocalListing> LocalDisk::list_directory(const std::string& path) const
{
    std::error_code error;
    // canonical needs the folder to exist, so a missing one fails here, before anything is read.
    const std::filesystem::path canonical = std::filesystem::canonical(path_of(path), error);
    if (error)
        return fail(ErrorKind::Io, platform::error_text(error), path);
    const std::optional<std::string> canonical_text = path_to_utf8(canonical);
    // The listing hands its path back as UTF-8 text, so a folder that cannot be written that way
    // is refused.
    if (!canonical_text)
        return fail(ErrorKind::InvalidInput, ModelText::tr("路径不是有效的 UTF-8"), path_to_display_text(canonical));
    std::vector<platform::DirectoryEntry> found;
    if (const std::error_code listed = platform::list_directory(canonical, found))
        return fail(ErrorKind::Io, platform::error_text(listed), *canonical_text);
    LocalListing listing{*canonical_text, {}};
    listing.entries.reserve(found.size());
    for (platform::DirectoryEntry& entry : found) {
        LocalFileEntry item;
        item.size = static_cast<std::uint64_t>(entry.status.st_size);
        item.modified = modified_seconds(entry.status);
        item.kind = kind_of(entry.status.st_mode);
        item.mode = entry.status.st_mode;
        // The entry's own status describes the link, so the target is looked up separately. A
        // dangling link leaves both target fields unset.
        if (item.kind == LocalEntryKind::Link) {
            std::error_code followed;
            const std::filesystem::path target = canonical / path_of(entry.name);
            const auto status = std::filesystem::status(target, followed);
            if (!followed && std::filesystem::exists(status)) {
                const bool folder = std::filesystem::is_directory(status);
                item.link_target = folder ? LocalEntryKind::Folder : LocalEntryKind::File;
                // A folder target gets size 0. If only the size query fails, the target's kind is
                // kept and its size becomes 0 as well.
                const auto size = folder ? 0 : std::filesystem::file_size(target, followed);
                item.link_target_size = followed ? 0 : static_cast<std::uint64_t>(size);
            }
        }
        // Moved out last, because the link lookup above still needs the name.
        item.name = std::move(entry.name);
        listing.entries.push_back(std::move(item));
    }
    return listing;
}

#else

std::string LocalDisk::home_directory() const
{
    const std::string home = platform::home_directory().string();
    // A home path that is not valid UTF-8 cannot be passed on as text, so the root takes its
    // place.
    return is_valid_utf8(home) ? home : std::string("/");
}

Result<LocalListing> LocalDisk::list_directory(const std::string& path) const
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error)
        return fail(ErrorKind::Io, os_error_text(error.value()), path);
    const std::string canonical_text = canonical.string();
    if (!is_valid_utf8(canonical_text))
        return fail(ErrorKind::InvalidInput, ModelText::tr("路径不是有效的 UTF-8"), canonical_text);

    std::unique_ptr<DIR, DirClose> dir(::opendir(canonical.c_str()));
    if (!dir)
        return fail(ErrorKind::Io, os_error_text(errno), canonical_text);
    // Looking entries up relative to the open directory keeps them tied to it, even if its path is
    // renamed during the loop. The stream owns this descriptor, so it must not be closed
    // separately.
    const int dir_fd = ::dirfd(dir.get());
    LocalListing listing{canonical_text, {}};
    for (;;) {
        // Zeroed for each call, since a null result means the end only while errno is still 0.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return fail(ErrorKind::Io, os_error_text(errno), canonical_text);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // One undecodable name fails the whole listing, so the user never sees a folder with
        // entries silently left out.
        if (!is_valid_utf8(name))
            return fail(ErrorKind::InvalidInput, ModelText::tr("目录包含无法用 UTF-8 表示的文件名"), canonical_text);
        struct stat st {
        };
        // Describes a link itself rather than its target. If the lookup fails, the listing ends
        // with an error that names this entry.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(ErrorKind::Io, os_error_text(errno), canonical_text + "/" + std::string(name));
        LocalFileEntry item;
        item.name = std::string(name);
        item.size = static_cast<std::uint64_t>(st.st_size);
        item.modified = modified_seconds(st);
        item.kind = kind_of(st.st_mode);
        item.mode = static_cast<std::uint32_t>(st.st_mode);
        if (item.kind == LocalEntryKind::Link) {
            struct stat target {
            };
            // Flags of 0 follow the link, so the kind found here is File or Folder. A failure is
            // no error for the listing: the target fields stay unset, which marks a link whose
            // target cannot be read.
            if (::fstatat(dir_fd, entry->d_name, &target, 0) == 0) {
                item.link_target = kind_of(target.st_mode);
                item.link_target_size = static_cast<std::uint64_t>(target.st_size);
            }
        }
        listing.entries.push_back(std::move(item));
    }
    return listing;
}

#endif

std::vector<LocalPlace> LocalDisk::places() const
{
    struct Row {
        std::string label;
        platform::KnownFolder folder;
    };
    // Home has to stay first: the loop remembers its key and compares the later folders with it.
    const Row rows[] = {
        {ModelText::tr("主目录"), platform::KnownFolder::Home},
        {ModelText::tr("桌面"), platform::KnownFolder::Desktop},
        {ModelText::tr("文稿"), platform::KnownFolder::Documents},
        {ModelText::tr("下载", "the Downloads folder"), platform::KnownFolder::Downloads},
    };
    std::vector<LocalPlace> out;
    // Stays empty when no usable home is found, and then no folder is left out for being the same
    // as home.
    std::optional<std::filesystem::path> home;
    for (const Row& row : rows) {
        const auto path = platform::known_folder(row.folder);
#if defined(_WIN32)
        const std::optional<std::string> text = path ? path_to_utf8(*path) : std::nullopt;
        if (!text)
            continue;
#else
        if (!path || !is_valid_utf8(path->string()))
            continue;
#endif
        // Keys are compared instead of raw paths, so a folder that reaches home through a link or
        // a ".." is recognised too.
        if (row.folder == platform::KnownFolder::Home)
            home = same_folder_key(*path);
        else if (home && same_folder_key(*path) == *home)
            continue; // a folder switched off in user-dirs.dirs is $HOME
#if defined(_WIN32)
        out.push_back({row.label, *text});
#else
        out.push_back({row.label, path->string()});
#endif
    }
    return out;
}

Result<void> LocalDisk::move_to_recycle_bin(const std::vector<std::string>& paths) const
{
    // Nothing is rolled back: items moved before a failure stay in the trash.
    for (const std::string& path : paths) {
#if defined(_WIN32)
        auto moved = platform::move_to_trash(path_of(path));
#else
        auto moved = platform::move_to_trash(path);
#endif
        if (!moved)
            return fail(ErrorKind::Io, ModelText::tr("无法移到废纸篓：") + moved.error().message, moved.error().detail);
    }
    return {};
}

#if defined(_WIN32)

Result<void> LocalDisk::rename(const std::string& from, const std::string& to) const
{
    const std::error_code error = platform::rename_no_replace(path_of(from), path_of(to));
    if (!error)
        return {};
    // Worded for `to`, because that is the name an "already exists" failure is about.
    return std::unexpected(windows_file_error(error, to));
}

Result<void> LocalDisk::create_directory(const std::string& path) const
{
    // Creates the last component only; the parent must exist, and an existing item of that name is
    // a failure.
    if (::CreateDirectoryW(path_of(path).c_str(), nullptr))
        return {};
    return std::unexpected(windows_file_error(last_error(), path));
}

Result<void> LocalDisk::create_file(const std::string& path) const
{
    // CREATE_NEW: an existing file (or a link, even a dangling one) is never opened, so never truncated.
    int fd = -1;
    if (const std::error_code error = platform::open_file(path_of(path), platform::FileOpen::WriteNew, fd))
        return std::unexpected(windows_file_error(error, path));
    ::_close(fd);
    return {};
}

#else

Result<void> LocalDisk::rename(const std::string& from, const std::string& to) const
{
    const std::error_code error = platform::rename_no_replace(from, to);
    if (!error)
        return {};
    // As on Windows, the message names the target of the rename.
    return std::unexpected(local_file_error(error.value(), to));
}

Result<void> LocalDisk::create_directory(const std::string& path) const
{
    // The process umask trims 0777, so 022 leaves 0755. Missing parents are not created, and an
    // existing item fails with EEXIST.
    if (::mkdir(path.c_str(), 0777) == 0)
        return {};
    return std::unexpected(local_file_error(errno, path));
}

Result<void> LocalDisk::create_file(const std::string& path) const
{
    // O_EXCL: an existing file (or a link, even a dangling one) is never opened, so never truncated.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // The umask trims 0666 in the same way, for instance to 0644.
    if (!fd.is_valid())
        return std::unexpected(local_file_error(errno, path));
    return {};
}

#endif

std::uint32_t changed_mode(std::uint32_t mode, const PermissionChange& change, bool is_directory)
{
    // Masking with 07777 drops the file-type bits, so the result can go straight to chmod. With
    // mode 0100755, mask 0777 and bits 0640, the old bits are cleared and 0640 remains. Bits
    // outside the mask are still set, as the mask only says what to clear.
    std::uint32_t result = ((mode & 07777) & ~change.mask) | (change.bits & 07777);
    // Shifting the r bits right by two lands them on the x bits of the same class: 0640 has 0440,
    // which becomes 0110, so a directory ends up with 0750. Classes without r gain nothing.
    if (is_directory && change.directory_execute)
        result |= (result & 0444) >> 2;
    return result;
}

#if defined(_WIN32)

// Windows files have access lists, not mode bits.
Result<void> LocalDisk::set_permissions(const std::vector<std::string>& paths, const PermissionChange&) const
{
    // An empty list is refused as well, with an empty detail.
    return fail(ErrorKind::Unsupported, ModelText::tr("此系统不支持修改权限"),
                paths.empty() ? std::string() : paths.front());
}

#else

Result<void> LocalDisk::set_permissions(const std::vector<std::string>& paths, const PermissionChange& change) const
{
    // AT_FDCWD makes a relative path start from the working directory. Paths handled before a
    // failure keep their new modes.
    for (const std::string& path : paths)
        QV_TRY(change_permissions_at(AT_FDCWD, path.c_str(), path, change));
    return {};
}

#endif

} // namespace quorvex::explorer
