/*
 * Stores, removes and reads key files on disk. Writing and removing both ask is_saved_key_file
 * whether a path lies directly in the keys folder, so that files kept elsewhere are neither
 * overwritten nor deleted. A write first creates the private folders, then picks the target and
 * replaces it atomically, returning the path as text. Reading is limited to valid UTF-8 text of
 * bounded size, and the public key is looked up in the file itself before its ".pub" neighbour.
 */
#include "ssh/key_files.h"
#include "core/utf8.h"

#include "core/atomic_write.h"
#include "core/path_text.h"
#include "core/random.h"
#include "core/text.h"
#include "ssh/key_library.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

namespace quorvex::ssh {

namespace {

// Works on the text of the path alone: the disk is not consulted and links are not resolved.
// "data/x/../keys/" becomes "data/keys/" and then "data/keys".
std::filesystem::path lexical(const std::filesystem::path& path)
{
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path())
        normal = normal.parent_path();  // "keys/" names the same folder as "keys"
    return normal;
}

Result<void> ensure_keys_dir(const std::filesystem::path& keys_dir)
{
    // Private keys live here, inside the data directory: only the user may
    // list or enter either folder.
    for (const std::filesystem::path& dir : {keys_dir.parent_path(), keys_dir}) {
        // A relative folder such as "keys" has no parent part, and there is nothing to create for
        // it.
        if (dir.empty())
            continue;
        if (const std::error_code ec = create_private_directory(dir))
            return fail(ErrorKind::Io, ModelText::tr("无法创建目录 %1：%2", {dir.string(), ec.message()}), ec.message());
    }
    return {};
}

// The path that stored text names. Windows' path reads narrow text in the
// system's code page, and the program's paths are UTF-8.
std::filesystem::path stored_path(std::string_view text)
{
#if defined(_WIN32)
    // Text that is not valid UTF-8 becomes an empty path, which is_saved_key_file rejects for
    // having no file name.
    return path_from_utf8(text).value_or(std::filesystem::path());
#else
    return std::filesystem::path(text);
#endif
}

std::filesystem::path new_key_file_path(const std::filesystem::path& keys_dir)
{
    // symlink_status looks at the entry itself, so even a link whose target is gone counts as a
    // taken name.
    while (true) {
        auto candidate = keys_dir / random_alphanumeric_id();
        std::error_code ec;
        (void)std::filesystem::symlink_status(candidate, ec);
        if (ec)
            return candidate;  // nothing of that name exists
    }
}

}  // namespace

// True only for direct children: with the folder "data/keys", "data/keys/a" qualifies,
// "data/keys/sub/a" and a bare "a" do not. The file need not exist.
bool is_saved_key_file(const std::filesystem::path& keys_dir, std::string_view key_path)
{
    const std::filesystem::path path = stored_path(key_path);
    if (!path.has_filename() || !path.has_parent_path())
        return false;
    return lexical(path.parent_path()) == lexical(keys_dir);
}

Result<std::string> write_private_key_file(const std::optional<std::filesystem::path>& keys_dir,
                                           std::string_view key_bytes, const KeyFileWriteOptions& options)
{
    if (!keys_dir)
        return fail(ErrorKind::NotFound, ModelText::tr(kNoKeysDirText));
    QV_TRY(ensure_keys_dir(*keys_dir));
    std::filesystem::path target;
    // A replace path outside the keys folder is not an error: the key goes to a new file and the
    // user's own file stays as it is. The caller must therefore use the returned path.
    if (options.replace_path && is_saved_key_file(*keys_dir, *options.replace_path))
        target = *options.replace_path;
    else
        target = new_key_file_path(*keys_dir);
    AtomicWriteOptions write_options;
    // Octal: read and write for the owner, nothing for others.
    write_options.mode = 0600;
    write_options.rename_step = options.rename_step;
    QV_TRY(write_file_atomically(target, key_bytes, write_options));
    return target.string();
}

KeyFileCleanup remove_unused_key_file(const std::optional<std::filesystem::path>& keys_dir, std::string_view key_path,
                                      bool still_used)
{
    KeyFileCleanup cleanup;
    if (still_used)
        return cleanup;
    // Set before the path is examined: an unused key's passphrase can go even when its file has to
    // stay.
    cleanup.delete_passphrase = true;
    if (!keys_dir || !is_saved_key_file(*keys_dir, key_path))
        return cleanup;  // files the program did not save are never removed
    std::error_code ec;
    std::filesystem::remove(stored_path(key_path), ec);
    // A file that is already gone is the wanted state and not an error.
    if (ec && ec != std::errc::no_such_file_or_directory)
        cleanup.error = std::string(ModelText::tr(kKeyRemovalFailedText)) + ec.message();
    return cleanup;
}

std::optional<SecretString> read_key_file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (ec || size > kMaxKeyFileBytes)
        return std::nullopt;
    std::string text(size, '\0');
    const bool read = static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(size)));
    // A file that shrank after its size was taken gives a short read and is refused. What was read
    // may be key material, hence the wipe.
    if (!read || !is_valid_utf8(text)) {
        wipe_string(text);
        return std::nullopt;
    }
    return SecretString::take(text);
}

std::optional<std::string> public_key_of_key_file(const std::filesystem::path& path)
{
    // The key file comes first because a ".pub" file can be out of date. The neighbour is used
    // when the file cannot be read or inspected, or yields no public key.
    if (auto text = read_key_file_text(path)) {
        auto inspected = inspect_private_key(text->reveal());
        if (inspected && inspected->public_key)
            return public_key_line(*inspected->public_key);
    }
#if defined(_WIN32)
    // The suffix is appended, not swapped: "key.pem" leads to "key.pem.pub".
    auto sibling = read_key_file_text(std::filesystem::path(path) += ".pub");
#else
    auto sibling = read_key_file_text(path.string() + ".pub");
#endif
    if (!sibling)
        return std::nullopt;
    std::string_view rest = sibling->reveal();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // "\r" counts as blank, so empty lines with Windows line ends are skipped too.
        if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos)
            continue;
        // Only the first non-blank line counts.
        auto key = parse_public_key_line(line);
        // A first line that does not parse ends the search; later lines are not tried.
        if (!key)
            return std::nullopt;
        return public_key_line(*key);
    }
    return std::nullopt;
}

}  // namespace quorvex::ssh
