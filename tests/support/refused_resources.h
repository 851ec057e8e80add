#pragma once

// For as long as one of these lives, the system really refuses what a
// start-up needs, so the owner's failure path runs with the system's own
// error. Process-wide: hold one only around the call under test.

#include <sys/resource.h>

#include <cstddef>

namespace quorvex::testing_support {

// New threads fail with EAGAIN: the default stack size of new threads is
// made larger than any address space, so their stack cannot be mapped.
class ThreadsRefused
{
public:
    ThreadsRefused();
    ~ThreadsRefused();
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;

private:
    std::size_t m_stack_size = 0;
};

// New descriptors fail with EMFILE: the soft limit is lowered to the lowest
// free descriptor number.
class DescriptorsRefused
{
public:
    DescriptorsRefused();
    ~DescriptorsRefused();
    DescriptorsRefused(const DescriptorsRefused&) = delete;
    DescriptorsRefused& operator=(const DescriptorsRefused&) = delete;

private:
    rlimit m_limit{};
};

} // namespace quorvex::testing_support
