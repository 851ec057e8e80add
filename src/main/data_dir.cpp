#include "main/data_dir.h"

#include "core/atomic_write.h"
#include "core/sha256.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace quorvex::app {

namespace {

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// Base directories from the environment count only when absolute: a relative
// value would put the user's state wherever the program happens to start.
std::optional<std::filesystem::path> absolute_environment_dir(const char* name)
{
    auto value = environment(name);
    if (!value || value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path home_dir()
{
    if (auto home = absolute_environment_dir("HOME"))
        return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    // No home at all: a directory that cannot be created, so that the program
    // runs on defaults instead of writing into a shared place.
    return "/nonexistent";
}

Result<std::filesystem::path> prepared_file(std::string_view name)
{
    std::filesystem::path dir = data_dir();
    if (!dir.empty()) {
        // The saved host names, addresses and user names are the user's alone.
        const std::error_code ec = create_private_directory(dir);
        if (ec)
            return fail(ErrorKind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")",
                        "create_directories " + dir.string());
    }
    return dir / name;
}

// The text that pipe_name hashes.
std::string pipe_name_source(const std::filesystem::path& data_directory)
{
    if (data_directory.empty())
        return {};
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(data_directory, ec);
    if (ec)
        return data_directory.string();
    absolute = absolute.lexically_normal();
    // "/srv/data/" and "/srv/data" are one directory and must meet one server.
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return absolute.string();
}

} // namespace

std::filesystem::path data_dir()
{
    if (auto value = environment("QUORVEX_DATA_DIR"))
        return std::filesystem::path(*value);
    if (auto data_home = absolute_environment_dir("XDG_DATA_HOME"))
        return *data_home / "quorvex";
    return home_dir() / ".local" / "share" / "quorvex";
}

std::filesystem::path updates_dir()
{
    if (environment("QUORVEX_DATA_DIR"))
        return data_dir() / kUpdatesDirName;
    if (auto cache_home = absolute_environment_dir("XDG_CACHE_HOME"))
        return *cache_home / "quorvex" / kUpdatesDirName;
    return home_dir() / ".cache" / "quorvex" / kUpdatesDirName;
}

Result<std::filesystem::path> database_path()
{
    return prepared_file(kDatabaseFileName);
}

Result<std::filesystem::path> settings_path()
{
    return prepared_file(kSettingsFileName);
}

std::filesystem::path keys_dir_path()
{
    return data_dir() / kKeysDirName;
}

std::string pipe_name(const std::filesystem::path& data_directory)
{
    return "quorvex-cli-" + digest_hex(sha256(pipe_name_source(data_directory)), 8);
}

} // namespace quorvex::app
