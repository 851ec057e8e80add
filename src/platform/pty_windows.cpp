// The pseudo-console: the shell's input through an anonymous pipe that
// never blocks the writer, its output through a named pipe read with
// overlapped I/O, so that an event can end a blocked read.

// The pseudo-console came with Windows 10 1809; the headers declare it from there on.
#define NTDDI_VERSION 0x0A000006

#include "platform/pty.h"

#include "core/text.h"
#include "platform/stored_environment_windows.h"
#include "platform/user_folders.h"
#include "platform/windows_internal.h"

#include <atomic>
#include <cwctype>
#include <string>

#include <tlhelp32.h>

namespace quorvex::platform {

namespace fs = std::filesystem;

namespace {

// `code` is either a GetLastError value or an HRESULT cast to DWORD; both go to the same text
// lookup.
std::unexpected<Error> pty_failure(const char* message, DWORD code)
{
    return fail(ErrorKind::Io, ModelText::tr(message), windows::error_text(code));
}

COORD console_size(PtySize size)
{
    // COORD holds signed 16-bit values, so a width of 40000 is cut to 32767; a plain cast would
    // turn it negative. COORD takes columns first, the reverse of PtySize.
    const auto clamp = [](std::uint16_t v) { return static_cast<SHORT>(std::min<std::uint16_t>(v, 0x7fff)); };
    return COORD{clamp(size.columns), clamp(size.rows)};
}

// The output pipe: a named pipe of this process alone, its reading end
// overlapped. Anonymous pipes cannot be read with overlapped I/O.
struct OutputPipe {
    UniqueHandle read;
    UniqueHandle write;
};

// Creates the reading end first, then opens the same name for writing, which connects the pair.
// Process id, counter and tick count keep names apart, and FILE_FLAG_FIRST_PIPE_INSTANCE makes
// creation fail if the name already exists.
std::expected<OutputPipe, DWORD> make_output_pipe()
{
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\quorvex-pty-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    UniqueHandle read(::CreateNamedPipeW(name.c_str(),
                                         PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         1, 0, 64 * 1024, 0, nullptr));
    // These calls report failure as INVALID_HANDLE_VALUE, not null, and UniqueHandle would take
    // that for a valid handle and close it. release() lets go of it first.
    if (read.get() == INVALID_HANDLE_VALUE) {
        (void)read.release();
        return std::unexpected(::GetLastError());
    }
    UniqueHandle write(
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (write.get() == INVALID_HANDLE_VALUE) {
        (void)write.release();
        return std::unexpected(::GetLastError());
    }
    return OutputPipe{std::move(read), std::move(write)};
}

} // namespace

// Owns the pseudo-console, so that an early return in spawn() or a reset in close_master() closes
// it. The handle stays null until CreatePseudoConsole succeeds.
struct PtyProcess::Console {
    HPCON handle = nullptr;
    ~Console()
    {
        if (handle)
            ::ClosePseudoConsole(handle);
    }
};

std::string default_shell()
{
    if (auto comspec = environment_variable("ComSpec"); comspec && !comspec->empty())
        return *comspec;
    return "cmd.exe";
}

PtyProcess::PtyProcess(ProcessId pid, UniqueHandle process, std::unique_ptr<Console> console, UniqueHandle input,
                       UniqueHandle output)
    : m_pid(pid), m_process(std::move(process)), m_console(std::move(console)), m_input(std::move(input)),
      m_output(std::move(output))
{
}

PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_process(std::move(other.m_process)),
      m_console(std::move(other.m_console)), m_input(std::move(other.m_input)), m_output(std::move(other.m_output)),
      m_status(std::move(other.m_status))
{
}

PtyProcess::~PtyProcess()
{
    // A moved-from object has no process handle, so only the last owner ends the shell.
    if (m_process && !m_status)
        kill();
}

// Builds in a fixed order: pipes, pseudo-console, attribute list, environment, process. Local
// owners hold each handle until the end, so a failure at any step closes what was opened before;
// after CreateProcessW succeeds they move into the PtyProcess.
Result<PtyProcess> PtyProcess::spawn(PtySize size, const std::vector<std::pair<std::string, std::string>>& extra_env,
                                     std::string program)
{
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    if (!::CreatePipe(&input_read, &input_write, nullptr, 0))
        return pty_failure("无法创建本地 PTY", ::GetLastError());
    UniqueHandle console_input(input_read);
    UniqueHandle input(input_write);
    // Writes take what fits and never wait for the shell to read.
    DWORD no_wait = PIPE_NOWAIT;
    ::SetNamedPipeHandleState(input.get(), &no_wait, nullptr, nullptr);
    auto output = make_output_pipe();
    if (!output)
        return pty_failure("无法创建本地 PTY", output.error());

    // Held by pointer because PtyProcess is movable and Console is defined only in this unit.
    auto console = std::make_unique<Console>();
    const HRESULT created =
        ::CreatePseudoConsole(console_size(size), console_input.get(), output->write.get(), 0, &console->handle);
    if (FAILED(created))
        return pty_failure("无法创建本地 PTY", static_cast<DWORD>(created));
    // The console holds its own copies.
    console_input.reset();
    // If this write end stayed open here, the output pipe would not break when the console closes,
    // and the reader would wait for an end that never comes.
    output->write.reset();

    // The first call is expected to fail: it only reports how many bytes a list with one attribute
    // needs.
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<std::byte> list_storage(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size))
        return pty_failure("无法启动系统默认 shell", ::GetLastError());
    // Declared after list_storage and therefore destroyed before it, so the list is deleted while
    // its memory still exists.
    struct ListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListCleanup() { ::DeleteProcThreadAttributeList(list); }
    } list_cleanup{list};
    // For this attribute the value is the HPCON itself, not a pointer to a variable that holds it.
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console->handle, sizeof(HPCON),
                                     nullptr, nullptr))
        return pty_failure("无法启动系统默认 shell", ::GetLastError());

    STARTUPINFOEXW startup{};
    // The size is that of the extended structure; together with EXTENDED_STARTUPINFO_PRESENT it
    // makes CreateProcessW read the attribute list.
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;
    // Without these the shell would also take this process's own standard
    // streams (redirected ones, a console) instead of the pseudo-console's.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = INVALID_HANDLE_VALUE;
    startup.StartupInfo.hStdOutput = INVALID_HANDLE_VALUE;
    startup.StartupInfo.hStdError = INVALID_HANDLE_VALUE;
    // The shell's environment as a new session would have it, so that a
    // terminal opened now sees what was stored since this program started;
    // the shell and its folder are read from it.
    windows::EnvironmentMap variables = windows::process_environment();
    windows::refresh_from_registry(variables);
    // Applied last, so the caller's values win over both the inherited and the registry ones.
    for (const auto& [name, value] : extra_env)
        variables[windows::to_utf16(name)] = windows::to_utf16(value);
    // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
    std::wstring command = windows::to_utf16(program);
    if (command.empty()) {
        auto comspec = variables.find(L"ComSpec");
        command = comspec != variables.end() && !comspec->second.empty() ? comspec->second : L"cmd.exe";
    }
    std::wstring environment = windows::environment_block(variables);
    // Stays empty when USERPROFILE is unset or is not a directory; the shell then starts in this
    // process's current folder, where a bad path would make CreateProcessW fail.
    std::optional<std::wstring> folder;
    if (auto profile = variables.find(L"USERPROFILE"); profile != variables.end()) {
        std::error_code error;
        if (fs::is_directory(profile->second, error))
            folder = profile->second;
    }
    PROCESS_INFORMATION started{};
    // With no application name given, the program is taken from the start of the command line,
    // which lets a bare "cmd.exe" be found by the system's search. Handle inheritance is off; the
    // console reaches the shell through the attribute list.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                          folder ? folder->c_str() : nullptr, &startup.StartupInfo, &started))
        return pty_failure("无法启动系统默认 shell", ::GetLastError());
    ::CloseHandle(started.hThread);
    return PtyProcess(started.dwProcessId, UniqueHandle(started.hProcess), std::move(console), std::move(input),
                      std::move(output->read));
}

Result<std::size_t> PtyProcess::write_some(std::span<const char> bytes)
{
    // close_master() drops the input pipe, so a write after it ends here as an error.
    if (!m_input)
        return fail(ErrorKind::Io, windows::error_text(ERROR_INVALID_HANDLE));
    DWORD written = 0;
    // One call offers at most 64 KiB: of 100000 bytes no more than 65536 are tried, and the caller
    // sends the rest according to the returned count.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64 * 1024));
    if (!::WriteFile(m_input.get(), bytes.data(), size, &written, nullptr))
        return fail(ErrorKind::Io, windows::error_text(::GetLastError()));
    return written;
}

Result<void> PtyProcess::resize(PtySize size)
{
    // True after close_master() or a move, when there is no console left to resize.
    if (!m_console || !m_console->handle)
        return fail(ErrorKind::Io, windows::error_text(ERROR_INVALID_HANDLE));
    const HRESULT resized = ::ResizePseudoConsole(m_console->handle, console_size(size));
    if (FAILED(resized))
        return fail(ErrorKind::Io, windows::error_text(static_cast<DWORD>(resized)));
    return {};
}

Result<std::optional<ExitStatus>> PtyProcess::try_wait()
{
    if (m_status)
        return m_status;
    // The process handle is tested instead of the exit code, because a running process reports 259
    // as its code and a program may also exit with 259.
    const DWORD waited = ::WaitForSingleObject(m_process.get(), 0);
    if (waited == WAIT_TIMEOUT)
        return std::nullopt;
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0 || !::GetExitCodeProcess(m_process.get(), &code))
        return fail(ErrorKind::Io, ModelText::tr("无法读取 shell 退出状态"), windows::error_text(::GetLastError()));
    // Windows has no ending signals, so that field stays empty; a shell ended by kill() shows code
    // 1.
    m_status = ExitStatus{code, std::nullopt};
    return m_status;
}

// TerminateProcess only starts the ending, so up to 5 seconds are allowed before the status is
// fetched. If the process is still not gone by then, m_status stays empty. It ends the shell
// process alone, not the programs it started.
void PtyProcess::kill()
{
    if (!m_process || m_status)
        return;
    ::TerminateProcess(m_process.get(), 1);
    ::WaitForSingleObject(m_process.get(), 5000);
    (void)try_wait();
}

// Closing the console closes its end of the output pipe, which the reader sees as a broken pipe.
// m_output and the process handle stay, so the exit status can still be asked for.
void PtyProcess::close_master()
{
    m_input.reset();
    m_console.reset();
}

Result<PtyForeground> PtyForeground::of(const PtyProcess& shell)
{
    // Keeps just the process id, so the PtyProcess may be moved or destroyed while another thread
    // asks.
    return PtyForeground(shell.pid());
}

bool PtyForeground::runs_program() const
{
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // Without a snapshot nothing is known about children, and the answer is false.
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        (void)snapshot.release();
        return false;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    // Walks all processes of the system and stops at the first direct child of the shell; a
    // grandchild alone does not count.
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // The console host of the pseudo-console is not the shell's child.
        if (entry.th32ParentProcessID == m_shell && ::_wcsicmp(entry.szExeFile, L"conhost.exe") != 0)
            return true;
    }
    return false;
}

void PtyWaker::wake() const
{
    ::SetEvent(m_handle.get());
}

// Gives the reader its own handle of the output pipe and shares the wake event through a
// duplicate, so that reader, waker and PtyProcess can be destroyed in any order.
Result<std::pair<PtyReader, PtyWaker>> PtyReader::create(NativeHandle master)
{
    const HANDLE self = ::GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(self, master, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return pty_failure("无法读取本地 PTY", ::GetLastError());
    UniqueHandle reader(copy);
    // Both events are manual-reset and start unset. The wake event is never reset, so one wake()
    // also ends later reads that would block; ReadFile itself resets the I/O event when it starts.
    UniqueHandle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle io_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE wake_copy = nullptr;
    if (!wake || !io_event || !::DuplicateHandle(self, wake.get(), self, &wake_copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return pty_failure("无法读取本地 PTY", ::GetLastError());
    PtyReader out(std::move(reader), std::move(wake));
    out.m_io_event = std::move(io_event);
    return std::pair<PtyReader, PtyWaker>(std::move(out), PtyWaker(UniqueHandle(wake_copy)));
}

bool PtyReader::has_pending() const
{
    DWORD available = 0;
    // The peek fails on a broken pipe, which therefore reads as nothing pending.
    return ::PeekNamedPipe(m_master.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0;
}

// Starts an overlapped read and, if no data is there yet, waits for either the data or the wake
// event. Each pass settles its read before `overlapped` goes out of scope, since the system writes
// to it and to the buffer until then.
Result<std::size_t> PtyReader::read(std::span<char> buffer)
{
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_io_event.get();
        DWORD got = 0;
        DWORD code = ERROR_SUCCESS;
        // Success here means data was already waiting and `got` is set; the wake event is not
        // looked at, so waiting output is drained even after a wake-up.
        if (!::ReadFile(m_master.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, &overlapped)) {
            code = ::GetLastError();
            if (code == ERROR_IO_PENDING) {
                const HANDLE events[2] = {m_io_event.get(), m_wake.get()};
                const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
                // When both events are set the lower index is reported, so a finished read wins
                // over the wake-up and its bytes are returned.
                if (which == WAIT_OBJECT_0 + 1) {
                    // Woken: what has arrived meanwhile is still read.
                    ::CancelIoEx(m_master.get(), &overlapped);
                    m_woken = true;
                }
                // CancelIoEx only asks for the cancellation, so the final TRUE waits until the
                // read has really ended. If 200 bytes got in before it, this succeeds with got =
                // 200; otherwise the code is ERROR_OPERATION_ABORTED.
                code = ::GetOverlappedResult(m_master.get(), &overlapped, &got, TRUE) ? ERROR_SUCCESS
                                                                                      : ::GetLastError();
            }
        }
        // Tested before m_woken, so bytes that beat the cancellation reach the caller, and a later
        // call reports the end.
        if (code == ERROR_SUCCESS && got > 0)
            return got;
        // The first three codes mean the writing side has gone, the other two tests that a wake-up
        // found nothing; the caller gets 0 in both cases.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_NOT_CONNECTED ||
            code == ERROR_OPERATION_ABORTED || m_woken)
            return 0;
        if (code == ERROR_SUCCESS)
            continue; // a zero-byte message
        return fail(ErrorKind::Io, windows::error_text(code));
    }
}

} // namespace quorvex::platform
