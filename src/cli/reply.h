#pragma once

// The answers on the CLI link: every message from the windowed program that is
// not raw command output is one Reply in one J frame. Compact JSON, members in
// declaration order, absent optional texts written as null. No Qt.

#include "cli/protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::cli::protocol {

struct HostInfo {
    std::string id;
    std::string name;
    std::optional<std::string> group; // "Prod/Web"
    std::string user;
    std::string host;
    std::uint16_t port = 22;
    std::optional<std::string> os; // OS key ("ubuntu")

    bool operator==(const HostInfo&) const = default;
};

struct TransferCounters {
    std::uint64_t files = 0;
    std::uint64_t total_files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t total_bytes = 0;

    bool operator==(const TransferCounters&) const = default;
};

struct TransferSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::vector<std::string> failures;

    bool operator==(const TransferSummary&) const = default;
};

enum class ErrorCode {
    NotRunning,
    NotEnabled,
    VersionMismatch,
    HostNotFound,
    HostKeyUnknown,
    HostKeyChanged,
    MissingCredential,
    ConnectFailed,
    TransferFailed,
    BadRequest,
};

// "not_running", "bad_request", ...
std::string_view error_code_text(ErrorCode code);
std::optional<ErrorCode> error_code_from_text(std::string_view text);

struct Reply {
    struct Hosts {
        std::vector<HostInfo> hosts;
        bool operator==(const Hosts&) const = default;
    };
    struct Progress {
        TransferCounters counters;
        bool operator==(const Progress&) const = default;
    };
    struct TransferDone {
        TransferSummary summary;
        bool operator==(const TransferDone&) const = default;
    };
    struct Exit {
        std::int32_t code = 0;
        bool operator==(const Exit&) const = default;
    };
    struct Activated {
        bool operator==(const Activated&) const = default;
    };
    struct Error {
        ErrorCode code = ErrorCode::BadRequest;
        std::string message;
        bool operator==(const Error&) const = default;
    };

    std::variant<Hosts, Progress, TransferDone, Exit, Activated, Error> value;

    // Every reply but a progress report ends an exchange.
    bool is_final() const { return !std::holds_alternative<Progress>(value); }

    bool operator==(const Reply&) const = default;
};

// An error reply. Its message may quote what a client sent; the bytes of it
// that are not UTF-8 are written as "\xNN", so that the reply always encodes.
Reply error_reply(ErrorCode code, std::string_view message);

// The JSON text of a reply. Fails only for text that is not UTF-8.
[[nodiscard]] Result<std::string> encode_reply(const Reply& reply);

// Writes the reply as one J frame; "frame too large" writes nothing.
[[nodiscard]] Result<void> write_reply(ByteWriter& writer, const Reply& reply);

// Reads one J payload. Failures carry the reader's message; those found while
// reading the text (malformed JSON, the tag) end with the line and column.
[[nodiscard]] Result<Reply> decode_reply(std::string_view payload);

// A "hosts" reply written host by host straight into its frame: the bytes
// write_reply gives for a Reply::Hosts of the same hosts, with neither the
// list nor a JSON document built in between.
class HostListWriter
{
public:
    HostListWriter();

    // Room for about `hosts` more hosts, so that a long list is not copied
    // as it grows. Address space only: what is not written is not used.
    void reserve_hosts(std::size_t hosts);
    // Fails, adding nothing, for text that is not UTF-8.
    [[nodiscard]] Result<void> add(const HostInfo& host);
    // Closes the reply and writes it as one J frame; "frame too large"
    // writes nothing.
    [[nodiscard]] Result<void> write_to(ByteWriter& writer);
    // Closes the reply and hands over its JSON text.
    std::string take_text();

private:
    void close();

    std::string m_frame; // room for the frame header, then the JSON text
    bool m_empty = true;
    bool m_closed = false;
};

// One host as read_host_list hands it over: views into the payload, or into
// the reader's own buffers where a text had escapes, valid during the call.
struct HostView {
    std::string_view id;
    std::string_view name;
    std::optional<std::string_view> group;
    std::string_view user;
    std::string_view host;
    std::uint16_t port = 22;
    std::optional<std::string_view> os;

    static HostView of(const HostInfo& info);
};

// One host as a JSON object, members in protocol order: compact as the link
// carries it, or indented as dump(2) lays out an element of a top-level
// array (quorvex-cli's JSON output). The texts must be UTF-8.
enum class HostLayout { Compact, Indented };
void append_host_json(std::string& out, const HostView& host, HostLayout layout);

class HostSink
{
public:
    virtual ~HostSink() = default;
    virtual void add(const HostView& host) = 0;
};

// Reads a "hosts" reply in HostListWriter's own form (compact, the members
// in their order, nothing else) and hands each host to `sink` as it is read.
// False: the payload has some other form, valid or not, and `sink` may have
// been given some hosts already; decode_reply reads such a payload, with its
// messages. What this accepts, decode_reply reads as the same hosts.
[[nodiscard]] bool read_host_list(std::string_view payload, HostSink& sink);

} // namespace quorvex::cli::protocol
