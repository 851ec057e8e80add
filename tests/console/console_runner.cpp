/*
 * Runs a program as a child process and collects its output, exit status or ending signal. Pipes,
 * the optional terminal, arguments and environment are all prepared before the fork, so the child
 * only wires up descriptors and execs. The parent then writes the input, polls the output ends
 * until each has closed or the time is up, and reaps the child.
 */
#include "console_runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace quorvex::console::testing {

namespace {

std::vector<std::string> child_environment(const std::vector<std::string>& changes)
{
    // Later changes win: "A=1" drops an inherited "A=0" and is appended, while a bare "A" only
    // drops it. Matching on name plus "=" keeps "AB=2" in place.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        const auto eq = change.find('=');
        const std::string name = change.substr(0, eq);
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        if (eq != std::string::npos)
            env.push_back(change);
    }
    return env;
}

// Does one read per call; whatever remains makes the next poll return at once. At the end it
// closes fd and sets the caller's variable to -1, which is how the loop in run_cli knows that
// stream is done.
void append_available(int& fd, std::string& into)
{
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return;
    }
    if (got < 0 && errno == EINTR)
        return;
    ::close(fd); // end of stream, or EIO once the terminal's last writer closed
    fd = -1;
}

} // namespace

const char* cli_path()
{
    return QUORVEX_CLI_PATH;
}

CliRun run_cli(const std::vector<std::string>& args, const CliRunOptions& options)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the child's original pipe ends, while the dup2 copies on 0 to 2 stay
    // open. A child still holding in_pipe[1] would never see the end of its own input.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    int master = -1, slave = -1;
    if (options.stdout_on_tty || options.stderr_on_tty) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios tio{};
        ::tcgetattr(slave, &tio);
        tio.c_oflag &= ~OPOST; // no LF -> CR LF: the bytes as written
        ::tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    if (options.stdout_closed) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    std::vector<std::string> argv_text{options.program.empty() ? std::string(cli_path()) : options.program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text, which must not change from here until the exec.
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(options.env);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(options.stdout_on_tty ? slave : out_pipe[1], 1);
        ::dup2(options.stderr_on_tty ? slave : err_pipe[1], 2);
        // The group goes first, because after setuid gives up root the process could no longer
        // change it.
        if (options.as_user && (::setgid(*options.as_user) != 0 || ::setuid(*options.as_user) != 0))
            ::_exit(120);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The terminal reports its end only when no slave descriptor is open, so a copy kept here
    // would hold the loop until the deadline.
    if (slave >= 0)
        ::close(slave);

    // Standard input is written whole first: the console reads it before it connects.
    std::string_view input = options.input;
    while (!input.empty()) {
        const ssize_t put = ::write(in_pipe[1], input.data(), input.size());
        if (put <= 0)
            break;
        input.remove_prefix(static_cast<std::size_t>(put));
    }
    ::close(in_pipe[1]);

    CliRun run;
    std::string tty;
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (out_fd >= 0 || err_fd >= 0 || master >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        // poll skips negative descriptors and leaves their revents at 0, so finished or unused
        // streams need no special case.
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            append_available(out_fd, run.out);
        if (fds[1].revents)
            append_available(err_fd, run.err);
        if (fds[2].revents)
            append_available(master, tty);
    }
    for (int fd : {out_fd, err_fd, master})
        if (fd >= 0)
            ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // 127 here can mean that execve failed, and 120 that the switch of user did.
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    // With both streams on the terminal their bytes arrive interleaved in out, and err stays
    // empty.
    if (options.stdout_on_tty)
        run.out = tty;
    else if (options.stderr_on_tty)
        run.err = tty;
    return run;
}

} // namespace quorvex::console::testing
