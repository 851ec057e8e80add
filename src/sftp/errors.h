#pragma once

// Errors of the SFTP side: ssh::ConnectError chains, so that one loss test
// (ssh::is_connection_lost) reads SSH, socket and SFTP failures alike.
// Events and the user see the outermost link's own text; logs get the chain.

#include "core/result.h"
#include "ssh/connect_error.h"

#include <cstdint>
#include <string>

namespace quorvex::sftp {

template <typename T> using SftpResult = ssh::ConnectResult<T>;
using ssh::ConnectError;

// "No such file: <server message>" and the other status descriptions; a
// message equal to the description is said once ("Failure").
ConnectError status_error(std::uint32_t code, const std::string& server_message);
ConnectError unexpected_packet();                 // "Unexpected packet"
ConnectError reply_timeout();                     // "Timeout"
// The server stopped answering while its connection still answered.
ConnectError server_stalled();
ConnectError stream_failure(const std::string& why); // "I/O: <why>"
ConnectError limit_exceeded(const std::string& detail); // "Limit exceeded: <detail>"
// "Protocol violation: <detail>": the server answered what was not asked;
// the session ends, and the link is not counted as lost (nothing retries).
ConnectError protocol_violation(const std::string& detail);
ConnectError message_error(std::string text);
// A failure of the local side (a file, the journal) with its own text.
ConnectError local_failure(const Error& error);
// The stopped transfer ("传输已停止，进度已保留"), recognised by its type.
ConnectError cancelled();
bool is_cancelled(const ConnectError& error);
// An upload that its remote temporary keeps from continuing; the caller may
// start it again. Recognised by its type.
ConnectError resume_conflict(std::string text);
bool is_resume_conflict(const ConnectError& error);

// The outermost text, as events carry it.
std::string error_text(const ConnectError& error);
// For events and callers that speak quorvex::Error: the outermost text as
// the message, the whole chain as the detail.
Error to_error(const ConnectError& error);

} // namespace quorvex::sftp
