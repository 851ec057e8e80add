/*
 * Gives tests temporary folders, scoped environment variables and whole-file reads and writes. The
 * folder and variable classes do their work in the constructor and undo it in the destructor.
 */
#include "temp_dir.h"

#include "core/path_text.h"
#include "core/random.h"
#include "platform/system.h"
#include "platform/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quorvex::testing_support {

TempDir::TempDir(std::string_view prefix)
{
    const auto root_text = platform::environment_variable("QUORVEX_TEST_HOME");
    const std::filesystem::path root = root_text && !root_text->empty()
                                           ? path_from_utf8(*root_text).value_or(std::filesystem::path(*root_text))
                                           : std::filesystem::path("/tmp");
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path candidate = root / (std::string(prefix) + "." + random_alphanumeric_id(6));
        std::error_code ec;
        // A name already in use is skipped, because the destructor deletes the folder with all its
        // contents.
        if (std::filesystem::exists(candidate, ec))
            continue;
        // A false result is taken as success here, and the folder must also exist before its path
        // is kept.
        if (!platform::create_owner_only_directory(candidate) && std::filesystem::is_directory(candidate, ec)) {
            m_path = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder under " + root.string());
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports failure without throwing, as an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name))
{
    // Must be read before the new value is set. A variable that was unset is kept as nullopt, so
    // the destructor unsets it again.
    m_old = platform::environment_variable(m_name.c_str());
    platform::set_environment_variable(m_name.c_str(), value);
}

ScopedEnv::~ScopedEnv()
{
    platform::set_environment_variable(m_name.c_str(), m_old);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quorvex::testing_support
