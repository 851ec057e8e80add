#include "explorer/transfer_queue.h"

#include <algorithm>

namespace quorvex::explorer {

bool TransferQueueItem::is_active() const
{
    if (error)
        return false;
    if (progress)
        return progress->state != sftp::TransferState::Finished;
    return started;
}

std::optional<StartedTransfer> next_waiting_transfer(std::vector<TransferQueueItem>& queue)
{
    if (std::ranges::any_of(queue, &TransferQueueItem::is_active))
        return std::nullopt;
    const auto waiting = std::ranges::find_if(
        queue, [](const TransferQueueItem& item) { return !item.error && !item.progress && !item.started; });
    if (waiting == queue.end())
        return std::nullopt;
    waiting->started = true;
    return StartedTransfer{waiting->id, waiting->request.direction, waiting->request.sources, waiting->request.target};
}

} // namespace quorvex::explorer
