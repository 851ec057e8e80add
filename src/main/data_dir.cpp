/*
 * Settles on one base directory and builds the program's file paths and its local socket's name
 * from it, an environment override winning over the folders the system reports. Callers that need
 * the directory to exist go through prepared_file, which can therefore fail. The others only
 * compute a path.
 */
#include "main/data_dir.h"

#include "core/atomic_write.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "platform/user_folders.h"

#include <system_error>

namespace quorvex::app {

namespace {

Result<std::filesystem::path> prepared_file(std::string_view name)
{
    std::filesystem::path dir = data_dir();
    // An empty path means the current directory, so there is nothing to create, and the result is
    // the bare file name.
    if (!dir.empty()) {
        // The saved host names, addresses and user names are the user's alone.
        const std::error_code ec = create_private_directory(dir);
        if (ec)
            return fail(ErrorKind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")",
                        "create_directories " + dir.string());
    }
    return dir / name;
}

} // namespace

std::filesystem::path data_dir()
{
    // A value that path_from_utf8 rejects is still used, taken as a plain narrow string.
    if (auto value = platform::environment_variable("QUORVEX_DATA_DIR"))
        return path_from_utf8(*value).value_or(std::filesystem::path(*value));
    if (auto folder = platform::user_data_folder())
        return *folder / "quorvex";
    return "."; // the system does not say where; never a shared place
}

std::filesystem::path updates_dir()
{
    // Only the presence of the variable counts here; data_dir reads its value.
    if (platform::environment_variable("QUORVEX_DATA_DIR"))
        return data_dir() / kUpdatesDirName;
    if (auto cache = platform::user_cache_folder())
        return *cache / "quorvex" / kUpdatesDirName;
    return data_dir() / kUpdatesDirName;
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
    // 8 bytes make 16 hex digits, so the name has 28 characters however long the directory's path
    // is.
    return "quorvex-cli-" + digest_hex(sha256(platform::pipe_name_source(data_directory)), 8);
}

} // namespace quorvex::app
