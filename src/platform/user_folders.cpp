#include "platform/user_folders.h"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace quorvex::platform {

namespace {

// Base directories from the environment count only when absolute: a relative
// value would put the user's state wherever the program happens to start.
std::optional<std::filesystem::path> absolute_environment_dir(const char* name)
{
    auto value = environment_variable(name);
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

} // namespace

std::optional<std::string> environment_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

void set_environment_variable(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

std::optional<std::filesystem::path> user_data_folder()
{
    if (auto data_home = absolute_environment_dir("XDG_DATA_HOME"))
        return *data_home;
    return home_dir() / ".local" / "share";
}

std::optional<std::filesystem::path> user_cache_folder()
{
    if (auto cache_home = absolute_environment_dir("XDG_CACHE_HOME"))
        return *cache_home;
    return home_dir() / ".cache";
}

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

} // namespace quorvex::platform
