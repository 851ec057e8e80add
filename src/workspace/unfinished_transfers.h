#pragma once

// At start, the files whose transfers the last run left unfinished (their
// resume records are still in the data directory) are listed for the user,
// so that queued work is not lost without a word: transferring the same
// source to the same place again continues each one where it stopped.
// Main thread only, except where a function says otherwise.

#include "host/store.h"
#include "sftp/journal.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace quorvex::workspace {

class Workspace;

// The notification's text for the records found; nothing when there are none.
// Each line names the saved host whose user, address and port the record
// names, or the record's own "user@host:port"; a file that several records
// of one server name (two saved hosts for it) has one line.
std::optional<QString> unfinished_transfers_text(const std::vector<sftp::journal::UnfinishedTransfer>& found,
                                                 const host::HostStore& hosts);

// Reads both journal folders on a thread of its own, then shows the list as
// a notification of `workspace` (nothing once the workspace is gone).
void announce_unfinished_transfers(Workspace& workspace, const host::HostStore& hosts,
                                   std::filesystem::path upload_journal, std::filesystem::path download_journal);

} // namespace quorvex::workspace
