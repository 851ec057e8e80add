#pragma once

// A mutex that processes find by name (Windows only): the claim that one
// program holds on something for as long as it runs. The system releases it
// when its holder ends, even by a crash. A Windows mutex belongs to the
// thread that took it and can be taken again by that thread: take and drop
// it on one thread, and only once there.

#if defined(_WIN32)

#include "core/result.h"
#include "platform/native_handle.h"

#include <string_view>
#include <utility>

namespace quorvex::platform {

class NamedMutex
{
public:
    enum class Take {
        Taken,
        HeldByAnother,
    };

    // Opens the mutex "Local\<name>" (this logon session's), creating it
    // when nobody has it open.
    [[nodiscard]] static Result<NamedMutex> open(std::string_view name);

    NamedMutex() = default;
    NamedMutex(NamedMutex&& other) noexcept
        : m_handle(std::move(other.m_handle)), m_taken(std::exchange(other.m_taken, false))
    {
    }
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    // Does not wait. A mutex whose holder ended without releasing it is
    // taken.
    [[nodiscard]] Result<Take> try_take();
    explicit operator bool() const noexcept { return m_handle.is_valid(); }

private:
    void release() noexcept;

    UniqueHandle m_handle;
    bool m_taken = false;
};

} // namespace quorvex::platform

#endif
