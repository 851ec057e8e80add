#pragma once

// A console stream's sink on any file descriptor (a pipe the test reads),
// with the same error text as the standard streams' (platform/console).

#include "console_output.h"
#include "core/os_error.h"

#include <cerrno>

#include <unistd.h>

namespace quorvex::console {

inline ConsoleSink fd_sink(int fd)
{
    return [fd](std::string_view bytes) -> Result<void> {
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
    };
}

} // namespace quorvex::console
