#pragma once

// A child process on a pseudo-terminal (the Linux form of the pseudo-
// console): the user's shell started with forkpty, its output reader and
// its exit status.
//
// PtyProcess is used from one thread (the terminal transport thread); the
// PtyReader belongs to the reader thread, and PtyWaker may be called from
// any thread to end a blocked read.

#include "core/result.h"
#include "core/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::platform {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t columns = 80;
    std::uint16_t pixel_width = 0;
    std::uint16_t pixel_height = 0;
};

struct ExitStatus {
    std::uint32_t code = 0;
    std::optional<std::string> signal; // "SIGTERM" when a signal ended the process
    bool operator==(const ExitStatus&) const = default;
};

// The program a local terminal runs: $SHELL, else the account's login shell, else /bin/sh.
std::string default_shell();

class PtyProcess
{
public:
    // Starts `program` (the default shell when empty) on a new pseudo-terminal,
    // in $HOME, with the inherited environment plus `extra_env`.
    // Errors: "无法创建本地 PTY" (no pseudo-terminal), "无法启动系统默认 shell" (no process).
    static Result<PtyProcess> spawn(PtySize size, const std::vector<std::pair<std::string, std::string>>& extra_env,
                                    std::string program = {});

    PtyProcess(PtyProcess&& other) noexcept;
    PtyProcess& operator=(PtyProcess&&) = delete;
    PtyProcess(const PtyProcess&) = delete;
    // Kills and reaps a child that still runs, so that no zombie is left.
    ~PtyProcess();

    pid_t pid() const { return m_pid; }
    int master_fd() const { return m_master.get(); }

    // Writes what the pseudo-terminal takes now without blocking (0 when it
    // is full, for instance while the program does not read); the error text is the system's.
    Result<std::size_t> write_some(std::span<const char> bytes);
    Result<void> resize(PtySize size);
    // The exit status once the child has ended, without waiting.
    Result<std::optional<ExitStatus>> try_wait();
    // SIGHUP to the child's process group, SIGKILL after a short grace; reaps.
    void kill();
    // Closes the master side (the reader keeps its own descriptor).
    void close_master() { m_master.reset(); }

private:
    PtyProcess(pid_t pid, UniqueFd master) : m_pid(pid), m_master(std::move(master)) {}
    void record(int wait_status);

    pid_t m_pid = -1;
    UniqueFd m_master;
    std::optional<ExitStatus> m_status;
};

// Tells, from any thread, whether a program other than the shell holds the
// terminal's foreground (an editor, a pager, a running command): the
// foreground process group of the pseudo-terminal is not the shell's own.
// Holds its own descriptor of the master side, so it stays valid whatever
// the transport thread does with the PtyProcess.
class PtyForeground
{
public:
    // Error: "无法读取本地 PTY".
    static Result<PtyForeground> of(const PtyProcess& shell);

    // False also when the terminal no longer has a foreground group (the
    // shell has ended).
    bool runs_program() const;

private:
    PtyForeground(UniqueFd master, pid_t shell) : m_master(std::move(master)), m_shell(shell) {}
    UniqueFd m_master;
    pid_t m_shell = -1;
};

// Wakes a PtyReader blocked in read().
class PtyWaker
{
public:
    explicit PtyWaker(UniqueFd fd) : m_fd(std::move(fd)) {}
    void wake() const;

private:
    UniqueFd m_fd;
};

class PtyReader
{
public:
    // Duplicates the master descriptor; the waker ends a blocked read.
    // Error: "无法读取本地 PTY".
    static Result<std::pair<PtyReader, PtyWaker>> create(int master_fd);

    // Returns the bytes read, or 0 at the end of output: EIO after the child
    // has closed the slave (the normal end, not a failure), end of file, or a
    // wake-up once nothing is left to read.
    Result<std::size_t> read(std::span<char> buffer);

private:
    PtyReader(UniqueFd master, UniqueFd wake) : m_master(std::move(master)), m_wake(std::move(wake)) {}
    UniqueFd m_master;
    UniqueFd m_wake;
    bool m_woken = false;
};

} // namespace quorvex::platform
