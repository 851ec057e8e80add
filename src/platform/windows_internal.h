#pragma once

// Helpers shared by the Windows files of this folder: text between UTF-8
// and UTF-16, the system's text for an error code, the current user's SID,
// known folders, the environment block of a new process.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <windows.h>

#include <shtypes.h>

namespace quorvex::platform::windows {

// UTF-16 with unpaired surrogates written as U+FFFD.
std::string to_utf8(std::wstring_view text);
// Ill-formed UTF-8 becomes U+FFFD.
std::wstring to_utf16(std::string_view text);

// "The system cannot find the file specified. (os error 2)".
std::string error_text(DWORD code);
std::unexpected<Error> os_failure(ErrorKind kind, DWORD code, const std::string& what);

// The TOKEN_USER record of this process, in a buffer aligned for it.
struct TokenUserBuffer {
    std::unique_ptr<std::uint64_t[]> storage;
    PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(storage.get())->User.Sid; }
};
[[nodiscard]] Result<TokenUserBuffer> current_user_token();

// "S-1-5-21-…".
std::string sid_text(PSID sid);

// SHGetKnownFolderPath's answer; nullopt when the system does not give the
// folder or its name is not valid UTF-16.
std::optional<std::filesystem::path> known_folder_path(const KNOWNFOLDERID& id);

} // namespace quorvex::platform::windows
