/*
 * Chooses how to write by testing the handle: a console gets UTF-16 through WriteConsoleW, while a
 * file or pipe gets the bytes unchanged. Each call looks its handle up again, so no state is
 * shared and no call has to come first. Reading takes raw bytes from ReadFile whatever the handle
 * is, and the arguments are rebuilt from the process's UTF-16 command line.
 */
#include "platform/console.h"

#include "platform/windows_internal.h"

#include <windows.h>
#include <shellapi.h>

namespace quorvex::platform {

namespace {

HANDLE handle_of(StandardStream stream)
{
    switch (stream) {
    case StandardStream::Input:
        return ::GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output:
        return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error:
        return ::GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE on
    // failure. GetConsoleMode succeeds only on a console handle, so its success is the test and
    // the mode itself goes unused.
    return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

Result<void> write_bytes(HANDLE handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        // WriteFile counts in a DWORD, so a pass takes at most 0x10000000 bytes (256 MiB): 600 MiB
        // goes out as 256, 256 and 88 when each pass is written whole.
        const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD put = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &put, nullptr))
            return fail(ErrorKind::Io, windows::error_text(::GetLastError()));
        bytes.remove_prefix(put);
    }
    return {};
}

Result<void> write_console(HANDLE handle, std::string_view text)
{
    std::wstring wide = windows::to_utf16(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        // Large writes to a console fail on older systems; 8 K units is safe.
        const DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
        DWORD put = 0;
        if (!::WriteConsoleW(handle, rest.data(), chunk, &put, nullptr))
            return fail(ErrorKind::Io, windows::error_text(::GetLastError()));
        // A success that wrote nothing would leave the rest unchanged and repeat this loop
        // forever, so it counts as a failure.
        if (put == 0)
            return fail(ErrorKind::Io, windows::error_text(ERROR_WRITE_FAULT));
        rest.remove_prefix(put);
    }
    return {};
}

} // namespace

void prepare_console_process()
{
    // Windows has no SIGPIPE: a vanished reader is a failed WriteFile.
}

std::vector<std::string> utf8_arguments(int /*argc*/, char** /*argv*/)
{
    // main()'s argv went through the ANSI code page: "生产.txt" arrives as
    // "??.txt". The UTF-16 command line is the original.
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    // Element 0 is the program's name, so the result starts at the first real argument.
    for (int i = 1; i < count; ++i)
        arguments.push_back(windows::to_utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

bool is_terminal(StandardStream stream)
{
    return is_console(handle_of(stream));
}

Result<void> write_standard(StandardStream stream, std::string_view bytes)
{
    HANDLE handle = handle_of(stream);
    if (is_console(handle))
        return write_console(handle, bytes);
    return write_bytes(handle, bytes);
}

Result<std::size_t> read_standard_input(std::span<char> buffer)
{
    HANDLE handle = handle_of(StandardStream::Input);
    const DWORD wanted = buffer.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    if (::ReadFile(handle, buffer.data(), wanted, &got, nullptr))
        return static_cast<std::size_t>(got);
    const DWORD error = ::GetLastError();
    // A pipe whose writer has gone fails the read, where a file at its end succeeds with 0 bytes;
    // both reach the caller as 0.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
        return std::size_t{0}; // the writer closed its end
    return fail(ErrorKind::Io, windows::error_text(error));
}

} // namespace quorvex::platform
