#pragma once

// Wakes a poll()-based loop from another thread (the pty reader, a libssh
// session loop): the loop adds fd() to its poll set for POLLIN, and any
// thread calls wake(). Backed by an eventfd on Linux, by a loopback socket
// pair on Windows (where only sockets can be polled); copies share it.

#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/socket_handle.h"

#include <memory>

namespace quorvex {

class Waker
{
public:
    static Result<Waker> create();

    // Any thread, any number of times; wakes at most one pending poll.
    void wake() const noexcept;
    // Clears pending wakes; true when there was one. Never blocks.
    bool consume() const noexcept;
#if defined(_WIN32)
    platform::NativeSocket fd() const noexcept { return m_fd->read.get(); }
#else
    int fd() const noexcept { return m_fd->get(); }
#endif

private:
#if defined(_WIN32)
    struct Sockets {
        platform::UniqueSocket read;
        platform::UniqueSocket write;
    };
    using Handles = Sockets;
#else
    using Handles = UniqueFd;
#endif
    explicit Waker(std::shared_ptr<Handles> fd) : m_fd(std::move(fd)) {}
    std::shared_ptr<Handles> m_fd;
};

} // namespace quorvex
