#include "console_output.h"

#include "core/atomic_write.h"
#include "host/os_kind.h"

#include <cerrno>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <unistd.h>

namespace quorvex::console {

namespace {

using cli::protocol::HostInfo;
using cli::protocol::TransferCounters;
using cli::protocol::TransferSummary;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at the start of `bytes`, or of the
// maximal invalid subpart there (negative), or 0 when the bytes end inside
// a sequence that is valid so far.
int sequence_at(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size())
            return 0;
        const unsigned char b = byte(static_cast<std::size_t>(i));
        const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits)
            return -i;
    }
    return length;
}

std::string json_text(const nlohmann::ordered_json& value)
{
    // The texts come from decoded JSON, so they are UTF-8; replace guards the rest.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace

std::size_t append_lossy_utf8(std::string_view bytes, std::string& out)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence_at(bytes.substr(i));
        if (n == 0)
            return bytes.size() - i;
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
            continue;
        }
        out.append(kReplacement);
        i += static_cast<std::size_t>(-n);
    }
    return 0;
}

std::size_t display_width(std::string_view text)
{
    std::size_t width = 0;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            ++width; // shown as U+FFFD
            continue;
        }
        const auto category = static_cast<UCharCategory>(u_charType(c));
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
            continue;
        const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
        width += (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) ? 2 : 1;
    }
    return width;
}

std::string format_transfer_size(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (unit < 3 && x >= 1024.0) {
        x /= 1024.0;
        ++unit;
    }
    // printf rounds the exact binary value to nearest, ties to even, as wanted.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", x, kUnits[unit]);
    return text;
}

ConsoleStream::ConsoleStream(int fd, bool is_terminal, bool line_buffered)
    : m_fd(fd), m_is_terminal(is_terminal), m_line_buffered(line_buffered)
{
}

Result<void> ConsoleStream::write_fd(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(m_fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            const int error_number = errno;
            return fail(ErrorKind::Io, errno_text(error_number) + " (os error " + std::to_string(error_number) + ")");
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

Result<void> ConsoleStream::put(std::string_view text)
{
    if (!m_line_buffered)
        return write_fd(text);
    m_buffer.append(text);
    const auto last_line_end = m_buffer.rfind('\n');
    if (last_line_end == std::string::npos)
        return {};
    const std::string lines = m_buffer.substr(0, last_line_end + 1);
    m_buffer.erase(0, last_line_end + 1);
    return write_fd(lines);
}

Result<void> ConsoleStream::write_all(std::string_view bytes)
{
    if (!m_is_terminal)
        return put(bytes);
    std::string input = std::move(m_pending);
    input.append(bytes);
    std::string text;
    text.reserve(input.size());
    const std::size_t held = append_lossy_utf8(input, text);
    m_pending = input.substr(input.size() - held);
    return put(text);
}

Result<void> ConsoleStream::flush()
{
    if (m_buffer.empty())
        return {};
    const std::string text = std::move(m_buffer);
    m_buffer.clear();
    return write_fd(text);
}

void ConsoleStream::finish()
{
    if (!m_pending.empty()) {
        m_pending.clear();
        (void)put(kReplacement); // the process is ending; nobody to tell
    }
    (void)flush();
}

void print_error_line(ConsoleStream& err, std::string_view code, std::string_view message)
{
    std::string line = "quorvex: [";
    line.append(code).append("] ").append(message).append("\n");
    (void)err.write_all(line); // nowhere left to report a failing standard error
}

void draw_progress(ConsoleOutput& output, const TransferCounters& counters)
{
    const std::string text = std::to_string(counters.files) + "/" + std::to_string(counters.total_files) +
                             " 个文件，" + format_transfer_size(counters.bytes) + " / " +
                             format_transfer_size(counters.total_bytes);
    const std::size_t width = display_width(text);
    std::string line = "\r" + text;
    if (output.progress_width > width) {
        line.append(output.progress_width - width, ' ');
        line.append("\r" + text);
    }
    // The progress line is decoration: a failed write must not end the transfer.
    (void)output.err.write_all(line);
    (void)output.err.flush();
    output.progress_width = width;
}

void clear_progress(ConsoleOutput& output)
{
    if (output.progress_width == 0)
        return;
    std::string blank = "\r";
    blank.append(output.progress_width, ' ');
    blank.append("\r");
    (void)output.err.write_all(blank); // decoration only, as above
    (void)output.err.flush();
    output.progress_width = 0;
}

namespace {

// Unicode White_Space at the end of a table line.
std::string_view trim_trailing_white_space(std::string_view line)
{
    while (!line.empty()) {
        std::int32_t end = static_cast<std::int32_t>(line.size());
        UChar32 c;
        U8_PREV(reinterpret_cast<const std::uint8_t*>(line.data()), 0, end, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        line = line.substr(0, static_cast<std::size_t>(end));
    }
    return line;
}

Result<void> print_host_table(ConsoleOutput& output, const std::vector<HostInfo>& hosts)
{
    using Row = std::array<std::string, 5>;
    std::vector<Row> rows;
    rows.reserve(hosts.size() + 1);
    rows.push_back({"ID", "名称", "分组", "地址", "系统"});
    for (const HostInfo& host : hosts) {
        std::string os;
        if (host.os) {
            if (auto kind = host::parse_os_kind(*host.os))
                os = std::string(host::os_kind_display_name(*kind));
        }
        rows.push_back({host.id, host.name, host.group.value_or(""),
                        host.user + "@" + host.host + ":" + std::to_string(host.port), std::move(os)});
    }
    std::vector<std::array<std::size_t, 5>> widths(rows.size());
    std::array<std::size_t, 5> column{};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < 5; ++c) {
            widths[r][c] = display_width(rows[r][c]);
            column[c] = std::max(column[c], widths[r][c]);
        }
    }
    std::string line;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        line.clear();
        for (std::size_t c = 0; c < 5; ++c) {
            if (c > 0)
                line.append("  ");
            line.append(rows[r][c]);
            line.append(column[c] - widths[r][c], ' ');
        }
        std::string text(trim_trailing_white_space(line));
        text.push_back('\n');
        QV_TRY(output.out.write_all(text));
    }
    return {};
}

Result<void> print_host_json(ConsoleOutput& output, const std::vector<HostInfo>& hosts)
{
    auto list = nlohmann::ordered_json::array();
    for (const HostInfo& host : hosts) {
        nlohmann::ordered_json item;
        item["id"] = host.id;
        item["name"] = host.name;
        item["group"] = host.group ? nlohmann::ordered_json(*host.group) : nlohmann::ordered_json(nullptr);
        item["user"] = host.user;
        item["host"] = host.host;
        item["port"] = host.port;
        item["os"] = host.os ? nlohmann::ordered_json(*host.os) : nlohmann::ordered_json(nullptr);
        list.push_back(std::move(item));
    }
    return output.out.write_all(json_text(list));
}

std::string summary_tail(const TransferSummary& summary)
{
    if (summary.skipped > 0 && summary.failed > 0)
        return "，跳过 " + std::to_string(summary.skipped) + " 个，失败 " + std::to_string(summary.failed) + " 个";
    if (summary.skipped > 0)
        return "，跳过 " + std::to_string(summary.skipped) + " 个";
    if (summary.failed > 0)
        return "，失败 " + std::to_string(summary.failed) + " 个";
    return {};
}

} // namespace

Result<void> print_hosts(ConsoleOutput& output, const std::vector<HostInfo>& hosts)
{
    if (output.json)
        return print_host_json(output, hosts);
    if (hosts.empty())
        return output.err.write_all("没有匹配的主机\n");
    return print_host_table(output, hosts);
}

Result<void> print_transfer_summary(ConsoleOutput& output, const TransferSummary& summary)
{
    if (output.json) {
        nlohmann::ordered_json object;
        object["files"] = summary.files;
        object["bytes"] = summary.bytes;
        object["skipped"] = summary.skipped;
        object["failed"] = summary.failed;
        object["failures"] = summary.failures;
        return output.out.write_all(json_text(object));
    }
    QV_TRY(output.out.write_all("已传输 " + std::to_string(summary.files) + " 个文件，共 " +
                                format_transfer_size(summary.bytes) + summary_tail(summary) + "\n"));
    for (const std::string& failure : summary.failures)
        QV_TRY(output.err.write_all(failure + "\n"));
    return {};
}

} // namespace quorvex::console
