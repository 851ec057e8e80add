#pragma once

// FilePane: one side of an SFTP tab, local or remote. It shows its
// PaneState: the path selector and bookmarks with the navigation buttons,
// the transfer and file-operation buttons, the breadcrumb, the file table
// and the status line; every control sends an explorer command
// (ExplorerAction, from the pane) that the workspace routes to the tab,
// and the tab gives the pane the commands that act on it (run_command).
//
// What the SFTP tab wires up: the local pane's reader (set_local_reader)
// and first load; the remote pane's listing request to the worker
// (state().set_remote_list_request), the worker's listings
// (state().apply_directory_listing), the connection share
// (state().set_connection, set_sftp_ready, then sync_file_listing), the
// home directory, busy, active side, and error_changed for the status bar.
// Main thread only.

#include "explorer/file_table_view.h"
#include "explorer/pane_state.h"
#include "host/records.h"
#include "settings/app_settings.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;

namespace quorvex::host {
class HostStore;
}
namespace quorvex::shared {
class SearchableSelect;
}

namespace quorvex::explorer {

class LocalDirectoryReader;
class PathLabel;

class FilePane : public QWidget
{
    Q_OBJECT

public:
    FilePane(PaneSide side, std::uint64_t explorer_id, host::HostId host_id, std::string initial_path,
             std::vector<Place> places, const host::HostStore& hosts, QWidget* parent = nullptr);

    PaneState& state() { return *m_state; }
    const PaneState& state() const { return *m_state; }
    FileTableView* table() const { return m_table; }
    PathLabel* path_label() const { return m_path_label; }
    shared::SearchableSelect* path_select() const { return m_path_select; }

    // The local pane's reads.
    void set_local_reader(std::shared_ptr<LocalDirectoryReader> reader);
    // The bookmarks of the pane's host and side, in the store's order.
    std::vector<std::string> bookmarks() const;
    PaneCommandState command_state() const;
    // Executes a command that acts on this pane: navigation (open path, up,
    // refresh, root, home, back, forward, open the cursor entry), copy path,
    // cursor moves, toggling and selecting all. False for every other
    // command, which belongs to the tab.
    bool run_command(const ExplorerCommand& command);
    void focus_list();
    bool has_list_focus() const;
    void set_file_size_format(settings::FileSizeFormat format);
    QString status_text() const;

Q_SIGNALS:
    void error_changed();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Keeps room for the path selector in a narrow pane (see the .cpp).
    void fit_toolbar();
    QWidget* build_toolbar_row_1();
    QWidget* build_toolbar_row_2();
    // `text` is a source text marked with QT_TRANSLATE_NOOP("Quorvex", …).
    QToolButton* toolbar_button(QWidget* parent, const char* id, const char* icon, const char* text,
                                ExplorerCommand command, bool show_text = false);
    // The texts that the pane forms itself, in the interface language.
    void retranslate();
    using MenuBuilder = void (*)(QMenu&, const PaneCommandState&, QWidget*);
    // A button with a drop-down half beside it, in a widget named `id`
    // (returned in `split`); the drop-down half is returned.
    QToolButton* split_button(QWidget* parent, const char* id, QToolButton* main, MenuBuilder build_menu,
                              QWidget*& split);
    QWidget* divider(QWidget* parent);
    void refresh_controls();
    void refresh_path_choices();
    void show_file_menu(QPoint global_position, const ContextTarget& target);
    void show_path_menu(QPoint global_position);
    void send(ExplorerCommand command);
    void restyle();

    const host::HostStore& m_hosts;
    host::HostId m_host_id;
    PaneState* m_state; // child
    shared::SearchableSelect* m_path_select;
    QToolButton* m_bookmarks;
    QToolButton* m_bookmarks_arrow;
    QToolButton* m_up;
    QToolButton* m_root;
    QToolButton* m_home;
    QToolButton* m_refresh;
    QToolButton* m_back;
    QToolButton* m_forward;
    QToolButton* m_transfer;
    QToolButton* m_upload_arrow = nullptr;
    QToolButton* m_delete;
    QToolButton* m_rename;
    QToolButton* m_properties;
    QToolButton* m_new;
    PathLabel* m_path_label;
    QWidget* m_list;
    FileTableView* m_table;
    QLabel* m_status;
    std::vector<QWidget*> m_bars;
};

} // namespace quorvex::explorer
