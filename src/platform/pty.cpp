/*
 * Runs a shell on a Linux pseudo-terminal and carries input, output, size changes and exit status.
 * spawn() prepares the child's data, forks, and learns through a status pipe whether exec worked;
 * the PtyProcess then owns the pid and the master descriptor. PtyReader reads from its own
 * duplicate of the master, and PtyWaker ends its blocked read through a shared eventfd. m_status
 * also records that the child has been reaped: once it is set, try_wait() and kill() leave the pid
 * alone, because the system may give it to another process.
 */
#include "platform/pty.h"

#include "core/text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvex::platform {

namespace {

std::string errno_text(int err)
{
    return std::strerror(err);
}

winsize to_winsize(PtySize size)
{
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.columns;
    ws.ws_xpixel = size.pixel_width;
    ws.ws_ypixel = size.pixel_height;
    return ws;
}

std::string signal_name(int sig)
{
    // sigabbrev_np gives "TERM" for SIGTERM and null for a number without an abbreviation, such as
    // a real-time signal; 40 then becomes "SIG40".
    if (const char* abbrev = sigabbrev_np(sig))
        return std::string("SIG") + abbrev;
    return "SIG" + std::to_string(sig);
}

// Everything the child needs is built before fork: after fork only
// async-signal-safe calls are allowed in a threaded program.
struct ChildPlan {
    std::string program;
    std::string home;
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::vector<char*> argv;
};

ChildPlan make_plan(std::string program, const std::vector<std::pair<std::string, std::string>>& extra_env)
{
    ChildPlan plan;
    plan.program = std::move(program);
    if (const char* home = std::getenv("HOME"))
        plan.home = home;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        // The whole name is compared, so an extra TERM drops the inherited TERM entry but keeps
        // TERMINFO. An entry without '=' counts as a name in full, since substr accepts npos as
        // the length.
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : extra_env)
            replaced = replaced || name == k;
        if (!replaced)
            plan.env_storage.emplace_back(entry);
    }
    for (const auto& [k, v] : extra_env)
        plan.env_storage.push_back(k + "=" + v);
    // Pointers are taken only after env_storage has its final size; a later push_back could move
    // the strings and leave envp dangling.
    for (std::string& s : plan.env_storage)
        plan.envp.push_back(s.data());
    plan.envp.push_back(nullptr);
    plan.argv = {plan.program.data(), nullptr};
    return plan;
}

[[noreturn]] void run_child(const ChildPlan& plan, int status_fd)
{
    // A blocked signal mask and ignored signals survive exec, so without this reset the shell
    // could start deaf to Ctrl+C or SIGTERM because of this program's own settings.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl {
    };
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaction(sig, &dfl, nullptr);
    if (!plan.home.empty())
        (void)!chdir(plan.home.c_str()); // stay in the current directory when HOME is gone
    execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    // errno is saved before write can change it. The parent receives these bytes as the reason
    // exec failed.
    const int err = errno;
    (void)!write(status_fd, &err, sizeof err);
    // _exit skips the atexit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed a second time here.
    _exit(127);
}

} // namespace

std::string default_shell()
{
    // An empty SHELL or an empty login shell counts as missing and falls through to the next
    // choice.
    if (const char* shell = std::getenv("SHELL"); shell && *shell)
        return shell;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell)
        return pw->pw_shell;
    return "/bin/sh";
}

Result<PtyProcess> PtyProcess::spawn(PtySize size, const std::vector<std::pair<std::string, std::string>>& extra_env,
                                     std::string program)
{
    if (program.empty())
        program = default_shell();
    const ChildPlan plan = make_plan(std::move(program), extra_env);

    // The child reports a failed exec through this pipe; it closes on a successful exec.
    int status_pipe[2];
    // O_CLOEXEC is what signals success: exec closes the child's write end without a byte written,
    // and the parent's read returns 0.
    if (pipe2(status_pipe, O_CLOEXEC) != 0)
        return fail(ErrorKind::Io, ModelText::tr("无法启动系统默认 shell"), "pipe2: " + errno_text(errno));
    UniqueFd status_read(status_pipe[0]);
    UniqueFd status_write(status_pipe[1]);

    winsize ws = to_winsize(size);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return fail(ErrorKind::Io, ModelText::tr("无法创建本地 PTY"), "forkpty: " + errno_text(errno));
    if (pid == 0)
        run_child(plan, status_write.get());

    UniqueFd master_fd(master);
    (void)fcntl(master, F_SETFD, FD_CLOEXEC);
    // Writes must not block the transport loop (it has to see Close); the
    // reader polls before it reads, so it does not mind either.
    (void)fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The parent's write end has to go before the read below; while it stayed open, a successful
    // exec would never produce end of file and spawn() would hang.
    status_write.reset();
    PtyProcess process(pid, std::move(master_fd));
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(status_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // Bytes arrived, so exec failed and the child is on its way to _exit(127); the blocking wait
    // is therefore short. Recording the status keeps the destructor of `process` from signalling a
    // pid that has been reaped.
    if (n > 0) {
        int ws_status = 0;
        while (waitpid(pid, &ws_status, 0) < 0 && errno == EINTR) {
        }
        process.record(ws_status);
        return fail(ErrorKind::Io, ModelText::tr("无法启动系统默认 shell"), plan.program + ": " + errno_text(child_errno));
    }
    return process;
}

// The source's pid becomes -1, so its destructor does not kill the child that now belongs to the
// new object.
PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_master(std::move(other.m_master)), m_status(std::move(other.m_status))
{
}

PtyProcess::~PtyProcess()
{
    if (m_pid > 0 && !m_status)
        kill();
}

void PtyProcess::record(int wait_status)
{
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        // Follows the shell convention of 128 plus the signal number: SIGTERM is 15, which gives
        // code 143 and the name "SIGTERM".
        m_status = ExitStatus{std::uint32_t(128 + sig), signal_name(sig)};
    } else {
        m_status = ExitStatus{std::uint32_t(WEXITSTATUS(wait_status)), std::nullopt};
    }
}

Result<std::size_t> PtyProcess::write_some(std::span<const char> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_master.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The terminal's input queue is full. The count so far is returned, so if 4096 of
            // 10000 bytes went in, the caller gets 4096 and still has to send the rest.
            if (errno == EAGAIN)
                break;
            return fail(ErrorKind::Io, errno_text(errno));
        }
        written += std::size_t(n);
    }
    return written;
}

Result<void> PtyProcess::resize(PtySize size)
{
    const winsize ws = to_winsize(size);
    if (ioctl(m_master.get(), TIOCSWINSZ, &ws) != 0)
        return fail(ErrorKind::Io, errno_text(errno));
    return {};
}

Result<std::optional<ExitStatus>> PtyProcess::try_wait()
{
    // A child can be reaped only once, so the stored status answers later calls. Without a pid the
    // result is an empty optional, the same as for a running child.
    if (m_status || m_pid <= 0)
        return m_status;
    int ws = 0;
    const pid_t r = waitpid(m_pid, &ws, WNOHANG);
    if (r < 0) {
        if (errno == EINTR)
            return std::optional<ExitStatus>();
        return fail(ErrorKind::Io, ModelText::tr("无法读取 shell 退出状态"), "waitpid: " + errno_text(errno));
    }
    if (r == 0)
        return std::optional<ExitStatus>();
    record(ws);
    return m_status;
}

// Polls for up to 500 ms after SIGHUP, then forces the end with SIGKILL. It blocks the calling
// thread meanwhile and does nothing when the child has already been reaped.
void PtyProcess::kill()
{
    if (m_pid <= 0 || m_status)
        return;
    // forkpty made the child a session and group leader: its group holds
    // the shell and its foreground jobs.
    (void)::kill(-m_pid, SIGHUP);
    (void)::kill(m_pid, SIGHUP);
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(500);
    int ws = 0;
    while (steady_clock::now() < deadline) {
        const pid_t r = waitpid(m_pid, &ws, WNOHANG);
        if (r == m_pid) {
            record(ws);
            return;
        }
        // An error such as ECHILD means there is no child left to wait for, so no SIGKILL is sent
        // to a pid that may no longer be ours.
        if (r < 0 && errno != EINTR)
            return;
        std::this_thread::sleep_for(milliseconds(5));
    }
    (void)::kill(-m_pid, SIGKILL);
    (void)::kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no deadline; it reaps the child and
    // leaves no zombie.
    while (waitpid(m_pid, &ws, 0) < 0) {
        if (errno != EINTR)
            return;
    }
    record(ws);
}

Result<PtyForeground> PtyForeground::of(const PtyProcess& shell)
{
    UniqueFd master(fcntl(shell.master_fd(), F_DUPFD_CLOEXEC, 0));
    if (!master)
        return fail(ErrorKind::Io, ModelText::tr("无法读取本地 PTY"), "fcntl: " + errno_text(errno));
    return PtyForeground(std::move(master), shell.pid());
}

bool PtyForeground::runs_program() const
{
    // The shell is its group's leader (forkpty made it a session leader) and
    // hands the terminal to each job it runs in front.
    const pid_t group = tcgetpgrp(m_master.get());
    // tcgetpgrp returns -1 on failure, which the first test turns into false. At the prompt the
    // group equals the shell's pid; while a job runs in front it is the job's group.
    return group > 0 && group != m_shell;
}

void PtyWaker::wake() const
{
    // An eventfd takes 8-byte values and adds them to its counter. The reader never reads the
    // counter back, so one wake stays in force for all later reads.
    const std::uint64_t one = 1;
    (void)!::write(m_handle.get(), &one, sizeof one);
}

Result<std::pair<PtyReader, PtyWaker>> PtyReader::create(int master_fd)
{
    UniqueFd master(fcntl(master_fd, F_DUPFD_CLOEXEC, 0));
    if (!master)
        return fail(ErrorKind::Io, ModelText::tr("无法读取本地 PTY"), "dup: " + errno_text(errno));
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return fail(ErrorKind::Io, ModelText::tr("无法读取本地 PTY"), "eventfd: " + errno_text(errno));
    // Reader and waker each own a descriptor of the same eventfd, so either can be destroyed first
    // without leaving the other with a closed one.
    UniqueFd wake_copy(fcntl(wake.get(), F_DUPFD_CLOEXEC, 0));
    if (!wake_copy)
        return fail(ErrorKind::Io, ModelText::tr("无法读取本地 PTY"), "dup: " + errno_text(errno));
    return std::pair<PtyReader, PtyWaker>(PtyReader(std::move(master), std::move(wake)),
                                          PtyWaker(std::move(wake_copy)));
}

bool PtyReader::has_pending() const
{
    pollfd ready{m_master.get(), POLLIN, 0};
    // A hang-up alone sets POLLHUP without POLLIN and so does not count as pending output.
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);
}

Result<std::size_t> PtyReader::read(std::span<char> buffer)
{
    for (;;) {
        // Before a wake-up, poll waits without limit on both descriptors. Afterwards it looks at
        // the master alone with a timeout of 0, since the eventfd stays readable and would make
        // each poll return at once.
        pollfd fds[2] = {{m_master.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        // Once woken, only what is already waiting is read.
        const int r = poll(fds, m_woken ? 1 : 2, m_woken ? 0 : -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return fail(ErrorKind::Io, errno_text(errno));
        }
        // Only the zero timeout used after a wake-up can end here: the waiting output is drained,
        // and 0 tells the caller to stop.
        if (r == 0)
            return std::size_t(0);
        // Woken with nothing to read from the master: poll once more without waiting, so that
        // output that arrived in between is not lost.
        if (!m_woken && (fds[1].revents & POLLIN) && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            m_woken = true;
            continue;
        }
        // Output and wake-up came together: the output is read first, and the next call goes on in
        // draining mode.
        if (!m_woken && (fds[1].revents & POLLIN))
            m_woken = true;
        const ssize_t n = ::read(m_master.get(), buffer.data(), buffer.size());
        if (n >= 0)
            return std::size_t(n);
        // The master is non-blocking, so a read can find nothing despite poll's answer; the loop
        // polls again instead of reporting an end.
        if (errno == EINTR || errno == EAGAIN)
            continue;
        if (errno == EIO)
            return std::size_t(0); // the slave side is closed: the child has gone
        return fail(ErrorKind::Io, errno_text(errno));
    }
}

} // namespace quorvex::platform
