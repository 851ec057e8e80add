#pragma once

// PaneState: everything one file pane (the local or the remote side of an
// SFTP tab) knows: its directory, home, places, history, selection, load
// generation and load flags, error, connection share and file listing.
// It starts loads and applies their results (only the newest load's result
// is ever applied), keeps the listing's copy of the pane state in step, and
// runs the selection rules on the listing's rows. The widgets of FilePane
// draw it and turn input into explorer commands; commands reach it through
// the explorer. Main thread only.

#include "explorer/file_listing.h"
#include "explorer/history.h"
#include "explorer/path_choice.h"
#include "explorer/selection.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
class MainThreadInbox;
}

namespace quorvex::explorer {

class LocalDirectoryReader;
class PaneState;

// The connection share of a pane's side; the local pane is always connected.
enum class ConnectionState : std::uint8_t { NotConnected = 0, Connecting = 1, Connected = 2 };

// The read-only snapshot that toolbars, menus and the path row read.
struct PaneCommandState {
    std::vector<std::string> selected_names; // in row order
    std::string current_path;
    std::vector<std::string> bookmarks;
    std::uint64_t explorer_id = 0;
    PaneSide side = PaneSide::Local;
    bool one_directory_selected = false;
    bool has_parent = false;
    bool can_go_home = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool operations_allowed = false;
    bool sftp_ready = false;
};

// What the file table shows when it has no rows.
std::string table_status_text(ConnectionState connection, bool loading, bool loading_slow, bool loaded, bool has_error);
// The status line under the table: "12 个项目 · 已选择 3 项" and its variants.
std::string status_line_text(bool connecting, bool loading_slow, std::size_t items, std::size_t selected);

// What the status bar says for an explorer: the error of its first pane
// that has one (remote before local), else nothing.
std::optional<std::string> explorer_status_message(const PaneState& local, const PaneState& remote);

// How a remote pane asks the explorer's SFTP worker for a listing: the
// resolved path and the load's generation. False when the worker no longer
// takes commands.
using RemoteListRequest = std::function<bool(const std::string& path, std::uint64_t generation)>;

class PaneState : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSlowLoadMs = 300;

    PaneState(PaneSide side, std::uint64_t explorer_id, std::uint64_t host_id, std::string initial_path,
              std::vector<Place> places, QObject* parent = nullptr);
    ~PaneState() override;

    PaneSide side() const { return m_side; }
    bool is_remote() const { return m_side == PaneSide::Remote; }
    std::uint64_t explorer_id() const { return m_explorer_id; }
    std::uint64_t host_id() const { return m_host_id; }

    const std::string& current_path() const { return m_current_path; }
    const std::string& home_path() const { return m_home_path; }
    const std::vector<Place>& places() const { return m_places; }
    const History& history() const { return m_history; }
    const Selection& selection() const { return m_selection; }
    const std::optional<std::string>& error() const { return m_error; }
    std::uint64_t generation() const { return m_generation; }
    bool active() const { return m_active; }
    bool loading() const { return m_loading; }
    bool loading_slow() const { return m_loading_slow; }
    bool loaded() const { return m_loaded; }
    bool sftp_ready() const { return m_sftp_ready; }
    bool busy() const { return m_busy; }
    ConnectionState connection() const { return m_connection; }
    bool connecting() const { return m_connection == ConnectionState::Connecting; }
    const std::optional<std::string>& breadcrumb_focus() const { return m_breadcrumb_focus; }
    const std::optional<std::string>& pending_selection() const { return m_pending_selection; }
    FileListing& listing() { return *m_listing; }
    const FileListing& listing() const { return *m_listing; }
    const std::vector<PathChoiceGroup>& path_choices() const { return m_path_choices; }
    // The path-selector item that names the current directory (group, item).
    std::optional<std::pair<std::size_t, std::size_t>> chosen_path() const { return m_chosen_path; }

    // Fields the explorer writes.
    void set_active(bool active);
    void set_connection(ConnectionState connection);
    void set_sftp_ready(bool ready);
    void set_busy(bool busy);
    void set_home_path(std::string path);
    void set_current_path(std::string path);
    void set_pending_selection(std::optional<std::string> name);
    void set_breadcrumb_focus(std::optional<std::string> path);

    // Where local reads go (the local pane), and how a remote pane asks for
    // a listing (the remote pane). Either may be unset.
    void set_local_reader(std::shared_ptr<LocalDirectoryReader> reader);
    void set_remote_list_request(RemoteListRequest request);

    // Navigation: resolves `target` against the current and home paths and
    // starts a load of it. A remote pane does nothing unless connected.
    void navigate(std::string_view target, NavigationKind kind);
    // The target and kind of a navigation command (up, refresh, root,
    // home, back, forward, open), or nothing when it does not apply now.
    std::optional<std::pair<std::string, NavigationKind>> navigation_target(const ExplorerCommand& command) const;

    // Load life (a local read or a remote listing).
    std::uint64_t begin_loading(NavigationKind kind);
    void load_local_directory(const std::string& path, NavigationKind kind);
    void apply_directory_listing(std::uint64_t generation, ListingResult listing);
    void finish_loading();
    void clear_listing(std::optional<std::string> error);
    void set_error(std::optional<std::string> error);
    void sync_file_listing();

    // Selection, by row name.
    void select_by_name(std::string_view name);
    void click_row(std::string_view name, SelectMode mode);
    void select_name(std::string_view name);
    // Returns the new cursor row.
    std::optional<std::size_t> move_cursor(CursorMove move, bool extend, std::size_t page);
    void toggle_cursor_selection();
    void select_all();
    // A press or click on the list's empty area, or one that began on a row or header.
    void clear_selection_on_background_press(bool ctrl_or_shift, bool began_on_row_or_header);
    // The marquee's selection (see reconcile_selection).
    void apply_marquee(const Selection* base, std::optional<std::pair<std::size_t, std::size_t>> rows,
                       std::optional<std::size_t> pointer_row);

    std::vector<std::string> selected_names() const;
    std::vector<FileEntry> selected_entries() const;
    const FileEntry* cursor_entry() const;
    std::string parent_path() const;
    PaneCommandState command_state(std::vector<std::string> bookmarks) const;
    std::string table_status() const;
    std::string status_line() const;

Q_SIGNALS:
    // The error text appeared, changed or went.
    void error_changed();
    // Something drawn changed: redraw the pane.
    void changed();
    // The path selector's items were replaced: its search text empties.
    void path_choices_changed();
    // The cursor should be scrolled into view.
    void reveal_cursor_requested();

private:
    void apply_listing_success(DirectoryListing listing, std::optional<std::pair<NavigationKind, std::string>> pending);
    void rebuild_path_choices();
    void on_slow_timer();

    PaneSide m_side;
    std::uint64_t m_explorer_id;
    std::uint64_t m_host_id;
    std::string m_current_path;
    std::string m_home_path;
    std::vector<Place> m_places;
    History m_history;
    std::optional<std::string> m_breadcrumb_focus;
    Selection m_selection;
    std::optional<std::string> m_pending_selection;
    std::optional<std::string> m_error;
    std::optional<std::pair<NavigationKind, std::string>> m_pending_navigation;
    std::uint64_t m_generation = 0;
    bool m_active;
    bool m_loading = false;
    bool m_loading_slow = false;
    bool m_loaded = false;
    bool m_sftp_ready = false;
    bool m_busy = false;
    ConnectionState m_connection;
    FileListing* m_listing; // child
    std::shared_ptr<const MemoryShare> m_listing_memory; // the shown remote listing's bytes
    std::vector<PathChoiceGroup> m_path_choices;
    std::optional<std::pair<std::size_t, std::size_t>> m_chosen_path;
    QTimer m_slow_timer;
    std::uint64_t m_slow_generation = 0;
    std::shared_ptr<LocalDirectoryReader> m_reader;
    RemoteListRequest m_remote_list;
    std::unique_ptr<MainThreadInbox> m_inbox;
};

} // namespace quorvex::explorer
