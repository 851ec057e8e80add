/*
 * Carries out the explorer's local file operations with POSIX calls and the platform layer, and
 * reports failures as Result values. Paths and names handed to the explorer are checked for UTF-8
 * first: a listing fails on a bad one, while the home directory falls back and the known places
 * leave it out. Rename and the two create operations share one mapping from errno to an error with
 * a readable message.
 */
#include "workspace/local_files.h"

#include "core/os_error.h"
#include "core/unique_fd.h"
#include "platform/desktop_files.h"
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace quorvex::workspace {
namespace {

// Strict UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text)
{
    // Each pass decodes one code point; the lead byte gives the number of bytes to follow, the
    // smallest value allowed for that length and the first bits. E4 B8 AD goes from 0x4 to 0x138
    // to 0x4E2D, which is above 0x800 and passes. C0 80 decodes to 0, below 0x80, and is refused
    // as overlong.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t min = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // Catches a sequence cut off by the end of the text before the loop reads beyond it: for
        // E4 B8 alone, 0 + 2 equals the size of 2.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Devices, sockets and pipes count as File. Link can only come from a mode that was read without
// following links.
LocalEntryKind kind_of(mode_t mode)
{
    if (S_ISLNK(mode))
        return LocalEntryKind::Link;
    return S_ISDIR(mode) ? LocalEntryKind::Folder : LocalEntryKind::File;
}

// Times before 1970 or beyond 4294967295 seconds give no value, as the cast to 32 bits would wrap
// them into a wrong date.
std::optional<std::uint32_t> modified_seconds(const struct stat& st)
{
    if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_sec > static_cast<time_t>(0xFFFFFFFFu))
        return std::nullopt;
    return static_cast<std::uint32_t>(st.st_mtim.tv_sec);
}

struct DirClose {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

std::string system_text(int error)
{
    return std::strerror(error);
}

// A failed directory read as the explorer shows it: the system's text and the code.
std::string os_error_text(int error)
{
    return system_text(error) + " (os error " + std::to_string(error) + ")";
}

} // namespace

// `error` is an errno value, which callers must read before another call overwrites it. The
// message is for the user; the system's own text is kept as the detail.
Error local_file_error(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
        return Error{ErrorKind::NotFound, "「" + path + "」不存在", system_text(error)};
    case EACCES:
    case EPERM:
        return Error{ErrorKind::Io, "没有权限操作「" + path + "」", system_text(error)};
    case EEXIST:
        return Error{ErrorKind::AlreadyExists, "已有名为「" + path + "」的项目", system_text(error)};
    default:
        return Error{ErrorKind::Io, "「" + path + "」：" + system_text(error), system_text(error)};
    }
}

std::string LocalFiles::home_directory() const
{
    const std::string home = platform::home_directory().string();
    // The root stands in for a home path that is not UTF-8, since listings accept only UTF-8
    // paths.
    return is_utf8(home) ? home : std::string("/");
}

Result<LocalListing> LocalFiles::list_directory(const std::string& path) const
{
    std::error_code error;
    // Resolves links and ".." and requires the path to exist, so a missing folder already fails
    // here. The listing carries this resolved path, which can differ from the one asked for.
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error)
        return fail(ErrorKind::Io, os_error_text(error.value()), path);
    const std::string canonical_text = canonical.string();
    if (!is_utf8(canonical_text))
        return fail(ErrorKind::InvalidInput, "路径不是有效的 UTF-8", canonical_text);

    std::unique_ptr<DIR, DirClose> dir(::opendir(canonical.c_str()));
    if (!dir)
        return fail(ErrorKind::Io, os_error_text(errno), canonical_text);
    // The descriptor belongs to `dir` and must not be closed separately. Looking entries up
    // relative to it keeps them in the opened directory even if its path is renamed meanwhile.
    const int dir_fd = ::dirfd(dir.get());
    LocalListing listing{canonical_text, {}};
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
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
        if (!is_utf8(name))
            return fail(ErrorKind::InvalidInput, "目录包含无法用 UTF-8 表示的文件名", canonical_text);
        struct stat st {
        };
        // Describes the link itself, so a link's size and time are its own and not its target's. A
        // failure for one entry ends the whole listing.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(ErrorKind::Io, os_error_text(errno), canonical_text + "/" + std::string(name));
        LocalFileEntry item;
        item.name = std::string(name);
        item.size = static_cast<std::uint64_t>(st.st_size);
        item.modified = modified_seconds(st);
        item.kind = kind_of(st.st_mode);
        if (item.kind == LocalEntryKind::Link) {
            struct stat target {
            };
            // The second lookup follows the link. If it fails, as for a dangling link, link_target
            // stays unset and the entry is still listed.
            if (::fstatat(dir_fd, entry->d_name, &target, 0) == 0)
                item.link_target = kind_of(target.st_mode);
        }
        listing.entries.push_back(std::move(item));
    }
    return listing;
}

std::vector<LocalPlace> LocalFiles::places() const
{
    struct Row {
        const char* label;
        platform::KnownFolder folder;
    };
    const Row rows[] = {
        {"主目录", platform::KnownFolder::Home},
        {"桌面", platform::KnownFolder::Desktop},
        {"文稿", platform::KnownFolder::Documents},
        {"下载", platform::KnownFolder::Downloads},
    };
    std::vector<LocalPlace> out;
    for (const Row& row : rows) {
        const auto path = platform::known_folder(row.folder);
        // A folder that is unknown or not UTF-8 is left out, so the result can be shorter than the
        // table.
        if (path && is_utf8(path->string()))
            out.push_back({row.label, path->string()});
    }
    return out;
}

Result<void> LocalFiles::move_to_recycle_bin(const std::vector<std::string>& paths) const
{
    // Stops at the first failure without undoing anything: if the second of three paths fails, the
    // first is already in the trash and the third is untouched.
    for (const std::string& path : paths) {
        auto moved = platform::move_to_trash(path);
        if (!moved)
            return fail(ErrorKind::Io, "无法移到废纸篓：" + moved.error().message, moved.error().detail);
    }
    return {};
}

Result<void> LocalFiles::rename(const std::string& from, const std::string& to) const
{
    const std::error_code error = platform::rename_no_replace(from, to);
    if (!error)
        return {};
    return std::unexpected(local_file_error(error.value(), to));
}

Result<void> LocalFiles::create_directory(const std::string& path) const
{
    // The process umask reduces these permissions. Parent directories are not created, so a
    // missing one gives ENOENT.
    if (::mkdir(path.c_str(), 0777) == 0)
        return {};
    return std::unexpected(local_file_error(errno, path));
}

Result<void> LocalFiles::create_file(const std::string& path) const
{
    // O_EXCL: an existing file (or a link, even a dangling one) is never opened, so never truncated.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.is_valid())
        return std::unexpected(local_file_error(errno, path));
    return {};
}

Result<void> LocalFiles::set_permissions(const std::string& path, std::uint32_t mode) const
{
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0)
        return {};
    return fail(ErrorKind::Unsupported, "此系统不支持修改权限", path + ": " + system_text(errno));
}

} // namespace quorvex::workspace
