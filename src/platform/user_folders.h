#pragma once

// Where the system keeps a user's program state, and the environment as
// text. Linux: the XDG base directories; Windows: the known folders. Any
// thread; the environment is read on every call.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvex::platform {

// An environment variable's value as UTF-8 (on Windows read as UTF-16 and
// converted, unpaired surrogates as U+FFFD); nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

// Sets (UTF-8 value) or, with nullopt, removes an environment variable of
// this process. On Windows an empty value also removes it.
void set_environment_variable(const char* name, const std::optional<std::string>& value);

// The folder that holds programs' per-user data: $XDG_DATA_HOME when it is
// absolute, else $HOME/.local/share (a folder that cannot exist when there is
// no home at all, so that nothing lands in a shared place); on Windows the
// roaming application-data folder (SHGetKnownFolderPath), nullopt when the
// system does not give it or its name is not valid UTF-16.
std::optional<std::filesystem::path> user_data_folder();

// The folder for per-user caches and downloads: $XDG_CACHE_HOME when
// absolute, else $HOME/.cache; on Windows the local application-data folder,
// nullopt when unknown.
std::optional<std::filesystem::path> user_cache_folder();

// The text whose digest names the pipe of a data directory. Linux: the path
// made absolute and lexically normal, without a trailing separator, letter
// case kept (Linux names are case-sensitive). Windows: GetFullPathNameW's
// form, as UTF-8 with unpaired surrogates as U+FFFD, lower-cased (Windows
// names are not). An empty path gives the empty text; a path that cannot be
// made absolute is taken as it is.
std::string pipe_name_source(const std::filesystem::path& data_directory);

} // namespace quorvex::platform
