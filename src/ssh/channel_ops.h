#pragma once

// Drives one non-blocking libssh channel call to its end on the session's
// runtime: the call is repeated after each wait_io() while it answers
// SSH_AGAIN (a request waiting for its reply, a full window). src/ssh only.

#include "ssh/session.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <string_view>

namespace quorvex::ssh {

// SSH_OK or SSH_ERROR; SSH_ERROR too when the session ends meanwhile.
asio::awaitable<int> drive_call(SshSession& session, std::function<int()> call);

// Writes all of `bytes` as channel data, waiting for window space. False on failure.
asio::awaitable<bool> write_all(SshSession& session, ssh_channel channel, std::string_view bytes);

} // namespace quorvex::ssh
