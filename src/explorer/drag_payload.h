#pragma once

// What a file drag between panes carries, and which drops a pane takes.
// A drag out of a pane carries the source explorer's id and the dragged
// paths as JSON under a MIME type per side. A remote pane takes local rows
// (of any explorer: they are files of this machine) and files dropped from
// the desktop (file: URLs); a local pane takes remote rows of its own
// explorer only, since another tab's rows name files on another server.
// Nothing is taken while the explorer is still connecting. Pure; any thread.

#include "core/result.h"
#include "ui/explorer_command.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace quorvex::explorer {

inline constexpr char kLocalPathsMime[] = "application/x-quorvex-local-paths";
inline constexpr char kRemotePathsMime[] = "application/x-quorvex-remote-paths";

struct DraggedPaths {
    std::uint64_t explorer_id = 0;
    std::vector<std::string> paths;
    bool operator==(const DraggedPaths&) const = default;
};

QByteArray encode_dragged_paths(const DraggedPaths& paths);
std::optional<DraggedPaths> decode_dragged_paths(const QByteArray& bytes);
// The payload of a drag out of a pane of `side`, in a given or a new object.
void fill_drag_mime(QMimeData& mime, PaneSide side, const DraggedPaths& paths);
QMimeData* make_drag_mime(PaneSide side, const DraggedPaths& paths);

// The local paths of dropped desktop files, read from the raw
// "text/uri-list" bytes (QUrl would replace bytes that are not UTF-8): only
// file: URLs on this machine, percent-decoded to their exact bytes. A path
// that is not UTF-8 fails with "路径不是有效的 UTF-8"; other URLs are
// skipped.
Result<std::vector<std::string>> local_paths_from_uri_list(const QByteArray& uri_list);

// The command a drop on a pane of `side` in explorer `explorer_id` would
// send into `target_directory`; nothing when the pane does not take it. An
// error for desktop files whose paths cannot be used as they are.
Result<std::optional<ExplorerCommand>> drop_command(PaneSide side, std::uint64_t explorer_id, bool drop_enabled,
                                                    const QMimeData& mime, const std::string& target_directory);

} // namespace quorvex::explorer
