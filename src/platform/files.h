#pragma once

// Local file-system calls that the explorer's local pane needs and that
// differ between systems (files.cpp, files_windows.cpp); any thread.

#include <filesystem>
#include <system_error>

namespace quorvex::platform {

// Renames `from` to `to` only when nothing named `to` exists (a dangling
// link counts as existing), atomically: renameat2(RENAME_NOREPLACE), so a
// file that appears between a check and the rename is never replaced. A
// taken name gives errc::file_exists. On a file system without the flag the
// name is checked first and the race remains. Windows: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, which refuses a taken name itself.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// $HOME, else the password database's home, else "/". Windows: the user's
// profile folder, else %USERPROFILE%, else C:\.
std::filesystem::path home_directory();

} // namespace quorvex::platform
