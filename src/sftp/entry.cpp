/*
 * Turns the file-type bits of a mode into a kind, and a kind into its name and back.
 */
#include "sftp/entry.h"

namespace quorvex::sftp {

FileKind file_kind_from_mode(std::optional<std::uint32_t> mode)
{
    if (!mode)
        return FileKind::Other;
    // The mask drops the permission bits: a mode of 0x81A4 (0644, regular file) gives 0x8000.
    switch (*mode & 0xF000u) {
    case 0x8000u:
        return FileKind::File;
    case 0x4000u:
        return FileKind::Directory;
    case 0xA000u:
        return FileKind::Symlink;
    default:
        return FileKind::Other;
    }
}

const char* file_kind_name(FileKind kind)
{
    switch (kind) {
    case FileKind::File:
        return "File";
    case FileKind::Directory:
        return "Directory";
    case FileKind::Symlink:
        return "Symlink";
    case FileKind::Other:
        return "Other";
    }
    return "Other";
}

// Tries each kind's own name, so the match is exact in case, and an unknown name gives nothing
// instead of Other.
std::optional<FileKind> file_kind_from_name(const std::string& name)
{
    for (FileKind kind : {FileKind::File, FileKind::Directory, FileKind::Symlink, FileKind::Other}) {
        if (name == file_kind_name(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace quorvex::sftp
