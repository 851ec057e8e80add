/*
 * Encodes requests into SFTP packets and decodes reply bodies into value types, with integers in
 * big-endian order. PacketWriter appends fields to one buffer behind a length placeholder that
 * finish() fills in last. PacketReader walks a view of the body, and its reads all end in take(),
 * which checks the bounds and remembers a failure. The parse functions each run a fresh reader
 * over one body and return nullopt as soon as a required field cannot be read.
 */
#include "sftp/wire.h"

#include "core/utf8.h"

#include <array>

namespace quorvex::sftp::wire {

std::string status_description(std::uint32_t code)
{
    // Indexed by the code itself, so the order must match StatusCode: 8 gives "Operation
    // unsupported", while 9 is past the end and gives "Unknown status 9".
    static constexpr std::array<const char*, 9> kTexts{"Ok",           "Eof",           "No such file",
                                                       "Permission denied", "Failure", "Bad message",
                                                       "No connection", "Connection lost", "Operation unsupported"};
    if (code < kTexts.size())
        return kTexts[code];
    return "Unknown status " + std::to_string(code);
}

FileMetadata metadata_from(const Attributes& attributes)
{
    return FileMetadata{
        .kind = file_kind_from_mode(attributes.permissions),
        .size = attributes.size.value_or(0),
        .modified = attributes.mtime,
        .permissions = attributes.permissions,
    };
}

// ---------------------------------------------------------------- writer

PacketWriter::PacketWriter(std::uint8_t type, std::size_t reserve)
{
    // The extra 5 bytes are the 4-byte length and the type byte.
    m_bytes.reserve(reserve + 5);
    m_bytes.append(4, '\0');
    m_bytes.push_back(static_cast<char>(type));
}

PacketWriter& PacketWriter::u8(std::uint8_t value)
{
    m_bytes.push_back(static_cast<char>(value));
    return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    m_bytes.append(bytes, 4);
    return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t value)
{
    u32(static_cast<std::uint32_t>(value >> 32));
    return u32(static_cast<std::uint32_t>(value));
}

PacketWriter& PacketWriter::string(std::string_view value)
{
    // The prefix counts bytes, not characters, and no terminator follows.
    u32(static_cast<std::uint32_t>(value.size()));
    m_bytes.append(value);
    return *this;
}

PacketWriter& PacketWriter::attributes(const Attributes& value)
{
    // The flags go out before the fields they announce, so they are worked out first. Uid and gid
    // share one flag, as do atime and mtime; a value without its partner is left out. With only
    // size and permissions set, flags is 0x5 and the block takes 4 + 8 + 4 = 16 bytes.
    std::uint32_t flags = 0;
    if (value.size)
        flags |= kAttrSize;
    if (value.uid && value.gid)
        flags |= kAttrUidGid;
    if (value.permissions)
        flags |= kAttrPermissions;
    if (value.atime && value.mtime)
        flags |= kAttrAcModTime;
    u32(flags);
    if (flags & kAttrSize)
        u64(*value.size);
    if (flags & kAttrUidGid)
        u32(*value.uid).u32(*value.gid);
    if (flags & kAttrPermissions)
        u32(*value.permissions);
    if (flags & kAttrAcModTime)
        u32(*value.atime).u32(*value.mtime);
    return *this;
}

std::string PacketWriter::finish()
{
    // The length does not count its own 4 bytes: a type byte and one u32 make a 9-byte buffer with
    // length 5.
    const auto length = static_cast<std::uint32_t>(m_bytes.size() - 4);
    m_bytes[0] = static_cast<char>(length >> 24);
    m_bytes[1] = static_cast<char>(length >> 16);
    m_bytes[2] = static_cast<char>(length >> 8);
    m_bytes[3] = static_cast<char>(length);
    return std::move(m_bytes);
}

// ---------------------------------------------------------------- reader

bool PacketReader::take(std::size_t n, std::string_view& out)
{
    // Failure is sticky: if a u32 is asked for with 3 bytes left, a later u8 fails too, although
    // its byte is there. Callers can therefore chain reads and check once.
    if (!m_ok || m_rest.size() < n) {
        m_ok = false;
        return false;
    }
    // The result points into the body, so it is valid only as long as the body's buffer.
    out = m_rest.substr(0, n);
    m_rest.remove_prefix(n);
    return true;
}

bool PacketReader::u8(std::uint8_t& out)
{
    std::string_view bytes;
    if (!take(1, bytes))
        return false;
    out = static_cast<std::uint8_t>(bytes[0]);
    return true;
}

bool PacketReader::u32(std::uint32_t& out)
{
    std::string_view bytes;
    if (!take(4, bytes))
        return false;
    // Plain char may be signed; without the unsigned view a byte such as 0xFF would sign-extend
    // and spoil the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    out = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    return true;
}

bool PacketReader::u64(std::uint64_t& out)
{
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (!u32(high) || !u32(low))
        return false;
    out = (std::uint64_t{high} << 32) | low;
    return true;
}

bool PacketReader::string(std::string_view& out)
{
    std::uint32_t length = 0;
    if (!u32(length))
        return false;
    // The claimed length is only compared with what is left, so a huge value fails without any
    // allocation.
    return take(length, out);
}

bool PacketReader::text(std::string& out)
{
    std::string_view bytes;
    if (!string(bytes))
        return false;
    out = replace_invalid_utf8(bytes); // one U+FFFD per maximal subpart
    return true;
}

bool PacketReader::attributes(Attributes& out)
{
    // Clears values from an earlier use. If a read fails later, the fields decoded before it stay
    // set, so out counts only when true is returned.
    out = {};
    std::uint32_t flags = 0;
    if (!u32(flags))
        return false;
    if (flags & kAttrSize) {
        std::uint64_t size = 0;
        if (!u64(size))
            return false;
        out.size = size;
    }
    if (flags & kAttrUidGid) {
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        if (!u32(uid) || !u32(gid))
            return false;
        out.uid = uid;
        out.gid = gid;
    }
    if (flags & kAttrPermissions) {
        std::uint32_t permissions = 0;
        if (!u32(permissions))
            return false;
        out.permissions = permissions;
    }
    if (flags & kAttrAcModTime) {
        std::uint32_t atime = 0;
        std::uint32_t mtime = 0;
        if (!u32(atime) || !u32(mtime))
            return false;
        out.atime = atime;
        out.mtime = mtime;
    }
    // The pairs must be stepped over, or the next name in a parse_name list would start in the
    // wrong place. A huge count cannot spin: each round uses at least 8 bytes or fails.
    if (flags & kAttrExtended) {
        std::uint32_t count = 0;
        if (!u32(count))
            return false;
        // Skipped, not kept; each pair is two strings the packet must hold.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string_view type;
            std::string_view data;
            if (!string(type) || !string(data))
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- replies

std::optional<Status> parse_status(std::string_view body)
{
    PacketReader reader(body);
    Status status;
    if (!reader.u32(status.code))
        return std::nullopt;
    // The message and language tag came with version 3; a server that
    // leaves them out still tells us the code.
    if (reader.remaining() > 0 && !reader.text(status.message))
        return std::nullopt;
    // The cut comes after decoding because replacement can lengthen the text: one invalid byte
    // becomes the three bytes of U+FFFD.
    if (status.message.size() > kMaxStatusMessageBytes)
        status.message = cut_utf8(status.message, kMaxStatusMessageBytes);
    return status;
}

std::optional<std::string> parse_handle(std::string_view body)
{
    PacketReader reader(body);
    std::string_view handle;
    if (!reader.string(handle))
        return std::nullopt;
    // Copied because the view would dangle once the caller drops the body.
    return std::string(handle);
}

std::optional<Attributes> parse_attrs(std::string_view body)
{
    PacketReader reader(body);
    Attributes attributes;
    if (!reader.attributes(attributes))
        return std::nullopt;
    return attributes;
}

std::optional<std::vector<NameEntry>> parse_name(std::string_view body)
{
    PacketReader reader(body);
    std::uint32_t count = 0;
    if (!reader.u32(count))
        return std::nullopt;
    constexpr std::size_t kSmallestName = 4 + 4 + 4; // two empty strings and the attribute flags
    // Checked before reserve(), so the count cannot force a large allocation. Dividing also avoids
    // overflow in count * 12: with 30 bytes left at most 2 names fit, and a count of 3 is refused.
    if (count > reader.remaining() / kSmallestName)
        return std::nullopt;
    std::vector<NameEntry> names;
    names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        NameEntry entry;
        // One unreadable entry discards the whole list, not just that name.
        if (!reader.text(entry.filename) || !reader.text(entry.longname) || !reader.attributes(entry.attributes))
            return std::nullopt;
        names.push_back(std::move(entry));
    }
    return names;
}

std::optional<Version> parse_version(std::string_view body)
{
    PacketReader reader(body);
    Version version;
    if (!reader.u32(version.version))
        return std::nullopt;
    // Extensions carry no count; pairs run to the end of the body, so a name without its data
    // fails the whole reply.
    while (reader.remaining() > 0) {
        std::string_view name;
        std::string_view data;
        if (!reader.string(name) || !reader.string(data))
            return std::nullopt;
        version.extensions.push_back({std::string(name), std::string(data)});
    }
    return version;
}

std::optional<Limits> parse_limits(std::string_view body)
{
    PacketReader reader(body);
    Limits limits;
    // The || chain reads left to right, which fixes the wire order of the four values; a body
    // under 32 bytes fails.
    if (!reader.u64(limits.packet_length) || !reader.u64(limits.read_length) || !reader.u64(limits.write_length) ||
        !reader.u64(limits.open_handles))
        return std::nullopt;
    return limits;
}

} // namespace quorvex::sftp::wire
