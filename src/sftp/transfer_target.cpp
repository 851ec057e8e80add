#include "sftp/transfer_target.h"

#include "core/utf8.h"
#include "sftp/paths.h"

namespace quorvex::sftp {

RemoteTargetSplit split_remote_target(std::string_view path, bool is_folder)
{
    const std::string_view name = remote_file_name(path);
    if (is_folder || name.empty())
        return {std::string(path), std::nullopt};
    return {remote_parent(path), std::string(name)};
}

LocalTargetSplit split_local_target(const std::filesystem::path& path, bool is_folder)
{
    // "/in/a.txt/" names a.txt as well: look at the path without its
    // trailing separators, as the remote side does.
    std::filesystem::path trimmed = path;
    while (!trimmed.has_filename() && trimmed.has_relative_path())
        trimmed = trimmed.parent_path();
    const std::filesystem::path name = trimmed.filename();
    const bool nameless = name.empty() || name == "." || name == "..";
    if (is_folder || nameless || !trimmed.has_parent_path() || !trimmed.has_relative_path())
        return {path, std::nullopt};
    return {trimmed.parent_path(), replace_invalid_utf8(local_path_text(name))};
}

} // namespace quorvex::sftp
