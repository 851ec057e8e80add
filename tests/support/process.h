#pragma once

// Runs helper programs from tests (ssh-keygen, puttygen, sha256sum, ...).

#include <chrono>
#include <string>
#include <vector>

namespace quorvex::testing_support {

struct ProcessResult {
    int exit_code = -1;      // -1 when it did not exit normally (signal, time-out)
    std::string out;         // standard output
    std::string err;         // standard error
};

// Runs argv[0] (looked up on PATH) with the given standard input; kills it
// after the time-out.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs "/bin/sh -c script".
ProcessResult run_shell(const std::string& script, const std::string& input = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace quorvex::testing_support
