#pragma once

// The system's handle of an open stream or file, as the platform layer hands
// it out: a file descriptor on Linux, a HANDLE on Windows, each owned by one
// UniqueHandle that closes it exactly once.

#if defined(_WIN32)
#include <utility>
#else
#include "core/unique_fd.h"
#endif

namespace quorvex::platform {

#if defined(_WIN32)
using NativeHandle = void*; // HANDLE

class UniqueHandle
{
public:
    UniqueHandle() = default;
    explicit UniqueHandle(NativeHandle handle) noexcept : m_handle(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    NativeHandle get() const noexcept { return m_handle; }
    bool is_valid() const noexcept { return m_handle != nullptr; }
    explicit operator bool() const noexcept { return is_valid(); }
    NativeHandle release() noexcept { return std::exchange(m_handle, nullptr); }
    void reset(NativeHandle handle = nullptr) noexcept;

private:
    NativeHandle m_handle = nullptr;
};
#else
using NativeHandle = int; // file descriptor
using UniqueHandle = UniqueFd;
#endif

} // namespace quorvex::platform
