/*
 * Drives a pane's directory loads and keeps the file table in step with the result. navigate()
 * resolves a target and begin_loading() gives the load a new generation; the local reader or the
 * remote worker later answers through apply_directory_listing() with that number, and an answer
 * with any other number is dropped. Success replaces path, rows and path choices and records the
 * history, while failure keeps them and sets the error. Load and selection changes go through
 * sync_file_listing() before changed() is emitted, so the table's view is current when the redraw
 * is asked for.
 */
#include "explorer/pane_state.h"

#include "core/main_thread.h"
#include "core/text.h"
#include "explorer/local_reader.h"
#include "explorer/pane_paths.h"
#include "sftp/paths.h"

#include <cassert>

namespace quorvex::explorer {

std::string table_status_text(ConnectionState connection, bool loading, bool loading_slow, bool loaded, bool has_error)
{
    if (connection == ConnectionState::Connecting)
        return ModelText::tr("正在连接 SFTP…");
    // A first load shows the reading text at once. With a listing already loaded, the text waits
    // until the load counts as slow, so quick reloads of an empty directory do not flicker.
    if (loading && (!loaded || loading_slow))
        return ModelText::tr("正在读取目录…");
    if (loading || loaded)
        return ModelText::tr("空目录");
    // Reached only while no load runs and none has succeeded yet, so has_error matters only before
    // the first good listing. Without an error the first load has yet to start, and the reading
    // text is shown early.
    if (connection != ConnectionState::NotConnected)
        return has_error ? ModelText::tr("无法读取目录") : ModelText::tr("正在读取目录…");
    return ModelText::tr("未连接");
}

std::string status_line_text(bool connecting, bool loading_slow, std::size_t items, std::size_t selected)
{
    if (connecting)
        return ModelText::tr("正在连接 SFTP…");
    if (loading_slow)
        return ModelText::tr("正在读取目录…");
    if (selected == 0)
        return ModelText::tr("%n 个项目", nullptr, items);
    return ModelText::tr("%n 个项目 · 已选择 %1 项", nullptr, items, {std::to_string(selected)});
}

std::optional<std::string> explorer_status_message(const PaneState& local, const PaneState& remote)
{
    return remote.error() ? remote.error() : local.error();
}

// initial_path is copied into m_current_path and then moved into m_home_path. Members are
// initialised in the order they are declared, so m_current_path must stay declared before
// m_home_path.
PaneState::PaneState(PaneSide side, std::uint64_t explorer_id, std::uint64_t host_id, std::string initial_path,
                     std::vector<Place> places, QObject* parent)
    : QObject(parent), m_side(side), m_explorer_id(explorer_id), m_host_id(host_id), m_current_path(initial_path),
      m_home_path(std::move(initial_path)), m_places(std::move(places)), m_active(side == PaneSide::Remote),
      m_connection(side == PaneSide::Remote ? ConnectionState::Connecting : ConnectionState::Connected),
      m_listing(new FileListing(side, this)), m_inbox(std::make_unique<MainThreadInbox>(this))
{
    m_slow_timer.setSingleShot(true);
    m_slow_timer.setTimerType(Qt::PreciseTimer); // never before the 300 ms are over
    m_slow_timer.setInterval(kSlowLoadMs);
    connect(&m_slow_timer, &QTimer::timeout, this, &PaneState::on_slow_timer);
    sync_file_listing();
}

PaneState::~PaneState()
{
    m_inbox->close(); // a read finishing now finds nobody to deliver to
}

void PaneState::set_active(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT changed();
}

void PaneState::set_connection(ConnectionState connection)
{
    if (connection == m_connection)
        return;
    m_connection = connection;
    Q_EMIT changed();
}

// Emits changed() but does not sync: the listing's drop_enabled follows at the next
// sync_file_listing().
void PaneState::set_sftp_ready(bool ready)
{
    if (ready == m_sftp_ready)
        return;
    m_sftp_ready = ready;
    Q_EMIT changed();
}

void PaneState::set_busy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void PaneState::set_home_path(std::string path)
{
    m_home_path = std::move(path);
    Q_EMIT changed();
}

// Replaces the text alone. Rows, selection, history and path choices stay as they are, and
// changed() is emitted even for an equal path.
void PaneState::set_current_path(std::string path)
{
    m_current_path = std::move(path);
    Q_EMIT changed();
}

// Kept until a result of the newest load is applied: success selects the named row, failure
// forgets the name. Nothing drawn depends on it, so no signal is sent.
void PaneState::set_pending_selection(std::optional<std::string> name)
{
    m_pending_selection = std::move(name);
}

void PaneState::set_breadcrumb_focus(std::optional<std::string> path)
{
    if (path == m_breadcrumb_focus)
        return;
    m_breadcrumb_focus = std::move(path);
    Q_EMIT changed();
}

void PaneState::set_local_reader(std::shared_ptr<LocalDirectoryReader> reader)
{
    m_reader = std::move(reader);
}

void PaneState::set_remote_list_request(RemoteListRequest request)
{
    m_remote_list = std::move(request);
}

void PaneState::navigate(std::string_view target, NavigationKind kind)
{
    if (is_remote() && m_connection != ConnectionState::Connected)
        return;
    std::string resolved = normalize_path(target, m_current_path, m_home_path, is_remote());
    if (!is_remote()) {
        load_local_directory(resolved, kind);
        return;
    }
    // The load begins before the path is checked, so an invalid path fails like any other load: it
    // outdates an older one, stops the slow timer and shows its error through
    // apply_directory_listing().
    const std::uint64_t generation = begin_loading(kind);
    if (!is_valid_remote_path(resolved)) {
        apply_directory_listing(generation, fail(ErrorKind::InvalidInput, std::string(sftp::kEmptyOrNulPath)));
        return;
    }
    if (m_remote_list)
        (void)m_remote_list(resolved, generation); // a worker that is gone clears the pane through the explorer
}

// Only looks up the target and changes nothing. Back and Forward read the last entry of their list
// without removing it; the history is updated once the load has succeeded, so a failed step back
// leaves it intact.
std::optional<std::pair<std::string, NavigationKind>> PaneState::navigation_target(const ExplorerCommand& command) const
{
    using namespace command;
    if (const auto* open = std::get_if<OpenPath>(&command))
        return std::pair{open->path, NavigationKind::New};
    // At a root the parent is the path itself, so this names the same directory again.
    if (std::holds_alternative<GoUp>(command))
        return std::pair{parent_path(), NavigationKind::New};
    if (std::holds_alternative<Refresh>(command))
        return std::pair{m_current_path, NavigationKind::Refresh};
    if (std::holds_alternative<GoRoot>(command))
        return std::pair{pane_root(m_current_path, is_remote()), NavigationKind::New};
    if (std::holds_alternative<GoHome>(command)) {
        if (m_home_path.empty())
            return std::nullopt;
        return std::pair{m_home_path, NavigationKind::New};
    }
    if (std::holds_alternative<GoBack>(command)) {
        if (m_history.back().empty())
            return std::nullopt;
        return std::pair{m_history.back().back(), NavigationKind::Back};
    }
    if (std::holds_alternative<GoForward>(command)) {
        if (m_history.forward().empty())
            return std::nullopt;
        return std::pair{m_history.forward().back(), NavigationKind::Forward};
    }
    if (std::holds_alternative<OpenCursorEntry>(command)) {
        const FileEntry* entry = cursor_entry();
        if (!entry || !entry->is_directory_like())
            return std::nullopt;
        // The parent row has to be handled before child_path(), which would append the row's name
        // to the current path.
        if (entry->is_parent_entry())
            return std::pair{parent_path(), NavigationKind::New};
        return std::pair{child_path(m_current_path, entry->name, is_remote()), NavigationKind::New};
    }
    return std::nullopt;
}

std::uint64_t PaneState::begin_loading(NavigationKind kind)
{
    // From here on the answer to an earlier load no longer matches and is dropped. Nothing needs
    // to be cancelled.
    ++m_generation;
    // Remembers the directory being left, since m_current_path is overwritten before the load's
    // end is reported and the history needs both ends.
    m_pending_navigation = std::pair{kind, m_current_path};
    m_loading = true;
    set_error(std::nullopt);
    sync_file_listing();
    // Cleared after the sync, so that a load that was already slow still
    // shows its reading text for this frame.
    m_loading_slow = false;
    m_slow_generation = m_generation;
    // start() on a running timer restarts it, so each load gets its full 300 ms.
    m_slow_timer.start();
    Q_EMIT changed();
    return m_generation;
}

void PaneState::load_local_directory(const std::string& path, NavigationKind kind)
{
    const std::uint64_t generation = begin_loading(kind);
    assert(m_reader && "a local pane reads through its reader");
    if (!m_reader)
        return;
    // The callback holds a plain pointer to this pane. It is delivered through m_inbox, which the
    // destructor closes, so the reader must not call it by another way.
    m_reader->read(path, *m_inbox, [this, generation](ListingResult listing) {
        apply_directory_listing(generation, std::move(listing));
    });
}

void PaneState::on_slow_timer()
{
    // Acts only if a load still runs and is the one the timer was started for. An empty, already
    // loaded pane whose reload takes 450 ms shows "空目录" for the first 300 ms and "正在读取目录…" for the
    // rest.
    if (!m_loading || m_generation != m_slow_generation)
        return;
    m_loading_slow = true;
    sync_file_listing();
    Q_EMIT changed();
}

// Resets the flags without syncing or emitting; the caller does both once its other fields are
// set.
void PaneState::finish_loading()
{
    m_loading = false;
    m_loading_slow = false;
    m_slow_timer.stop();
}

void PaneState::apply_directory_listing(std::uint64_t generation, ListingResult listing)
{
    // If load 5 answers after load 6 has begun, its result is discarded here, before any flag is
    // touched, so load 6 still counts as running.
    if (generation != m_generation)
        return; // a newer load started, or the listing was cleared
    finish_loading();
    std::optional<std::pair<NavigationKind, std::string>> pending = std::exchange(m_pending_navigation, std::nullopt);
    // A failure leaves path, rows, selection and history as they were, so the user stays in the
    // last directory that could be read.
    if (!listing) {
        m_pending_selection.reset();
        set_error(listing.error().message);
        sync_file_listing();
        Q_EMIT changed();
        return;
    }
    apply_listing_success(std::move(*listing), std::move(pending));
}

void PaneState::apply_listing_success(DirectoryListing listing,
                                      std::optional<std::pair<NavigationKind, std::string>> pending)
{
    if (pending)
        m_history.record(pending->first, pending->second, listing.path);
    // Must be compared before m_current_path is overwritten. A refresh of the same directory keeps
    // its selection; a move to another one starts with none.
    if (listing.path != m_current_path) {
        m_selection = Selection{};
        m_breadcrumb_focus.reset();
    }
    m_current_path = std::move(listing.path);
    m_loaded = true;
    set_error(std::nullopt);
    // parent_path() reads m_current_path, so the new path has to be in place. The parent row goes
    // in at index 0, where status_line() looks for it; a root gets none.
    if (parent_path() != m_current_path)
        listing.entries.insert(listing.entries.begin(), parent_entry());
    m_listing->set_entries(std::move(listing.entries));
    // Replaced after set_entries(), so the old share is held for as long as the old rows are.
    m_listing_memory = std::move(listing.memory); // the one before is given back
    // Needs the new rows, as a refreshed directory may no longer hold a selected name.
    retain_selection(m_selection, m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
    // Comes after the rows are set, because the name is looked up among them. The field is emptied
    // before select_name() emits its signals.
    if (std::optional<std::string> name = std::exchange(m_pending_selection, std::nullopt))
        select_name(*name);
    rebuild_path_choices();
}

void PaneState::rebuild_path_choices()
{
    m_path_choices = path_choice_groups(split_path_parts(m_current_path, is_remote()), m_places, m_side);
    m_chosen_path.reset();
    // The inner break leaves one group and the outer condition ends the search, so the first match
    // in group order wins when a place and a breadcrumb share a path. Paths are compared as exact
    // text.
    for (std::size_t g = 0; g < m_path_choices.size() && !m_chosen_path; ++g)
        for (std::size_t i = 0; i < m_path_choices[g].items.size(); ++i)
            if (m_path_choices[g].items[i].path == m_current_path) {
                m_chosen_path = std::pair{g, i};
                break;
            }
    Q_EMIT path_choices_changed();
}

// Ends the load rather than emptying the table: the raised generation drops a late answer, while
// rows, current path and m_loaded stay.
void PaneState::clear_listing(std::optional<std::string> error)
{
    ++m_generation;
    m_pending_navigation.reset();
    finish_loading();
    set_error(std::move(error));
    sync_file_listing();
    Q_EMIT changed();
}

// Signals only real changes. A reload that fails with the same message still signals twice, since
// begin_loading() clears the error first.
void PaneState::set_error(std::optional<std::string> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT error_changed();
}

std::string PaneState::table_status() const
{
    return table_status_text(m_connection, m_loading, m_loading_slow, m_loaded, m_error.has_value());
}

std::string PaneState::status_line() const
{
    std::size_t items = m_listing->row_count();
    // The parent row is not an item: 13 rows with it count as 12.
    if (items > 0 && m_listing->entry(0).is_parent_entry())
        --items;
    return status_line_text(connecting(), m_loading_slow, items, m_selection.selected.size());
}

void PaneState::sync_file_listing()
{
    // Called after every worker event: a view that has not changed must not
    // redraw every row of the table.
    std::string status = table_status();
    const PaneView& shown = m_listing->view();
    // The selection is compared by value and last, after the cheaper fields. The view's selection
    // pointer must not be null here.
    if (shown.current_path == m_current_path && shown.status_text == status && shown.drop_enabled == m_sftp_ready &&
        *shown.selection == m_selection)
        return;
    PaneView view;
    view.current_path = m_current_path;
    view.status_text = std::move(status);
    // The listing gets its own copy. If it shared m_selection, the comparison above would find no
    // difference after a selection change and the table would not redraw.
    view.selection = std::make_shared<const Selection>(m_selection);
    view.drop_enabled = m_sftp_ready;
    m_listing->set_view(std::move(view));
}

// A name that is already selected changes nothing, so a selection of several rows survives.
// select_name() has no such test and also asks for the cursor to be scrolled into view.
void PaneState::select_by_name(std::string_view name)
{
    if (m_selection.selected.contains(name))
        return;
    select_row(m_selection, name, SelectMode::Plain, m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
}

void PaneState::click_row(std::string_view name, SelectMode mode)
{
    select_row(m_selection, name, mode, m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
}

void PaneState::select_name(std::string_view name)
{
    select_row(m_selection, name, SelectMode::Plain, m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
    Q_EMIT reveal_cursor_requested();
}

std::optional<std::size_t> PaneState::move_cursor(CursorMove move, bool extend, std::size_t page)
{
    // The qualifier is needed because the member function hides the free one of the same name. The
    // free function takes `page` before `extend`, the reverse of this method.
    const std::optional<std::size_t> row = explorer::move_cursor(m_selection, move, page, extend, m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
    Q_EMIT reveal_cursor_requested();
    return row;
}

void PaneState::toggle_cursor_selection()
{
    // Without a cursor nothing is toggled, though changed() is still emitted.
    if (m_selection.cursor)
        select_row(m_selection, *m_selection.cursor, SelectMode::Toggle, m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
}

void PaneState::select_all()
{
    explorer::select_all(m_selection, m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
}

void PaneState::clear_selection_on_background_press(bool ctrl_or_shift, bool began_on_row_or_header)
{
    if (ctrl_or_shift || began_on_row_or_header || m_selection.empty())
        return;
    m_selection = Selection{};
    sync_file_listing();
    Q_EMIT changed();
}

void PaneState::apply_marquee(const Selection* base, std::optional<std::pair<std::size_t, std::size_t>> rows,
                              std::optional<std::size_t> pointer_row)
{
    // has_value() tells a pointer on row 0 from no pointer row; the 0 that stands in for a missing
    // row means nothing by itself.
    reconcile_selection(m_selection, base, rows, pointer_row.has_value(), pointer_row.value_or(0),
                        m_listing->row_names());
    sync_file_listing();
    Q_EMIT changed();
}

std::vector<std::string> PaneState::selected_names() const
{
    return selected_in_row_order(m_selection, m_listing->row_names());
}

std::vector<FileEntry> PaneState::selected_entries() const
{
    std::vector<FileEntry> entries;
    for (const std::string& name : selected_names())
        if (const FileEntry* entry = m_listing->find(name))
            entries.push_back(*entry);
    return entries;
}

// Null without a cursor. Use the pointer before the rows are replaced by a new listing.
const FileEntry* PaneState::cursor_entry() const
{
    return m_selection.cursor ? m_listing->find(*m_selection.cursor) : nullptr;
}

std::string PaneState::parent_path() const
{
    return explorer::parent_path(m_current_path, is_remote());
}

PaneCommandState PaneState::command_state(std::vector<std::string> bookmarks) const
{
    PaneCommandState state;
    state.selected_names = selected_names();
    state.current_path = m_current_path;
    state.bookmarks = std::move(bookmarks);
    state.explorer_id = m_explorer_id;
    state.side = m_side;
    if (state.selected_names.size() == 1)
        if (const FileEntry* entry = m_listing->find(state.selected_names.front()))
            state.one_directory_selected = entry->is_directory_like();
    state.has_parent = parent_path() != m_current_path;
    state.can_go_home = !m_home_path.empty() && m_home_path != m_current_path;
    state.can_go_back = !m_history.back().empty();
    state.can_go_forward = !m_history.forward().empty();
    // False only while connecting or busy; whether SFTP can be used is reported separately in
    // sftp_ready.
    state.operations_allowed = m_connection != ConnectionState::Connecting && !m_busy;
    state.sftp_ready = m_sftp_ready;
    return state;
}

} // namespace quorvex::explorer
