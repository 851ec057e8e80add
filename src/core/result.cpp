/*
 * Prints the reason to stderr, then aborts without unwinding, so no destructors run.
 */
#include "core/result.h"

#include <cstdio>
#include <cstdlib>

namespace quorvex {

void unreachable(const char* why)
{
    std::fprintf(stderr, "quorvex: internal error: %s\n", why);
    std::abort();
}

}  // namespace quorvex
