#pragma once

// PaneOperations: the explorer command dispatcher of one SFTP tab. Every
// command the workspace routes to the tab runs here: the connection guard
// first (a command that needs the SFTP session while it is down opens the
// connection-lost dialog instead), then the pane's own commands,
// bookmarks, the dialogs of the file operations and transfers, and the
// file operations themselves, remote through the SFTP worker and local on
// the local pane's pool. Each operation is registered under a fresh id and
// marks its pane busy until finish_operation; the transfer queue's
// commands go back to the tab. The panes are re-synced after every command
// that was not refused by the guard.
//
// The tab plugs in by implementing OperationPanel and calling dispatch()
// from run_explorer_command, finish_operation() for the worker's
// OperationFinished, and forget_remote_operations() when the worker reports
// the session lost. Main thread only.

#include "explorer/pane_state.h"
#include "explorer/transfer_dialog.h"
#include "host/records.h"
#include "sftp/messages.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>

class QWidget;

namespace quorvex::host {
class HostStore;
}

namespace quorvex::explorer {

class FilePane;
class LocalDirectoryReader;

// What an SFTP tab gives its dispatcher.
class OperationPanel
{
public:
    virtual ~OperationPanel() = default;

    // Dialogs open on its window and answer through it.
    virtual QWidget* panel_widget() = 0;
    virtual std::uint64_t explorer_id() const = 0;
    // The connection attempt; answers that belong to one carry it.
    virtual std::uint64_t attempt() const = 0;
    virtual host::HostId host_id() const = 0;
    virtual ConnectionState connection_state() const = 0;
    // A transfer batch or a reconnection is with the worker.
    virtual bool worker_busy() const = 0;
    // The queue's first open transfer is stopped.
    virtual bool first_open_transfer_is_stopped() const = 0;
    virtual bool has_unfinished_transfers() const = 0;
    // "user@host:port".
    virtual std::string endpoint_label() const = 0;
    virtual FilePane& pane(PaneSide side) = 0;
    virtual void set_active_side(PaneSide side) = 0;
    // One try; false when the worker takes no more commands.
    virtual bool send_worker_command(sftp::SftpCommand command) = 0;
    // EnqueueTransfer, AnswerConflict and the queue's controls (19, 27 to 35).
    virtual void run_queue_command(const ExplorerCommand& command) = 0;
    virtual void sync_panes() = 0;
};

// Asks for local files and folders to upload (several at once) and hands
// the chosen paths to the callback; no call when cancelled.
using UploadPicker = std::function<void(QWidget* parent, const QString& prompt,
                                        std::function<void(std::vector<std::string>)> chosen)>;
// A non-native file dialog that takes files and folders together.
UploadPicker system_upload_picker();

class PaneOperations : public QObject
{
    Q_OBJECT

public:
    PaneOperations(OperationPanel& panel, host::HostStore& hosts, std::shared_ptr<LocalDirectoryReader> local,
                   QObject* parent = nullptr);
    ~PaneOperations() override;

    void dispatch(const ExplorerCommand& command);
    // The end of operation `id`: its pane stops being busy, a failure is
    // shown under the operation's label, the pane is read again and a new
    // or renamed entry is selected. An unknown id changes nothing.
    void finish_operation(std::uint64_t id, Result<void> outcome);
    // The session is gone: remote operations are forgotten without a word
    // (a late answer finds nothing) and the remote pane is free again.
    void forget_remote_operations();
    std::size_t pending_operations() const { return m_pending.size(); }

    void set_directory_picker(DirectoryPicker picker) { m_directory_picker = std::move(picker); }
    void set_upload_picker(UploadPicker picker) { m_upload_picker = std::move(picker); }

Q_SIGNALS:
    // finish_operation ran for a known id (after the refresh was asked for).
    void operation_finished(std::uint64_t id, bool succeeded);

private:
    struct PendingOperation {
        std::optional<std::string> select_after;
        std::string_view failure_label;
        PaneSide side = PaneSide::Local;
    };

    bool window_has_dialog() const;
    AnswerTarget answer_target(bool with_attempt) const;
    void show_connection_lost();
    void open_directory_dialog(PaneSide side);
    void run_bookmark_command(const ExplorerCommand& command);
    void confirm_delete(PaneSide side);
    void open_name_dialog_for(PaneSide side, NameDialogKind kind);
    void show_properties(PaneSide side);
    void run_operation(const command::RunOperation& command);
    void transfer_selection(PaneSide side);
    void confirm_transfer(TransferDirection direction, std::vector<std::string> paths, std::string target);
    void open_transfer_form(TransferDirection direction, std::vector<std::string> paths, std::string target,
                            std::vector<TransferSource> sources);
    void choose_upload_files();
    bool operations_allowed(PaneSide side) const;

    OperationPanel& m_panel;
    host::HostStore& m_hosts;
    std::shared_ptr<LocalDirectoryReader> m_local;
    std::map<std::uint64_t, PendingOperation> m_pending;
    std::uint64_t m_operation_counter = 0;
    DirectoryPicker m_directory_picker;
    UploadPicker m_upload_picker;
    std::unique_ptr<MainThreadInbox> m_inbox;
};

} // namespace quorvex::explorer
