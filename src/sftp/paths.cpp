/*
 * Checks, joins and splits remote paths as plain text, and derives the names of the temporaries
 * that stand beside a transfer's target. temporary_file_name alone decides such a name: the remote
 * and local path builders put the target's folder in front of it, and the two predicates recognise
 * a temporary by forming the name again and comparing.
 */
#include "sftp/paths.h"

#include "core/hex.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvex::sftp {

namespace {

std::string_view without_trailing_slashes(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

} // namespace

Result<std::string> validate_remote_path(std::string_view path)
{
    if (path.empty() || holds_nul(path))
        return fail(ErrorKind::InvalidInput, std::string(ModelText::tr(kEmptyOrNulPath)));
    return std::string(path);
}

Result<std::string> join_remote_path(std::string_view directory, std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos || holds_nul(name))
        return fail(ErrorKind::InvalidInput, ModelText::tr("无效的文件名：") + std::string(name));
    // Trimming first avoids a doubled slash: "/a/" and "b" give "/a/b", "/" and "b" give "/b". An
    // empty directory ends up as the root too.
    std::string joined(without_trailing_slashes(directory));
    joined += '/';
    joined += name;
    // The name has passed its check, so a NUL found here came from the directory.
    if (holds_nul(joined))
        return fail(ErrorKind::InvalidInput, std::string(ModelText::tr(kEmptyOrNulPath)));
    return joined;
}

std::string remote_parent(std::string_view path)
{
    const std::string_view trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    // A bare "a" gets the parent "/", just as "/a" does; "/a/b/" gives "/a".
    if (slash == std::string_view::npos || slash == 0)
        return "/";
    return std::string(trimmed.substr(0, slash));
}

// The result points into the caller's characters and must not outlive them.
std::string_view remote_file_name(std::string_view path)
{
    const std::string_view trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return trimmed;
    return trimmed.substr(slash + 1);
}

std::string temporary_file_name(std::string_view name, unsigned variant)
{
    std::string suffix = variant == 0 ? std::string() : "~" + std::to_string(variant);
    suffix += kTemporarySuffix;
    if (name.size() + suffix.size() <= kMaxFileNameBytes)
        return std::string(name) + suffix;
    Sha256 hash;
    // The whole name is hashed, so long names that differ only in the part cut off still get
    // different temporaries.
    hash.update(name);
    const Sha256::Digest digest = hash.finish();
    const std::string tag = "~" + hex_encode(std::span(digest).first(8));
    // For a 250-byte name and variant 0, 255 - 9 - 17 leaves at most 229 bytes of it, fewer if a
    // character would be split.
    const std::size_t kept = utf8_boundary_before(name, kMaxFileNameBytes - suffix.size() - tag.size());
    return std::string(name.substr(0, kept)) + tag + suffix;
}

std::string remote_temporary_path(std::string_view target, unsigned variant)
{
    const std::size_t slash = target.rfind('/');
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(target.substr(0, name_at)) + temporary_file_name(target.substr(name_at), variant);
}

std::filesystem::path local_temporary_path(const std::filesystem::path& target, unsigned variant)
{
    const std::string& whole = local_path_text(target);
    const std::string name = local_path_text(target.filename());
    // The folder part is cut off by length, which keeps its separators exactly as written.
    return local_path_of(whole.substr(0, whole.size() - name.size()) + temporary_file_name(name, variant));
}

bool is_temporary_name_of(std::string_view name, std::string_view temporary_name)
{
    for (unsigned variant = 0; variant <= kTemporaryVariants; ++variant) {
        if (temporary_name == temporary_file_name(name, variant))
            return true;
    }
    return false;
}

bool is_remote_temporary_of(std::string_view target, std::string_view temporary)
{
    const std::size_t slash = target.rfind('/');
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    // The prefix test must come first: it proves that temporary has at least name_at bytes,
    // without which substr would throw.
    return temporary.starts_with(target.substr(0, name_at)) &&
           is_temporary_name_of(target.substr(name_at), temporary.substr(name_at));
}

bool contains_replacement_character(std::string_view text)
{
    return text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

} // namespace quorvex::sftp
