#pragma once

// Wakes a poll()-based loop from another thread (the pty reader, a libssh
// session loop): the loop adds fd() to its poll set for POLLIN, and any
// thread calls wake(). Backed by an eventfd; copies share it.

#include "core/result.h"
#include "core/unique_fd.h"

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
    int fd() const noexcept { return m_fd->get(); }

private:
    explicit Waker(std::shared_ptr<UniqueFd> fd) : m_fd(std::move(fd)) {}
    std::shared_ptr<UniqueFd> m_fd;
};

} // namespace quorvex
