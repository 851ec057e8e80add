/*
 * Holds a claim by name through a Windows mutex and gives it up when the object goes away. open()
 * only obtains the handle; ownership starts when try_take() succeeds and sets m_taken. The
 * destructor and move assignment both go through release(), which reads that flag so that a mutex
 * never taken is closed without a ReleaseMutex call.
 */
#include "platform/named_mutex.h"

#include "platform/windows_internal.h"

#include <utility>

namespace quorvex::platform {

Result<NamedMutex> NamedMutex::open(std::string_view name)
{
    const std::wstring full = L"Local\\" + windows::to_utf16(name);
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, full.c_str());
    if (!handle)
        return windows::os_failure(ErrorKind::Io, ::GetLastError(), "CreateMutexW");
    NamedMutex mutex;
    mutex.m_handle = UniqueHandle(handle);
    return mutex;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::move(other.m_handle);
        m_taken = std::exchange(other.m_taken, false);
    }
    return *this;
}

NamedMutex::~NamedMutex()
{
    release();
}

Result<NamedMutex::Take> NamedMutex::try_take()
{
    switch (::WaitForSingleObject(m_handle.get(), 0)) {
    case WAIT_OBJECT_0:
    // The last holder ended without releasing; the wait still grants ownership, so it must be
    // released like a normal take.
    case WAIT_ABANDONED:
        m_taken = true;
        return Take::Taken;
    case WAIT_TIMEOUT:
        return Take::HeldByAnother;
    default:
        return windows::os_failure(ErrorKind::Io, ::GetLastError(), "WaitForSingleObject");
    }
}

void NamedMutex::release() noexcept
{
    if (std::exchange(m_taken, false))
        ::ReleaseMutex(m_handle.get());
    m_handle.reset();
}

} // namespace quorvex::platform
