#pragma once

// The SFTP version 3 codec (draft-ietf-secsh-filexfer-02): packet types,
// flags, attribute blocks, and bounds-checked reading and writing of the
// big-endian fields. Every length the server sends is checked against the
// bytes that are really there before anything is allocated for it.
// Pure functions and small value types; any thread.

#include "sftp/entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sftp::wire {

enum PacketType : std::uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kRead = 5,
    kWrite = 6,
    kLstat = 7,
    kFstat = 8,
    kSetstat = 9,
    kFsetstat = 10,
    kOpendir = 11,
    kReaddir = 12,
    kRemove = 13,
    kMkdir = 14,
    kRmdir = 15,
    kRealpath = 16,
    kStat = 17,
    kRename = 18,
    kReadlink = 19,
    kSymlink = 20,
    kStatus = 101,
    kHandle = 102,
    kData = 103,
    kName = 104,
    kAttrs = 105,
    kExtended = 200,
    kExtendedReply = 201,
};

// Open flags (pflags).
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

// Status codes.
enum StatusCode : std::uint32_t {
    kOk = 0,
    kEof = 1,
    kNoSuchFile = 2,
    kPermissionDenied = 3,
    kFailure = 4,
    kBadMessage = 5,
    kNoConnection = 6,
    kConnectionLost = 7,
    kOpUnsupported = 8,
};
// "Ok", "Eof", "No such file", ...; "Unknown status N" beyond the nine of version 3.
std::string status_description(std::uint32_t code);

// Attribute flags.
inline constexpr std::uint32_t kAttrSize = 0x00000001;
inline constexpr std::uint32_t kAttrUidGid = 0x00000002;
inline constexpr std::uint32_t kAttrPermissions = 0x00000004;
inline constexpr std::uint32_t kAttrAcModTime = 0x00000008;
inline constexpr std::uint32_t kAttrExtended = 0x80000000;

struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime; // present together with mtime
    std::optional<std::uint32_t> mtime;

    bool operator==(const Attributes&) const = default;
};

FileMetadata metadata_from(const Attributes& attributes);

// The largest packet we accept (length field not counted), as OpenSSH's
// client does: a longer one is refused before anything is allocated.
inline constexpr std::uint32_t kMaxPacketLength = 256 * 1024;
// The largest handle we accept; OpenSSH's server sends 4 bytes.
inline constexpr std::size_t kMaxHandleLength = 256;

// Builds one packet: length, type, fields. The length is filled in by finish().
class PacketWriter
{
public:
    explicit PacketWriter(std::uint8_t type, std::size_t reserve = 64);
    PacketWriter& u8(std::uint8_t value);
    PacketWriter& u32(std::uint32_t value);
    PacketWriter& u64(std::uint64_t value);
    PacketWriter& string(std::string_view value);
    PacketWriter& attributes(const Attributes& value);
    // The packet; the writer is empty afterwards.
    std::string finish();

private:
    std::string m_bytes;
};

// Reads fields from one packet body. Every read fails (false, nothing
// consumed) when the bytes are not all there; after a failure the reader
// stays failed.
class PacketReader
{
public:
    explicit PacketReader(std::string_view body) : m_rest(body) {}
    bool u8(std::uint8_t& out);
    bool u32(std::uint32_t& out);
    bool u64(std::uint64_t& out);
    bool string(std::string_view& out);
    // A text the server sent, decoded lossily as UTF-8.
    bool text(std::string& out);
    bool attributes(Attributes& out);
    std::size_t remaining() const { return m_rest.size(); }
    bool ok() const { return m_ok; }

private:
    bool take(std::size_t n, std::string_view& out);
    std::string_view m_rest;
    bool m_ok = true;
};

// A status message longer than this is cut (with "…"): it is shown in a
// line and kept with every failed item, and a server may send 256 KiB.
inline constexpr std::size_t kMaxStatusMessageBytes = 1024;

// Decoded replies.
struct Status {
    std::uint32_t code = kOk;
    std::string message; // at most kMaxStatusMessageBytes
};
struct NameEntry {
    std::string filename;
    std::string longname;
    Attributes attributes;
};
struct Extension {
    std::string name;
    std::string data;
};
struct Version {
    std::uint32_t version = 0;
    std::vector<Extension> extensions;
};
// The reply to "limits@openssh.com": the largest packet, read and write
// the server takes, and how many handles it keeps open; 0 where it sets no limit.
struct Limits {
    std::uint64_t packet_length = 0;
    std::uint64_t read_length = 0;
    std::uint64_t write_length = 0;
    std::uint64_t open_handles = 0;
};

// Body parsers (the bytes after type and id); nullopt when the body does
// not hold what the packet type promises.
std::optional<Status> parse_status(std::string_view body);
std::optional<std::string> parse_handle(std::string_view body);
std::optional<Attributes> parse_attrs(std::string_view body);
// The count must fit: each name takes at least 12 bytes.
std::optional<std::vector<NameEntry>> parse_name(std::string_view body);
std::optional<Version> parse_version(std::string_view body);
// An EXTENDED_REPLY body (after the id) to "limits@openssh.com".
std::optional<Limits> parse_limits(std::string_view body);

} // namespace quorvex::sftp::wire
