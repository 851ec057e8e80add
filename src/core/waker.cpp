/*
 * Lets one thread interrupt another's poll by making a descriptor readable. create opens the
 * channel, wake writes to it and consume empties it; both platform halves keep that contract. The
 * handles sit in a shared_ptr, so the channel stays open until the last copy of the Waker is gone.
 */
#include "core/waker.h"

#include "core/text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace quorvex {

#if defined(_WIN32)

Result<Waker> Waker::create()
{
    auto sockets = std::make_shared<Sockets>();
    if (!platform::open_socket_pair(sockets->read, sockets->write)) {
        // Fetched before the message is built, as a later socket call could overwrite it.
        int err = platform::last_socket_error();
        return fail(ErrorKind::Internal, ModelText::tr("无法创建线程唤醒通道"),
                    "socket pair: " + platform::socket_error_text(err) + " [errno " +
                        std::to_string(platform::socket_errno(err)) + "]");
    }
    return Waker(std::move(sockets));
}

void Waker::wake() const noexcept
{
    const char one = 1;
    // A full buffer means wakes are pending already, which still wakes the poller.
    (void)::send(m_fd->write.get(), &one, 1, 0);
}

bool Waker::consume() const noexcept
{
    char drained[256];
    bool woken = false;
    for (;;) {
        const int n = ::recv(m_fd->read.get(), drained, sizeof drained, 0);
        if (n <= 0)
            return woken;
        woken = true;
    }
}

#else

Result<Waker> Waker::create()
{
    // EFD_NONBLOCK lets consume return false at once when no wake is pending.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        return fail(ErrorKind::Internal, ModelText::tr("无法创建线程唤醒通道"),
                    std::string("eventfd: ") + std::strerror(err) + " [errno " + std::to_string(err) + "]");
    }
    return Waker(std::make_shared<UniqueFd>(fd));
}

void Waker::wake() const noexcept
{
    std::uint64_t one = 1;
    // EAGAIN means the counter is saturated, which still wakes the poller.
    (void)!::write(m_fd->get(), &one, sizeof one);
}

bool Waker::consume() const noexcept
{
    std::uint64_t count = 0;
    // One read takes the whole counter and resets it to zero, so three wakes before it give a
    // single true.
    return ::read(m_fd->get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

#endif

} // namespace quorvex
