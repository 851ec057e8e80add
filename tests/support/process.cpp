/*
 * Runs child programs over pipes and ends process trees. run_process feeds and drains one child to
 * its end in a single poll loop, and run_shell puts a shell in front of that. BackgroundProcess
 * leaves its child running instead and hands out the output line by line, keeping unread bytes in
 * a buffer between calls. The tree functions learn each process's parent from /proc, and
 * kill_descendants stops what it finds before it looks again.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvex::testing_support {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds timeout)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, while the dup2 copies on 0, 1
    // and 2 stay open there. A child that inherited the write end of its own input would never see
    // that input end.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The child's pipe ends are closed next in the parent. A write end left open here would keep
    // the output pipes from ever reporting their end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProcessResult result;
    // posix_spawnp returns the error number itself, so strerror gets rc and not errno. exit_code
    // keeps its -1.
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    // The input pipe does not block, so a write takes what fits and `written` marks the place. If
    // 65536 of 100000 bytes go in first, the next write starts at 65536 with 34464 left.
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once lets a child that reads its input see the end instead
    // of waiting.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true, err_open = true;
    // Input and both outputs are served together: a child stuck on a full output pipe would stop
    // reading its input. The loop follows the pipes, not the child's exit, so a grandchild that
    // holds an output open keeps it running until the time-out.
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Output gathered so far is kept, and the waitpid below still reaps the child, whose exit
        // code then reads -1.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        // poll skips entries with a negative descriptor, which is how an ended output drops out.
        // Once the input is closed only two entries are passed, and the third keeps its zero
        // revents.
        int n = ::poll(fds, in_fd >= 0 ? 3 : 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable: a pipe closed with no data left may report only
            // POLLHUP, and the read returning 0 is what marks it ended.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (i == 0 ? out_open : err_open) = false;
                fds[i].fd = -1;
            }
        }
        // An ended output is closed at once: the loop may run on for the other.
        if (!out_open && out_pipe[0] >= 0) {
            ::close(out_pipe[0]);
            out_pipe[0] = -1;
        }
        if (!err_open && err_pipe[0] >= 0) {
            ::close(err_pipe[0]);
            err_pipe[0] = -1;
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in_fd, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<std::size_t>(put);
            // Any other error gives up the rest of the input by counting it as written, so the
            // pipe is closed just below.
            if (put < 0 && errno != EAGAIN && errno != EINTR)
                written = input.size();
            if (written == input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
        if (!out_open && !err_open)
            break;
    }
    if (in_fd >= 0)
        ::close(in_fd);
    if (out_pipe[0] >= 0)
        ::close(out_pipe[0]);
    if (err_pipe[0] >= 0)
        ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult run_shell(const std::string& script, const std::string& input, std::chrono::milliseconds timeout)
{
    return run_process({"/bin/sh", "-c", script}, input, timeout);
}

namespace {

// "pid (comm) state ppid ...": the name may hold spaces, so read after the last ')'.
bool read_stat(const std::filesystem::path& stat_file, char& state, int& ppid)
{
    std::ifstream stat(stat_file);
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // For "42 (a) b) S 7" the last ')' leaves " S 7", which gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(line.substr(close + 1));
    return static_cast<bool>(rest >> state >> ppid);
}

// Until the process has really stopped (or is gone): a stop is delivered asynchronously.
void wait_until_stopped(int pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const std::filesystem::path stat_file = "/proc/" + std::to_string(pid) + "/stat";
    char state = 0;
    int ppid = 0;
    // Ended processes (Z, X) can no longer stop, so they end the wait as well, as does a stat file
    // that is gone.
    while (read_stat(stat_file, state, ppid) && state != 'T' && state != 't' && state != 'Z' && state != 'X' &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// Reads the whole process table once, then walks down from `pid`, which is not in the result
// itself. If 10 started 11 and 11 started 12, asking for 10 gives 11 and 12.
std::vector<int> descendant_processes(int pid)
{
    std::multimap<int, int> children; // parent -> child
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // A process that ended since the directory was listed has no readable stat and is left
        // out.
        if (read_stat(entry.path() / "stat", state, ppid))
            children.emplace(ppid, std::stoi(name));
    }
    std::vector<int> found;
    std::vector<int> pending{pid};
    while (!pending.empty()) {
        const int parent = pending.back();
        pending.pop_back();
        auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

void kill_processes(const std::vector<int>& pids)
{
    for (int pid : pids)
        ::kill(pid, SIGSTOP);
    for (int pid : pids)
        ::kill(pid, SIGKILL);
}

void kill_descendants(int pid)
{
    // Serves both to tell new processes from known ones and as the list to kill. Each stop is
    // waited for, because until it takes effect the process could still fork a child that the next
    // read would miss.
    std::set<int> stopped;
    for (bool found_new = true; found_new;) {
        found_new = false;
        for (int child : descendant_processes(pid)) {
            if (!stopped.insert(child).second)
                continue;
            ::kill(child, SIGSTOP);
            wait_until_stopped(child);
            found_new = true;
        }
    }
    for (int child : stopped)
        ::kill(child, SIGKILL);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv)
{
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    if (rc != 0) {
        // Resets the pid after a failed start; kill() and wait() take -1 to mean there is no
        // process. m_out also stays -1, so read_line returns at once.
        m_pid = -1;
        ::close(out_pipe[0]);
        return;
    }
    m_out = out_pipe[0];
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : m_pid(other.m_pid), m_out(other.m_out), m_buffer(std::move(other.m_buffer)), m_reaped(other.m_reaped),
      m_status(other.m_status)
{
    // The emptied source must neither kill the process nor close the pipe when it is destroyed.
    other.m_pid = -1;
    other.m_out = -1;
}

BackgroundProcess::~BackgroundProcess()
{
    kill();
    if (m_out >= 0)
        ::close(m_out);
}

std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines come before the end and deadline checks, so they are still handed out
        // after the output has ended or with a zero limit.
        if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        if (m_out < 0)
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got > 0) {
            // One read may bring several lines: "a\nb\nc" returns a now and b on the next call,
            // while c waits for its newline.
            m_buffer.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(m_out);
            m_out = -1;
        }
    }
}

void BackgroundProcess::kill()
{
    // Once reaped, the number may belong to another process, so it must not be signalled again.
    if (m_pid <= 0 || m_reaped)
        return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

int BackgroundProcess::wait(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_reaped) {
        // Keep its output flowing, so that a full pipe never blocks it.
        while (read_line(std::chrono::milliseconds(50))) {
        }
        // Returns 0 while the program still runs, so each round drains the output and then asks
        // again. The status stays in m_status, and later calls return the same code.
        const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
        if (done == m_pid)
            m_reaped = true;
        else if (std::chrono::steady_clock::now() >= deadline)
            kill();
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

}  // namespace quorvex::testing_support
