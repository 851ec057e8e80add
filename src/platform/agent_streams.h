#pragma once

// Windows only: the two streams the SSH agent step needs there. The agent
// (the OpenSSH Authentication Agent service) listens on a named pipe that
// another program serves; libssh talks to an agent through a SOCKET, and
// Windows has no socketpair, so the step's relay sits between a connected
// pair of loopback TCP sockets and the pipe.

#if defined(_WIN32)

#include "platform/native_handle.h"
#include "platform/socket_handle.h"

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

struct SocketPair {
    UniqueSocket first;  // blocking
    UniqueSocket second; // non-blocking
};

// Two connected loopback TCP sockets, neither inherited. A stranger that
// connects to the short-lived listener first is turned away: the accepted
// peer must be our own first socket. The error is the system's text.
[[nodiscard]] std::expected<SocketPair, std::string> loopback_socket_pair();

} // namespace quorvex::platform

#endif
