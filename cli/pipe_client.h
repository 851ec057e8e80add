#pragma once

// The console's side of the CLI link: one request to the running Quorvex
// over its local socket, and the frames that come back printed as they
// arrive. Every failure is reported here as one error line on standard
// error; the caller only passes the returned exit status on.

#include "cli/protocol.h"
#include "console_output.h"
#include "platform/local_socket.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvex::console {

inline constexpr int kFailureStatus = 255;

// Connects (checking who listens before a byte is written), sends
// `request`, prints output, progress and the final reply, and returns the
// exit status: the remote command's code for "exit" (255 when it does not
// fit a process status), 1 for a transfer with failed items, 0 for other
// successes, 255 for every failure.
int run_request(std::string_view pipe_name, cli::protocol::Request request, ConsoleOutput& output,
                const platform::ConnectOptions& options = {});

// `path` made absolute against the current directory, dot and dot-dot
// segments resolved lexically; it need not exist. On failure the error line
// ("bad_request", "无法解析路径 …：…") is written and nothing is returned.
std::optional<std::filesystem::path> absolute_local_path(const std::filesystem::path& path, ConsoleStream& err);

// The exit status for a remote command's code.
int exit_status_for_code(std::int32_t code);

} // namespace quorvex::console
