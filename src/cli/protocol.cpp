/*
 * Frames the pipe protocol's traffic and converts request envelopes to and from the JSON inside
 * it. A frame is one kind byte, a four-byte length with the highest byte first, and the payload.
 * FrameAssembler builds a frame from pieces fed to it and tells through wanted how much to read
 * next; read_frame uses it for the header only, then reads the payload through BufferedReader
 * straight into the frame's string. Decoding parses the text, lets RequestDecoder check the
 * members, and looks for trailing characters last, so an error inside the value is reported before
 * one behind it.
 */
#include "cli/protocol.h"

#include "cli/json_reader.h"
#include "core/path_text.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

namespace quorvex::cli::protocol {

namespace {

using json::Member;
using json::Value;

Result<void> write_frame(ByteWriter& writer, char kind, std::string_view payload)
{
    // Checked before anything is written, so a refused payload leaves the stream untouched. The
    // cast below is lossless as long as kMaxFramePayload fits 32 bits.
    if (payload.size() > kMaxFramePayload)
        return fail(ErrorKind::InvalidInput, "frame too large");
    const auto length = static_cast<std::uint32_t>(payload.size());
    // A payload of 300 bytes, 0x12C, has the length bytes 00 00 01 2C; FrameAssembler::feed puts
    // them together in the same order.
    const std::byte header[5] = {
        std::byte(kind),
        std::byte((length >> 24) & 0xff),
        std::byte((length >> 16) & 0xff),
        std::byte((length >> 8) & 0xff),
        std::byte(length & 0xff),
    };
    // Header and payload are separate writes. If the second fails, the peer has a header without
    // its body, and two threads sharing a writer must not call this at the same time or their
    // frames could mix.
    QV_TRY(writer.write_all(header));
    return writer.write_all(std::as_bytes(std::span(payload.data(), payload.size())));
}

// Decoding of one request object. The wording of the failures is fixed: the
// texts go back to the user unchanged and quorvex-cli prints them.
class RequestDecoder
{
public:
    // Keeps only a view, used to work out lines and columns, so the payload must outlive the
    // decoder.
    explicit RequestDecoder(std::string_view payload) : m_payload(payload) {}

    Result<Envelope> envelope(const Value& root)
    {
        if (root.type != Value::Type::Object)
            return failure("invalid type: " + json::describe(root) + ", expected struct Envelope", root.end);
        std::optional<std::uint32_t> version;
        std::optional<Request> request;
        // Members with other names are skipped. The first faulty member in the order of the text
        // decides the error, and a repeated name is refused before its second value is looked at.
        for (const Member& member : root.members) {
            if (member.key == "version") {
                if (version)
                    return failure("duplicate field `version`", member.key_end);
                version = QV_TRY(u32(member.value));
            } else if (member.key == "request") {
                if (request)
                    return failure("duplicate field `request`", member.key_end);
                request = QV_TRY(this->request(member.value));
            }
        }
        // Tested before the request, so an empty object is reported as lacking `version`. The
        // number itself is not compared with anything here; any u32 goes through to the caller.
        if (!version)
            return failure("missing field `version`", root.end);
        if (!request)
            return failure("missing field `request`", root.end);
        return Envelope{*version, std::move(*request)};
    }

private:
    std::unexpected<Error> failure(std::string message, std::size_t at) const
    {
        return fail(ErrorKind::Protocol, std::move(message) + json::position_suffix(m_payload, at));
    }

    Result<std::uint32_t> u32(const Value& value) const
    {
        if (value.type == Value::Type::Unsigned && value.unsigned_value <= 0xffffffffu)
            return static_cast<std::uint32_t>(value.unsigned_value);
        // A whole number outside the range is an invalid value, anything else an invalid type:
        // 4294967296 and -1 get the first wording, 1.5 and "2" the second.
        if (value.type == Value::Type::Unsigned || value.type == Value::Type::Signed)
            return failure("invalid value: " + json::describe(value) + ", expected u32", value.end);
        return failure("invalid type: " + json::describe(value) + ", expected u32", value.end);
    }

    Result<Request> request(const Value& object)
    {
        static constexpr std::string_view kVariants[] = {"list", "exec", "upload", "download", "activate"};
        if (object.type != Value::Type::Object)
            return failure("invalid type: " + json::describe(object) + ", expected internally tagged enum Request",
                           object.end);
        // The tag is looked for in a pass of its own because "type" may stand after the members
        // whose meaning depends on it. Errors about the tag point at the tag, unlike those of the
        // other members.
        const Value* tag = nullptr;
        for (const Member& member : object.members) {
            if (member.key != "type")
                continue;
            if (tag)
                return failure("duplicate field `type`", member.key_end);
            tag = &member.value;
            if (tag->type != Value::Type::String)
                return failure("invalid type: " + json::describe(*tag) + ", expected variant identifier", tag->end);
            if (std::find(std::begin(kVariants), std::end(kVariants), tag->text) == std::end(kVariants))
                return failure("unknown variant `" + tag->text +
                                   "`, expected one of `list`, `exec`, `upload`, `download`, `activate`",
                               tag->end);
        }
        if (!tag)
            return failure("missing field `type`", object.end);
        // The members of the alternative are judged once the whole object has
        // been read, so their errors point at its end.
        m_at = object.end;
        const std::string& type = tag->text;
        if (type == "list") {
            // The indexes into fields follow the list of names given here, not the order in the
            // text, so the list and the indexes below must change together.
            Fields fields = QV_TRY(collect(object, {"query"}));
            Request::List list;
            // An absent query and a null one both leave list.query unset; encode_envelope writes
            // null for that case.
            if (fields[0] && fields[0]->type != Value::Type::Null)
                list.query = QV_TRY(string(*fields[0], "a string"));
            return Request{list};
        }
        if (type == "exec") {
            Fields fields = QV_TRY(collect(object, {"host", "command"}));
            Request::Exec exec;
            exec.host = QV_TRY(required_string(fields[0], "host", "a string"));
            exec.command = QV_TRY(required_string(fields[1], "command", "a string"));
            return Request{exec};
        }
        if (type == "upload") {
            Fields fields = QV_TRY(collect(object, {"host", "source", "destination"}));
            Request::Upload upload;
            upload.host = QV_TRY(required_string(fields[0], "host", "a string"));
            // Only the local side of a transfer becomes a path: the source of an upload, the
            // destination of a download. The other side stays a plain string.
            upload.source = QV_TRY(required_path(fields[1], "source"));
            upload.destination = QV_TRY(required_string(fields[2], "destination", "a string"));
            return Request{upload};
        }
        if (type == "download") {
            Fields fields = QV_TRY(collect(object, {"host", "source", "destination"}));
            Request::Download download;
            download.host = QV_TRY(required_string(fields[0], "host", "a string"));
            download.source = QV_TRY(required_string(fields[1], "source", "a string"));
            download.destination = QV_TRY(required_path(fields[2], "destination"));
            return Request{download};
        }
        // Only "activate" is left, since the tag was checked against kVariants. A name added there
        // without a branch above would be decoded as activate. Other members of the object are not
        // looked at.
        return Request{Request::Activate{}};
    }

    using Fields = std::vector<const Value*>;

    // The listed members, in list order, each at most once; others skipped.
    Result<Fields> collect(const Value& object, std::initializer_list<std::string_view> names) const
    {
        // One slot for each name, null while the member has not been seen. For the names host and
        // command, an object with command first and host second still gives host in slot 0. The
        // pointers lead into object and are valid only as long as it is.
        Fields fields(names.size(), nullptr);
        for (const Member& member : object.members) {
            auto it = std::find(names.begin(), names.end(), member.key);
            if (it == names.end())
                continue;
            const Value*& slot = fields[static_cast<std::size_t>(it - names.begin())];
            // A JSON null also fills the slot, since the slot holds the address of the value, so a
            // second member is refused even after a null.
            if (slot)
                return failure("duplicate field `" + member.key + "`", m_at);
            slot = &member.value;
        }
        return fields;
    }

    Result<std::string> string(const Value& value, std::string_view expected) const
    {
        if (value.type != Value::Type::String)
            return failure("invalid type: " + json::describe(value) + ", expected " + std::string(expected), m_at);
        return value.text;
    }

    Result<std::string> required_string(const Value* value, std::string_view name, std::string_view expected) const
    {
        // Only an absent member is missing. One that is present as null goes on to string and
        // fails there as an invalid type, "unit value".
        if (!value)
            return failure("missing field `" + std::string(name) + "`", m_at);
        return string(*value, expected);
    }

    Result<std::filesystem::path> required_path(const Value* value, std::string_view name) const
    {
        const std::string text = QV_TRY(required_string(value, name, "path string"));
        // Text that is a proper JSON string can still be refused here, hence a separate message
        // that names the field but not its content.
        auto path = path_from_utf8(text);
        if (!path)
            return failure("invalid value: `" + std::string(name) + "` names no path", m_at);
        return std::move(*path);
    }

    std::string_view m_payload;
    // Where errors about the members of a request are placed. request sets it before it calls
    // collect, string or the required_ helpers, which all read it.
    std::size_t m_at = 0;
};

// A local path as the request's text; a name without a UTF-8 form (an
// unpaired surrogate on Windows) is refused like any text that is not UTF-8.
std::string path_text(const std::filesystem::path& path, bool& unencodable)
{
    auto text = path_to_utf8(path);
    // The flag is set but never cleared, so one test after all paths have been converted is
    // enough; the empty string returned meanwhile must not be sent.
    if (!text)
        unencodable = true;
    return text.value_or(std::string());
}

} // namespace

BufferedReader::BufferedReader(ByteReader& source, std::size_t capacity) : m_source(source), m_buffer(capacity) {}

// Has three outcomes: true when the buffer is full, false when the source ends before the first
// byte, and an error when it ends in between. An empty buffer gives true without touching the
// source.
Result<bool> BufferedReader::read_exact(std::span<std::byte> buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // The bytes from m_begin up to m_end are read but not yet handed out. The source is asked
        // only when there are none, which keeps the bytes in order when a read bypasses m_buffer.
        if (m_begin == m_end) {
            const std::size_t wanted = buffer.size() - filled;
            // Large payloads go straight into the caller's buffer.
            if (wanted >= m_buffer.size()) {
                std::size_t got = QV_TRY(m_source.read_some(buffer.subspan(filled)));
                if (got == 0)
                    break;
                filled += got;
                continue;
            }
            // May bring more than was asked for: if 64 bytes arrive for a 5-byte request, 5 are
            // copied below and 59 wait for the next call.
            std::size_t got = QV_TRY(m_source.read_some(m_buffer));
            if (got == 0)
                break;
            m_begin = 0;
            m_end = got;
        }
        const std::size_t take = std::min(m_end - m_begin, buffer.size() - filled);
        std::memcpy(buffer.data() + filled, m_buffer.data() + m_begin, take);
        m_begin += take;
        filled += take;
    }
    if (filled == buffer.size())
        return true;
    // Lets the caller tell a stream that ended between two reads from one that was cut off.
    if (filled == 0)
        return false;
    return fail(ErrorKind::Io, "failed to fill whole buffer");
}

std::size_t FrameAssembler::wanted() const
{
    // Asks for the kind byte alone, then for the four length bytes, so feed can refuse an unknown
    // kind without waiting for a length that may not come.
    if (m_header_size < sizeof m_header)
        return m_header_size == 0 ? 1 : sizeof m_header - m_header_size;
    // Drops to 0 once the payload is complete, and is capped so that a long payload is read in
    // blocks.
    return std::min(m_length - m_received, kReadBufferSize * 8);
}

bool FrameAssembler::complete() const
{
    // A frame with an announced length of 0 is complete as soon as its header is.
    return m_header_size == sizeof m_header && m_received == m_length;
}

void FrameAssembler::discard_payload()
{
    m_discarding = true;
    // Swapping with an empty string gives the memory back, which clear need not do. Later bytes
    // are still counted by feed, so the end of the frame is found as before.
    std::string().swap(m_frame.payload);
}

// Takes pieces of any size up to the end of the current frame. Bytes beyond it must not be passed:
// they would be counted into this payload and complete would stay false.
Result<void> FrameAssembler::feed(std::span<const std::byte> bytes)
{
    while (!bytes.empty() && m_header_size < sizeof m_header) {
        if (m_header_size == 0) {
            switch (static_cast<char>(bytes[0])) {
            case 'J':
                m_frame.kind = FrameKind::Json;
                break;
            case '1':
                m_frame.kind = FrameKind::Stdout;
                break;
            case '2':
                m_frame.kind = FrameKind::Stderr;
                break;
            default:
                return fail(ErrorKind::Protocol, "unknown frame");
            }
        }
        m_header[m_header_size++] = bytes[0];
        bytes = bytes.subspan(1);
        if (m_header_size == sizeof m_header) {
            std::uint32_t length = 0;
            // Starts at 1 to pass over the kind byte. The bytes 00 00 01 2C give 0, 0, 1 and then
            // 1 * 256 + 44 = 300.
            for (std::size_t i = 1; i < sizeof m_header; ++i)
                length = (length << 8) | std::to_integer<std::uint32_t>(m_header[i]);
            // Must come before the reserve, so that the room set aside never exceeds the limit,
            // whatever length is announced.
            if (length > kMaxFramePayload)
                return fail(ErrorKind::Protocol, "frame too large");
            m_length = length;
            // One buffer of the announced length: address space until bytes
            // fill it, so that what is resident is what has arrived (a
            // growing string would hold up to twice that, and leave the
            // smaller buffers it grew through behind).
            if (!m_discarding)
                m_frame.payload.reserve(length);
        }
    }
    // What the header loop left over is payload. If the header is still incomplete, bytes is empty
    // here and nothing is added.
    m_received += bytes.size();
    if (!m_discarding)
        m_frame.payload.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
}

Frame FrameAssembler::take()
{
    // The frame is moved out before the assembler is reset to its initial state, which also ends
    // any discarding and makes it ready for the next header.
    Frame frame = std::move(m_frame);
    *this = FrameAssembler();
    return frame;
}

Result<std::optional<Frame>> read_frame(BufferedReader& reader)
{
    FrameAssembler assembler;
    std::byte header[5];
    while (!assembler.header_complete()) {
        // The first round reads one byte and the second four, both to the start of header; that is
        // fine because feed keeps its own copy.
        const std::span<std::byte> part(header, assembler.wanted());
        if (!QV_TRY(reader.read_exact(part))) {
            // An end before the kind byte is the regular end of the stream and gives an empty
            // optional; after it, the frame was cut off.
            if (!assembler.started())
                return std::optional<Frame>();
            return fail(ErrorKind::Io, "failed to fill whole buffer");
        }
        QV_TRY(assembler.feed(part));
    }
    // The payload is read straight into place, a block at a time, never
    // copied again. The room reserved for the announced length is address
    // space only until bytes arrive to fill it.
    const std::size_t length = assembler.payload_length();
    Frame frame = assembler.take();
    std::string& payload = frame.payload;
    payload.reserve(length);
    while (payload.size() < length) {
        const std::size_t at = payload.size();
        // Grows by one block at a time, since resize writes zeros into the new bytes and doing so
        // for the whole length would touch memory before any data has come.
        payload.resize(at + std::min(length - at, kReadBufferSize * 8));
        if (!QV_TRY(reader.read_exact(std::as_writable_bytes(std::span(payload.data() + at, payload.size() - at)))))
            return fail(ErrorKind::Io, "failed to fill whole buffer");
    }
    return std::optional<Frame>(std::move(frame));
}

Result<void> write_json_frame(ByteWriter& writer, std::string_view json_text)
{
    return write_frame(writer, 'J', json_text);
}

Result<void> write_stream_frame(ByteWriter& writer, int stream_index, std::string_view bytes)
{
    // Index 0 is written as stdout and every other index as stderr.
    return write_frame(writer, stream_index == 0 ? '1' : '2', bytes);
}

Result<std::string> encode_envelope(const Envelope& envelope)
{
    // The ordered type keeps members in the order they are added, so "type" comes first in the
    // request and "version" first in the envelope.
    nlohmann::ordered_json request;
    bool unencodable = false;
    std::visit(
        [&](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, Request::List>) {
                request["type"] = "list";
                if (alternative.query)
                    request["query"] = *alternative.query;
                else
                    request["query"] = nullptr;
            } else if constexpr (std::is_same_v<T, Request::Exec>) {
                request["type"] = "exec";
                request["host"] = alternative.host;
                request["command"] = alternative.command;
            } else if constexpr (std::is_same_v<T, Request::Upload>) {
                request["type"] = "upload";
                request["host"] = alternative.host;
                request["source"] = path_text(alternative.source, unencodable);
                request["destination"] = alternative.destination;
            } else if constexpr (std::is_same_v<T, Request::Download>) {
                request["type"] = "download";
                request["host"] = alternative.host;
                request["source"] = alternative.source;
                request["destination"] = path_text(alternative.destination, unencodable);
            } else {
                // Takes every alternative not named above, so a new one must get its own branch or
                // it would be sent as activate.
                request["type"] = "activate";
            }
        },
        envelope.request.value);
    if (unencodable)
        return fail(ErrorKind::InvalidInput, "请求中的文本不是有效的 UTF-8", "a local path has no UTF-8 form");
    nlohmann::ordered_json root;
    root["version"] = envelope.version;
    root["request"] = std::move(request);
    try {
        // Writes compact text and leaves non-ASCII characters as UTF-8. The strict handler throws
        // on a string that is not valid UTF-8 instead of replacing bytes, and the catch turns that
        // into an ordinary error.
        return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorKind::InvalidInput, "请求中的文本不是有效的 UTF-8", e.what());
    }
}

Result<Envelope> decode_envelope(std::string_view payload)
{
    json::Document document = QV_TRY(json::parse(payload));
    RequestDecoder decoder(payload);
    Envelope envelope = QV_TRY(decoder.envelope(document.root));
    // Comes after decoding, so a payload with both a bad member and text behind the object reports
    // the member.
    QV_TRY(json::check_trailing(payload, document));
    return envelope;
}

std::string activate_request_json()
{
    // The same text encode_envelope gives for version 2 and an activate request; a change to the
    // encoded form has to be made in both places.
    return R"({"version":2,"request":{"type":"activate"}})";
}

} // namespace quorvex::cli::protocol
