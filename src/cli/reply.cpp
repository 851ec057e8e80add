/*
 * Turns replies into JSON payloads and frames, and turns payloads back into replies. Most replies
 * are built as an nlohmann document and dumped; host lists go through HostListWriter, which
 * appends text straight into a buffer that already holds room for the frame header. For reading,
 * decode_reply() parses a whole document, finds the "type" tag and collects the record's fields by
 * name or by position. read_host_list() instead walks the payload once and hands each host to a
 * sink, accepting just the exact text HostListWriter produces. Writer and strict reader therefore
 * share one layout, and a change to the member order or spacing of one must be made in the other.
 */
#include "cli/reply.h"

#include "cli/json_reader.h"
#include "core/json_writer.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace quorvex::cli::protocol {

using std::string_view_literals::operator""sv;

namespace {

using json::Member;
using json::Value;
using Json = nlohmann::ordered_json;

// A code's position here is its numeric value in ErrorCode: error_code_text() indexes the table
// with the enum and error_code_from_text() casts the position back. Keep both in the same order
// and extend them together, or codes change meaning on the wire and a code past the end reads
// outside the array.
constexpr std::array<std::string_view, 10> kErrorCodes = {
    "not_running",      "not_enabled",        "version_mismatch", "host_not_found",  "host_key_unknown",
    "host_key_changed", "missing_credential", "connect_failed",   "transfer_failed", "bad_request",
};
// tag_of() lets only these tags through, and alternative() relies on that: its last branch takes
// whatever is left as "error". A tag added here needs its own branch there.
constexpr std::array<std::string_view, 6> kTags = {"hosts", "progress", "transfer_done", "exit", "activated", "error"};

// The list that closes an "unknown variant" message; for the names a and b it gives "one of `a`,
// `b`".
template <std::size_t N> std::string one_of(const std::array<std::string_view, N>& names)
{
    std::string text = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            text += ", ";
        text += "`" + std::string(names[i]) + "`";
    }
    return text;
}

// The members come out in the order they are assigned, because Json is nlohmann's ordered variant;
// the order of the lines below is the order on the wire.
Json encode(const Reply& reply)
{
    Json out;
    std::visit(
        [&](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, Reply::Hosts>) {
                // encode_reply() handles Hosts before it calls this, so no host list gets here.
                unreachable("host lists are written by HostListWriter");
            } else if constexpr (std::is_same_v<T, Reply::Progress>) {
                out["type"] = "progress";
                out["files"] = alternative.counters.files;
                out["total_files"] = alternative.counters.total_files;
                out["bytes"] = alternative.counters.bytes;
                out["total_bytes"] = alternative.counters.total_bytes;
            } else if constexpr (std::is_same_v<T, Reply::TransferDone>) {
                out["type"] = "transfer_done";
                out["files"] = alternative.summary.files;
                out["bytes"] = alternative.summary.bytes;
                out["skipped"] = alternative.summary.skipped;
                out["failed"] = alternative.summary.failed;
                out["failures"] = alternative.summary.failures;
            } else if constexpr (std::is_same_v<T, Reply::Exit>) {
                out["type"] = "exit";
                out["code"] = alternative.code;
            } else if constexpr (std::is_same_v<T, Reply::Activated>) {
                out["type"] = "activated";
            } else {
                out["type"] = "error";
                out["code"] = error_code_text(alternative.code);
                out["message"] = alternative.message;
            }
        },
        reply.value);
    return out;
}

// Reads the members of one record, either from an object (by name, in any
// order) or from an array (by position, exact length). Errors found here
// carry no position: the tag and the text were already accepted.
class Fields
{
public:
    // For a value that is a record by itself, such as one host. The result holds pointers into
    // `value`, so the parsed document must outlive it. The indexes later passed to required() and
    // optional() are positions in `names`.
    static Result<Fields> of(const Value& value, std::initializer_list<std::string_view> names,
                             std::string_view struct_name, std::string_view seq_name)
    {
        Fields fields;
        fields.m_names.assign(names.begin(), names.end());
        fields.m_values.assign(names.size(), nullptr);
        if (value.type == Value::Type::Object)
            QV_TRY(fields.take_members(value.members));
        else if (value.type == Value::Type::Array)
            QV_TRY(fields.take_items(value.items, 0, seq_name));
        else
            return fail(ErrorKind::Protocol,
                        "invalid type: " + json::describe(value) + ", expected " + std::string(struct_name));
        return fields;
    }

    // For a record whose members sit beside the "type" tag; the caller has already taken the tag
    // out of `members`.
    static Result<Fields> of_members(const std::vector<const Member*>& members,
                                     std::initializer_list<std::string_view> names)
    {
        Fields fields;
        fields.m_names.assign(names.begin(), names.end());
        fields.m_values.assign(names.size(), nullptr);
        for (const Member* member : members)
            QV_TRY(fields.take(member->key, member->value));
        return fields;
    }

    // For a record whose elements follow the tag in an array. `first` must not exceed
    // items.size(), since take_items() subtracts it unsigned.
    static Result<Fields> of_items(const std::vector<Value>& items, std::size_t first,
                                   std::initializer_list<std::string_view> names, std::string_view seq_name)
    {
        Fields fields;
        fields.m_names.assign(names.begin(), names.end());
        fields.m_values.assign(names.size(), nullptr);
        QV_TRY(fields.take_items(items, first, seq_name));
        return fields;
    }

    // A member that must be present (null counts as present).
    Result<const Value*> required(std::size_t index) const
    {
        if (!m_values[index])
            return fail(ErrorKind::Protocol, "missing field `" + std::string(m_names[index]) + "`");
        return m_values[index];
    }
    // A missing member and an explicit null both give nullptr here, unlike in required(), where
    // null is handed on and then fails the type check of the caller.
    const Value* optional(std::size_t index) const
    {
        const Value* value = m_values[index];
        return value && value->type != Value::Type::Null ? value : nullptr;
    }

private:
    // Names that are not asked for are skipped, even when repeated, so a peer may send extra
    // members. A repeated known name fails. The slot holds the address of the value, so a JSON
    // null fills it too, and "group":null followed by "group":"a" is still a duplicate.
    Result<void> take(std::string_view key, const Value& value)
    {
        auto it = std::find(m_names.begin(), m_names.end(), key);
        if (it == m_names.end())
            return {};
        const Value*& slot = m_values[static_cast<std::size_t>(it - m_names.begin())];
        if (slot)
            return fail(ErrorKind::Protocol, "duplicate field `" + std::string(key) + "`");
        slot = &value;
        return {};
    }

    Result<void> take_members(const std::vector<Member>& members)
    {
        for (const Member& member : members)
            QV_TRY(take(member.key, member.value));
        return {};
    }

    // An array must match in length exactly, as there are no names to tell which element is
    // missing or extra. With four names, ["progress",1,2,3] gives count 4 - 1 = 3 and fails with
    // "invalid length 3, expected struct TransferCounters with 4 elements"; five numbers fail with
    // "invalid length 5, expected 4 elements in sequence".
    Result<void> take_items(const std::vector<Value>& items, std::size_t first, std::string_view seq_name)
    {
        const std::size_t count = items.size() - first;
        const std::size_t wanted = m_names.size();
        if (count < wanted)
            return fail(ErrorKind::Protocol,
                        "invalid length " + std::to_string(count) + ", expected " + std::string(seq_name));
        if (count > wanted)
            return fail(ErrorKind::Protocol, "invalid length " + std::to_string(count) + ", expected " +
                                                 std::to_string(wanted) +
                                                 (wanted == 1 ? " element in sequence" : " elements in sequence"));
        for (std::size_t i = 0; i < wanted; ++i)
            m_values[i] = &items[first + i];
        return {};
    }

    std::vector<std::string_view> m_names;
    std::vector<const Value*> m_values;
};

// For a value of the wrong JSON kind; wrong_value() is for the right kind with content that does
// not fit, such as a number out of range.
std::unexpected<Error> wrong_type(const Value& value, std::string_view expected)
{
    return fail(ErrorKind::Protocol, "invalid type: " + json::describe(value) + ", expected " + std::string(expected));
}

std::unexpected<Error> wrong_value(const Value& value, std::string_view expected)
{
    return fail(ErrorKind::Protocol, "invalid value: " + json::describe(value) + ", expected " + std::string(expected));
}

Result<std::string> text(const Value& value)
{
    if (value.type != Value::Type::String)
        return wrong_type(value, "a string");
    return value.text;
}

// The order of the tests picks the message: an integer that is negative or above `max` is an
// invalid value, and anything that is not an integer is an invalid type. For a port, 70000 gives
// "invalid value" and "22" in quotes gives "invalid type".
Result<std::uint64_t> unsigned_in(const Value& value, std::uint64_t max, std::string_view expected)
{
    if (value.type == Value::Type::Unsigned && value.unsigned_value <= max)
        return value.unsigned_value;
    if (value.type == Value::Type::Unsigned || value.type == Value::Type::Signed)
        return wrong_value(value, expected);
    return wrong_type(value, expected);
}

// Each representation is checked at one end only: Unsigned against the upper limit, Signed against
// the lower. This counts on the JSON reader using Signed for negative numbers alone. 2147483648
// arrives as Unsigned and is refused; -1 passes both checks and is cast from signed_value.
Result<std::int32_t> i32(const Value& value)
{
    const bool integer = value.type == Value::Type::Unsigned || value.type == Value::Type::Signed;
    if (!integer)
        return wrong_type(value, "i32");
    if (value.type == Value::Type::Unsigned && value.unsigned_value > std::numeric_limits<std::int32_t>::max())
        return wrong_value(value, "i32");
    if (value.type == Value::Type::Signed && value.signed_value < std::numeric_limits<std::int32_t>::min())
        return wrong_value(value, "i32");
    if (value.type == Value::Type::Unsigned)
        return static_cast<std::int32_t>(value.unsigned_value);
    return static_cast<std::int32_t>(value.signed_value);
}

Result<std::optional<std::string>> optional_text(const Value* value)
{
    if (!value)
        return std::optional<std::string>();
    return std::optional<std::string>(QV_TRY(text(*value)));
}

// The numbers below are positions in this name list, which is also the element order of the array
// form. Only group and os may be missing or null in an object; in an array they must still hold
// their place, as null. Fields are checked in this order, so the first bad one decides the
// message.
Result<HostInfo> host_info(const Value& value)
{
    Fields f = QV_TRY(Fields::of(value, {"id", "name", "group", "user", "host", "port", "os"}, "struct HostInfo",
                                 "struct HostInfo with 7 elements"));
    HostInfo info;
    info.id = QV_TRY(text(*QV_TRY(f.required(0))));
    info.name = QV_TRY(text(*QV_TRY(f.required(1))));
    info.group = QV_TRY(optional_text(f.optional(2)));
    info.user = QV_TRY(text(*QV_TRY(f.required(3))));
    info.host = QV_TRY(text(*QV_TRY(f.required(4))));
    // The limit of 65535 is checked before the cast, so the narrowing loses nothing.
    info.port = static_cast<std::uint16_t>(QV_TRY(unsigned_in(*QV_TRY(f.required(5)), 65535, "u16")));
    info.os = QV_TRY(optional_text(f.optional(6)));
    return info;
}

Result<std::vector<HostInfo>> host_list(const Value& value)
{
    if (value.type != Value::Type::Array)
        return wrong_type(value, "a sequence");
    std::vector<HostInfo> hosts;
    for (const Value& item : value.items)
        hosts.push_back(QV_TRY(host_info(item)));
    return hosts;
}

Result<std::vector<std::string>> text_list(const Value& value)
{
    if (value.type != Value::Type::Array)
        return wrong_type(value, "a sequence");
    std::vector<std::string> texts;
    for (const Value& item : value.items)
        texts.push_back(QV_TRY(text(item)));
    return texts;
}

// Accepts a code as a plain string or as an object with a single key whose value is null or {}, so
// "bad_request" and {"bad_request":null} mean the same. Any other content under the key fails
// before the name is looked up.
Result<ErrorCode> error_code(const Value& value)
{
    const Value* name = &value;
    if (value.type == Value::Type::Object) {
        if (value.members.size() != 1)
            return wrong_value(value, "map with a single key");
        const Value& unit = value.members[0].value;
        const bool empty_unit =
            unit.type == Value::Type::Null || (unit.type == Value::Type::Object && unit.members.empty());
        if (!empty_unit)
            return wrong_type(unit, "unit");
        auto code = error_code_from_text(value.members[0].key);
        if (!code)
            return fail(ErrorKind::Protocol,
                        "unknown variant `" + value.members[0].key + "`, expected " + one_of(kErrorCodes));
        return *code;
    }
    if (name->type != Value::Type::String)
        return wrong_type(value, "string or map");
    auto code = error_code_from_text(name->text);
    if (!code)
        return fail(ErrorKind::Protocol, "unknown variant `" + name->text + "`, expected " + one_of(kErrorCodes));
    return *code;
}

// Needs Fields built with the names files, total_files, bytes, total_bytes in that order, as
// alternative() does for "progress".
Result<TransferCounters> counters(const Fields& f)
{
    const auto kMax = std::numeric_limits<std::uint64_t>::max();
    TransferCounters c;
    c.files = QV_TRY(unsigned_in(*QV_TRY(f.required(0)), kMax, "u64"));
    c.total_files = QV_TRY(unsigned_in(*QV_TRY(f.required(1)), kMax, "u64"));
    c.bytes = QV_TRY(unsigned_in(*QV_TRY(f.required(2)), kMax, "u64"));
    c.total_bytes = QV_TRY(unsigned_in(*QV_TRY(f.required(3)), kMax, "u64"));
    return c;
}

// The positions differ from those in counters(): here bytes is 1, not 2, following the name list
// alternative() passes for "transfer_done".
Result<TransferSummary> summary(const Fields& f)
{
    const auto kMax = std::numeric_limits<std::uint64_t>::max();
    TransferSummary s;
    s.files = QV_TRY(unsigned_in(*QV_TRY(f.required(0)), kMax, "u64"));
    s.bytes = QV_TRY(unsigned_in(*QV_TRY(f.required(1)), kMax, "u64"));
    s.skipped = QV_TRY(unsigned_in(*QV_TRY(f.required(2)), kMax, "u64"));
    s.failed = QV_TRY(unsigned_in(*QV_TRY(f.required(3)), kMax, "u64"));
    s.failures = QV_TRY(text_list(*QV_TRY(f.required(4))));
    return s;
}

// The alternative `tag` from the members beside "type" (object form) or the
// elements after the tag (array form).
Result<Reply> alternative(std::string_view tag, const std::vector<const Member*>* members,
                          const std::vector<Value>* items)
{
    // Exactly one of `members` and `items` is set. In the array form reading starts at element 1,
    // since element 0 is the tag.
    auto fields = [&](std::initializer_list<std::string_view> names, std::string_view seq_name) -> Result<Fields> {
        if (members)
            return Fields::of_members(*members, names);
        return Fields::of_items(*items, 1, names, seq_name);
    };
    if (tag == "hosts") {
        Fields f = QV_TRY(fields({"hosts"}, "struct variant Reply::Hosts with 1 element"));
        return Reply{Reply::Hosts{QV_TRY(host_list(*QV_TRY(f.required(0))))}};
    }
    if (tag == "progress") {
        Fields f =
            QV_TRY(fields({"files", "total_files", "bytes", "total_bytes"}, "struct TransferCounters with 4 elements"));
        return Reply{Reply::Progress{QV_TRY(counters(f))}};
    }
    if (tag == "transfer_done") {
        Fields f = QV_TRY(
            fields({"files", "bytes", "skipped", "failed", "failures"}, "struct TransferSummary with 5 elements"));
        return Reply{Reply::TransferDone{QV_TRY(summary(f))}};
    }
    if (tag == "exit") {
        Fields f = QV_TRY(fields({"code"}, "struct variant Reply::Exit with 1 element"));
        return Reply{Reply::Exit{QV_TRY(i32(*QV_TRY(f.required(0))))}};
    }
    if (tag == "activated") {
        // Object members beside the tag are ignored here, as unknown names are elsewhere, but
        // extra array elements are refused, as in take_items().
        if (items && items->size() > 1)
            return fail(ErrorKind::Protocol,
                        "invalid length " + std::to_string(items->size() - 1) + ", expected 0 elements in sequence");
        return Reply{Reply::Activated{}};
    }
    // Only "error" is left at this point, because tag_of() has refused every tag outside kTags.
    Fields f = QV_TRY(fields({"code", "message"}, "struct variant Reply::Error with 2 elements"));
    Reply::Error error;
    error.code = QV_TRY(error_code(*QV_TRY(f.required(0))));
    error.message = QV_TRY(text(*QV_TRY(f.required(1))));
    return Reply{std::move(error)};
}

// The tag is checked while its place in the payload is still at hand, so these messages end with a
// position, taken at the end of the tag's value.
Result<std::string> tag_of(std::string_view payload, const Value& value)
{
    if (value.type != Value::Type::String)
        return fail(ErrorKind::Protocol, "invalid type: " + json::describe(value) + ", expected variant identifier" +
                                             json::position_suffix(payload, value.end));
    if (std::find(kTags.begin(), kTags.end(), value.text) == kTags.end())
        return fail(ErrorKind::Protocol, "unknown variant `" + value.text + "`, expected " + one_of(kTags) +
                                             json::position_suffix(payload, value.end));
    return value.text;
}

// Accepts {"type":"exit","code":0} and ["exit",0] alike. In an object the tag may come after the
// members it governs, so these are collected first and read once the tag is known.
Result<Reply> reply_from(std::string_view payload, const Value& root)
{
    if (root.type == Value::Type::Array) {
        if (root.items.empty())
            return fail(ErrorKind::Protocol, "missing field `type`" + json::position_suffix(payload, root.end));
        std::string tag = QV_TRY(tag_of(payload, root.items[0]));
        return alternative(tag, nullptr, &root.items);
    }
    if (root.type != Value::Type::Object)
        return fail(ErrorKind::Protocol, "invalid type: " + json::describe(root) +
                                             ", expected internally tagged enum Reply" +
                                             json::position_suffix(payload, root.end));
    std::optional<std::string> tag;
    // Points into root.members rather than copying; `root` must stay unchanged until alternative()
    // returns.
    std::vector<const Member*> others;
    for (const Member& member : root.members) {
        if (member.key != "type") {
            others.push_back(&member);
            continue;
        }
        // Checked before the second tag is read, so a repeated "type" is reported as a duplicate
        // even if its value is bad too.
        if (tag)
            return fail(ErrorKind::Protocol, "duplicate field `type`" + json::position_suffix(payload, member.key_end));
        tag = QV_TRY(tag_of(payload, member.value));
    }
    if (!tag)
        return fail(ErrorKind::Protocol, "missing field `type`" + json::position_suffix(payload, root.end));
    return alternative(*tag, &others, nullptr);
}

} // namespace

std::string_view error_code_text(ErrorCode code)
{
    return kErrorCodes[static_cast<std::size_t>(code)];
}

// The match is exact, including case; unknown text gives nullopt and the caller words the error.
std::optional<ErrorCode> error_code_from_text(std::string_view text)
{
    auto it = std::find(kErrorCodes.begin(), kErrorCodes.end(), text);
    if (it == kErrorCodes.end())
        return std::nullopt;
    return static_cast<ErrorCode>(it - kErrorCodes.begin());
}

// The message may carry raw bytes from elsewhere. Escaping them here keeps encode_reply() from
// failing on its strict UTF-8 check, which would lose the error that was to be reported.
Reply error_reply(ErrorCode code, std::string_view message)
{
    return Reply{Reply::Error{code, escape_invalid_utf8(message)}};
}

// Gives the payload without a frame header. The size limit is not applied here; it is checked when
// a frame is written.
Result<std::string> encode_reply(const Reply& reply)
{
    if (const auto* list = std::get_if<Reply::Hosts>(&reply.value)) {
        HostListWriter writer;
        for (const HostInfo& host : list->hosts)
            QV_TRY(writer.add(host));
        return writer.take_text();
    }
    try {
        // An indent of -1 gives compact output. With strict handling nlohmann throws on bytes that
        // are not UTF-8, and the catch turns that into an ordinary failure.
        return encode(reply).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorKind::InvalidInput, "回复中的文本不是有效的 UTF-8", e.what());
    }
}

// Host lists skip encode_reply(), because HostListWriter already has header and payload in one
// buffer and sends them with a single write_all(), without another copy of the text. A host that
// fails add() ends the call before anything is written.
Result<void> write_reply(ByteWriter& writer, const Reply& reply)
{
    if (const auto* list = std::get_if<Reply::Hosts>(&reply.value)) {
        HostListWriter hosts;
        for (const HostInfo& host : list->hosts)
            QV_TRY(hosts.add(host));
        return hosts.write_to(writer);
    }
    std::string text = QV_TRY(encode_reply(reply));
    return write_json_frame(writer, text);
}

// The trailing check comes last, so a fault in the reply itself is reported ahead of extra text
// after it. The returned Reply holds its own copies of the strings and does not depend on the
// document.
Result<Reply> decode_reply(std::string_view payload)
{
    json::Document document = QV_TRY(json::parse(payload));
    Reply reply = QV_TRY(reply_from(payload, document.root));
    QV_TRY(json::check_trailing(payload, document));
    return reply;
}

// ---- Host lists without a document ----------------------------------------

namespace {

// Both the first bytes HostListWriter puts in a payload and the first bytes HostListReader
// demands, so the two cannot drift apart here.
constexpr std::string_view kHostListStart = R"({"type":"hosts","hosts":[)";
// One kind byte and four length bytes, as the framing has it.
constexpr std::size_t kFrameHeaderSize = 5;

void append_optional(std::string& out, const std::optional<std::string_view>& text)
{
    if (text)
        core::json::append_string(out, *text);
    else
        out.append("null");
}

bool is_utf8(const std::optional<std::string>& text)
{
    return !text || is_valid_utf8(*text);
}

} // namespace

// The header is zero-filled for now, because the length is known only when the list is closed;
// write_to() fills it in and take_text() cuts it off.
HostListWriter::HostListWriter()
{
    m_frame.reserve(4096);
    m_frame.append(kFrameHeaderSize, '\0');
    m_frame.append(kHostListStart);
}

// Only saves reallocations: 1000 hosts set aside 160,000 further bytes, and the buffer still grows
// if they need more.
void HostListWriter::reserve_hosts(std::size_t hosts)
{
    // A host takes about 120 bytes on the wire; more text is rare.
    m_frame.reserve(m_frame.size() + hosts * 160);
}

// Must come before write_to() or take_text(), which end the array. All text is checked before the
// buffer is touched, so a refused host leaves neither half an object nor a stray comma, and the
// list can go on with the next one.
Result<void> HostListWriter::add(const HostInfo& host)
{
    const bool utf8 = is_valid_utf8(host.id) && is_valid_utf8(host.name) && is_utf8(host.group) &&
                      is_valid_utf8(host.user) && is_valid_utf8(host.host) && is_utf8(host.os);
    if (!utf8)
        return fail(ErrorKind::InvalidInput, "回复中的文本不是有效的 UTF-8",
                    "host " + escape_invalid_utf8(host.id) + " has text that is not UTF-8");
    if (!m_empty)
        m_frame.push_back(',');
    m_empty = false;
    append_host_json(m_frame, HostView::of(host), HostLayout::Compact);
    return {};
}

// Both ways of finishing call this, and the flag keeps a second call from adding the closing
// brackets again.
void HostListWriter::close()
{
    if (m_closed)
        return;
    m_frame.append("]}");
    m_closed = true;
}

// Fails before writing if the payload is above the frame limit; the five header bytes do not count
// towards it.
Result<void> HostListWriter::write_to(ByteWriter& writer)
{
    close();
    const std::size_t length = m_frame.size() - kFrameHeaderSize;
    if (length > kMaxFramePayload)
        return fail(ErrorKind::InvalidInput, "frame too large");
    m_frame[0] = static_cast<char>(FrameKind::Json);
    // Most significant byte first. A payload of 300 bytes is 0x12C, so bytes 1 to 4 become 00 00
    // 01 2C. The limit checked above, 0x1000000, fits four bytes.
    for (int i = 0; i < 4; ++i)
        m_frame[static_cast<std::size_t>(1 + i)] = static_cast<char>((length >> (8 * (3 - i))) & 0xff);
    return writer.write_all(std::as_bytes(std::span(m_frame.data(), m_frame.size())));
}

// Moves the buffer out, so the writer is used up afterwards.
std::string HostListWriter::take_text()
{
    close();
    std::string text = std::move(m_frame);
    text.erase(0, kFrameHeaderSize);
    return text;
}

// In the compact layout the keys, their order and the absence of spaces must match
// HostListReader::host(). The other layout puts members at four spaces and the closing brace at
// two, for an object that is itself an array element indented by two; the caller supplies the
// indentation before the opening brace and anything between hosts.
void append_host_json(std::string& out, const HostView& host, HostLayout layout)
{
    const bool compact = layout == HostLayout::Compact;
    const std::string_view before_next = compact ? ","sv : ",\n    "sv;
    auto key = [&](std::string_view name) {
        out.push_back('"');
        out.append(name);
        out.append(compact ? "\":"sv : "\": "sv);
    };
    out.append(compact ? "{"sv : "{\n    "sv);
    key("id");
    core::json::append_string(out, host.id);
    out.append(before_next);
    key("name");
    core::json::append_string(out, host.name);
    out.append(before_next);
    key("group");
    append_optional(out, host.group);
    out.append(before_next);
    key("user");
    core::json::append_string(out, host.user);
    out.append(before_next);
    key("host");
    core::json::append_string(out, host.host);
    out.append(before_next);
    key("port");
    core::json::append_unsigned(out, host.port);
    out.append(before_next);
    key("os");
    append_optional(out, host.os);
    out.append(compact ? "}"sv : "\n  }"sv);
}

// Copies no text: the view points into `info`, which must outlive it and stay unchanged. An absent
// group or os stays absent and is written as null.
HostView HostView::of(const HostInfo& info)
{
    HostView view;
    view.id = info.id;
    view.name = info.name;
    if (info.group)
        view.group = *info.group;
    view.user = info.user;
    view.host = info.host;
    view.port = info.port;
    if (info.os)
        view.os = *info.os;
    return view;
}

namespace {

// ASCII that stands for itself inside a JSON string: not a control
// character, a quote or a backslash.
constexpr std::array<bool, 256> kPlainAscii = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// A strict reader of exactly the text HostListWriter writes. Every string is
// read as nlohmann's reader reads it (the same escapes, the same UTF-8 and
// control-character rules), so that whatever passes here decodes to the same
// hosts through decode_reply; anything else ends the read.
class HostListReader
{
public:
    explicit HostListReader(std::string_view payload) : m_in(payload) {}

    // Hosts reach the sink as they are read, before the rest of the payload is checked, so on
    // false the sink may already hold some of them. After a comma another host is required, which
    // rules out a trailing comma, and nothing may follow the last brace.
    bool read(HostSink& sink)
    {
        if (!literal(kHostListStart))
            return false;
        if (!literal("]"sv)) {
            do {
                if (!host())
                    return false;
                // The views in m_host can point into m_buffers, which the next host overwrites. A
                // sink that keeps text past this call must copy it.
                sink.add(m_host);
            } while (literal(","sv));
            if (!literal("]"sv))
                return false;
        }
        return literal("}"sv) && m_at == m_in.size();
    }

private:
    // One buffer slot for each text member, so that decoding an escaped name does not overwrite
    // the id that m_host still views. kTexts is the number of slots.
    enum Text { kId, kName, kGroup, kUser, kHost, kOs, kTexts };

    bool host()
    {
        return literal(R"({"id":)"sv) && text(kId, m_host.id) && literal(R"(,"name":)"sv) && text(kName, m_host.name) &&
               literal(R"(,"group":)"sv) && optional_text(kGroup, m_host.group) && literal(R"(,"user":)"sv) &&
               text(kUser, m_host.user) && literal(R"(,"host":)"sv) && text(kHost, m_host.host) &&
               literal(R"(,"port":)"sv) && port() && literal(R"(,"os":)"sv) && optional_text(kOs, m_host.os) &&
               literal("}"sv);
    }

    // Moves on only when the text matches, so it also serves to probe for "]", "," or null. m_at
    // does not pass the end of the input, so the subtraction cannot wrap.
    bool literal(std::string_view expected)
    {
        if (m_in.size() - m_at < expected.size() || std::memcmp(m_in.data() + m_at, expected.data(), expected.size()))
            return false;
        m_at += expected.size();
        return true;
    }

    bool optional_text(Text slot, std::optional<std::string_view>& out)
    {
        if (literal("null"sv)) {
            // m_host is reused for each host; without the reset a null would leave the previous
            // host's value in place.
            out.reset();
            return true;
        }
        std::string_view value;
        if (!text(slot, value))
            return false;
        out = value;
        return true;
    }

    // A string without escapes is viewed where it stands; one with escapes
    // is decoded into the slot's buffer.
    bool text(Text slot, std::string_view& out)
    {
        if (!literal("\""sv))
            return false;
        const std::size_t start = m_at;
        bool ascii = true;
        for (;;) {
            while (m_at < m_in.size() && kPlainAscii[static_cast<unsigned char>(m_in[m_at])])
                ++m_at;
            if (m_at == m_in.size())
                return false;
            if (static_cast<unsigned char>(m_in[m_at]) < 0x80)
                break;
            // Bytes from 0x80 up are not in kPlainAscii and stop the inner scan. They are stepped
            // over here and remembered, so that the UTF-8 check runs only for text that needs it.
            ascii = false;
            ++m_at;
        }
        // The loop stops at a control character, a quote or a backslash. The first is not allowed
        // in a JSON string, the second ends it, and the third leads to the decoding below.
        if (static_cast<unsigned char>(m_in[m_at]) < 0x20)
            return false;
        if (m_in[m_at] == '"') {
            out = m_in.substr(start, m_at - start);
            ++m_at;
            return ascii || is_valid_utf8(out);
        }
        // The plain part before the first backslash is copied, and m_at still stands on that
        // backslash for escaped_rest(). For a\tb the buffer starts as "a" and then receives a tab
        // and "b".
        std::string& decoded = m_buffers[slot];
        decoded.assign(m_in.substr(start, m_at - start));
        if (!escaped_rest(decoded) || !is_valid_utf8(decoded))
            return false;
        out = decoded;
        return true;
    }

    // From a backslash to the closing quote. Decoded escapes are whole UTF-8
    // sequences, so checking the decoded text checks the raw bytes too.
    bool escaped_rest(std::string& decoded)
    {
        while (m_at < m_in.size()) {
            const char c = m_in[m_at++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                decoded.push_back(c);
                continue;
            }
            if (m_at == m_in.size())
                return false;
            switch (m_in[m_at++]) {
            case '"':
                decoded.push_back('"');
                break;
            case '\\':
                decoded.push_back('\\');
                break;
            case '/':
                decoded.push_back('/');
                break;
            case 'b':
                decoded.push_back('\b');
                break;
            case 'f':
                decoded.push_back('\f');
                break;
            case 'n':
                decoded.push_back('\n');
                break;
            case 'r':
                decoded.push_back('\r');
                break;
            case 't':
                decoded.push_back('\t');
                break;
            case 'u':
                if (!code_point(decoded))
                    return false;
                break;
            default:
                return false;
            }
        }
        // The input ran out before a closing quote.
        return false;
    }

    // On failure m_at may be left among the digits. That does no harm, since a failure here ends
    // the whole read.
    std::optional<std::uint32_t> hex4()
    {
        if (m_in.size() - m_at < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_in[m_at++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // After "\u": one code point, a surrogate pair as a whole.
    bool code_point(std::string& decoded)
    {
        auto unit = hex4();
        // A low surrogate cannot come first; it is valid only as the second half of a pair.
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return false;
        std::uint32_t code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!literal("\\u"sv))
                return false;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(decoded, static_cast<char32_t>(code));
        return true;
    }

    // A JSON integer (no sign, no leading zero) that fits a u16.
    bool port()
    {
        const std::size_t start = m_at;
        std::uint32_t value = 0;
        // Takes at most six digits: the sixth is enough to show that the number is too long, and
        // six digits cannot overflow `value`. So 65535 passes, 65536 fails on its value, 022 on
        // its leading zero and 100000 on its length.
        while (m_at < m_in.size() && m_at - start <= 5 && m_in[m_at] >= '0' && m_in[m_at] <= '9')
            value = value * 10 + static_cast<std::uint32_t>(m_in[m_at++] - '0');
        const std::size_t digits = m_at - start;
        if (digits == 0 || digits > 5 || (digits > 1 && m_in[start] == '0') || value > 65535)
            return false;
        m_host.port = static_cast<std::uint16_t>(value);
        return true;
    }

    std::string_view m_in;
    std::size_t m_at = 0;
    // The host being read, filled anew for each array element; its texts view m_in or m_buffers.
    HostView m_host;
    std::string m_buffers[kTexts];
};

} // namespace

// False does not mean the payload is invalid: another kind of reply, or a host list with its
// members in another order, is refused here and can still be read by decode_reply(). Hosts already
// given to the sink must then be dropped, or they would count twice.
bool read_host_list(std::string_view payload, HostSink& sink)
{
    HostListReader reader(payload);
    return reader.read(sink);
}

} // namespace quorvex::cli::protocol
