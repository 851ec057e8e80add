#pragma once

// Windows only: the client's end of the named pipe that the SSH agent (the
// OpenSSH Authentication Agent service) serves, for the agent step: opening
// it, and the blocking transfers of the step's relay thread.

#if defined(_WIN32)

#include "platform/native_handle.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace quorvex::platform {

enum class PipeOpenFailure {
    NotFound, // nobody serves the name (the agent service is stopped)
    Busy,     // every instance of the pipe is taken (ERROR_PIPE_BUSY)
    Other,
};

struct PipeOpenError {
    PipeOpenFailure failure = PipeOpenFailure::Other;
    unsigned long code = 0; // GetLastError's
    std::string text;       // the system's words, "… (os error N)"
};

// One attempt to open an existing pipe for reading and writing, unshared,
// overlapped, with identification-level security only: the agent may learn
// who asks, never act as the caller. Busy is the caller's to retry.
[[nodiscard]] std::expected<UniqueHandle, PipeOpenError> open_pipe_client(const std::filesystem::path& pipe);

// A second handle of the same open pipe, not inherited; empty on failure.
UniqueHandle duplicate_handle(NativeHandle handle);

// The system's text for a Windows error code: "… (os error N)".
std::string system_error_text(unsigned long code);

// Blocking transfers on an overlapped pipe handle that look at `stopped`
// every `slice` and then cancel what is pending. False when the pipe broke
// or closed, or when stopped. Their completions never reach an I/O
// completion port the handle may be bound to (an asio stream had it).
bool read_pipe_exactly(NativeHandle pipe, std::span<char> buffer, std::chrono::milliseconds slice,
                       const std::function<bool()>& stopped);
bool write_pipe_all(NativeHandle pipe, std::span<const char> bytes, std::chrono::milliseconds slice,
                    const std::function<bool()>& stopped);

} // namespace quorvex::platform

#endif
