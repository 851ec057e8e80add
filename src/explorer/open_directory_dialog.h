#pragma once

// The open-directory dialog of one pane: a path field ("~", relative and
// absolute paths, resolved like a typed path of the pane), the bookmarks of
// the pane's host and side with add, remove and move buttons, and for the
// local side a folder chooser. It never navigates or edits bookmarks
// itself: OpenPath and the bookmark commands go to the explorer (with no
// attempt number: they act on whatever the tab shows), and the list follows
// the host store. Main thread only.

#include "explorer/file_dialogs.h"
#include "explorer/transfer_dialog.h"
#include "host/records.h"

#include <QFrame>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvex::host {
class HostStore;
}

namespace quorvex::explorer {

struct OpenDirectorySpec {
    PaneSide side = PaneSide::Local;
    std::string current_directory;
    std::string home_directory;
    host::HostId host_id = 0;
};

class OpenDirectoryForm : public QWidget
{
    Q_OBJECT

public:
    OpenDirectoryForm(OpenDirectorySpec spec, const host::HostStore& hosts, AnswerTarget target, DirectoryPicker picker,
                      QWidget* parent = nullptr);

    QLineEdit* path_input() const { return m_path; }
    QWidget* bookmark_list() const { return m_list; }
    std::vector<std::string> bookmarks() const;
    // The field's path resolved, "" when blank.
    std::string entered_path() const;
    std::optional<std::size_t> selected_bookmark() const;
    // Sends OpenPath; false (and the notice) when the field is blank.
    bool confirm();

    void set_path(const QString& path);
    void add_bookmark();
    void remove_selected_bookmark();
    void move_selected_bookmark(int step);
    void select_adjacent_bookmark(int step);

Q_SIGNALS:
    // A bookmark row was double-clicked and the dialog may close.
    void open_requested();

private:
    void rebuild();
    void browse();

    OpenDirectorySpec m_spec;
    const host::HostStore& m_hosts;
    AnswerTarget m_target;
    DirectoryPicker m_picker;
    QLineEdit* m_path = nullptr;
    QFrame* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_up = nullptr;
    QPushButton* m_down = nullptr;
};

// "打开目录"; closing it takes its notice away and gives the focus to `table`.
ui::Dialog* open_open_directory_dialog(QWidget* window, const AnswerTarget& target, OpenDirectorySpec spec,
                                       const host::HostStore& hosts, QWidget* table,
                                       DirectoryPicker picker = system_directory_picker());

} // namespace quorvex::explorer
