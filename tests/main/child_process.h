#pragma once

// A program started by a test that keeps running beside it: its standard
// input stays open until close_input(), its standard output is read line by
// line with a deadline.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace quorvex::testing_support {

class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line without its line feed, or nullopt at end of output or
    // when the deadline passes.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void write_line(std::string_view line);
    void close_input();
    // Exit code, or -1 (signal, or not ended within the time-out: then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether it still runs; an ended program's exit code is kept for wait().
    bool running();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::optional<int> m_exit_code;
};

} // namespace quorvex::testing_support
