/*
 * Makes thread creation or descriptor opening fail while an object lives, by changing a
 * process-wide setting in the constructor and putting the saved value back in the destructor.
 */
#include "support/refused_resources.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace quorvex::testing_support {

namespace {

// 2^47 bytes: the whole user address space of x86-64.
constexpr std::size_t kUnmappableStack = std::size_t{1} << 47;

// Kept as a void function because gtest's ASSERT macros return on failure, which a constructor or
// destructor cannot contain.
void set_default_stack(std::size_t size)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
    EXPECT_EQ(pthread_setattr_default_np(&attr), 0);
    pthread_attr_destroy(&attr);
}

} // namespace

ThreadsRefused::ThreadsRefused()
{
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &m_stack_size);
        pthread_attr_destroy(&attr);
    }
    set_default_stack(kUnmappableStack);
}

ThreadsRefused::~ThreadsRefused()
{
    set_default_stack(m_stack_size);
}

DescriptorsRefused::DescriptorsRefused()
{
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &m_limit), 0);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit lowered = m_limit;
    // With descriptors 0 to 6 open the probe gets 7, and a limit of 7 allows numbers up to 6. The
    // hard limit is left alone, so the destructor may raise the soft one again.
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
}

DescriptorsRefused::~DescriptorsRefused()
{
    setrlimit(RLIMIT_NOFILE, &m_limit);
}

} // namespace quorvex::testing_support
