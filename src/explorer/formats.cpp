/*
 * Turns raw entry data into the short strings the explorer displays. Sizes go through
 * format_file_size, which picks between grouped digits and format_short_size; types go through
 * file_type_source, whose untranslated text file_type_label looks up unless an extension is
 * involved. The functions share no mutable state and need no order of calls. A time that cannot be
 * shown gives an empty string rather than an error.
 */
#include "explorer/formats.h"

#include "explorer/text_case.h"

#include "core/text.h"
#include "core/utf8.h"
#include "platform/system.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvex::explorer {
namespace {

constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};

} // namespace

// Adds a comma where the number of digits still to come is a multiple of three. For 1234567 that
// is at i = 1 (six left) and i = 4 (three left); i = 0 is excluded so that 123456 gets no leading
// comma.
std::string group_digits(std::uint64_t number)
{
    const std::string digits = std::to_string(number);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string format_file_size(FileSizeFormat format, std::uint64_t size)
{
    switch (format) {
    case FileSizeFormat::Bytes:
        return group_digits(size) + " B";
    case FileSizeFormat::Kilobytes:
        // Rounds up by testing the remainder, because adding 1023 first could overflow near the
        // top of the range. 1536 gives 1 + 1 = 2 KB, 1024 gives 1 KB and 0 stays 0 KB.
        return group_digits(size / 1024 + (size % 1024 != 0 ? 1 : 0)) + " KB";
    case FileSizeFormat::Short:
        return format_short_size(size);
    }
    return format_short_size(size);
}

std::string format_short_size(std::uint64_t size)
{
    if (size < 1024)
        return std::to_string(size) + " B";
    double x = static_cast<double>(size) / 1024.0;
    std::size_t unit = 1;
    double r = 0;
    for (;;) {
        // std::round takes halves away from zero.
        r = x < 99.95 ? std::round(x * 10.0) / 10.0 : std::round(x);
        // The rounded value decides, so "1024 KB" never appears: 1048575 bytes are 1023.999 KB,
        // round to 1024 and go round again as "1.0 MB". TB is the last unit, so larger sizes
        // simply grow in front of it.
        if (r >= 1024.0 && unit < kUnits.size() - 1) {
            x /= 1024.0;
            ++unit;
            continue;
        }
        break;
    }
    char buffer[64];
    if (r < 100.0)
        std::snprintf(buffer, sizeof buffer, "%.1f %s", r, kUnits[unit]);
    else
        std::snprintf(buffer, sizeof buffer, "%.0f %s", r, kUnits[unit]);
    return buffer;
}

std::string format_permissions(std::uint32_t mode)
{
    std::string text(9, '-');
    auto bit = [mode](std::uint32_t mask) { return (mode & mask) != 0; };
    // The special bit shares its column with x: lower case means x is set too, upper case that it
    // is not. 04755 gives "rwsr-xr-x", 04644 gives "rwSr--r--".
    auto exec = [&](std::uint32_t x, std::uint32_t special, char with, char without) {
        if (bit(special))
            return bit(x) ? with : without;
        return bit(x) ? 'x' : '-';
    };
    text[0] = bit(0400) ? 'r' : '-';
    text[1] = bit(0200) ? 'w' : '-';
    text[2] = exec(0100, 04000, 's', 'S');
    text[3] = bit(0040) ? 'r' : '-';
    text[4] = bit(0020) ? 'w' : '-';
    text[5] = exec(0010, 02000, 's', 'S');
    text[6] = bit(0004) ? 'r' : '-';
    text[7] = bit(0002) ? 'w' : '-';
    text[8] = exec(0001, 01000, 't', 'T');
    return text;
}

std::string format_local_datetime(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    // Refuses a value that does not survive the trip through time_t, which may be narrower than 64
    // bits.
    if (static_cast<std::int64_t>(time) != seconds)
        return {};
    std::tm local{};
    if (!platform::local_time(time, local))
        return {};
    // tm_year counts from 1900; widening before the addition keeps an extreme year from
    // overflowing int.
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < 0 || year > 9999)
        return {};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld/%d/%d %d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

namespace {

// The extension of a file's name, or empty when it has none.
std::string_view extension_of(const FileEntry& entry)
{
    if (entry.is_parent_entry() || entry.kind != EntryKind::File)
        return {};
    // The last dot counts, so "a.tar.gz" gives "gz", while ".profile" and "name." have no
    // extension. The result is a view into the entry's name and must not outlive it.
    const std::string_view name = entry.name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

} // namespace

std::string file_type_source(const FileEntry& entry)
{
    // Tested before the kind, so the parent row gets its own text whatever kind it carries.
    if (entry.is_parent_entry())
        return QT_TRANSLATE_NOOP("ModelText", "上级目录");
    switch (entry.kind) {
    case EntryKind::Directory:
        return QT_TRANSLATE_NOOP("ModelText", "文件夹");
    case EntryKind::Symlink:
        return QT_TRANSLATE_NOOP("ModelText", "链接");
    case EntryKind::File:
        break;
    }
    const std::string_view extension = extension_of(entry);
    if (extension.empty())
        return QT_TRANSLATE_NOOP("ModelText", "文件");
    return core::format_text("%1 文件", {upper_case(extension)});
}

std::string file_type_label(const FileEntry& entry)
{
    const std::string_view extension = extension_of(entry);
    // Fixed texts serve as their own lookup keys. A text with an extension cannot, as "GZ 文件" is
    // put together at run time, so there the pattern is translated first and the extension filled
    // in afterwards.
    if (extension.empty())
        return ModelText::tr(file_type_source(entry));
    return ModelText::tr("%1 文件", {upper_case(extension)});
}

std::string display_name(std::string_view name)
{
    return escape_control_characters(name);
}

} // namespace quorvex::explorer
