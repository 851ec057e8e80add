/*
 * The number stays the same when strerror's wording changes with the locale.
 */
#include "core/os_error.h"

#include <cstring>

namespace quorvex {

std::string os_error_text(int error)
{
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

} // namespace quorvex
