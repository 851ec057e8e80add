#include "explorer/formats.h"

#include "explorer/text_case.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvex::explorer {
namespace {

constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};

// Decodes one UTF-8 sequence at `i` (advancing it); U+FFFD for a bad byte.
char32_t next_code_point(std::string_view text, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    }
    if ((c & 0xE0) == 0xC0)
        extra = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        extra = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        extra = 3, cp = c & 0x07;
    if (extra == 0 || i + extra >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += extra + 1;
    return cp;
}

bool needs_escape(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string escape(char32_t cp)
{
    switch (cp) {
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    case '\r':
        return "\\r";
    default:
        break;
    }
    char buffer[16];
    if (cp < 0x100)
        std::snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(cp));
    else
        std::snprintf(buffer, sizeof buffer, "\\u{%X}", unsigned(cp));
    return buffer;
}

} // namespace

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
        return group_digits(size / 1024 + (size % 1024 != 0 ? 1 : 0)) + " KB";
    case FileSizeFormat::Short:
        return format_short_size(size);
    }
    return format_short_size(size);
}

std::vector<std::string> widest_size_texts(FileSizeFormat format)
{
    // The short form's four digits in every unit ("1023 MB": the unit
    // letters differ in width), and the longest byte and kilobyte counts.
    std::vector<std::string> texts;
    std::uint64_t unit = 1;
    for (std::size_t i = 0; i < kUnits.size(); ++i, unit *= 1024)
        texts.push_back(format_file_size(format, 1023 * unit));
    texts.push_back(format_file_size(format, (std::uint64_t(1) << 50) - 1));
    return texts;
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
    if (static_cast<std::int64_t>(time) != seconds)
        return {};
    std::tm local{};
    if (!::localtime_r(&time, &local))
        return {};
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < 0 || year > 9999)
        return {};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld/%d/%d %d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

std::string file_type_label(const FileEntry& entry)
{
    if (entry.is_parent_entry())
        return "上级目录";
    switch (entry.kind) {
    case EntryKind::Directory:
        return "文件夹";
    case EntryKind::Symlink:
        return "链接";
    case EntryKind::File:
        break;
    }
    const std::string_view name = entry.name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return "文件";
    return upper_case(name.substr(dot + 1)) + " 文件";
}

std::string display_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(name, i);
        if (needs_escape(cp))
            out += escape(cp);
        else
            out.append(name.substr(start, i - start));
    }
    return out;
}

} // namespace quorvex::explorer
