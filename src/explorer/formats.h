#pragma once

// The texts the file table, the transfer queue and the properties dialog
// show for sizes, permission bits, times, entry types and names. Pure
// functions; any thread (format_local_datetime reads the system's time-zone
// rules).

#include "explorer/file_entry.h"
#include "settings/app_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

using settings::FileSizeFormat;

// "1,234,567": groups of three digits from the right.
std::string group_digits(std::uint64_t number);
// bytes "1,536 B"; kilobytes, rounded up, "2 KB"; short "1.5 KB".
std::string format_file_size(FileSizeFormat format, std::uint64_t size);
// One to four significant digits and a unit of a power of 1024 (B .. TB).
std::string format_short_size(std::uint64_t size);
// "rwsr-xr-x": the low twelve bits, no file-type character.
std::string format_permissions(std::uint32_t mode);
// "2024/3/9 7:05:01" in the local time zone; empty outside the years 0 to 9999.
std::string format_local_datetime(std::int64_t seconds);
// "上级目录", "文件夹", "GZ 文件", "文件" or "链接", in the interface language.
std::string file_type_label(const FileEntry& entry);
// The same in the source language, which the type column sorts by, so that
// the order is one in either language and a sort looks nothing up.
std::string file_type_source(const FileEntry& entry);

// A name as the user sees it: control characters (C0, DEL, C1), line and
// paragraph separators and bidirectional controls are written as escapes
// ("\n", "\t", "\x1B", "\u{202E}"), so that a name cannot break a row or
// reorder the text around it. Operations keep using the exact bytes.
std::string display_name(std::string_view name);

} // namespace quorvex::explorer
