/*
 * Closes the held descriptor before storing its replacement, unless both match.
 */
#include "core/unique_fd.h"

#include <unistd.h>

namespace quorvex {

void UniqueFd::reset(int fd) noexcept
{
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

}  // namespace quorvex
