/*
 * Starts a program with posix_spawn and talks to it over two pipes, one to its standard input and
 * one from its standard output. Output is collected in a buffer and handed out line by line, while
 * the child's end is found by polling waitpid(). A process id of -1 stands for no child to signal
 * or reap, and a descriptor of -1 for a closed or unopened pipe; the methods test for these before
 * they act.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed on to posix_spawn, so the child sees the environment variables as the test has set them
// at that moment.
extern char** environ;

namespace quorvex::testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int in_pipe[2], out_pipe[2];
    // With close-on-exec the child keeps just the copies that dup2 puts on 0 and 1. If it
    // inherited the write end of its own input, close_input() would never give it an end of file.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    // The child's pipe ends are closed here too. A write end left open in this process would keep
    // read_line() from ever seeing the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    m_in = in_pipe[1];
    m_out = out_pipe[0];
    // A failed spawn does not throw: running() then gives false and wait() gives -1.
    if (rc != 0)
        m_pid = -1;
}

ChildProcess::~ChildProcess()
{
    close_input();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        (void)wait(std::chrono::seconds(5));
    }
    if (m_out >= 0)
        ::close(m_out);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the deadline, so a line already buffered is returned even with no time
        // left. One read may bring "started\nserv": "started" is returned and "serv" waits for its
        // rest. A last piece without a line feed is not returned.
        if (auto end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0)
            return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        int n = ::poll(&fd, 1, static_cast<int>(left.count()));
        // A signal cut the wait short; the next round works out the remaining time afresh, so the
        // deadline does not move.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        char buffer[4096];
        ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

void ChildProcess::write_line(std::string_view line)
{
    const std::string text = std::string(line) + "\n";
    if (m_in >= 0)
        (void)!::write(m_in, text.data(), text.size());
}

void ChildProcess::close_input()
{
    if (m_in >= 0)
        ::close(m_in);
    // Makes a second call, such as the one from the destructor, do nothing, where closing the old
    // number again could hit an unrelated descriptor.
    m_in = -1;
}

bool ChildProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    // waitpid() has reaped the child, so its id may be reused and must not be signalled again. The
    // status can be fetched just once, which is why it is stored for wait().
    m_pid = -1;
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_exit_code)
        return *m_exit_code;
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        // Out of time: the kill is followed by a blocking waitpid(), so no zombie stays behind.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        ::usleep(2000); // polling the child's state; nothing to synchronise with
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace quorvex::testing_support
