#pragma once

// Everything quorvex-cli prints: the two terminal-aware standard streams,
// the error line, the progress line of a transfer, the host list as a table
// or JSON, and a transfer's summary. Results go to standard output; error
// lines, the progress line and the failed items of a transfer to standard
// error. One thread writes both streams.

#include "cli/reply.h"
#include "core/result.h"
#include "platform/console.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::console {

// Where a stream's bytes go: all of them, or the OS error.
using ConsoleSink = std::function<Result<void>(std::string_view bytes)>;

// The process's standard output or error (platform::write_standard).
ConsoleSink standard_sink(platform::StandardStream stream);

// One standard stream. On a terminal the bytes are shown as text: invalid
// UTF-8 becomes U+FFFD (one per maximal invalid subpart) and a sequence cut
// at the end of a write waits for the rest; anything else gets the bytes
// unchanged. Standard output is line-buffered, standard error is not.
class ConsoleStream
{
public:
    ConsoleStream(ConsoleSink sink, bool is_terminal, bool line_buffered);
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    // Takes all of `bytes` (held-back ones included) or fails with the OS error.
    [[nodiscard]] Result<void> write_all(std::string_view bytes);
    [[nodiscard]] Result<void> flush();
    // Before the process ends: a held-back incomplete sequence becomes one
    // U+FFFD, then everything is flushed. Errors are dropped.
    void finish();

    bool is_terminal() const { return m_is_terminal; }

private:
    [[nodiscard]] Result<void> put(std::string_view text);
    ConsoleSink m_sink;
    bool m_is_terminal;
    bool m_line_buffered;
    std::string m_pending;  // at most one incomplete UTF-8 sequence
    std::string m_buffer;   // line-buffered text not yet written
};

// Appends the text shown for `bytes`: valid UTF-8 unchanged, U+FFFD for each
// maximal invalid subpart. Returns how many trailing bytes form a sequence
// that is only incomplete (0 to 3); they are not consumed.
std::size_t append_lossy_utf8(std::string_view bytes, std::string& out);

// Terminal columns of UTF-8 text: East Asian Width W and F take two,
// combining marks (Mn, Me) and format characters (Cf) none, the rest one.
std::size_t display_width(std::string_view text);

// "0 B", "1023 B", "1.0 KB", "1.2 KB", ... "2048.0 TB" (steps of 1024, one
// decimal rounded half to even).
std::string format_transfer_size(std::uint64_t bytes);

struct ConsoleOutput {
    ConsoleStream& out;
    ConsoleStream& err;
    bool json = false;          // asked for, or standard output is not a terminal
    bool show_progress = false; // standard error is a terminal
    std::size_t progress_width = 0;
};

// Text that may come from a server (a status message, a file name inside a
// failure), as it is written to `stream`: on a terminal its control
// characters are shown escaped (escape_control_characters), so that a
// server cannot recolour, retitle or forge lines; elsewhere unchanged.
std::string shown_foreign_text(const ConsoleStream& stream, std::string_view text);

// "quorvex: [code] message\n" on `err`, errors dropped; the message as
// shown_foreign_text gives it.
void print_error_line(ConsoleStream& err, std::string_view code, std::string_view message);

// The progress line, redrawn in place; never fails.
void draw_progress(ConsoleOutput& output, const cli::protocol::TransferCounters& counters);
// Blanks the progress line if one is shown; never fails.
void clear_progress(ConsoleOutput& output);

// The hosts of a list, handed to a sink as often as a printer asks: the
// table reads them twice, once for its column widths and once to print.
// The texts are UTF-8 (they come from a decoded reply).
class HostSource
{
public:
    virtual ~HostSource() = default;
    virtual void each(cli::protocol::HostSink& sink) const = 0;
};

// A "hosts" reply in the server's own form, read anew on each pass, so that
// a long list is printed as it is read, never held as a list.
class HostReplySource final : public HostSource
{
public:
    // nullopt for a payload in any other form, which decode_reply reads.
    static std::optional<HostReplySource> of(std::string_view payload);
    void each(cli::protocol::HostSink& sink) const override;

private:
    explicit HostReplySource(std::string_view payload) : m_payload(payload) {}
    std::string_view m_payload;
};

// The list on standard output, as JSON in the layout of nlohmann's dump(2)
// or as the table; no hosts in a table is a notice on standard error. The
// text goes out in blocks as it is formed. The summary's failures keep their
// exact text in JSON; as text they are shown as shown_foreign_text gives them.
[[nodiscard]] Result<void> print_hosts(ConsoleOutput& output, const HostSource& hosts);
[[nodiscard]] Result<void> print_hosts(ConsoleOutput& output, const std::vector<cli::protocol::HostInfo>& hosts);
[[nodiscard]] Result<void> print_transfer_summary(ConsoleOutput& output, const cli::protocol::TransferSummary& summary);


} // namespace quorvex::console
