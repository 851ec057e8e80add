/*
 * Builds the errors of the SFTP side and reads them back. Failures of the protocol and its stream
 * become an SftpFailure with a kind, while local ones carry plain text. Cancellation and resume
 * conflicts have types of their own, so callers test them with the is_ functions and not by their
 * text.
 */
#include "sftp/errors.h"

#include "core/text.h"
#include "sftp/wire.h"

namespace quorvex::sftp {

using ssh::SftpFailure;
using ssh::SftpFailureKind;

// The code is kept beside the text, so the status can be told without parsing the message.
ConnectError status_error(std::uint32_t code, const std::string& server_message)
{
    // OpenSSH's server sends the status name as its message ("Failure" on a
    // full disk): said once, not "Failure: Failure".
    std::string text = wire::status_description(code);
    if (server_message != text)
        text += ": " + server_message;
    return ConnectError::sftp(SftpFailure{SftpFailureKind::Status, code, std::move(text)});
}

// Code 0 fills the field here, as in the other failures without a status reply; the kind tells
// them apart.
ConnectError unexpected_packet()
{
    return ConnectError::sftp(SftpFailure{SftpFailureKind::Unexpected, 0, "Unexpected packet"});
}

ConnectError reply_timeout()
{
    return ConnectError::sftp(SftpFailure{SftpFailureKind::TimedOut, 0, "Timeout"});
}

ConnectError server_stalled()
{
    return ConnectError::sftp(SftpFailure{SftpFailureKind::Stalled, 0, ModelText::tr("服务器已停止响应 SFTP 请求")});
}

ConnectError stream_failure(const std::string& why)
{
    return ConnectError::sftp(SftpFailure{SftpFailureKind::Io, 0, "I/O: " + why});
}

// Has the same kind as unexpected_packet(); only the text differs.
ConnectError protocol_violation(const std::string& detail)
{
    return ConnectError::sftp(SftpFailure{SftpFailureKind::Unexpected, 0, "Protocol violation: " + detail});
}

ConnectError limit_exceeded(const std::string& detail)
{
    return ConnectError::sftp(SftpFailure{SftpFailureKind::LimitExceeded, 0, "Limit exceeded: " + detail});
}

ConnectError message_error(std::string text)
{
    return ConnectError::message(std::move(text));
}

// Only the message is carried over, not the error's kind or detail.
ConnectError local_failure(const Error& error)
{
    return ConnectError::message(error.message);
}

ConnectError cancelled()
{
    return ConnectError::transfer_cancelled();
}

bool is_cancelled(const ConnectError& error)
{
    return error.is_transfer_cancelled();
}

ConnectError resume_conflict(std::string text)
{
    return ConnectError::resume_conflict(std::move(text));
}

bool is_resume_conflict(const ConnectError& error)
{
    return error.is_resume_conflict();
}

std::string error_text(const ConnectError& error)
{
    return error.own_text();
}

Error to_error(const ConnectError& error)
{
    Error converted = error.to_error();
    converted.message = error.own_text();
    return converted;
}

} // namespace quorvex::sftp
