/*
 * Passes a file descriptor from owner to owner by move, leaving -1 behind, and closes it on reset
 * or destruction; copying is deleted because two owners would close the same number twice.
 */
#pragma once

// Owns one file descriptor and closes it exactly once.

#include <utility>

namespace quorvex {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_fd; }
    bool is_valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return is_valid(); }
    // The caller must close the returned descriptor; this object no longer will.
    int release() noexcept { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

}  // namespace quorvex
