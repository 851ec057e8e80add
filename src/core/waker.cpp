#include "core/waker.h"

#include "core/text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvex {

Result<Waker> Waker::create()
{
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
    return ::read(m_fd->get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

} // namespace quorvex
