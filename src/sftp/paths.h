#pragma once

// Remote path rules. Remote paths are UTF-8 text with "/" as the only
// separator. The program builds child paths, parents and entry names only
// with these functions, which work on the text alone: they never contact
// the server, never resolve ".", ".." or links and never collapse repeated
// separators. Making a path canonical is the server's job (realpath).
// Any thread; no failure panics on any input.

#include "core/result.h"

#include <string>
#include <string_view>

namespace quorvex::sftp {

// A copy of the path, or "远程路径不能为空或包含空字符" when it is empty or holds NUL.
Result<std::string> validate_remote_path(std::string_view path);

// directory (trailing slashes removed) + "/" + name. The name is refused
// with "无效的文件名：<name>" when it is empty, ".", "..", or holds "/" or
// NUL; a result holding NUL fails like validate_remote_path.
Result<std::string> join_remote_path(std::string_view directory, std::string_view name);

// Everything before the last component ("/" when there is nothing before it).
std::string remote_parent(std::string_view path);

// The last component, trailing slashes ignored; empty for "/" and "".
std::string_view remote_file_name(std::string_view path);

// Names, paths and link targets the server sent go back to it byte for
// byte, so one that holds U+FFFD (what lossy decoding put in place of
// invalid UTF-8) cannot be used.
bool contains_replacement_character(std::string_view text);

inline constexpr std::string_view kUnrepresentableName = "远端名称包含无法可靠表示的字符，已停止操作";
inline constexpr std::string_view kEmptyOrNulPath = "远程路径不能为空或包含空字符";

} // namespace quorvex::sftp
