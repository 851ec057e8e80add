#pragma once

// AboutItem: the first item of the About page: "当前版本" with the updater's
// status line (id "update-status") in its tone's colour, the version (id
// "about-version", the build as its tooltip) and the one update action that
// fits the status (about_action). set_status changes only what differs, so
// the hundred progress notifications of a download cost a label text each.
// Main thread only.

#include "settings/panel_rules.h"
#include "update/updater.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace quorvex::shared {
class BusyIcon;
}

namespace quorvex::settings {

class AboutItem : public QWidget
{
    Q_OBJECT

public:
    AboutItem(const QString& version, const QString& build, QWidget* parent = nullptr);

    void set_status(const update::UpdateStatus& status);
    const AboutAction& action() const { return m_action; }
    const shared::BusyIcon& busy_icon() const { return *m_busy; }

private:
    void restyle();
    void on_clicked();

    QLabel* m_status = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_button = nullptr;
    shared::BusyIcon* m_busy = nullptr; // the check button's indicator while it checks
    update::StatusText m_text;
    AboutAction m_action;
    bool m_shown_once = false;
};

} // namespace quorvex::settings
