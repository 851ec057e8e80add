#pragma once

// A child process on a pseudo-terminal: the user's shell, its output
// reader and its exit status. Linux: a pseudo-terminal from forkpty.
// Windows: the pseudo-console (CreatePseudoConsole), the shell's input and
// output through pipes.
//
// PtyProcess is used from one thread (the terminal transport thread); the
// PtyReader belongs to the reader thread, and PtyWaker may be called from
// any thread to end a blocked read.

#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/native_handle.h"

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::platform {

#if defined(_WIN32)
using ProcessId = unsigned long; // DWORD
#else
using ProcessId = pid_t;
#endif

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

// The program a local terminal runs: $SHELL, else the account's login shell,
// else /bin/sh; on Windows the interpreter named by ComSpec, else cmd.exe.
std::string default_shell();

class PtyProcess
{
public:
    // Starts `program` (the default shell when empty; on Windows a command
    // line) on a new pseudo-terminal, in $HOME (Windows: USERPROFILE), with
    // the inherited environment plus `extra_env`.
    // Errors: "无法创建本地 PTY" (no pseudo-terminal), "无法启动系统默认 shell" (no process).
    static Result<PtyProcess> spawn(PtySize size, const std::vector<std::pair<std::string, std::string>>& extra_env,
                                    std::string program = {});

    PtyProcess(PtyProcess&& other) noexcept;
    PtyProcess& operator=(PtyProcess&&) = delete;
    PtyProcess(const PtyProcess&) = delete;
    // Kills and reaps a child that still runs, so that no zombie is left.
    ~PtyProcess();

    ProcessId pid() const { return m_pid; }
    // What PtyReader::create reads: the master side (Windows: the output
    // pipe, opened for overlapped reads).
#if defined(_WIN32)
    NativeHandle output_handle() const { return m_output.get(); }
#else
    NativeHandle output_handle() const { return m_master.get(); }
    int master_fd() const { return m_master.get(); }
#endif

    // Writes what the pseudo-terminal takes now without blocking (0 when it
    // is full, for instance while the program does not read); the error text is the system's.
    Result<std::size_t> write_some(std::span<const char> bytes);
    Result<void> resize(PtySize size);
    // The exit status once the child has ended, without waiting.
    Result<std::optional<ExitStatus>> try_wait();
    // SIGHUP to the child's process group, SIGKILL after a short grace; reaps.
    // Windows: the process is terminated.
    void kill();
#if defined(_WIN32)
    // Closes the pseudo-console and the input pipe; the output ends once
    // the console has written its last bytes.
    void close_master();

private:
    struct Console;
    PtyProcess(ProcessId pid, UniqueHandle process, std::unique_ptr<Console> console, UniqueHandle input,
               UniqueHandle output);

    ProcessId m_pid = 0;
    UniqueHandle m_process;
    std::unique_ptr<Console> m_console;
    UniqueHandle m_input;
    UniqueHandle m_output;
    std::optional<ExitStatus> m_status;
};
#else
    // Closes the master side (the reader keeps its own descriptor).
    void close_master() { m_master.reset(); }

private:
    PtyProcess(pid_t pid, UniqueFd master) : m_pid(pid), m_master(std::move(master)) {}
    void record(int wait_status);

    pid_t m_pid = -1;
    UniqueFd m_master;
    std::optional<ExitStatus> m_status;
};
#endif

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
    // Windows: the shell has a child process.
    bool runs_program() const;

private:
#if defined(_WIN32)
    explicit PtyForeground(ProcessId shell) : m_shell(shell) {}
    ProcessId m_shell = 0;
#else
    PtyForeground(UniqueFd master, pid_t shell) : m_master(std::move(master)), m_shell(shell) {}
    UniqueFd m_master;
    pid_t m_shell = -1;
#endif
};

// Wakes a PtyReader blocked in read().
class PtyWaker
{
public:
    explicit PtyWaker(UniqueHandle handle) : m_handle(std::move(handle)) {}
    void wake() const;

private:
    UniqueHandle m_handle; // Linux: an eventfd; Windows: an event
};

class PtyReader
{
public:
    // Duplicates the master descriptor (Windows: the output pipe); the
    // waker ends a blocked read. Error: "无法读取本地 PTY".
    static Result<std::pair<PtyReader, PtyWaker>> create(NativeHandle master);

    // Returns the bytes read, or 0 at the end of output: EIO after the child
    // has closed the slave (the normal end, not a failure; Windows: the pipe
    // broken or access denied), end of file, or a wake-up once nothing is
    // left to read.
    Result<std::size_t> read(std::span<char> buffer);
    // Whether more output is waiting now; never blocks. On the reader's thread.
    bool has_pending() const;

private:
    PtyReader(UniqueHandle master, UniqueHandle wake) : m_master(std::move(master)), m_wake(std::move(wake)) {}
    UniqueHandle m_master;
    UniqueHandle m_wake;
    bool m_woken = false;
#if defined(_WIN32)
    UniqueHandle m_io_event;
#endif
};

} // namespace quorvex::platform
