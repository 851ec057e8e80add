#pragma once

// How a transfer target that may name the item itself (the CLI's upload and
// download) splits into the folder that receives the item and the item's
// name. Whether the target is an existing folder is the caller's question to
// the server or the disk; these only take the text apart. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::sftp {

struct RemoteTargetSplit {
    std::string folder;
    std::optional<std::string> name; // none: the item keeps its own name
    bool operator==(const RemoteTargetSplit&) const = default;
};

struct LocalTargetSplit {
    std::filesystem::path folder;
    std::optional<std::string> name;
    bool operator==(const LocalTargetSplit&) const = default;
};

// A folder (or a path without a last component, such as "/") is the folder
// itself; anything else is its parent ("/" at the top) and its last
// component, trailing "/" ignored: "/data/sub/" is "/data" and "sub".
RemoteTargetSplit split_remote_target(std::string_view path, bool is_folder);

// The same for a local path; a root, or a path without a final name, is its
// own folder. The name is UTF-8, bytes that are not replaced by U+FFFD.
LocalTargetSplit split_local_target(const std::filesystem::path& path, bool is_folder);

} // namespace quorvex::sftp
