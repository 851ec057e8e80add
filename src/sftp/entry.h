#pragma once

// What the SFTP side knows of one remote (or local) object: its kind, the
// metadata an operation returns, and the record a directory listing yields.
// Plain values that travel between the worker thread and the explorer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::sftp {

// The kind of an object, from the file-type bits of its mode. The numeric
// values are stored in resume records by name ("File", "Directory", ...).
enum class FileKind : std::uint8_t {
    File = 0,
    Directory = 1,
    Symlink = 2,
    Other = 3, // any other type, and a mode the server did not send
};

// File-type bits (mode & 0xF000) to a kind; no mode at all gives Other.
FileKind file_kind_from_mode(std::optional<std::uint32_t> mode);
// "File", "Directory", "Symlink", "Other".
const char* file_kind_name(FileKind kind);
std::optional<FileKind> file_kind_from_name(const std::string& name);

// What stat, lstat and fsetstat deal in.
struct FileMetadata {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;                   // 0 when the server sent no size
    std::optional<std::uint32_t> modified;    // seconds since 1970-01-01 UTC
    std::optional<std::uint32_t> permissions; // the mode as sent, type bits included

    bool operator==(const FileMetadata&) const = default;
};

// One entry of a directory listing, in the order the server (or the local
// system) gave it.
struct ListingEntry {
    std::string name;
    std::optional<std::string> owner; // from the long name, else the uid in decimal
    std::optional<std::string> group; // from the long name, else the gid in decimal
    std::optional<std::uint32_t> modified;
    std::optional<std::uint32_t> permissions;
    std::uint64_t size = 0;
    FileKind kind = FileKind::Other;
    // What a Symlink entry points to; absent when unknown (and for every
    // entry that is not a link). Only a navigation fills it in.
    std::optional<FileKind> link_target_kind;
    // The size of that target, known with its kind.
    std::optional<std::uint64_t> link_target_size;

    bool operator==(const ListingEntry&) const = default;
};

// A listed directory: the path as the server made it canonical, and its
// entries without "." and "..".
struct DirectoryListing {
    std::string path;
    std::vector<ListingEntry> entries;

    bool operator==(const DirectoryListing&) const = default;
};

} // namespace quorvex::sftp
