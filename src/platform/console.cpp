/*
 * Serves the console program's streams and arguments on POSIX with plain blocking calls on the
 * standard descriptors. Reads and writes interrupted by a signal are repeated, and other failures
 * come back as Io errors with the system's text.
 */
#include "platform/console.h"

#include "core/os_error.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace quorvex::platform {

namespace {

int fd_of(StandardStream stream)
{
    switch (stream) {
    case StandardStream::Input:
        return STDIN_FILENO;
    case StandardStream::Output:
        return STDOUT_FILENO;
    case StandardStream::Error:
        return STDERR_FILENO;
    }
    return STDERR_FILENO;
}

} // namespace

void prepare_console_process()
{
    // With the signal ignored, a write to a closed pipe fails with EPIPE, which write_standard
    // returns as an error.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    // An argc of 0 gives an empty list instead of a range that starts past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool is_terminal(StandardStream stream)
{
    return ::isatty(fd_of(stream)) == 1;
}

Result<void> write_standard(StandardStream stream, std::string_view bytes)
{
    const int fd = fd_of(stream);
    // One write may take only part: if 4 of 10 bytes go out, the next round offers the other 6.
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return fail(ErrorKind::Io, os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

Result<std::size_t> read_standard_input(std::span<char> buffer)
{
    // Returns after the first successful read, so fewer bytes than asked for do not mean the end.
    // An empty buffer also yields 0, which looks like the end of input.
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return fail(ErrorKind::Io, os_error_text(errno));
    }
}

} // namespace quorvex::platform
