#pragma once

// The user's own PATH on Windows: the value "Path" of a key below
// HKEY_CURRENT_USER ("Environment"; tests name a key of their own). New
// processes started by the shell take it up after the change is announced.

#if defined(_WIN32)

#include "core/result.h"

#include <string>
#include <string_view>

namespace quorvex::platform {

inline constexpr std::string_view kUserEnvironmentKey = "Environment";

// The text of the value (REG_SZ or REG_EXPAND_SZ, as UTF-8, without trailing
// NULs); the empty text when the value is missing. The key is created when
// it is missing.
[[nodiscard]] Result<std::string> read_user_path_value(std::string_view key);

// Stores a non-empty `value` as REG_EXPAND_SZ, deletes the value for an
// empty one, then tells the top-level windows that "Environment" changed
// (WM_SETTINGCHANGE, abort if hung, 5000 ms; its answer is not waited for
// beyond that).
[[nodiscard]] Result<void> write_user_path_value(std::string_view key, std::string_view value);

} // namespace quorvex::platform

#endif
