#pragma once

// For the Windows tests: whether they run under wine, which does not
// enforce some of what a real Windows does (a pipe's access list,
// FILE_FLAG_FIRST_PIPE_INSTANCE, the default owner of new objects).

#include <windows.h>

namespace quorvex::testing_support {

inline bool running_under_wine()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace quorvex::testing_support

// The test needs a real Windows: under wine it is skipped, saying why.
#define QUORVEX_REQUIRE_REAL_WINDOWS(why)                                                                              \
    do {                                                                                                               \
        if (::quorvex::testing_support::running_under_wine())                                                          \
            GTEST_SKIP() << "needs a real Windows: " << why;                                                           \
    } while (false)
