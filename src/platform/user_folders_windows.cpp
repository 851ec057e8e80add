/*
 * Answers the folder, environment and pipe-name questions on Windows, converting between the
 * callers' UTF-8 and the system's UTF-16 around the calls. Both folder functions go through
 * known_folder_path, which gives a path only for well-formed UTF-16. pipe_name_source brings a
 * directory to one spelling in two steps, full path and then lower case; a step whose system call
 * fails leaves the text as it was.
 */
#include "platform/user_folders.h"

#include "platform/windows_internal.h"

#include <cstdlib>

#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace quorvex::platform {

namespace {

// A high surrogate followed by a low one is stepped over as a pair: D83D DE00 passes, while DE00
// alone, or D83D as the last unit, returns true.
bool has_unpaired_surrogate(std::wstring_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff)
            ++i;
        else if (unit >= 0xd800 && unit <= 0xdfff)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path> windows::known_folder_path(const KNOWNFOLDERID& id)
{
    wchar_t* text = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &text);
    std::optional<std::filesystem::path> folder;
    // The path takes its own copy of the text, so the buffer can be released right after.
    if (SUCCEEDED(result) && text && !has_unpaired_surrogate(text))
        folder = std::filesystem::path(text);
    ::CoTaskMemFree(text); // freed on failure as well
    return folder;
}

std::optional<std::string> environment_variable(const char* name)
{
    const std::wstring wide_name = windows::to_utf16(name);
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    if (!value)
        return std::nullopt;
    return windows::to_utf8(value);
}

void set_environment_variable(const char* name, const std::optional<std::string>& value)
{
    const std::wstring wide_name = windows::to_utf16(name);
    // nullopt is passed on as an empty value, because _wputenv_s removes a variable when it is
    // given an empty string.
    const std::wstring wide_value = value ? windows::to_utf16(*value) : std::wstring();
    (void)::_wputenv_s(wide_name.c_str(), wide_value.c_str()); // fails only for an invalid name
}

std::optional<std::filesystem::path> user_data_folder()
{
    return windows::known_folder_path(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> user_cache_folder()
{
    return windows::known_folder_path(FOLDERID_LocalAppData);
}

std::string pipe_name_source(const std::filesystem::path& data_directory)
{
    if (data_directory.empty())
        return {};
    std::wstring full = data_directory.native();
    // With no buffer the call returns the size including the NUL, with a buffer the length without
    // it: "C:\data" gives 8, then 7. Hence `written < size` means success; a larger answer means
    // the buffer no longer sufficed, and the path stays as given.
    const DWORD size = ::GetFullPathNameW(data_directory.c_str(), 0, nullptr, nullptr);
    if (size > 0) {
        std::wstring buffer(size, L'\0');
        const DWORD written = ::GetFullPathNameW(data_directory.c_str(), size, buffer.data(), nullptr);
        if (written > 0 && written < size) {
            buffer.resize(written);
            full = std::move(buffer);
        }
    }
    // Two spellings of one folder that differ in letter case meet one server.
    if (!full.empty()) {
        // The invariant locale keeps the mapping independent of the user's regional settings, so
        // processes under different settings still get the same text. The length is passed
        // explicitly, so no NUL is counted or written.
        const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, full.data(),
                                           static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr, 0);
        if (length > 0) {
            std::wstring lower(static_cast<std::size_t>(length), L'\0');
            ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, full.data(), static_cast<int>(full.size()),
                            lower.data(), length, nullptr, nullptr, 0);
            full = std::move(lower);
        }
    }
    return windows::to_utf8(full);
}

} // namespace quorvex::platform
