#pragma once

// FileEntry: one row of a pane's file table, local or remote, and the
// listing result that a directory read hands to the pane. Plain values,
// built once per listing and never changed afterwards; any thread.

#include "core/memory_budget.h"
#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

struct LocalListing;

// Devices, sockets, pipes and entries of unknown type are files.
enum class EntryKind : std::uint8_t { Directory = 0, File = 1, Symlink = 2 };

struct FileEntry {
    std::string name; // the exact bytes the listing gave, never a path
    EntryKind kind = EntryKind::File;
    std::optional<EntryKind> link_target; // links only; absent when unknown
    std::optional<std::uint64_t> link_target_size; // known with link_target
    std::uint64_t size = 0; // a link's own size, as the listing gave it
    std::optional<std::int64_t> modified; // Unix seconds
    std::optional<std::uint32_t> permissions; // the whole mode word
    std::optional<std::string> owner; // name, else the numeric id
    std::optional<std::string> group;

    // A directory, or a link whose target is known to be one.
    bool is_directory_like() const
    {
        return kind == EntryKind::Directory || link_target == EntryKind::Directory;
    }
    bool is_parent_entry() const { return name == kParentName; }

    bool operator==(const FileEntry&) const = default;

    static constexpr std::string_view kParentName = "..";
};

// The synthetic ".." row put first in every directory that has a parent.
FileEntry parent_entry();

// A successful directory read: the directory's resolved path and its
// entries in the order the reader produced them ("." and ".." never among
// them). A failed read is an Error whose message the pane shows.
struct DirectoryListing {
    std::string path;
    std::vector<FileEntry> entries;
    // A remote listing's bytes in the program's memory budget, given back
    // when the pane lets the entries go (shared: a listing travels through
    // copyable callbacks).
    std::shared_ptr<const MemoryShare> memory;
};
using ListingResult = Result<DirectoryListing>;

// The local reader's result in the pane's form; a failure reads
// "无法读取目录：" followed by the reader's message.
ListingResult listing_from_local(Result<LocalListing> read);

} // namespace quorvex::explorer
