#pragma once

// Path rules of the two panes. A remote path is POSIX text with "/" as its
// only separator, resolved by the server ("." and ".." are left to it). A
// local path is the same on Linux: "/" is separator and root. On Windows
// a backslash and "/" both separate, a root is a drive's (C:\) or a
// share's (\\server\share\), and results are written with backslashes.
// On both, "~" is the pane's home. Paths are UTF-8 bytes and are never converted
// lossily. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

// The directory a typed or chosen `target` names, from the pane's current
// and home paths: "~" and "~/…" start at home, an absolute target replaces
// the current path, anything else is joined to it. Remote results lose
// their trailing "/" ("/" when nothing is left); local results are rebuilt
// with single separators, without "." components and with ".." kept.
std::string normalize_path(std::string_view target, std::string_view current, std::string_view home, bool remote);

// The parent directory. Remote: "/" for an empty path or one holding NUL,
// else the text before the last "/" once trailing "/" are stripped ("/"
// when that is empty). Local: the path without its last component; a root
// is its own parent and an empty path stays empty.
std::string parent_path(std::string_view path, bool remote);
// "/" on both sides (a relative local path: its first component).
std::string pane_root(std::string_view path, bool remote);
// The directory joined with an entry name.
std::string child_path(std::string_view directory, std::string_view name, bool remote);
// A remote path that may be sent: not empty and free of NUL.
bool is_valid_remote_path(std::string_view path);

// One breadcrumb part: what it shows and the directory it opens.
struct PathPart {
    std::string label;
    std::string path;
    bool operator==(const PathPart&) const = default;
};
// The parts from the root down to `path`: "/srv/data//" gives "/", "srv"
// and "data" with the paths "/", "/srv" and "/srv/data". An invalid remote
// path gives no parts.
std::vector<PathPart> split_path_parts(std::string_view path, bool remote);

// The breadcrumb separator appended to every label but the first: "/",
// and on Windows a backslash for local paths.
std::string_view path_separator(bool remote);
inline constexpr std::string_view kEllipsis = "…";

// The parts to show in a row `available` px wide, given each decorated
// label's width and the width of the decorated ellipsis label: everything
// when it fits (or with fewer than three parts); else part 0, an ellipsis
// part that opens the deepest hidden directory, and the deepest parts that
// fit (the last one always).
std::vector<PathPart> elide_path_parts(const std::vector<PathPart>& parts, const std::vector<float>& widths,
                                       float ellipsis_width, float available, bool remote);
// Labels with the separator after every part but the first.
std::vector<PathPart> decorate_path_parts(std::vector<PathPart> parts, bool remote);

} // namespace quorvex::explorer
