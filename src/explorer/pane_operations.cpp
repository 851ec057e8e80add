/*
 * Runs the explorer commands of one tab by sorting them in dispatch: some go to a pane, some to
 * the panel's queue, and the rest are handled here. Requests for a change usually open a dialog
 * first, whose answer comes back as another command, such as RunOperation. An operation is
 * recorded in m_pending and marks its pane busy, then runs on the SFTP worker or the local pool,
 * and ends in finish_operation. Work on the pool uses copied values and returns to the main thread
 * through m_inbox before it touches a pane. Conditions are tested again at each stage, because the
 * connection, the selection or the open dialogs may have changed in between.
 */
#include "explorer/pane_operations.h"

#include "core/main_thread.h"
#include "core/path_text.h"
#include "core/text.h"
#include "explorer/explorer_internal.h"
#include "explorer/file_dialogs.h"
#include "explorer/file_pane.h"
#include "explorer/formats.h"
#include "explorer/local_reader.h"
#include "explorer/open_directory_dialog.h"
#include "explorer/operation_rules.h"
#include "explorer/pane_paths.h"
#include "explorer/properties_dialog.h"
#include "host/store.h"
#include "ui/dialog_layer.h"
#include "ui/notifications.h"
#include "ui/text.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>

#include <sys/stat.h>

namespace quorvex::explorer {
namespace {

using namespace command;

// The explorer and the host store have separate side enums; a value other than Remote maps to
// Local.
host::PaneSide store_side(PaneSide side)
{
    return side == PaneSide::Remote ? host::PaneSide::Remote : host::PaneSide::Local;
}

std::optional<PaneSide> side_of(const ExplorerCommand& command)
{
    return std::visit(
        [](const auto& c) -> std::optional<PaneSide> {
            // Decided at compile time for each alternative: a command type without a `side` member
            // yields nullopt. Branches in dispatch that dereference the result rely on their
            // commands having that member.
            if constexpr (requires { c.side; })
                return c.side;
            else
                return std::nullopt;
        },
        command);
}

bool is_queue_command(const ExplorerCommand& command)
{
    // The tag is the alternative's position in the ExplorerCommand variant. Inserting or
    // reordering alternatives shifts the numbers here, in is_pane_command and in dispatch's
    // switch, so they must change together.
    const std::size_t tag = command.index();
    return tag == 19 || (tag >= 27 && tag <= 35);
}

// The commands FilePane::run_command carries out itself.
bool is_pane_command(const ExplorerCommand& command)
{
    // The gaps are deliberate parts of the split: 8 and 10 lie between pane commands but are
    // handled in dispatch's switch.
    const std::size_t tag = command.index();
    return tag <= 7 || tag == 9 || (tag >= 11 && tag <= 13);
}

// The worker's own text for a command it can no longer take.

// Follows links: a link to a folder uploads as a folder.
bool is_local_folder(const std::string& path)
{
#if defined(_WIN32)
    // Paths are UTF-8; the narrow calls would read them in the ANSI code page.
    const std::optional<std::filesystem::path> local = path_from_utf8(path);
    // With the error_code overload a missing or unreadable path gives false instead of an
    // exception, which matters on a pool thread.
    std::error_code error;
    return local && std::filesystem::is_directory(*local, error);
#else
    struct stat st {
    };
    // A failed stat, for instance on a path that no longer exists, counts as "not a folder".
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

std::vector<std::string> listed_names(const FilePane& pane)
{
    // The parent row is left out because it is not an entry of this directory: a listing of the
    // parent row, "a" and "b" yields "a" and "b".
    std::vector<std::string> names;
    const FileListing& listing = pane.state().listing();
    names.reserve(listing.row_count());
    for (std::size_t row = 0; row < listing.row_count(); ++row)
        if (!listing.entry(row).is_parent_entry())
            names.push_back(listing.entry(row).name);
    return names;
}

// Copies the whole listing, parent row included, so that confirm_transfer can move it to a pool
// thread without sharing the pane's state.
std::vector<FileEntry> listed_entries(const FilePane& pane)
{
    std::vector<FileEntry> entries;
    const FileListing& listing = pane.state().listing();
    entries.reserve(listing.row_count());
    for (std::size_t row = 0; row < listing.row_count(); ++row)
        entries.push_back(listing.entry(row));
    return entries;
}

} // namespace

UploadPicker system_upload_picker()
{
    return [](QWidget* parent, const QString& prompt, std::function<void(std::vector<std::string>)> chosen) {
        // Qt's own dialog: the system's cannot take files and folders in one choice.
        auto* dialog = new QFileDialog(parent, prompt);
        // Nobody keeps a pointer to the dialog; closing it is what frees it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The widget-based dialog is also required by the code below, which searches its child
        // widgets for the views and the button box.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        auto take_selection = [dialog, chosen] {
            std::vector<std::string> paths;
            // The dialog holds several views, and some are not backed by the file system model.
            // The loop skips those and stops at the first view that yields paths, so a selection
            // visible in two views is not collected twice.
            for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
                auto* model = qobject_cast<QFileSystemModel*>(view->model());
                if (!model || !view->selectionModel())
                    continue;
                // selectedRows gives one index per row, so a file shown with size and date columns
                // still adds a single path.
                for (const QModelIndex& index : view->selectionModel()->selectedRows())
                    paths.push_back(model->filePath(index).toStdString());
                if (!paths.empty())
                    break;
            }
            // Closing only schedules the deletion, so the captured callback is still valid
            // afterwards. With nothing selected the dialog closes and the callback is not called.
            dialog->close();
            if (!paths.empty())
                chosen(std::move(paths));
        };
        // The open button takes whatever is selected, folders included.
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            if (QPushButton* open = buttons->button(QDialogButtonBox::Open)) {
                // Cuts the button off from the dialog's own accept handling, which would enter a
                // selected folder instead of returning it.
                open->disconnect();
                QObject::connect(open, &QPushButton::clicked, dialog, take_selection);
            }
        // Returns at once; the choice arrives later through the callback.
        dialog->open();
    };
}

// `local` may be null: run_operation then reports local files as unavailable, and confirm_transfer
// skips the lookup on disk. Both pickers start as the system ones and can be replaced through the
// setters.
PaneOperations::PaneOperations(OperationPanel& panel, host::HostStore& hosts,
                               std::shared_ptr<LocalDirectoryReader> local, QObject* parent)
    : QObject(parent), m_panel(panel), m_hosts(hosts), m_local(std::move(local)),
      m_directory_picker(system_directory_picker()), m_upload_picker(system_upload_picker()),
      m_inbox(std::make_unique<MainThreadInbox>(this))
{
}

PaneOperations::~PaneOperations()
{
    // Jobs on the pool hold a bare pointer to this object and use it only inside closures posted
    // through the inbox. Closing it here, before the members are destroyed, ends that route.
    m_inbox->close();
}

bool PaneOperations::window_has_dialog() const
{
    return ui::has_open_dialog(m_panel.panel_widget());
}

AnswerTarget PaneOperations::answer_target(bool with_attempt) const
{
    // Only the connection-lost dialog asks for the attempt; for other dialogs it stays nullopt, so
    // their answers are not tied to one connection attempt.
    AnswerTarget target{m_panel.panel_widget(), m_panel.explorer_id(), std::nullopt};
    if (with_attempt)
        target.attempt = m_panel.attempt();
    return target;
}

bool PaneOperations::operations_allowed(PaneSide side) const
{
    // The connection matters for the remote side alone: local files can be changed while the
    // session is down, as long as that pane is idle and no dialog is open.
    if (side == PaneSide::Remote && m_panel.connection_state() != ConnectionState::Connected)
        return false;
    return !m_panel.pane(side).state().busy() && !window_has_dialog();
}

void PaneOperations::dispatch(const ExplorerCommand& command)
{
    // The guard reacts to NotConnected only. The transfer and remote operation paths below require
    // Connected and test for it themselves.
    if (m_panel.connection_state() == ConnectionState::NotConnected && needs_sftp_session(command)) {
        show_connection_lost();
        return;
    }
    const std::optional<PaneSide> side = side_of(command);
    if (is_pane_command(command)) {
        m_panel.pane(*side).run_command(command);
    } else if (is_queue_command(command)) {
        m_panel.run_queue_command(command);
    } else if (std::holds_alternative<ChooseUploadFiles>(command)) {
        if (m_panel.connection_state() != ConnectionState::Connected)
            return; // nothing was asked yet: no re-sync either
        choose_upload_files();
    } else {
        // These cases are variant positions too. The ones that dereference `side` are limited to
        // commands that carry it.
        switch (command.index()) {
        case 8:
            open_directory_dialog(*side);
            break;
        case 10:
            m_panel.pane(*side).focus_list();
            break;
        case 14:
        case 15:
        case 16:
            run_bookmark_command(command);
            break;
        case 17:
            transfer_selection(*side);
            break;
        case 18: {
            // Download and Upload bring their own paths and target, unlike TransferSelection,
            // which reads them from the two panes. All three meet in confirm_transfer.
            const auto& download = std::get<Download>(command);
            confirm_transfer(TransferDirection::Download, download.remote_paths, download.local_target);
            break;
        }
        case 20:
            confirm_delete(*side);
            break;
        case 21:
            run_operation(std::get<RunOperation>(command));
            break;
        case 22: {
            // Counted again when the command runs, since the selection may have changed after the
            // menu was built. With none or several selected, no dialog opens.
            const std::vector<std::string> names = m_panel.pane(*side).state().selected_names();
            if (names.size() == 1)
                open_name_dialog_for(*side, NameDialogKind{names.front(), NewEntryKind::Folder});
            break;
        }
        case 23:
            // The nullopt in place of an existing name is what sets a new entry apart from the
            // rename above.
            open_name_dialog_for(*side, NameDialogKind{std::nullopt, std::get<NewEntry>(command).kind});
            break;
        case 24:
            show_properties(*side);
            break;
        case 26: {
            const auto& upload = std::get<Upload>(command);
            confirm_transfer(TransferDirection::Upload, upload.local_paths, upload.remote_target);
            break;
        }
        default:
            break; // 36 closes the tab before it gets here
        }
    }
    // Also reached when a handler declined to act, for example a delete with nothing selected.
    m_panel.sync_panes();
}

void PaneOperations::show_connection_lost()
{
    if (window_has_dialog())
        return;
    // The host record may no longer exist, in which case the notice is built without a name.
    const host::HostRecord* host = m_hosts.find_host(m_panel.host_id());
    const ConnectionLostNotice notice =
        connection_lost_notice(host ? std::optional<std::string>(host->name) : std::nullopt,
                               m_panel.pane(PaneSide::Remote).state().error(),
                               m_panel.first_open_transfer_is_stopped(), m_panel.worker_busy());
    open_connection_lost_dialog(m_panel.panel_widget(), answer_target(true), notice);
}

void PaneOperations::open_directory_dialog(PaneSide side)
{
    // The side becomes active even if the check below then keeps the dialog from opening.
    m_panel.set_active_side(side);
    FilePane& pane = m_panel.pane(side);
    // Asks the pane for its connection state, not the panel, so the answer depends on the side.
    if (pane.state().connection() != ConnectionState::Connected || window_has_dialog())
        return;
    OpenDirectorySpec spec{side, pane.state().current_path(), pane.state().home_path(), m_panel.host_id()};
    open_open_directory_dialog(m_panel.panel_widget(), answer_target(false), std::move(spec), m_hosts, pane.table(),
                               m_directory_picker);
}

void PaneOperations::run_bookmark_command(const ExplorerCommand& command)
{
    const host::HostId host = m_panel.host_id();
    if (const auto* add = std::get_if<AddBookmark>(&command)) {
        // A missing path means the pane's current one, which is what the bookmark menu items send.
        std::string path = add->path.value_or(m_panel.pane(add->side).state().current_path());
        (void)m_hosts.add_bookmark(host, store_side(add->side), std::move(path)); // the store reports its own failures
        return;
    }
    if (const auto* remove = std::get_if<RemoveBookmark>(&command)) {
        (void)m_hosts.delete_bookmark(host, store_side(remove->side), remove->path);
        return;
    }
    // std::get throws on any other alternative, so dispatch must send only the three bookmark
    // commands here.
    const auto& move = std::get<MoveBookmark>(command);
    (void)m_hosts.reorder_bookmarks(host, store_side(move.side), move.path, std::size_t(move.position));
}

void PaneOperations::confirm_delete(PaneSide side)
{
    // Names and directory are collected before the question is shown, so the answer concerns what
    // was selected at that moment.
    std::vector<std::string> names = m_panel.pane(side).state().selected_names();
    if (names.empty() || !operations_allowed(side))
        return;
    open_delete_confirmation(m_panel.panel_widget(), answer_target(false), side, std::move(names),
                             m_panel.pane(side).state().current_path());
}

void PaneOperations::open_name_dialog_for(PaneSide side, NameDialogKind kind)
{
    if (!operations_allowed(side))
        return;
    FilePane& pane = m_panel.pane(side);
    // The names already listed are gathered as the dialog opens; entries that appear later are not
    // in that list.
    open_name_dialog(m_panel.panel_widget(), answer_target(false), side, std::move(kind), listed_names(pane),
                     pane.state().current_path(), pane.table());
}

void PaneOperations::show_properties(PaneSide side)
{
    std::vector<FileEntry> entries = m_panel.pane(side).state().selected_entries();
    if (entries.empty() || !operations_allowed(side))
        return;
    open_properties_dialog(m_panel.panel_widget(), answer_target(false), side, std::move(entries),
                           m_panel.pane(side).state().current_path());
}

void PaneOperations::run_operation(const RunOperation& command)
{
    const PaneSide side = command.side;
    // An open dialog does not block this step, unlike in operations_allowed; only the connection
    // and a busy pane do.
    if (side == PaneSide::Remote && m_panel.connection_state() != ConnectionState::Connected)
        return;
    PaneState& pane = m_panel.pane(side).state();
    if (pane.busy())
        return;
    // Ids start at 1 and are not reused during this object's life. The operation is registered
    // before it is sent because finish_operation ignores unknown ids: without the entry, an
    // immediate failure would leave the pane busy.
    const std::uint64_t id = ++m_operation_counter;
    m_pending.insert_or_assign(id, PendingOperation{name_to_select(command.operation), failure_label(command.operation), side});
    pane.set_busy(true);
    if (side == PaneSide::Remote) {
        // Building the remote request can fail by itself; that error takes the same way out as one
        // reported by the worker.
        Result<sftp::RemoteOperation> operation = remote_operation(command.directory, command.operation);
        if (!operation) {
            finish_operation(id, std::unexpected(operation.error()));
            return;
        }
        // On success nothing more happens here. The pane stays busy until the tab passes the
        // worker's answer to finish_operation under the same id.
        if (!m_panel.send_worker_command(sftp::command::Operation{std::move(*operation), id}))
            finish_operation(id, fail(ErrorKind::Unavailable, ModelText::tr("SFTP 未连接，请重新连接")));
        return;
    }
    if (!m_local) {
        finish_operation(id, fail(ErrorKind::Unavailable, ModelText::tr("本地文件不可用")));
        return;
    }
    // The directory and the operation are copied into the job because the command they come from
    // may be gone by the time it runs.
    m_local->run([inbox = *m_inbox, self = this, id, directory = command.directory,
                  operation = command.operation](const LocalFileSystem& files) {
        Result<void> outcome = run_local_operation(files, directory, operation);
        (void)inbox.post([self, id, outcome = std::move(outcome)]() mutable {
            self->finish_operation(id, std::move(outcome));
        }); // a closed inbox: the tab is gone and nobody waits for the outcome
    });
}

void PaneOperations::finish_operation(std::uint64_t id, Result<void> outcome)
{
    const auto at = m_pending.find(id);
    if (at == m_pending.end())
        return;
    // Copied before the erase, which invalidates the iterator and the entry it points to.
    const PendingOperation pending = at->second;
    m_pending.erase(at);
    FilePane& pane = m_panel.pane(pending.side);
    PaneState& state = pane.state();
    state.set_busy(false);
    if (outcome && pending.select_after) {
        // Set before the refresh at the end, since the entry to select may not be in the listing
        // now on screen.
        state.set_pending_selection(pending.select_after);
        // The new or renamed entry is what the next key (F2, Delete) is
        // meant for: the list takes the focus, unless it went elsewhere meanwhile.
        const QWidget* focus = QApplication::focusWidget();
        QWidget* panel = m_panel.panel_widget();
        if (!focus || focus == panel || panel->isAncestorOf(focus))
            pane.focus_list();
    }
    if (!outcome) {
        // The text may quote the server: its controls are shown, never acted on.
        ui::Notification notification = ui::Notification::error(qtext(display_name(outcome.error().message)));
        notification.title = qtext(ModelText::tr(pending.failure_label));
        ui::notify(m_panel.panel_widget(), notification);
    }
    // Refreshes after a failure as well, because an error does not prove that nothing on disk has
    // changed.
    state.navigate(state.current_path(), NavigationKind::Refresh);
    // Emitted last, so a receiver finds the entry gone from m_pending and the refresh already
    // requested.
    Q_EMIT operation_finished(id, outcome.has_value());
}

void PaneOperations::forget_remote_operations()
{
    // Local operations stay registered and finish normally. The id counter is not reset, so a late
    // remote answer cannot match a newer operation.
    std::erase_if(m_pending, [](const auto& item) { return item.second.side == PaneSide::Remote; });
    m_panel.pane(PaneSide::Remote).state().set_busy(false);
}

void PaneOperations::transfer_selection(PaneSide side)
{
    const PaneState& from = m_panel.pane(side).state();
    // The other pane's directory is the target. With "a.txt" selected in remote "/srv" and the
    // local pane at "/home/u", this asks to download "/srv/a.txt" into "/home/u".
    const PaneState& to = m_panel.pane(other_side(side)).state();
    std::vector<std::string> paths;
    for (const std::string& name : from.selected_names())
        paths.push_back(child_path(from.current_path(), name, from.is_remote()));
    confirm_transfer(side == PaneSide::Remote ? TransferDirection::Download : TransferDirection::Upload, std::move(paths),
                     to.current_path());
}

void PaneOperations::confirm_transfer(TransferDirection direction, std::vector<std::string> paths, std::string target)
{
    if (paths.empty() || m_panel.connection_state() != ConnectionState::Connected || window_has_dialog())
        return;
    const bool download = direction == TransferDirection::Download;
    // `pane` is the source side: remote for a download, local for an upload.
    const PaneState& pane = m_panel.pane(download ? PaneSide::Remote : PaneSide::Local).state();
    std::vector<FileEntry> listing = listed_entries(m_panel.pane(download ? PaneSide::Remote : PaneSide::Local));
    // No lookup function is passed here, so the sources are described from the listing alone and
    // the form can open directly.
    if (download || !m_local) {
        std::vector<TransferSource> sources = transfer_sources(paths, download, listing, pane.current_path(), nullptr);
        open_transfer_form(direction, std::move(paths), std::move(target), std::move(sources));
        return;
    }
    // Upload sources the local pane does not list are looked at on disk,
    // off this thread: a hung mount must not freeze the window.
    m_local->run([inbox = *m_inbox, self = this, paths = std::move(paths), target = std::move(target),
                  listing = std::move(listing), directory = pane.current_path()](const LocalFileSystem&) mutable {
        // Still on the pool thread, so only captured values are read. The paths are moved on after
        // the sources have been derived from them.
        std::vector<TransferSource> sources = transfer_sources(paths, false, listing, directory, is_local_folder);
        (void)inbox.post([self, paths = std::move(paths), target = std::move(target), sources = std::move(sources)]() mutable {
            // Back on the main thread. The direction can be fixed as Upload because downloads
            // returned earlier.
            self->open_transfer_form(TransferDirection::Upload, std::move(paths), std::move(target), std::move(sources));
        });
    });
}

void PaneOperations::open_transfer_form(TransferDirection direction, std::vector<std::string> paths, std::string target,
                                        std::vector<TransferSource> sources)
{
    // Checked again: the folder lookups of an upload may have taken a while.
    if (m_panel.connection_state() != ConnectionState::Connected || window_has_dialog())
        return;
    // The endpoint label and the unfinished-transfer flag are read now, after any lookup, so the
    // form shows the current state.
    TransferFormSpec spec{direction, std::move(sources), m_panel.endpoint_label(), std::move(target),
                          m_panel.has_unfinished_transfers()};
    open_transfer_dialog(m_panel.panel_widget(), answer_target(false), std::move(spec), std::move(paths),
                         m_directory_picker);
}

void PaneOperations::choose_upload_files()
{
    // set_upload_picker accepts an empty function; the command then does nothing.
    if (!m_upload_picker)
        return;
    // Fixed before the picker opens: if the remote pane moves to another folder meanwhile, the
    // upload still goes to the one shown when the user asked.
    const std::string target = m_panel.pane(PaneSide::Remote).state().current_path();
    // The callback captures copies of the answer target and the path but not `this`, as the picker
    // may answer much later.
    const AnswerTarget answer = answer_target(false);
    m_upload_picker(m_panel.panel_widget(), Quorvex::tr("选择要上传的文件或目录"),
                    [answer, target](std::vector<std::string> paths) {
                        // The choice returns as an Upload command, which dispatch hands to
                        // confirm_transfer, where the connection and open dialogs are checked
                        // again.
                        send_answer(answer, Upload{std::move(paths), target});
                    });
}

} // namespace quorvex::explorer
