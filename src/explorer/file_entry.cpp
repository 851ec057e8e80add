/*
 * Converts the local reader's listing into the rows that both panes share, moving the strings
 * across instead of copying them. The ".." row is made separately by parent_entry and is not added
 * here.
 */
#include "explorer/file_entry.h"

#include "core/text.h"
#include "explorer/local_disk.h"

namespace quorvex::explorer {
namespace {

EntryKind entry_kind(LocalEntryKind kind)
{
    switch (kind) {
    case LocalEntryKind::File:
        return EntryKind::File;
    case LocalEntryKind::Folder:
        return EntryKind::Directory;
    case LocalEntryKind::Link:
        return EntryKind::Symlink;
    }
    // Reached only by a value outside the enumerators.
    return EntryKind::File;
}

} // namespace

FileEntry parent_entry()
{
    FileEntry entry;
    entry.name = std::string(FileEntry::kParentName);
    entry.kind = EntryKind::Directory;
    return entry;
}

ListingResult listing_from_local(Result<LocalListing> read)
{
    // The error's kind and detail pass through unchanged; only the message gains a prefix.
    if (!read)
        return fail(read.error().kind, ModelText::tr("无法读取目录：%1", {read.error().message}), read.error().detail);
    DirectoryListing listing;
    listing.path = std::move(read->path);
    listing.entries.reserve(read->entries.size());
    for (LocalFileEntry& item : read->entries) {
        FileEntry entry;
        entry.name = std::move(item.name);
        entry.kind = entry_kind(item.kind);
        // A link whose target is unknown keeps link_target empty, so is_directory_like() is false
        // for it.
        if (entry.kind == EntryKind::Symlink && item.link_target) {
            entry.link_target = entry_kind(*item.link_target);
            entry.link_target_size = item.link_target_size;
        }
        entry.size = item.size;
        if (item.modified)
            entry.modified = static_cast<std::int64_t>(*item.modified);
        entry.permissions = item.mode; // what the properties dialog changes
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

} // namespace quorvex::explorer
