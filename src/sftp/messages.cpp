/*
 * Tells transfer commands from the rest, and rebuilds a job's full snapshot from reports that
 * carry only the newer results.
 */
#include "sftp/messages.h"

namespace quorvex::sftp {

bool is_transfer_command(const SftpCommand& command)
{
    return std::holds_alternative<command::Upload>(command) || std::holds_alternative<command::Download>(command) ||
           std::holds_alternative<command::ResumeTransfer>(command) ||
           std::holds_alternative<command::DiscardResume>(command) ||
           std::holds_alternative<command::ForgetStored>(command);
}

void fold_progress(TransferSnapshot& whole, event::Progress report)
{
    std::vector<TransferItem> items = std::move(whole.items);
    // With 5 results held and a first_item of 3, results 0 to 2 stay and the report's own follow;
    // from 5 on nothing is cut.
    if (report.first_item < items.size())
        items.resize(static_cast<std::size_t>(report.first_item));
    items.insert(items.end(), std::make_move_iterator(report.snapshot.items.begin()),
                 std::make_move_iterator(report.snapshot.items.end()));
    whole = std::move(report.snapshot);
    whole.items = std::move(items);
}

} // namespace quorvex::sftp
