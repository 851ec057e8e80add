#pragma once

// The items of an explorer's transfer queue and the choice of the one to
// start next. One batch runs at a time per explorer tab: nothing starts while
// an earlier item is still running, stopped or being handed to the worker.
// UI thread.

#include "sftp/transfer_types.h"
#include "ui/explorer_command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::explorer {

struct TransferQueueItem {
    std::uint64_t id = 0;
    TransferRequest request;
    std::optional<std::string> error;                // present once the item failed
    std::optional<sftp::TransferSnapshot> progress; // the last snapshot the worker sent for it
    bool started = false;                            // handed to the worker

    // Handed over or reporting, not failed, and not discarded or finished.
    bool is_active() const;
};

// What the queue hands to the worker: a copy of the item's request.
struct StartedTransfer {
    std::uint64_t id = 0;
    TransferDirection direction = TransferDirection::Download;
    std::vector<std::string> sources;
    std::string target;
    bool operator==(const StartedTransfer&) const = default;
};

// None while an item is active; otherwise the first item that has neither
// failed nor started nor reported, which is marked started.
std::optional<StartedTransfer> next_waiting_transfer(std::vector<TransferQueueItem>& queue);

} // namespace quorvex::explorer
