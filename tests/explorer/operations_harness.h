#pragma once

// The SFTP tab's part around a real PaneOperations, for the dispatcher's
// tests and benchmark: the two real panes of PaneWindow, routing of the
// explorer actions as the workspace does it (a stale attempt is dropped),
// the SFTP worker's channels with either a scripted worker on a thread of
// its own (it answers listings from a script and operations with scripted
// outcomes, and records every command) or the real worker, and the tab's
// state a test sets.

#include "pane_harness.h"

#include "core/channel.h"
#include "core/thread_name.h"
#include "explorer/pane_operations.h"
#include "sftp/messages.h"
#include "sftp/worker.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace quorvex::explorer::testing {

class ScriptedSftpWorker
{
public:
    // `control` is a sender of the same command channel, for stop().
    ScriptedSftpWorker(Sender<sftp::SftpCommand> control, Receiver<sftp::SftpCommand> commands,
                       Sender<sftp::SftpEvent> events);
    ~ScriptedSftpWorker();

    void script_listing(const std::string& path, Result<sftp::DirectoryListing> listing);
    // The outcome of the next operations (success when none is scripted).
    void script_outcome(Result<void> outcome);
    std::vector<sftp::SftpCommand> commands() const;
    std::vector<sftp::RemoteOperation> operations() const;
    // Ends the worker: its command channel refuses everything after this.
    void stop();

private:
    void run();

    mutable std::mutex m_mutex;
    std::map<std::string, Result<sftp::DirectoryListing>> m_listings;
    std::vector<Result<void>> m_outcomes;
    std::vector<sftp::SftpCommand> m_seen;
    Sender<sftp::SftpCommand> m_control;
    std::optional<Receiver<sftp::SftpCommand>> m_commands;
    Sender<sftp::SftpEvent> m_events;
    NamedThread m_thread;
};

class OperationsWindow final : public OperationPanel
{
public:
    explicit OperationsWindow(std::string local_start);
    // With the real worker: the remote side connects as the worker reports.
    OperationsWindow(std::string local_start, sftp::SftpWorker worker);
    ~OperationsWindow() override;

    PaneWindow& window() { return m_window; }
    PaneOperations& operations() { return *m_operations; }
    ScriptedSftpWorker& worker() { return *m_worker; }
    // The real worker's last Disconnected text.
    const std::optional<std::string>& disconnected() const { return m_disconnected; }
    FilePane& local() { return m_window.local(); }
    FilePane& remote() { return m_window.remote(); }

    // The remote side connected at `home` (its listing scripted by the test).
    void connect_remote(const std::string& home);
    void set_connection(ConnectionState state);
    void set_worker_busy(bool busy) { m_worker_busy = busy; }
    void set_first_open_stopped(bool stopped) { m_first_open_stopped = stopped; }
    void set_unfinished_transfers(bool unfinished) { m_unfinished = unfinished; }
    void set_attempt(std::uint64_t attempt) { m_attempt = attempt; }
    // Routes a command as the workspace does, from a key or a button.
    void send(ExplorerCommand command);

    const std::vector<ExplorerCommand>& queue_commands() const { return m_queue_commands; }
    int syncs() const { return m_syncs; }
    std::optional<PaneSide> active_side() const { return m_active_side; }

    QWidget* panel_widget() override;
    std::uint64_t explorer_id() const override { return PaneWindow::kExplorerId; }
    std::uint64_t attempt() const override { return m_attempt; }
    host::HostId host_id() const override { return 1; }
    ConnectionState connection_state() const override { return m_connection; }
    bool worker_busy() const override { return m_worker_busy; }
    bool first_open_transfer_is_stopped() const override { return m_first_open_stopped; }
    bool has_unfinished_transfers() const override { return m_unfinished; }
    std::string endpoint_label() const override { return "root@127.0.0.1:22"; }
    FilePane& pane(PaneSide side) override { return m_window.pane(side); }
    void set_active_side(PaneSide side) override { m_active_side = side; }
    bool send_worker_command(sftp::SftpCommand command) override;
    void run_queue_command(const ExplorerCommand& command) override { m_queue_commands.push_back(command); }
    void sync_panes() override { ++m_syncs; }

private:
    void set_up(Receiver<sftp::SftpEvent> events);
    void on_event(sftp::SftpEvent event);

    PaneWindow m_window;
    Sender<sftp::SftpCommand> m_commands;
    std::unique_ptr<ScriptedSftpWorker> m_worker;
    sftp::SftpWorkerHandle m_real_worker;
    std::optional<std::string> m_disconnected;
    std::unique_ptr<PaneOperations> m_operations;
    ConnectionState m_connection = ConnectionState::Connecting;
    std::uint64_t m_attempt = 1;
    bool m_worker_busy = false;
    bool m_first_open_stopped = false;
    bool m_unfinished = false;
    std::optional<PaneSide> m_active_side;
    std::vector<ExplorerCommand> m_queue_commands;
    int m_syncs = 0;
};

} // namespace quorvex::explorer::testing
