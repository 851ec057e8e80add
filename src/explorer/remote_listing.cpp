/*
 * Translates in both directions between a pane and the SFTP worker. A pane's request leaves as a
 * Navigate command tagged with its generation; the worker's result is converted entry by entry and
 * handed to the pane under the request number it carries.
 */
#include "explorer/remote_listing.h"

namespace quorvex::explorer {
namespace {

EntryKind entry_kind(sftp::FileKind kind)
{
    switch (kind) {
    case sftp::FileKind::Directory:
        return EntryKind::Directory;
    case sftp::FileKind::Symlink:
        return EntryKind::Symlink;
    case sftp::FileKind::File:
    case sftp::FileKind::Other:
        return EntryKind::File;
    }
    return EntryKind::File;
}

} // namespace

ListingResult listing_from_remote(Result<sftp::DirectoryListing> listed, std::shared_ptr<const MemoryShare> memory)
{
    // An error travels on unchanged and must leave here, since the lines below read through
    // `listed`.
    if (!listed)
        return fail(listed.error());
    DirectoryListing listing;
    listing.memory = std::move(memory);
    listing.path = std::move(listed->path);
    listing.entries.reserve(listed->entries.size());
    // `listed` was taken by value, so its strings can be moved out of each item; only the names
    // are consumed, the plain fields are still read afterwards.
    for (sftp::ListingEntry& item : listed->entries) {
        FileEntry entry;
        entry.name = std::move(item.name);
        entry.kind = entry_kind(item.kind);
        // A link whose target kind was not reported keeps the default `link_target` and
        // `link_target_size`.
        if (entry.kind == EntryKind::Symlink && item.link_target_kind) {
            entry.link_target = entry_kind(*item.link_target_kind);
            entry.link_target_size = item.link_target_size;
        }
        entry.size = item.size;
        if (item.modified)
            entry.modified = std::int64_t(*item.modified);
        entry.permissions = item.permissions;
        entry.owner = std::move(item.owner);
        entry.group = std::move(item.group);
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

RemoteListRequest remote_list_request(Sender<sftp::SftpCommand> commands)
{
    return [commands = std::move(commands)](const std::string& path, std::uint64_t generation) {
        return commands.send(sftp::command::Navigate{path, generation});
    };
}

void apply_remote_listing(PaneState& pane, sftp::event::DirectoryListed listed)
{
    pane.apply_directory_listing(listed.request,
                                 listing_from_remote(std::move(listed.result), std::move(listed.memory)));
}

} // namespace quorvex::explorer
