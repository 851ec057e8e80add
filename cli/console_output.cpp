/*
 * Turns replies, progress and errors into bytes for two streams. Text passes through
 * ConsoleStream::write_all, which on a terminal repairs UTF-8 and holds back a cut sequence, then
 * through put, which may hold back an unfinished line, and so to the sink. Host lists are pushed
 * by a HostSource into a HostSink: JSON takes one pass, the table takes one to measure and one to
 * print, and both printers collect their text in a BlockWriter. The progress line depends on
 * progress_width, which drawing sets and clearing resets, so it must be cleared before other
 * output shares the terminal.
 */
#include "console_output.h"

#include "core/json_writer.h"
#include "core/unicode_tables.h"
#include "core/utf8.h"
#include "host/os_kind.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>


namespace quorvex::console {

namespace {

using cli::protocol::HostInfo;
using cli::protocol::HostView;
using cli::protocol::TransferCounters;
using cli::protocol::TransferSummary;

// U+FFFD in its three UTF-8 bytes; it is appended as bytes, so it must stay valid UTF-8 itself.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The ordered JSON type keeps keys in the order they were inserted, so the order of the
// assignments in the caller is the order printed.
std::string json_text(const nlohmann::ordered_json& value)
{
    // The texts come from decoded JSON, so they are UTF-8; replace guards the rest.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace

// Runs of ASCII are copied in one piece and only other bytes go through the decoder. Text is
// appended to out, never replaced, and a caller that gets a non-zero result must keep that many
// bytes from the end and pass them again in front of the next ones.
std::size_t append_lossy_utf8(std::string_view bytes, std::string& out)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t ascii_end = i;
        while (ascii_end < bytes.size() && static_cast<unsigned char>(bytes[ascii_end]) < 0x80)
            ++ascii_end;
        if (ascii_end > i) {
            out.append(bytes.substr(i, ascii_end - i));
            i = ascii_end;
            continue;
        }
        const Utf8Char c = decode_utf8(bytes, i);
        if (c.incomplete)
            return bytes.size() - i; // the rest may come with the next bytes
        // An invalid sequence still has a length, and stepping over it is what keeps the loop
        // moving. For the bytes 41 FF 42 the output is A, one U+FFFD, then B.
        out.append(c.valid ? bytes.substr(i, c.length) : kReplacement);
        i += c.length;
    }
    return 0;
}

// Counts columns, not bytes or characters: "ID" is 2 and "名称" is 4, though the latter has 6 bytes.
// Invalid input is counted as the single replacement character it would be shown as, so padding
// still lines up.
std::size_t display_width(std::string_view text)
{
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) { // every ASCII character takes one column
            ++width;
            ++i;
            continue;
        }
        const Utf8Char c = decode_utf8(text, i);
        i += c.length;
        width += c.valid ? static_cast<std::size_t>(column_width(c.code_point)) : 1; // shown as U+FFFD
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
    // The unit is chosen before rounding, so 1536 gives "1.5 KB" but 1048575 gives "1024.0 KB",
    // its 1023.999 being still below the step. The bound of 3 keeps the index inside kUnits;
    // larger values simply grow in TB.
    while (unit < 3 && x >= 1024.0) {
        x /= 1024.0;
        ++unit;
    }
    // printf rounds the exact binary value to nearest, ties to even, as wanted.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", x, kUnits[unit]);
    return text;
}

ConsoleSink standard_sink(platform::StandardStream stream)
{
    return [stream](std::string_view bytes) { return platform::write_standard(stream, bytes); };
}

ConsoleStream::ConsoleStream(ConsoleSink sink, bool is_terminal, bool line_buffered)
    : m_sink(std::move(sink)), m_is_terminal(is_terminal), m_line_buffered(line_buffered)
{
}

// The last stage before the sink. With line buffering, "ab\ncd" sends "ab\n" and keeps "cd" until
// a later line end, flush or finish; without it everything goes straight out.
Result<void> ConsoleStream::put(std::string_view text)
{
    if (!m_line_buffered)
        return m_sink(text);
    const auto last_line_end = text.rfind('\n');
    if (last_line_end == std::string_view::npos) {
        m_buffer.append(text);
        return {};
    }
    // Whole lines go out at once, without a copy when nothing was held back.
    const std::string_view lines = text.substr(0, last_line_end + 1);
    Result<void> written;
    if (m_buffer.empty()) {
        written = m_sink(lines);
    } else {
        // The held text belongs in front of the first new line, and both go out in one sink call.
        std::string joined = std::move(m_buffer);
        joined.append(lines);
        written = m_sink(joined);
    }
    // The tail is stored even when the sink failed. The lines that failed are not kept, so a later
    // call does not send them again.
    m_buffer.assign(text.substr(last_line_end + 1));
    return written;
}

// Off a terminal the bytes go on untouched, so binary output survives a pipe. On one, a character
// split over two writes is joined: E4 BD is held, and when A0 arrives the three bytes are shown as
// one character.
Result<void> ConsoleStream::write_all(std::string_view bytes)
{
    if (!m_is_terminal)
        return put(bytes);
    std::string joined; // the held-back bytes first, when there are any
    if (!m_pending.empty()) {
        // Moving the held bytes into a local lets bytes view storage that stays put while
        // m_pending is assigned again below.
        joined = std::move(m_pending);
        joined.append(bytes);
        bytes = joined;
    }
    std::string text;
    text.reserve(bytes.size());
    const std::size_t held = append_lossy_utf8(bytes, text);
    m_pending.assign(bytes.substr(bytes.size() - held));
    return put(text);
}

// Sends an unfinished line, such as a prompt without a line end. An incomplete UTF-8 sequence in
// m_pending is not touched, as its remaining bytes may still come.
Result<void> ConsoleStream::flush()
{
    if (m_buffer.empty())
        return {};
    const std::string text = std::move(m_buffer);
    // The buffer is emptied before the sink is called, so a failed write drops the text instead of
    // repeating it at the next flush.
    m_buffer.clear();
    return m_sink(text);
}

void ConsoleStream::finish()
{
    // This comes before the flush because put may only buffer the replacement character; the flush
    // then carries it out after the text that preceded it.
    if (!m_pending.empty()) {
        m_pending.clear();
        (void)put(kReplacement); // the process is ending; nobody to tell
    }
    (void)flush();
}

std::string shown_foreign_text(const ConsoleStream& stream, std::string_view text)
{
    return stream.is_terminal() ? escape_control_characters(text) : std::string(text);
}

// Only the message is escaped, so the code must be a plain word from the program itself. The line
// goes out in a single write_all.
void print_error_line(ConsoleStream& err, std::string_view code, std::string_view message)
{
    std::string line = "quorvex: [";
    line.append(code).append("] ").append(shown_foreign_text(err, message)).append("\n");
    (void)err.write_all(line); // nowhere left to report a failing standard error
}

void draw_progress(ConsoleOutput& output, const TransferCounters& counters)
{
    const std::string text = std::to_string(counters.files) + "/" + std::to_string(counters.total_files) +
                             " 个文件，" + format_transfer_size(counters.bytes) + " / " +
                             format_transfer_size(counters.total_bytes);
    const std::size_t width = display_width(text);
    std::string line = "\r" + text;
    // A shorter text would leave the end of the old one visible. If the old line took 30 columns
    // and the new one takes 26, four spaces cover the rest, and the second copy of the text puts
    // the cursor back at its end.
    if (output.progress_width > width) {
        line.append(output.progress_width - width, ' ');
        line.append("\r" + text);
    }
    // The progress line is decoration: a failed write must not end the transfer.
    (void)output.err.write_all(line);
    (void)output.err.flush();
    output.progress_width = width;
}

// A width of 0 means no line is on screen, so repeated calls write nothing. The closing carriage
// return leaves the cursor in the first column for whatever is printed next.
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

// Zero counts are left out, so a transfer with nothing skipped or failed adds no tail to the
// summary line.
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

// Printed text handed to a stream a block at a time. A sink cannot fail,
// so the first failure is kept, ends the writing and is returned at the end.
class BlockWriter
{
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // The extra 1024 bytes leave room for the entry that takes the text past the block size, as
    // fullness is tested only after an entry is complete.
    explicit BlockWriter(ConsoleStream& stream) : m_stream(stream) { m_text.reserve(kBlockSize + 1024); }

    std::string& text() { return m_text; }
    void flush_if_full()
    {
        if (m_text.size() >= kBlockSize)
            flush();
    }
    [[nodiscard]] Result<void> finish()
    {
        flush();
        return m_result;
    }

private:
    void flush()
    {
        if (m_result && !m_text.empty())
            m_result = m_stream.write_all(m_text);
        // The text is dropped after a failure too. Callers go on appending because a sink cannot
        // stop its source, and without this the rest of a long list would pile up in memory.
        m_text.clear();
    }

    ConsoleStream& m_stream;
    std::string m_text;
    Result<void> m_result;
};

class JsonPrinter final : public cli::protocol::HostSink
{
public:
    explicit JsonPrinter(ConsoleStream& out) : m_out(out) {}

    void add(const HostView& host) override
    {
        std::string& text = m_out.text();
        // The separator is written in front of a host, not behind it, because a sink is not told
        // which host is the last.
        text.append(m_hosts++ == 0 ? "[\n  " : ",\n  ");
        cli::protocol::append_host_json(text, host, cli::protocol::HostLayout::Indented);
        m_out.flush_if_full();
    }

    [[nodiscard]] Result<void> finish()
    {
        // With no hosts the opening bracket was never written, so the whole empty array is added
        // here. Leaving out this call would lose the closing bracket and the last partial block.
        m_out.text().append(m_hosts == 0 ? "[]\n" : "\n]\n");
        return m_out.finish();
    }

private:
    BlockWriter m_out;
    std::size_t m_hosts = 0;
};

constexpr std::size_t kTableColumns = 5;
using TableRow = std::array<std::string_view, kTableColumns>;

const TableRow kTableHeader = {"ID", "名称", "分组", "地址", "系统"};

// The cells of a host's row; the address is formed in `address`.
TableRow table_row(const HostView& host, std::string& address)
{
    // The row's address cell is a view into this string, so a row must be used up before the next
    // call with the same string. Reusing it spares an allocation for each host.
    address.clear();
    address.append(host.user).append("@").append(host.host).append(":");
    core::json::append_unsigned(address, host.port);
    // A missing or unrecognised system name gives an empty cell rather than an error.
    const std::optional<host::OsKind> os = host.os ? host::parse_os_kind(*host.os) : std::nullopt;
    return {host.id, host.name, host.group.value_or(std::string_view()), address,
            os ? host::os_kind_display_name(*os) : std::string_view()};
}

// The first pass over a table: how wide each column is.
class ColumnWidths final : public cli::protocol::HostSink
{
public:
    // Measuring the header first means a column is at least as wide as its title, even when all
    // its cells are empty.
    ColumnWidths() { take(kTableHeader); }

    void add(const HostView& host) override
    {
        take(table_row(host, m_address));
        ++m_hosts;
    }

    const std::array<std::size_t, kTableColumns>& widths() const { return m_widths; }
    std::size_t hosts() const { return m_hosts; }

private:
    void take(const TableRow& row)
    {
        for (std::size_t c = 0; c < kTableColumns; ++c)
            m_widths[c] = std::max(m_widths[c], display_width(row[c]));
    }

    std::array<std::size_t, kTableColumns> m_widths{};
    std::size_t m_hosts = 0;
    std::string m_address;
};

// The second pass: the lines, each cell padded to its column's width, no
// white space at the end of a line.
class TablePrinter final : public cli::protocol::HostSink
{
public:
    // The widths are kept by reference, so the ColumnWidths object they come from must outlive the
    // printer.
    TablePrinter(ConsoleStream& out, const std::array<std::size_t, kTableColumns>& widths)
        : m_out(out), m_widths(widths)
    {
        line(kTableHeader);
    }

    void add(const HostView& host) override { line(table_row(host, m_address)); }

    [[nodiscard]] Result<void> finish() { return m_out.finish(); }

private:
    void line(const TableRow& row)
    {
        std::string& text = m_out.text();
        const std::size_t start = text.size();
        for (std::size_t c = 0; c < kTableColumns; ++c) {
            if (c > 0)
                text.append("  ");
            text.append(row[c]);
            // The subtraction is unsigned and relies on the first pass having measured this same
            // row. A source that gave different hosts on its second pass could make it wrap to a
            // huge count.
            text.append(m_widths[c] - display_width(row[c]), ' ');
        }
        // Trimming looks only at the text from start on, so it cannot eat the line end of the row
        // before. It removes the padding of the last column, and more when the last cells are
        // empty.
        text.resize(start + quorvex::trim_trailing_white_space(std::string_view(text).substr(start)).size());
        text.push_back('\n');
        m_out.flush_if_full();
    }

    BlockWriter m_out;
    const std::array<std::size_t, kTableColumns>& m_widths;
    std::string m_address;
};

// Borrows the vector, which must stay alive and unchanged while the source is in use.
class HostListSource final : public HostSource
{
public:
    explicit HostListSource(const std::vector<HostInfo>& hosts) : m_hosts(hosts) {}

    void each(cli::protocol::HostSink& sink) const override
    {
        for (const HostInfo& host : m_hosts)
            sink.add(HostView::of(host));
    }

private:
    const std::vector<HostInfo>& m_hosts;
};

// Takes hosts and keeps nothing: the check that a payload reads through.
class NoSink final : public cli::protocol::HostSink
{
public:
    void add(const HostView&) override {}
};

} // namespace

// Reads the whole payload once before anything is printed, so a form it cannot read leaves no
// half-written list. The result keeps a view, and the payload must outlive it.
std::optional<HostReplySource> HostReplySource::of(std::string_view payload)
{
    NoSink check;
    if (!cli::protocol::read_host_list(payload, check))
        return std::nullopt;
    return HostReplySource(payload);
}

void HostReplySource::each(cli::protocol::HostSink& sink) const
{
    // Checked by of(): it reads through again.
    (void)cli::protocol::read_host_list(m_payload, sink);
}

Result<void> print_hosts(ConsoleOutput& output, const HostSource& hosts)
{
    if (output.json) {
        JsonPrinter printer(output.out);
        hosts.each(printer);
        return printer.finish();
    }
    ColumnWidths columns;
    hosts.each(columns);
    // The header is printed by the constructor of TablePrinter, so the empty case has to be
    // settled before one is made.
    if (columns.hosts() == 0)
        return output.err.write_all("没有匹配的主机\n");
    TablePrinter printer(output.out, columns.widths());
    hosts.each(printer);
    return printer.finish();
}

Result<void> print_hosts(ConsoleOutput& output, const std::vector<HostInfo>& hosts)
{
    return print_hosts(output, HostListSource(hosts));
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
    // The success line goes first. If it cannot be written, the error is returned at once and the
    // failures are not listed.
    QV_TRY(output.out.write_all("已传输 " + std::to_string(summary.files) + " 个文件，共 " +
                                format_transfer_size(summary.bytes) + summary_tail(summary) + "\n"));
    for (const std::string& failure : summary.failures)
        QV_TRY(output.err.write_all(shown_foreign_text(output.err, failure) + "\n"));
    return {};
}

} // namespace quorvex::console
