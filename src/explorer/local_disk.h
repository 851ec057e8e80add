#pragma once

// LocalDisk: the local file-system operations of the local pane of every
// SFTP tab. Stateless, so one instance is shared by all tabs and any thread
// may call it (the calls block on the disk). Every failure comes back as an
// Error whose message is the short text the explorer shows unchanged.
//
// Paths are UTF-8 text. Renames never replace an existing item (checked and
// done in one atomic call), deleting moves items to the desktop trash and
// never unlinks, new files are created exclusively so an existing file is
// never truncated, and permission changes never follow a link.

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::explorer {

enum class LocalEntryKind : std::uint8_t { File, Folder, Link };

// One directory entry, as the explorer's listing takes it.
struct LocalFileEntry {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> modified; // Unix seconds, only within 0 .. 2^32 - 1
    LocalEntryKind kind = LocalEntryKind::File;
    std::optional<LocalEntryKind> link_target;     // links only; absent when the target cannot be read
    std::optional<std::uint64_t> link_target_size; // with link_target: the target's size
    std::uint32_t mode = 0;                        // the entry's own mode word (lstat)

    bool operator==(const LocalFileEntry&) const = default;
};

struct LocalListing {
    std::string path;                    // canonical
    std::vector<LocalFileEntry> entries; // in the order the system gave them
};

struct LocalPlace {
    std::string label;
    std::string path;
    bool operator==(const LocalPlace&) const = default;
};

// A permission change: new mode = (old & ~mask) | bits, within 07777;
// `recursive` applies it to everything below a directory as well, and
// `directory_execute` then gives each directory an x wherever its new
// mode has an r.
struct PermissionChange {
    std::uint32_t bits = 0;
    std::uint32_t mask = 0;
    bool recursive = false;
    bool directory_execute = false;
    bool operator==(const PermissionChange&) const = default;
};

// The mode `change` gives an object whose mode is `mode`.
std::uint32_t changed_mode(std::uint32_t mode, const PermissionChange& change, bool is_directory);

// The explorer's local file interface.
class LocalFileSystem
{
public:
    virtual ~LocalFileSystem() = default;
    virtual std::string home_directory() const = 0;
    [[nodiscard]] virtual Result<LocalListing> list_directory(const std::string& path) const = 0;
    virtual std::vector<LocalPlace> places() const = 0;
    [[nodiscard]] virtual Result<void> move_to_recycle_bin(const std::vector<std::string>& paths) const = 0;
    [[nodiscard]] virtual Result<void> rename(const std::string& from, const std::string& to) const = 0;
    [[nodiscard]] virtual Result<void> create_directory(const std::string& path) const = 0;
    [[nodiscard]] virtual Result<void> create_file(const std::string& path) const = 0;
    [[nodiscard]] virtual Result<void> set_permissions(const std::vector<std::string>& paths,
                                                       const PermissionChange& change) const = 0;
};

class LocalDisk final : public LocalFileSystem
{
public:
    std::string home_directory() const override;
    Result<LocalListing> list_directory(const std::string& path) const override;
    // "主目录", "桌面", "文稿", "下载", leaving out folders that do not exist
    // and folders that are the home folder itself (xdg-user-dirs switches
    // a folder off by pointing it at $HOME).
    std::vector<LocalPlace> places() const override;
    // Item by item; stops at the first failure ("无法移到废纸篓：…"), which
    // leaves that item and the rest in place.
    Result<void> move_to_recycle_bin(const std::vector<std::string>& paths) const override;
    Result<void> rename(const std::string& from, const std::string& to) const override;
    Result<void> create_directory(const std::string& path) const override;
    Result<void> create_file(const std::string& path) const override;
    // Path by path, stopping at the first failure ("此系统不支持修改权限").
    // Links are skipped and never followed, also below a directory; entries
    // that are gone meanwhile are skipped.
    Result<void> set_permissions(const std::vector<std::string>& paths, const PermissionChange& change) const override;
};

// The message for a failed call on `path` with the system error `error`;
// it names the item by its last component.
Error local_file_error(int error, const std::string& path);

} // namespace quorvex::explorer
