#pragma once

// Runs helper programs from tests (ssh-keygen, puttygen, sha256sum, ...).

#include <sys/types.h>

#include <chrono>
#include <optional>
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

// The processes below `pid`: its children, theirs, and so on (read from /proc).
std::vector<int> descendant_processes(int pid);
// Stops the processes, then kills them, so that none of a group (sshd's
// per-connection monitor and the session process below it) outlives the
// others holding their connection.
void kill_processes(const std::vector<int>& pids);
// Kills everything below `pid` (an sshd's connection processes; the listener
// stays), as a dropped connection would end them. What it finds is stopped
// first and the tree read again until nothing new shows up: sshd forks the
// session process right after authentication, and a child forked between
// reading the tree and the kill would keep the connection open.
void kill_descendants(int pid);

// A program running beside the test, with its standard output on a pipe
// that the test reads line by line (standard error stays the test's own),
// for tests that watch a program and kill it. Killed and reaped on
// destruction.
class BackgroundProcess {
public:
    // Starts argv[0] (looked up on PATH); pid() is -1 when it cannot start.
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&&) = delete;
    BackgroundProcess(const BackgroundProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The next line of its output without the newline; nullopt once the
    // output has ended or after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // SIGKILL, then reaped.
    void kill();
    // Its exit code once it has ended (killed after `limit`); -1 when it did
    // not exit normally. Output not read yet is thrown away.
    int wait(std::chrono::milliseconds limit);

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_reaped = false;
    int m_status = 0;
};

}  // namespace quorvex::testing_support
