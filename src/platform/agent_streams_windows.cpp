/*
 * Opens a named pipe as a client and runs blocking transfers that can be stopped over its
 * overlapped handle. Reading and writing share one path: transfer_all cuts the buffer into pieces
 * and transfer_once moves each of them. The caller's stop check runs before each piece and after
 * each slice that passes without a completion. A failed or stopped transfer reports only false,
 * not how many bytes had already moved.
 */
#include "platform/agent_streams.h"

#include "platform/windows_internal.h"

#include <algorithm>

namespace quorvex::platform {

namespace {

PipeOpenFailure pipe_open_failure(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PipeOpenFailure::NotFound;
    case ERROR_PIPE_BUSY:
        return PipeOpenFailure::Busy;
    default:
        return PipeOpenFailure::Other;
    }
}

// One overlapped ReadFile or WriteFile, waited in slices. The event's low
// bit keeps the completion off any completion port bound to the handle.
bool transfer_once(HANDLE pipe, char* data, DWORD size, bool write, std::chrono::milliseconds slice,
                   const std::function<bool()>& stopped, DWORD& done)
{
    // Manual reset, so the wait that sees the completion does not use up the signal.
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event.get()) | 1);
    const BOOL completed = write ? ::WriteFile(pipe, data, size, nullptr, &overlapped)
                                 : ::ReadFile(pipe, data, size, nullptr, &overlapped);
    // ERROR_IO_PENDING is the normal case. A call that completes at once signals the event too, so
    // both cases go through the wait below.
    if (!completed && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    while (::WaitForSingleObject(event.get(), static_cast<DWORD>(slice.count())) == WAIT_TIMEOUT) {
        // Cancelling is only a request. The OVERLAPPED and the event are locals, so the function
        // must not return before the system has finished with them, hence the waiting
        // GetOverlappedResult.
        if (stopped()) {
            ::CancelIoEx(pipe, &overlapped);
            (void)::GetOverlappedResult(pipe, &overlapped, &done, TRUE); // the buffer is ours again
            return false;
        }
    }
    // A completion of 0 bytes counts as failure; otherwise transfer_all would loop without getting
    // any further.
    return ::GetOverlappedResult(pipe, &overlapped, &done, FALSE) != FALSE && done > 0;
}

bool transfer_all(HANDLE pipe, char* data, std::size_t size, bool write, std::chrono::milliseconds slice,
                  const std::function<bool()>& stopped)
{
    while (size > 0) {
        if (stopped())
            return false;
        DWORD done = 0;
        // At most 1 MiB per call, which also keeps the cast to DWORD from truncating. 2.5 MiB
        // takes at least three calls; a short transfer advances only by what was done.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!transfer_once(pipe, data, chunk, write, slice, stopped, done))
            return false;
        data += done;
        size -= done;
    }
    return true;
}

} // namespace

std::expected<UniqueHandle, PipeOpenError> open_pipe_client(const std::filesystem::path& pipe)
{
    // The identification level takes effect only together with SECURITY_SQOS_PRESENT; without that
    // flag the server would get the default impersonation level.
    HANDLE handle = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        return UniqueHandle(handle);
    // Read at once, since later system calls may overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    return std::unexpected(PipeOpenError{pipe_open_failure(code), code, windows::error_text(code)});
}

UniqueHandle duplicate_handle(NativeHandle handle)
{
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueHandle(copy);
}

std::string system_error_text(unsigned long code)
{
    return windows::error_text(code);
}

bool read_pipe_exactly(NativeHandle pipe, std::span<char> buffer, std::chrono::milliseconds slice,
                       const std::function<bool()>& stopped)
{
    return transfer_all(pipe, buffer.data(), buffer.size(), false, slice, stopped);
}

bool write_pipe_all(NativeHandle pipe, std::span<const char> bytes, std::chrono::milliseconds slice,
                    const std::function<bool()>& stopped)
{
    // WriteFile does not change the bytes; transfer_all takes one pointer for both ways.
    return transfer_all(pipe, const_cast<char*>(bytes.data()), bytes.size(), true, slice, stopped);
}

} // namespace quorvex::platform
