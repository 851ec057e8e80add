#pragma once

// This process's own program file, and on Windows the start of a program
// that outlives this process.

#include "core/result.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::platform {

// The running program's file (/proc/self/exe; GetModuleFileNameW); empty
// when the system does not say.
std::filesystem::path running_program_path();

#if defined(_WIN32)

// `program` (UTF-8) with `arguments`, quoted as the C runtime splits them
// again, started without a console window, with this process's environment
// plus `environment` (a name given there replaces an inherited one), the
// current folder and the inherited standard handles; never waited for.
[[nodiscard]] Result<void> start_detached_process(const std::string& program, const std::vector<std::string>& arguments,
                                                  const std::vector<std::pair<std::string, std::string>>& environment);

// One argument as CreateProcessW's command line carries it: in double quotes
// when it holds a space, tab or quote or is empty, its quotes and the
// backslashes before them escaped.
std::wstring quoted_argument(std::wstring_view argument);

#endif

} // namespace quorvex::platform
