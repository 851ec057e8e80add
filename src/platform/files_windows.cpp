// The explorer's local file calls on Windows.

#include "platform/files.h"

#include "platform/windows_internal.h"

#include <cstdlib>

#include <knownfolders.h>

namespace quorvex::platform {

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name in
    // the same step, a link (even a dangling one) included.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(code), std::system_category()};
}

std::filesystem::path home_directory()
{
    if (auto profile = windows::known_folder_path(FOLDERID_Profile))
        return *profile;
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile)
        return profile;
    return L"C:\\";
}

} // namespace quorvex::platform
