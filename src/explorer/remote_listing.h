#pragma once

// The remote pane's side of the SFTP worker's channels: its listing
// requests become command::Navigate (the load generation is the request
// number) and the worker's event::DirectoryListed answers are applied to
// the pane, where an answer for an older load is dropped. The SFTP tab
// wires both; any thread may build the request function, it is called on
// the main thread.

#include "core/channel.h"
#include "explorer/pane_state.h"
#include "sftp/messages.h"

namespace quorvex::explorer {

// The worker's listing in the pane's form. Entries the server reports as
// other types (devices, sockets, pipes) are files.
ListingResult listing_from_remote(Result<sftp::DirectoryListing> listed,
                                  std::shared_ptr<const MemoryShare> memory = nullptr);

// Sends the pane's listing requests to the worker.
RemoteListRequest remote_list_request(Sender<sftp::SftpCommand> commands);

// Applies a worker's answer to the pane.
void apply_remote_listing(PaneState& pane, sftp::event::DirectoryListed listed);

} // namespace quorvex::explorer
