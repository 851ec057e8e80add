#pragma once

// What the update dialog shows for a status: its title, the version line,
// the notes, the progress, the problem line, the restart note and the
// footer's buttons. A pure function of the status snapshot (and the
// restart impact, used only when an installer is ready), so the widget
// re-renders from it on every change. Any thread.

#include "update/updater.h"

#include <optional>
#include <string>

namespace quorvex::update {

struct DialogAction {
    enum class Kind : std::uint8_t { Restart, OpenDownloadPage, Download };
    Kind kind = Kind::Download;
    std::string text;
    std::string id;  // objectName of the button
    bool operator==(const DialogAction&) const = default;
};

struct DialogProgress {
    std::string line;
    int percent = 0;
    bool operator==(const DialogProgress&) const = default;
};

struct UpdateDialogView {
    std::string title;
    std::string version_line;
    std::optional<std::string> notes;     // Markdown, untrimmed
    std::string notes_id;                 // "update-notes-<version>"
    std::optional<DialogProgress> progress;
    std::optional<std::string> problem;
    std::optional<std::string> restart_note;
    std::optional<DialogAction> action;
    std::string dismiss_text;             // "稍后" beside an action, else "关闭"
};

UpdateDialogView update_dialog_view(const UpdateStatus& status, const RestartImpact& impact);

}  // namespace quorvex::update
