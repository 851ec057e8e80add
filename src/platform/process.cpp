/*
 * Resolves the /proc/self/exe link; the error_code overload makes failure an empty path, not an
 * exception.
 */
#include "platform/process.h"

namespace quorvex::platform {

std::filesystem::path running_program_path()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

} // namespace quorvex::platform
