#pragma once

// The framing and the requests of the CLI link between quorvex-cli and the
// windowed program (also used by a second windowed program to hand its start
// over). Every unit on the socket is a frame: a kind byte ('J' JSON text, '1'
// and '2' a remote command's standard output and error), a big-endian u32
// length of at most 16 MiB, then the payload. A client writes one J frame
// holding an Envelope; the server answers with frames and closes.
// No Qt: this code is built into quorvex-cli as well.

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::cli::protocol {

inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::size_t kMaxFramePayload = 16 * 1024 * 1024;
inline constexpr std::size_t kReadBufferSize = 8192;

// Byte streams the codecs run on (a socket connection, or memory in tests).
class ByteReader
{
public:
    virtual ~ByteReader() = default;
    // Reads at most buffer.size() bytes; 0 means end of stream.
    [[nodiscard]] virtual Result<std::size_t> read_some(std::span<std::byte> buffer) = 0;
};

class ByteWriter
{
public:
    virtual ~ByteWriter() = default;
    [[nodiscard]] virtual Result<void> write_all(std::span<const std::byte> bytes) = 0;
};

// Keeps the one-byte kind and four-byte length reads off the socket.
class BufferedReader
{
public:
    explicit BufferedReader(ByteReader& source, std::size_t capacity = kReadBufferSize);

    // Fills `buffer` completely. Ok(false): the stream ended before the first
    // byte; ending after it fails with "failed to fill whole buffer".
    [[nodiscard]] Result<bool> read_exact(std::span<std::byte> buffer);

private:
    ByteReader& m_source;
    std::vector<std::byte> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

enum class FrameKind : char { Json = 'J', Stdout = '1', Stderr = '2' };

struct Frame {
    FrameKind kind = FrameKind::Json;
    std::string payload;

    bool operator==(const Frame&) const = default;
};

// Puts one frame together from bytes as they arrive, for a reader that
// cannot wait on one stream (the server reads many connections at once).
// The payload grows with the bytes received: a header that announces 16 MiB
// costs nothing until they come.
class FrameAssembler
{
public:
    // How many more bytes the current part (kind, length, payload) needs;
    // at most kReadBufferSize * 8 for the payload, 0 once the frame is complete.
    std::size_t wanted() const;
    // Takes all of `bytes`, which must not be more than wanted(). Fails with
    // "unknown frame" or "frame too large", after which nothing more is taken.
    [[nodiscard]] Result<void> feed(std::span<const std::byte> bytes);
    bool started() const { return m_header_size > 0; }
    bool header_complete() const { return m_header_size == sizeof m_header; }
    // The length the header announced, once it is complete.
    std::size_t payload_length() const { return m_length; }
    bool complete() const;
    // The payload so far is dropped, and so is the rest of it as it is fed:
    // the frame still completes, with an empty payload.
    void discard_payload();
    // The finished frame; the assembler starts over.
    Frame take();

private:
    std::byte m_header[5]{};
    std::size_t m_header_size = 0;
    std::size_t m_length = 0;
    std::size_t m_received = 0; // payload bytes fed, kept or not
    bool m_discarding = false;
    Frame m_frame;
};

// nullopt: the stream ended before a kind byte (the only clean end).
// Errors: "unknown frame", "frame too large" (nothing more is read),
// "failed to fill whole buffer", or the stream's own error.
[[nodiscard]] Result<std::optional<Frame>> read_frame(BufferedReader& reader);

// One J frame holding `json_text` (already encoded); "frame too large" above
// 16 MiB, and then nothing is written.
[[nodiscard]] Result<void> write_json_frame(ByteWriter& writer, std::string_view json_text);
// One frame of kind '1' (stream 0) or '2' (stream 1).
[[nodiscard]] Result<void> write_stream_frame(ByteWriter& writer, int stream_index, std::string_view bytes);

struct Request {
    struct List {
        std::optional<std::string> query;
        bool operator==(const List&) const = default;
    };
    struct Exec {
        std::string host;
        std::string command;
        bool operator==(const Exec&) const = default;
    };
    struct Upload {
        std::string host;
        std::filesystem::path source; // local
        std::string destination;      // remote
        bool operator==(const Upload&) const = default;
    };
    struct Download {
        std::string host;
        std::string source;                // remote
        std::filesystem::path destination; // local
        bool operator==(const Download&) const = default;
    };
    struct Activate {
        bool operator==(const Activate&) const = default;
    };

    std::variant<List, Exec, Upload, Download, Activate> value;

    bool operator==(const Request&) const = default;
};

struct Envelope {
    std::uint32_t version = kProtocolVersion;
    Request request;

    bool operator==(const Envelope&) const = default;
};

// Compact JSON, members in protocol order, a missing query as null. Fails
// only for text that JSON cannot carry (bytes that are not UTF-8).
[[nodiscard]] Result<std::string> encode_envelope(const Envelope& envelope);

// The message of a failure is the text the server sends back with
// "bad_request": the first problem found, then " at line L column C".
[[nodiscard]] Result<Envelope> decode_envelope(std::string_view payload);

// The activate request as it goes on the wire:
// {"version":2,"request":{"type":"activate"}}
std::string activate_request_json();

} // namespace quorvex::cli::protocol
