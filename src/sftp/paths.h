#pragma once

// Remote path rules. Remote paths are UTF-8 text with "/" as the only
// separator. The program builds child paths, parents and entry names only
// with these functions, which work on the text alone: they never contact
// the server, never resolve ".", ".." or links and never collapse repeated
// separators. Making a path canonical is the server's job (realpath).
// Any thread; no failure panics on any input.

#include "core/path_text.h"
#include "core/result.h"
#include "core/text.h"
#include "core/utf8.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::sftp {

// A local path as the transfers hold it in text (records, claim keys,
// messages), and a name in text as a local path: the path's own bytes on
// Linux; UTF-8 on Windows, where a path's own form is UTF-16 (a name that
// is not UTF-8 becomes U+FFFD there: check_local_name refuses it first).
#if defined(_WIN32)
inline std::string local_path_text(const std::filesystem::path& path)
{
    return path_to_display_text(path);
}
inline std::filesystem::path local_path_of(const std::string& text)
{
    const std::string valid = replace_invalid_utf8(text);
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(valid.data()), valid.size()));
}
#else
inline const std::string& local_path_text(const std::filesystem::path& path)
{
    return path.native();
}
inline std::filesystem::path local_path_of(std::string text)
{
    return std::filesystem::path(std::move(text));
}
#endif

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

// The name of the temporary that a file's data is written into beside its
// target (on either side): the name with ".filepart" appended, or, when
// that would pass the 255 bytes a file name may hold, the name cut short
// at a character boundary, "~", 16 hex digits of its SHA-256 and
// ".filepart", so that names of 247 to 255 bytes move too. The same name
// gives the same temporary, so that a later run finds it again.
//
// A file of the user's may hold that name already: variant N (1 to
// kTemporaryVariants) is then the name with "~N" before ".filepart"
// (cut short the same way), and the resume record says which one a
// transfer writes.
std::string temporary_file_name(std::string_view name, unsigned variant = 0);
// A remote target's temporary: its folder and temporary_file_name of its name.
std::string remote_temporary_path(std::string_view target, unsigned variant = 0);
// The same for a local target (a download's).
std::filesystem::path local_temporary_path(const std::filesystem::path& target, unsigned variant = 0);
// `temporary_name` is temporary_file_name of `name`, the usual one or a variant.
bool is_temporary_name_of(std::string_view name, std::string_view temporary_name);
// `temporary` is remote_temporary_path of `target`, the usual one or a variant.
bool is_remote_temporary_of(std::string_view target, std::string_view temporary);

inline constexpr unsigned kTemporaryVariants = 99;

inline constexpr std::string_view kTemporarySuffix = ".filepart";
inline constexpr std::size_t kMaxFileNameBytes = 255;

inline constexpr std::string_view kUnrepresentableName = QT_TRANSLATE_NOOP("ModelText", "远端名称包含无法可靠表示的字符，已停止操作");
inline constexpr std::string_view kNoFreeTemporary =
    QT_TRANSLATE_NOOP("ModelText", "临时文件名都已被不属于本程序的文件占用，未改动它们");
inline constexpr std::string_view kEmptyOrNulPath = QT_TRANSLATE_NOOP("ModelText", "远程路径不能为空或包含空字符");

} // namespace quorvex::sftp
