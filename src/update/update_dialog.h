#pragma once

// The update dialog: the running version and the new one's date, its
// release notes, the download progress, what went wrong or why it cannot
// be installed in place, and what a restart would close. It changes
// nothing itself: it re-renders from the updater's status on every change,
// and its action button dispatches DownloadUpdate, RestartToUpdate or
// OpenDownloadPage from the window it was opened in. Main thread only.

#include "update/updater.h"

#include <QWidget>

#include <functional>

class QLabel;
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

// The dialog's body ("update-dialog") and footer, kept in step with the updater.
class UpdateDialogBody : public QWidget
{
    Q_OBJECT

public:
    UpdateDialogBody(Updater& updater, RestartImpactFn restart_impact, QWidget* origin, QWidget* parent = nullptr);

    QWidget* footer() const { return m_footer; }
    // Rebuilds body, footer and the card's title from a fresh status.
    void render();

private:
    void render_footer(const struct UpdateDialogView& view);

    Updater& m_updater;
    RestartImpactFn m_restart_impact;
    QWidget* m_origin;
    QVBoxLayout* m_column;
    QWidget* m_footer;
};

}  // namespace quorvex::update
