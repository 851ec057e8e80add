#include "sftp/messages.h"

namespace quorvex::sftp {

bool is_transfer_command(const SftpCommand& command)
{
    return std::holds_alternative<command::Upload>(command) || std::holds_alternative<command::Download>(command) ||
           std::holds_alternative<command::ResumeTransfer>(command) ||
           std::holds_alternative<command::DiscardResume>(command) ||
           std::holds_alternative<command::ForgetStored>(command);
}

} // namespace quorvex::sftp
