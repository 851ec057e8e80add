#pragma once

// The update dialog: the running version and the new one's date, its
// release notes, the download progress, what went wrong or why it cannot
// be installed in place, and what a restart would close. It changes
// nothing itself: it re-renders from the updater's status on every change,
// and its action button dispatches DownloadUpdate, RestartToUpdate or
// OpenDownloadPage from the window it was opened in. Main thread only.

#include "update/updater.h"

#include "update/dialog_rules.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>

class QLabel;
class QProgressBar;
class QVBoxLayout;
class QPushButton;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::update {

using RestartImpactFn = std::function<RestartImpact()>;

// Opens the dialog on `origin`'s window; actions are dispatched from
// `origin`. Null when that window has no dialog layer.
ui::Dialog* open_update_dialog(QWidget* origin, Updater& updater, RestartImpactFn restart_impact);

// The dialog's body ("update-dialog") and footer, kept in step with the
// updater. Each part is changed in place and only when it differs: a
// progress message moves the progress line and bar and nothing else, so
// the release notes keep their scroll position and the user's selection.
class UpdateDialogBody : public QWidget
{
    Q_OBJECT

public:
    UpdateDialogBody(Updater& updater, RestartImpactFn restart_impact, QWidget* origin, QWidget* parent = nullptr);

    QWidget* footer() const { return m_footer; }
    // Brings body, footer and the card's title to a fresh status.
    void render();

private:
    // Puts `text` in the line at `slot` (made at `index` on first need), or
    // removes the line; true when the body's shape changed.
    bool place_line(QPointer<QLabel>& slot, const std::optional<std::string>& text, const QString& id, int index);
    bool place_notes(const UpdateDialogView& view);
    bool place_progress(const UpdateDialogView& view);
    void render_footer(const UpdateDialogView& view);
    void restyle();

    Updater& m_updater;
    RestartImpactFn m_restart_impact;
    QWidget* m_origin;
    QVBoxLayout* m_column;
    QWidget* m_footer;
    QLabel* m_version = nullptr;
    QPointer<QWidget> m_notes;
    std::string m_notes_shown; // the id and text the notes box was made for
    QPointer<QWidget> m_progress;
    QPointer<QLabel> m_progress_line;
    QPointer<QProgressBar> m_progress_bar;
    QPointer<QLabel> m_problem;
    QPointer<QLabel> m_restart_note;
    std::optional<std::pair<std::string, std::optional<DialogAction>>> m_footer_shown;
};

}  // namespace quorvex::update
