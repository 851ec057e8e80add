#include "sftp/paths.h"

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
        return fail(ErrorKind::InvalidInput, std::string(kEmptyOrNulPath));
    return std::string(path);
}

Result<std::string> join_remote_path(std::string_view directory, std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos || holds_nul(name))
        return fail(ErrorKind::InvalidInput, "无效的文件名：" + std::string(name));
    std::string joined(without_trailing_slashes(directory));
    joined += '/';
    joined += name;
    if (holds_nul(joined))
        return fail(ErrorKind::InvalidInput, std::string(kEmptyOrNulPath));
    return joined;
}

std::string remote_parent(std::string_view path)
{
    const std::string_view trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return "/";
    return std::string(trimmed.substr(0, slash));
}

std::string_view remote_file_name(std::string_view path)
{
    const std::string_view trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return trimmed;
    return trimmed.substr(slash + 1);
}

bool contains_replacement_character(std::string_view text)
{
    return text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

} // namespace quorvex::sftp
