#pragma once

// Where the program keeps its state, and the name of the local socket that
// belongs to that place. Both programs use these rules, so that quorvex-cli
// meets the quorvex that serves the same data directory. The environment is
// read on every call; nothing is created except by database_path and
// settings_path.

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::app {

inline constexpr std::string_view kDatabaseFileName = "quorvex.db";
inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kKeysDirName = "keys";
inline constexpr std::string_view kKnownHostsFileName = "known_hosts";
inline constexpr std::string_view kUploadResumeDirName = "upload-resume";
inline constexpr std::string_view kDownloadResumeDirName = "download-resume";
inline constexpr std::string_view kUpdatesDirName = "updates";

// QUORVEX_DATA_DIR verbatim when it is set (an empty value names the current
// directory); else "quorvex" in the user's data folder
// (platform::user_data_folder: $XDG_DATA_HOME, else $HOME/.local/share; the
// roaming application-data folder on Windows). Never the current directory
// by default on Linux: a known_hosts planted there would pre-trust a
// stranger's host key; on Windows only when the system names no folder.
std::filesystem::path data_dir();

// Downloaded updates: inside the data directory when QUORVEX_DATA_DIR is set,
// else quorvex/updates in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache; the local application-data folder on Windows).
std::filesystem::path updates_dir();

// Create the data directory with its parents, then name the file inside it.
[[nodiscard]] Result<std::filesystem::path> database_path();
[[nodiscard]] Result<std::filesystem::path> settings_path();
// Only the path; the folder is created by the first key-file write.
std::filesystem::path keys_dir_path();

// "quorvex-cli-" + the first 8 bytes of SHA-256, in lowercase hex, over the
// data directory in the system's absolute form (platform::pipe_name_source:
// lexically normal with letter case kept on Linux; GetFullPathNameW's form,
// lower-cased, on Windows). A path that cannot be made absolute (the empty
// one) is hashed as it is.
std::string pipe_name(const std::filesystem::path& data_directory);

} // namespace quorvex::app
