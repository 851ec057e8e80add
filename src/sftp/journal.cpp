/*
 * Keeps one JSON record per resumable transfer, in a file whose name is hashed from the endpoint,
 * the source and the target, so that saving, loading and removing reach the same file without an
 * index. A save serializes the record and replaces the file atomically; a load reads the bytes,
 * parses them into a located JSON tree and converts that field by field, and a failure in either
 * parsing step is reported as a corrupt record. Upload records carry a phase, which together with
 * the original's metadata decides whether a save is flushed; download records have none, so
 * completion is judged from the local files. Nothing is kept in memory between calls, so the
 * caller has to save again after each change that must survive a restart.
 */
#include "sftp/journal.h"

#include "core/atomic_write.h"
#include "core/hex.h"
#include "core/json_position.h"
#include "core/random.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/local_file.h"
#include "sftp/paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::sftp {

namespace json = core::json;

namespace {

// QT_TRANSLATE_NOOP only marks a text for the translation catalogue. The constant stays
// untranslated, so each use has to pass it through ModelText::tr.
constexpr std::string_view kCorruptUpload = QT_TRANSLATE_NOOP("ModelText", "续传记录损坏，原文件和临时文件均已保留");
constexpr std::string_view kCorruptDownload = QT_TRANSLATE_NOOP("ModelText", "续传记录损坏，临时文件已保留");
constexpr std::string_view kUnreadable = QT_TRANSLATE_NOOP("ModelText", "无法读取续传记录");
constexpr std::string_view kNotSaved = QT_TRANSLATE_NOOP("ModelText", "无法保存续传进度");
constexpr std::string_view kMismatch = QT_TRANSLATE_NOOP("ModelText", "续传记录与当前来源或服务器不匹配");
constexpr std::string_view kNotRegularFile = QT_TRANSLATE_NOOP("ModelText", "本地来源已不再是普通文件");

// Records nest one level below the document; anything 128 levels deep or
// more is refused.
constexpr int kRecordMaxDepth = 127;

// "<system text> (os error N)", as the other local file errors read.
Error os_error(int error_number, std::string_view step)
{
    // The number is passed by value, so callers read errno straight after the failed call, before
    // building the step text can change it.
    return Error{ErrorKind::Io, errno_text(error_number) + " (os error " + std::to_string(error_number) + ")",
                 std::string(step)};
}

#if defined(_WIN32)
Error os_error(const std::error_code& error, std::string_view step)
{
    return Error{ErrorKind::Io, platform::error_text(error), std::string(step)};
}
#endif

// ---- writing ---------------------------------------------------------------

// A JSON string through nlohmann's serializer: quotation mark, backslash and
// control characters escaped, everything else as UTF-8; invalid UTF-8 throws.
Result<void> append_string(std::string& out, std::string_view text)
{
    // The dump arguments mean no indentation, no escaping of non-ASCII characters and strict UTF-8
    // checking. Strict mode is what throws, and the catch turns that into an ordinary failure, so
    // no exception leaves the serializer.
    try {
        out += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false,
                                                             nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorKind::InvalidInput, ModelText::tr("路径不是有效的 UTF-8"), e.what());
    }
    return {};
}

template <typename T> void append_number(std::string& out, T value)
{
    out += std::to_string(value);
}

// An empty value is written as null rather than left out. The reader treats both alike.
template <typename T> void append_optional_number(std::string& out, const std::optional<T>& value)
{
    if (value)
        append_number(out, *value);
    else
        out += "null";
}

// Keys in declaration order: the writer appends them one by one rather than
// through a JSON object, because "modified_ns" needs 128 bits, more than any
// JSON library's number holds.
class RecordWriter
{
public:
    RecordWriter() { m_out.reserve(128); }

    // Opens the object on the first call and separates members on later ones: keys a and b give
    // {"a": and then ,"b":. The name is not escaped, so it must be a plain literal without
    // quotation marks or backslashes.
    void key(std::string_view name)
    {
        m_out += m_first ? "{\"" : ",\"";
        m_first = false;
        m_out += name;
        m_out += "\":";
    }
    // The key is already in the buffer when the value turns out to be invalid, so after a failure
    // the writer holds half a member and must be dropped. The serialize functions do this by
    // returning at once.
    Result<void> string(std::string_view name, std::string_view value)
    {
        key(name);
        return append_string(m_out, value);
    }
    Result<void> optional_string(std::string_view name, const std::optional<std::string>& value)
    {
        if (!value) {
            raw(name, "null");
            return {};
        }
        return string(name, *value);
    }
    // The value goes in unquoted and unchecked, so it must already be valid JSON: a number, null
    // or a finished object.
    void raw(std::string_view name, std::string_view value)
    {
        key(name);
        m_out += value;
    }
    std::string& out() { return m_out; }
    // Callable only on an rvalue because it moves the text out and leaves the writer spent. At
    // least one key must have been written before, since key() supplies the opening brace.
    std::string finish() &&
    {
        m_out += '}';
        return std::move(m_out);
    }

private:
    std::string m_out;
    bool m_first = true;
};

// The kind name is inserted without escaping, which relies on file_kind_name returning plain
// words. A size of 5 with no time and permissions of 420 ends as
// "size":5,"modified":null,"permissions":420}.
std::string file_metadata_json(const FileMetadata& metadata)
{
    std::string out = "{\"kind\":\"";
    out += file_kind_name(metadata.kind);
    out += "\",\"size\":";
    append_number(out, metadata.size);
    out += ",\"modified\":";
    append_optional_number(out, metadata.modified);
    out += ",\"permissions\":";
    append_optional_number(out, metadata.permissions);
    out += '}';
    return out;
}

// The time goes through u128_to_string because std::to_string has no 128-bit overload.
std::string source_metadata_json(const SourceMetadata& metadata)
{
    std::string out = "{\"size\":";
    append_number(out, metadata.size);
    out += ",\"modified_ns\":";
    out += u128_to_string(metadata.modified_ns);
    out += '}';
    return out;
}

// ---- reading ---------------------------------------------------------------

// Why a value does not fit its field; the loader turns it into the corrupt text.
Error shape_error(std::string_view text, std::string_view key, std::string_view why, const json::Value& at)
{
    // The position is worked out from the value's start within the text, so the text must be the
    // very bytes the value was parsed from.
    return Error{ErrorKind::InvalidInput,
                 "\"" + std::string(key) + "\": " + std::string(why) +
                     json::position_text(json::position_at(text, at.start)),
                 {}};
}

// An unsigned integer literal of the field's width: digits only (no sign,
// fraction or exponent) and in range.
template <typename T> Result<T> read_unsigned(std::string_view text, std::string_view key, const json::Value& value)
{
    if (!value.is_number())
        return fail(shape_error(
            text, key, "expected an unsigned integer, found " + std::string(json::type_name(value.type)), value));
    // The parser keeps a number as its source text, so a 128-bit value arrives with every digit
    // and is not rounded through a double.
    const std::string& literal = value.text;
    // Refuses -1, 1.0 and 1e3 alike: the first character that is not a digit decides, even where
    // the value itself would be a whole number.
    if (literal.empty() || literal.find_first_not_of("0123456789") != std::string::npos)
        return fail(shape_error(text, key, "expected an unsigned integer, found " + literal, value));
    // The 128-bit type takes its own parser, whose only possible failure here is overflow, since
    // the digits have been checked above.
    if constexpr (std::is_same_v<T, NanosecondsU128>) {
        auto parsed = u128_from_string(literal);
        if (!parsed)
            return fail(shape_error(text, key, "number out of range", value));
        return *parsed;
    } else {
        T parsed = 0;
        auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
        // from_chars reports a value too wide for T through ec: 4294967296 fails for a 32-bit
        // field, while 4294967295 passes. The check on end makes sure that the whole literal was
        // used.
        if (ec != std::errc() || end != literal.data() + literal.size())
            return fail(shape_error(text, key, "number out of range", value));
        return parsed;
    }
}

template <typename T>
Result<std::optional<T>> read_optional_unsigned(std::string_view text, std::string_view key, const json::Value* value)
{
    // A missing key and an explicit null both mean no value. Anything else must be a valid number,
    // so a wrong type is still an error and does not pass as absent.
    if (!value || value->type == json::Value::Type::Null)
        return std::optional<T>();
    return std::optional<T>(QV_TRY(read_unsigned<T>(text, key, *value)));
}

Result<std::string> read_string(std::string_view text, std::string_view key, const json::Value& value)
{
    if (value.type != json::Value::Type::String)
        return fail(
            shape_error(text, key, "expected a string, found " + std::string(json::type_name(value.type)), value));
    return value.text;
}

Result<std::optional<std::string>> read_optional_string(std::string_view text, std::string_view key,
                                                        const json::Value* value)
{
    if (!value || value->type == json::Value::Type::Null)
        return std::optional<std::string>();
    return std::optional<std::string>(QV_TRY(read_string(text, key, *value)));
}

// The members of one object by key (the reader has refused duplicates).
class Fields
{
public:
    // The name given as what appears only in the error text. The result points into the value and
    // views the text, so both must outlive the Fields object; the callers keep the parsed document
    // alive until all fields have been read.
    static Result<Fields> of(std::string_view text, std::string_view what, const json::Value& value)
    {
        if (value.type != json::Value::Type::Object)
            return fail(shape_error(text, what, "expected an object, found " + std::string(json::type_name(value.type)),
                                    value));
        return Fields(text, value);
    }

    // A linear search, which suits records with about a dozen members. Members that nobody asks
    // for are never looked at, so unknown keys in a record are ignored and do not make it corrupt.
    const json::Value* find(std::string_view key) const
    {
        for (const auto& member : m_object->members)
            if (member.key == key)
                return &member.value;
        return nullptr;
    }
    // On success the pointer is never null, which is why callers dereference it directly. A
    // missing key is reported at the position of the enclosing object, as there is no value to
    // point at.
    Result<const json::Value*> require(std::string_view key) const
    {
        const json::Value* value = find(key);
        if (!value)
            return fail(shape_error(m_text, key, "missing", *m_object));
        return value;
    }

private:
    Fields(std::string_view text, const json::Value& object) : m_text(text), m_object(&object) {}
    std::string_view m_text;
    const json::Value* m_object;
};

// Kind and size must be present; modified and permissions may be missing or null. An unknown kind
// name is an error, so no default kind is put in its place.
Result<FileMetadata> read_file_metadata(std::string_view text, const json::Value& value)
{
    const Fields fields = QV_TRY(Fields::of(text, "file metadata", value));
    FileMetadata metadata;
    const json::Value* kind = QV_TRY(fields.require("kind"));
    const std::string kind_name = QV_TRY(read_string(text, "kind", *kind));
    auto parsed_kind = file_kind_from_name(kind_name);
    if (!parsed_kind)
        return fail(shape_error(text, "kind", "unknown kind " + kind_name, *kind));
    metadata.kind = *parsed_kind;
    metadata.size = QV_TRY(read_unsigned<std::uint64_t>(text, "size", *QV_TRY(fields.require("size"))));
    metadata.modified = QV_TRY(read_optional_unsigned<std::uint32_t>(text, "modified", fields.find("modified")));
    metadata.permissions =
        QV_TRY(read_optional_unsigned<std::uint32_t>(text, "permissions", fields.find("permissions")));
    return metadata;
}

Result<SourceMetadata> read_source_metadata_json(std::string_view text, const json::Value& value)
{
    const Fields fields = QV_TRY(Fields::of(text, "source_metadata", value));
    SourceMetadata metadata;
    metadata.size = QV_TRY(read_unsigned<std::uint64_t>(text, "size", *QV_TRY(fields.require("size"))));
    metadata.modified_ns =
        QV_TRY(read_unsigned<NanosecondsU128>(text, "modified_ns", *QV_TRY(fields.require("modified_ns"))));
    return metadata;
}

// A parse or shape failure as the loader reports it: the record's own text,
// the parser's words as the detail.
Error corrupt(std::string_view text, const Error& cause)
{
    // The specific cause moves into the detail: a message "m" with detail "d" becomes "m: d".
    // Errors from shape_error have no detail, so for them the message stands alone, without the
    // colon.
    return Error{ErrorKind::InvalidInput, std::string(text), cause.message + (cause.detail.empty() ? "" : ": ") +
                                                                 cause.detail};
}

Result<json::Value> parse_document(std::string_view bytes)
{
    return json::parse_located(bytes, kRecordMaxDepth);
}

// Source metadata, link target, original and resume margin may be missing or null, while every
// other field is required. The version is read but not compared here, so a successful parse does
// not mean that the version is a supported one.
Result<ResumeRecord> parse_record_fields(std::string_view text, const json::Value& document)
{
    const Fields fields = QV_TRY(Fields::of(text, "record", document));
    ResumeRecord record;
    record.version = QV_TRY(read_unsigned<std::uint32_t>(text, "version", *QV_TRY(fields.require("version"))));
    record.endpoint = QV_TRY(read_string(text, "endpoint", *QV_TRY(fields.require("endpoint"))));
    record.host_key = QV_TRY(read_string(text, "host_key", *QV_TRY(fields.require("host_key"))));
    record.source = local_path_of(QV_TRY(read_string(text, "source", *QV_TRY(fields.require("source")))));
    if (const json::Value* metadata = fields.find("source_metadata");
        metadata && metadata->type != json::Value::Type::Null)
        record.source_metadata = QV_TRY(read_source_metadata_json(text, *metadata));
    record.link_target = QV_TRY(read_optional_string(text, "link_target", fields.find("link_target")));
    record.target = QV_TRY(read_string(text, "target", *QV_TRY(fields.require("target"))));
    record.temporary = QV_TRY(read_string(text, "temporary", *QV_TRY(fields.require("temporary"))));
    record.backup = QV_TRY(read_string(text, "backup", *QV_TRY(fields.require("backup"))));
    if (const json::Value* original = fields.find("original"); original && original->type != json::Value::Type::Null)
        record.original = QV_TRY(read_file_metadata(text, *original));
    const json::Value* phase = QV_TRY(fields.require("phase"));
    const std::string phase_name = QV_TRY(read_string(text, "phase", *phase));
    // The phase decides how an interrupted upload is treated, so a name outside the known set
    // makes the whole record fail and is not mapped to some default phase.
    auto parsed_phase = resume_phase_from_name(phase_name);
    if (!parsed_phase)
        return fail(shape_error(text, "phase", "unknown phase " + phase_name, *phase));
    record.phase = *parsed_phase;
    record.resume_margin =
        QV_TRY(read_optional_unsigned<std::uint64_t>(text, "resume_margin", fields.find("resume_margin")));
    return record;
}

// The path kinds are the reverse of an upload record: the source is a remote path kept as a
// string, while target and temporary are local paths. The source metadata is required here and has
// the file metadata shape, with a kind and an optional time.
Result<DownloadRecord> parse_download_fields(std::string_view text, const json::Value& document)
{
    const Fields fields = QV_TRY(Fields::of(text, "record", document));
    DownloadRecord record;
    record.version = QV_TRY(read_unsigned<std::uint32_t>(text, "version", *QV_TRY(fields.require("version"))));
    record.endpoint = QV_TRY(read_string(text, "endpoint", *QV_TRY(fields.require("endpoint"))));
    record.host_key = QV_TRY(read_string(text, "host_key", *QV_TRY(fields.require("host_key"))));
    record.source = QV_TRY(read_string(text, "source", *QV_TRY(fields.require("source"))));
    record.source_metadata = QV_TRY(read_file_metadata(text, *QV_TRY(fields.require("source_metadata"))));
    record.target = local_path_of(QV_TRY(read_string(text, "target", *QV_TRY(fields.require("target")))));
    record.temporary = local_path_of(QV_TRY(read_string(text, "temporary", *QV_TRY(fields.require("temporary")))));
    return record;
}

// The whole file, or nullopt when there is none. An empty file counts as
// none: no save writes one, but a power loss soon after an unflushed save
// can leave the new record's name without its bytes, and a lost record
// costs a question and a re-send, never a transfer blocked for good.
Result<std::optional<std::string>> read_record_file(const std::filesystem::path& file)
{
#if defined(_WIN32)
    int opened = -1;
    // A file that is not there is a normal answer and gives nullopt; every other open error
    // becomes a failure, so a record that exists but cannot be read is not mistaken for no record.
    if (const std::error_code error = platform::open_file(file, platform::FileOpen::Read, opened)) {
        if (platform::is_not_found(error))
            return std::optional<std::string>();
        const Error cause = os_error(error, "open");
        return fail(ErrorKind::Io, std::string(ModelText::tr(kUnreadable)), cause.message);
    }
    UniqueFd fd(opened);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        std::size_t n = 0;
        // The count of bytes read so far doubles as the file offset, so each read continues where
        // the last one ended, and zero bytes mark the end.
        if (const std::error_code error = platform::read_at(fd.get(), buffer, sizeof buffer, bytes.size(), n)) {
            const Error cause = os_error(error, "read");
            return fail(ErrorKind::Io, std::string(ModelText::tr(kUnreadable)), cause.message);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
#else
    // O_NOFOLLOW makes the open fail when the record's name is a symbolic link, so the bytes come
    // from a file in the folder itself. Such a link is reported as unreadable, not as missing.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        const Error cause = os_error(errno, "open");
        return fail(ErrorKind::Io, std::string(ModelText::tr(kUnreadable)), cause.message);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal can interrupt a read before any data arrives. That is no error, and the
            // same read is simply repeated.
            if (errno == EINTR)
                continue;
            const Error cause = os_error(errno, "read");
            return fail(ErrorKind::Io, std::string(ModelText::tr(kUnreadable)), cause.message);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
#endif
    if (bytes.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(bytes));
}

Result<void> remove_file(const std::filesystem::path& file)
{
#if defined(_WIN32)
    std::error_code error;
    // remove returns false without an error when there was nothing to remove, so both conditions
    // are needed to detect a real failure. A file that is already gone counts as removed, which
    // makes removal repeatable.
    if (!std::filesystem::remove(file, error) && error && !platform::is_not_found(error))
        return fail(os_error(error, "unlink " + local_path_text(file)));
#else
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return fail(os_error(errno, "unlink " + file.string()));
#endif
    return {};
}

// The components that decide where a path leads.
std::vector<std::string> path_components(const std::filesystem::path& path)
{
    std::vector<std::string> parts;
    for (const auto& component : path) {
        const std::string& text = local_path_text(component);
        // A trailing separator yields an empty component, and a "." after the start leads nowhere,
        // so "a/./b/" becomes a, b. A leading "." is kept, and so is "..", because dropping it
        // along with its parent could change the meaning where the parent is a symbolic link.
        if (text.empty() || (text == "." && !parts.empty()))
            continue;
        parts.push_back(text);
    }
    return parts;
}

} // namespace

// These names are stored in the records, so changing one makes records already saved with it
// unreadable. The switch has no default, which lets the compiler warn about a phase that was added
// but not named.
const char* resume_phase_name(ResumePhase phase)
{
    switch (phase) {
    case ResumePhase::Writing:
        return "Writing";
    case ResumePhase::Ready:
        return "Ready";
    case ResumePhase::BackingUp:
        return "BackingUp";
    case ResumePhase::BackedUp:
        return "BackedUp";
    case ResumePhase::Publishing:
        return "Publishing";
    case ResumePhase::Published:
        return "Published";
    }
    unreachable("resume phase out of range");
}

std::optional<ResumePhase> resume_phase_from_name(std::string_view name)
{
    // Compares against resume_phase_name, so the spelling exists in one place. A new phase must
    // also join this list; otherwise it can be saved, but its record fails to load.
    for (auto phase : {ResumePhase::Writing, ResumePhase::Ready, ResumePhase::BackingUp, ResumePhase::BackedUp,
                       ResumePhase::Publishing, ResumePhase::Published})
        if (name == resume_phase_name(phase))
            return phase;
    return std::nullopt;
}

std::string u128_to_string(NanosecondsU128 value)
{
    // Zero needs its own answer because the loop below produces no digits for it. Other values
    // give their digits lowest first, so 120 is collected as 0, 2, 1 and reversed at the end.
    if (value == 0)
        return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return std::string(digits.rbegin(), digits.rend());
}

std::optional<NanosecondsU128> u128_from_string(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    constexpr NanosecondsU128 kMax = ~NanosecondsU128(0);
    NanosecondsU128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. The largest
        // value ends in 455: with all but its last digit read, a 5 gives a limit equal to the
        // value and is accepted, while a 6 lowers the limit by one and is refused.
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string random_uuid()
{
    // The two masks overwrite only the fixed bits and leave the others random: 0xAB in byte 6
    // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. Sixteen bytes as hex with four dashes make
    // the 36 characters reserved below.
    std::array<unsigned char, 16> bytes{};
    fill_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant 10
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        append_hex(text, bytes[i]);
    }
    return text;
}

Result<ResumeRecord> ResumeRecord::create(std::string endpoint, std::string host_key, std::filesystem::path source,
                                          std::string target, std::optional<FileMetadata> original)
{
    // Both derived names are made before the target is moved into the record further down; moving
    // it earlier would derive them from an emptied string.
    std::string temporary = remote_temporary_path(target);
    if (temporary.find('\0') != std::string::npos)
        return fail(ErrorKind::InvalidInput, std::string(ModelText::tr(kEmptyOrNulPath)));
    // The backup sits in the target's own directory under a random name. That name cannot be
    // worked out again from the target, so the saved record is what leads back to the backup.
    std::string backup = QV_TRY(join_remote_path(remote_parent(target), ".quorvex-" + random_uuid() + ".backup"));
    // The fields not set here keep their defaults, and nothing is written to disk: the caller
    // completes the record and saves it.
    ResumeRecord record;
    record.endpoint = std::move(endpoint);
    record.host_key = std::move(host_key);
    record.source = std::move(source);
    record.target = std::move(target);
    record.temporary = std::move(temporary);
    record.backup = std::move(backup);
    record.original = std::move(original);
    return record;
}

namespace journal {

std::filesystem::path record_path(const std::filesystem::path& folder, std::string_view endpoint,
                                  std::string_view source, std::string_view target)
{
    Sha256 hash;
    // Each text is preceded by its length, so texts that join to the same string still hash
    // differently: "ab", "c" and "a", "bc" give different names. The order is fixed too, and
    // changing anything here would leave existing records unfound.
    for (std::string_view text : {endpoint, source, target}) {
        std::array<char, 8> length{};
        std::uint64_t n = text.size();
        // Writes the length as eight bytes, highest first, whatever the machine's byte order: 258
        // becomes six zero bytes, then 1 and 2.
        for (int i = 7; i >= 0; --i, n >>= 8)
            length[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xFF);
        hash.update(std::string_view(length.data(), length.size()));
        hash.update(text);
    }
    std::string name = digest_hex(hash.finish());
    name += ".json";
    return folder / name;
}

// Equal records give equal bytes, because the order of the keys is fixed; save_bytes relies on
// this to recognise an unchanged record. Any string that is not valid UTF-8 fails the whole call,
// so no partial record reaches the disk.
Result<std::string> serialize(const ResumeRecord& record)
{
    RecordWriter writer;
    writer.raw("version", std::to_string(record.version));
    QV_TRY(writer.string("endpoint", record.endpoint));
    QV_TRY(writer.string("host_key", record.host_key));
    QV_TRY(writer.string("source", local_path_text(record.source)));
    writer.raw("source_metadata", record.source_metadata ? source_metadata_json(*record.source_metadata) : "null");
    QV_TRY(writer.optional_string("link_target", record.link_target));
    QV_TRY(writer.string("target", record.target));
    QV_TRY(writer.string("temporary", record.temporary));
    QV_TRY(writer.string("backup", record.backup));
    writer.raw("original", record.original ? file_metadata_json(*record.original) : "null");
    QV_TRY(writer.string("phase", resume_phase_name(record.phase)));
    // Left out when unset, unlike the other optional fields, which are written as null. The reader
    // accepts either form.
    if (record.resume_margin)
        writer.raw("resume_margin", std::to_string(*record.resume_margin));
    return std::move(writer).finish();
}

Result<std::string> serialize(const DownloadRecord& record)
{
    RecordWriter writer;
    writer.raw("version", std::to_string(record.version));
    QV_TRY(writer.string("endpoint", record.endpoint));
    QV_TRY(writer.string("host_key", record.host_key));
    QV_TRY(writer.string("source", record.source));
    writer.raw("source_metadata", file_metadata_json(record.source_metadata));
    QV_TRY(writer.string("target", local_path_text(record.target)));
    QV_TRY(writer.string("temporary", local_path_text(record.temporary)));
    return std::move(writer).finish();
}

// An original that is being moved aside can be traced only through the record, so from BackingUp
// on the record must survive a power loss. Before that phase, or where there is no original,
// losing it costs no more than a repeated transfer, and the slower flush is skipped.
Flush flush_for(const ResumeRecord& record)
{
    if (!record.original)
        return Flush::No;
    switch (record.phase) {
    case ResumePhase::Writing:
    case ResumePhase::Ready:
        return Flush::No;
    case ResumePhase::BackingUp:
    case ResumePhase::BackedUp:
    case ResumePhase::Publishing:
    case ResumePhase::Published:
        return Flush::Yes;
    }
    unreachable("resume phase out of range");
}

Result<void> write_record_file(const std::filesystem::path& folder, const std::filesystem::path& record_file,
                               std::string_view bytes, Flush flush)
{
    // The folder is created on demand at every write, so the first save needs no separate setup
    // step.
    if (std::error_code ec = create_private_directory(folder))
        return fail(os_error(ec.value(), "create " + folder.string()));
    AtomicWriteFailure failure;
    AtomicWriteOptions options;
    options.mode = 0600;
    // The pending name keeps the record's hash but not its .json ending, so list_unfinished does
    // not take an interrupted save for a record.
    options.temp_name = local_path_text(record_file.stem()) + ".pending";
    options.flush = flush == Flush::Yes;
    // An unflushed save replaces the record several times faster this way.
    options.exchange = flush == Flush::No;
    options.failure = &failure;
    auto written = write_file_atomically(record_file, bytes, options);
    if (written)
        return {};
    // Three cases: a failed rename is reported as progress that could not be saved, with the
    // system text as detail; another step with a system error number names that step; without a
    // number the writer's own error is passed on unchanged.
    if (failure.step == AtomicWriteStep::Rename)
        return fail(ErrorKind::Io, std::string(ModelText::tr(kNotSaved)), os_error(failure.error_number, "rename").message);
    if (failure.error_number != 0)
        return fail(os_error(failure.error_number, written.error().detail));
    return fail(std::move(written).error());
}

namespace {

Result<void> save_bytes(const std::filesystem::path& folder, const std::filesystem::path& file,
                        const std::string& bytes, Flush flush)
{
    // A save that changes nothing (the record saved again before its data
    // starts) costs a read instead of a write and a rename.
    if (flush == Flush::No) {
        // Only unflushed saves may take this shortcut. Matching bytes may still sit in the
        // system's cache, so a flushed save has to write them again to be sure they reach the
        // disk. A failed read is not reported here; the save just goes on to write.
        auto existing = read_record_file(file);
        if (existing && *existing && **existing == bytes)
            return {};
    }
    return write_record_file(folder, file, bytes, flush);
}

} // namespace

// Picks the flush from the record's phase and original. The overload below is for callers that
// decide this themselves.
Result<void> save_record(const std::filesystem::path& folder, const ResumeRecord& record)
{
    return save_record(folder, record, flush_for(record));
}

Result<void> save_record(const std::filesystem::path& folder, const ResumeRecord& record, Flush flush)
{
    const std::string bytes = QV_TRY(serialize(record));
    return save_bytes(folder, record_path(folder, record.endpoint, local_path_text(record.source), record.target),
                      bytes, flush);
}

// Writes without first comparing against the file on disk, so even an unflushed call with
// unchanged content replaces the record.
Result<void> replace_record(const std::filesystem::path& folder, const ResumeRecord& record, Flush flush)
{
    const std::string bytes = QV_TRY(serialize(record));
    return write_record_file(
        folder, record_path(folder, record.endpoint, local_path_text(record.source), record.target), bytes, flush);
}

// Never flushed: a download record holds no phase and no backup name, so losing it loses no trace
// of an original file.
Result<void> save_download_record(const std::filesystem::path& folder, const DownloadRecord& record)
{
    const std::string bytes = QV_TRY(serialize(record));
    return save_bytes(folder, record_path(folder, record.endpoint, record.source, local_path_text(record.target)),
                      bytes, Flush::No);
}

// Works in two stages, JSON syntax first and then the fields, and both report the same corrupt
// text with their own cause as detail. The bytes are needed again in the second stage to turn
// value positions into readable ones.
Result<ResumeRecord> parse_record(std::string_view bytes)
{
    auto document = parse_document(bytes);
    if (!document)
        return fail(corrupt(ModelText::tr(kCorruptUpload), document.error()));
    auto record = parse_record_fields(bytes, *document);
    if (!record)
        return fail(corrupt(ModelText::tr(kCorruptUpload), record.error()));
    return record;
}

Result<DownloadRecord> parse_download_record(std::string_view bytes)
{
    auto document = parse_document(bytes);
    if (!document)
        return fail(corrupt(ModelText::tr(kCorruptDownload), document.error()));
    auto record = parse_download_fields(bytes, *document);
    if (!record)
        return fail(corrupt(ModelText::tr(kCorruptDownload), record.error()));
    return record;
}

Result<std::optional<ResumeRecord>> load_record(const std::filesystem::path& folder, std::string_view endpoint,
                                                const std::filesystem::path& source, std::string_view target)
{
    // The file is found by the exact text of the three parts, so the source must be spelled as it
    // was when saved: "a/./b" and "a/b" lead to different records, although same_local_path treats
    // them as equal.
    auto bytes = QV_TRY(read_record_file(record_path(folder, endpoint, local_path_text(source), target)));
    if (!bytes)
        return std::optional<ResumeRecord>();
    // A corrupt record comes back as a failure, not as nullopt, so the caller can tell it from a
    // transfer that never had a record.
    return std::optional<ResumeRecord>(QV_TRY(parse_record(*bytes)));
}

Result<std::optional<DownloadRecord>> load_download_record(const std::filesystem::path& folder,
                                                           std::string_view endpoint, std::string_view source,
                                                           const std::filesystem::path& target)
{
    // The local side is the target here, so it is the target that goes through local_path_text.
    // The argument order must match the one in save_download_record.
    auto bytes = QV_TRY(read_record_file(record_path(folder, endpoint, source, local_path_text(target))));
    if (!bytes)
        return std::optional<DownloadRecord>();
    return std::optional<DownloadRecord>(QV_TRY(parse_download_record(*bytes)));
}

namespace {

// The temporary was renamed over the target; only the record's removal was missed.
bool is_published(const DownloadRecord& record)
{
    std::error_code error;
    // exists also returns false when the check itself fails, so the error has to be clear before
    // the temporary counts as gone. Any doubt about either file gives false, which keeps the
    // download in the unfinished list.
    return !std::filesystem::exists(record.temporary, error) && !error &&
           std::filesystem::exists(record.target, error);
}

} // namespace

std::vector<UnfinishedTransfer> list_unfinished(const std::filesystem::path& upload_folder,
                                                const std::filesystem::path& download_folder)
{
    std::vector<UnfinishedTransfer> found;
    for (const bool upload : {true, false}) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        // Uses the error_code forms, so a missing folder simply yields no records, and an error
        // midway ends the walk with the files found so far.
        for (std::filesystem::directory_iterator it(upload ? upload_folder : download_folder, error), end;
             !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".json")
                files.push_back(it->path());
        }
        // Directory order is not defined, so sorting makes repeated listings come out alike. The
        // names are hashes, so the order says nothing about age or path; uploads still come before
        // downloads because of the outer loop.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            auto bytes = read_record_file(file);
            // The listing does its best: unreadable and empty files are passed over here, corrupt
            // ones below, so one bad record does not hide the others.
            if (!bytes || !*bytes)
                continue;
            std::optional<UnfinishedTransfer> item;
            if (upload) {
                // A Published upload has its data in place and only its record is left, so it is
                // not offered as unfinished.
                if (auto record = parse_record(**bytes); record && record->phase != ResumePhase::Published)
                    item = {true, record->endpoint, local_path_text(record->source), record->target, record->host_key};
            } else if (auto record = parse_download_record(**bytes); record && !is_published(*record)) {
                item = {false, record->endpoint, record->source, local_path_text(record->target), record->host_key};
            }
            if (item)
                found.push_back(std::move(*item));
        }
    }
    return found;
}

Result<void> remove_record(const std::filesystem::path& folder, const ResumeRecord& record)
{
    return remove_file(record_path(folder, record.endpoint, local_path_text(record.source), record.target));
}

Result<void> remove_download_record(const std::filesystem::path& folder, const DownloadRecord& record)
{
    return remove_file(record_path(folder, record.endpoint, record.source, local_path_text(record.target)));
}

// Compares the text of the paths without touching the disk, so the files need not exist and
// symbolic links are not resolved. "a/b/" equals "a/b", but "a/../b" does not equal "b".
bool same_local_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return path_components(a) == path_components(b);
}

// The temporary must lie in the target's directory and bear a name that is_temporary_name_of
// accepts for that target. This stops a record from pointing a resumed download at some unrelated
// local file.
bool names_temporary_of(const DownloadRecord& record, const std::filesystem::path& target)
{
    return same_local_path(record.temporary.parent_path(), target.parent_path()) &&
           is_temporary_name_of(local_path_text(target.filename()), local_path_text(record.temporary.filename()));
}

Result<void> check_record_match(const DownloadRecord& record, std::string_view endpoint, std::string_view host_key,
                                std::string_view source, const std::filesystem::path& target)
{
    // The version is checked here because parsing accepts any number. Strings must match exactly,
    // while the target is compared by components. The recorded source metadata takes no part, so a
    // match does not show that the remote file is unchanged.
    const bool matches = record.version == DownloadRecord::kVersion && record.endpoint == endpoint &&
                         record.host_key == host_key && record.source == source &&
                         same_local_path(record.target, target) &&
                         names_temporary_of(record, target);
    if (!matches)
        return fail(ErrorKind::InvalidInput, std::string(ModelText::tr(kMismatch)));
    return {};
}

Result<SourceMetadata> read_source_metadata(const std::filesystem::path& source)
{
#if defined(_WIN32)
    std::optional<platform::FileStatus> found;
    if (std::error_code error = platform::link_status(source, found); error || !found) {
        // A status call that succeeds but finds nothing is turned into the usual not-found error,
        // so both cases leave through the same report.
        if (!error)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        return fail(os_error(error, "lstat " + local_path_text(source)));
    }
    const platform::FileStatus& st = *found;
    if ((st.st_mode & S_IFMT) != S_IFREG)
        return fail(ErrorKind::InvalidInput, std::string(ModelText::tr(kNotRegularFile)));
#else
    struct stat st{};
    // lstat does not follow links, so a symbolic link is refused below as not being a regular
    // file, even when it points to one.
    if (::lstat(source.c_str(), &st) != 0)
        return fail(os_error(errno, "lstat " + source.string()));
    // A FIFO or a device would block or never end: only regular files are sent.
    if (!S_ISREG(st.st_mode))
        return fail(ErrorKind::InvalidInput, std::string(ModelText::tr(kNotRegularFile)));
#endif
    // The stored time is unsigned, so a negative number of seconds would turn into a huge value;
    // it is refused instead.
    if (st.st_mtim.tv_sec < 0)
        return fail(ErrorKind::InvalidInput, ModelText::tr("本地文件的修改时间早于 1970 年"));
    SourceMetadata metadata;
    metadata.size = static_cast<std::uint64_t>(st.st_size);
    // The cast comes before the multiplication, so the product is formed in 128 bits and cannot
    // overflow a 64-bit integer. One second and 5 nanoseconds give 1000000005.
    metadata.modified_ns = static_cast<NanosecondsU128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                           static_cast<NanosecondsU128>(st.st_mtim.tv_nsec);
    return metadata;
}

} // namespace journal

} // namespace quorvex::sftp
