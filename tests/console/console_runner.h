#pragma once

// Runs the real quorvex-cli binary for the console tests: with pipes, or
// with standard output and/or standard error on a pseudo-terminal (output
// processing off, so the bytes arrive as written).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvex::console::testing {

struct CliRun {
    int status = -1; // -1: did not exit normally (a signal, the time-out)
    int signal = 0;
    std::string out;
    std::string err;
};

struct CliRunOptions {
    std::string input;                // standard input (closed after it)
    bool stdout_on_tty = false;       // else a pipe
    bool stderr_on_tty = false;       // else a pipe; with both, the terminal gets both
    bool stdout_closed = false;       // a pipe whose reader is already gone
    std::vector<std::string> env;     // "NAME=value" added, "NAME" removed
    std::optional<uid_t> as_user;     // run under this uid (and its gid), root only
    std::chrono::milliseconds timeout{30000};
    std::string program;              // a full path run in quorvex-cli's place (a benchmark's peer)
};

// The path of the built binary.
const char* cli_path();

CliRun run_cli(const std::vector<std::string>& args, const CliRunOptions& options = {});

} // namespace quorvex::console::testing
