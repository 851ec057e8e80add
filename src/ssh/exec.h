#pragma once

// One command on a saved host for the console program, with nobody at the
// window to answer questions: prompts are off, an untrusted or changed host
// key and a missing secret end the attempt with a coded failure. Output is
// streamed to the sink message by message while the command runs. Blocking:
// runs on the calling thread (a CLI request thread) on its own io_context.

#include "host/connection_profile.h"
#include "ssh/connect_error.h"
#include "ssh/connection.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvex::ssh {

struct ExecExited {
    std::uint32_t status = 0;
};
struct ExecSignaled {
    std::string name; // reported_signal_name() form
};
using ExecOutcome = std::variant<ExecExited, ExecSignaled>;

// message + one of host_key_unknown, host_key_changed, missing_credential, connect_failed.
using ExecFailure = UnattendedError;

// (0 standard output | 1 standard error, bytes); false when the bytes could not be delivered.
using ExecSink = std::function<bool(int stream, std::string_view bytes)>;

// The whole connection (every hop, handshake, authentication) must finish within this.
inline constexpr std::chrono::seconds kUnattendedBudget{20};

std::expected<ExecOutcome, ExecFailure> run_exec(const SshEnvironment& environment,
                                                 const host::ConnectionProfile& profile, const std::string& command,
                                                 const ExecSink& sink);

// "quorvex: 远程命令被信号 NAME 终止\n", the name's control characters and
// invalid bytes written as escapes ("\x1B"), so that it is text on a terminal.
std::string signal_notice(std::string_view name);

// run_exec, then the outcome as a shell would report it; a signal first
// writes its signal_notice to standard error.
std::expected<std::int32_t, ExecFailure> exec_command(const SshEnvironment& environment,
                                                      const host::ConnectionProfile& profile,
                                                      const std::string& command, const ExecSink& sink);

// 128 + the signal's number for the twelve known names (leading "SIG"s
// stripped), else 255; a status of 2^31 or more gives 255.
std::int32_t exit_code_for_signal(std::string_view name);
std::int32_t exit_code_for_status(std::uint32_t status);

} // namespace quorvex::ssh
