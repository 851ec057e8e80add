/*
 * Runs PaneOperations in an explorer window against a scripted SFTP worker that answers from
 * prepared results, or against a real SftpWorker. Actions reach PaneOperations through the
 * window's router, and worker commands leave through send_worker_command. The worker's events come
 * back over a channel and are passed to on_event, which updates the remote pane and finishes
 * operations. The scripted worker never reports a connection, so a test that uses it has to call
 * connect_remote itself. Its scripts and its record of commands are shared between threads under
 * one mutex.
 */
#include "operations_harness.h"

#include "core/main_thread.h"
#include "explorer/remote_listing.h"
#include "host/store.h"
#include "ui/dispatch.h"

#include <gtest/gtest.h>

namespace quorvex::explorer::testing {

// The thread enters run at once, so m_thread must stay declared after the members that run uses.
ScriptedSftpWorker::ScriptedSftpWorker(Sender<sftp::SftpCommand> control, Receiver<sftp::SftpCommand> commands,
                                       Sender<sftp::SftpEvent> events)
    : m_control(std::move(control)), m_commands(std::move(commands)), m_events(std::move(events)),
      m_thread("quorvex-test-sftp", [this](std::stop_token) { run(); })
{
}

ScriptedSftpWorker::~ScriptedSftpWorker()
{
    stop();
}

void ScriptedSftpWorker::stop()
{
    // Makes a second call harmless: the window's destructor stops the worker, and the worker's own
    // destructor then calls this again.
    if (!m_thread.joinable())
        return;
    // Shutdown ends the loop; the receiver goes with the thread.
    (void)m_control.send(sftp::command::Shutdown{});
    m_thread.join();
}

// A listing stays in place for repeated visits, and scripting the same path again replaces it.
void ScriptedSftpWorker::script_listing(const std::string& path, Result<sftp::DirectoryListing> listing)
{
    std::lock_guard lock(m_mutex);
    m_listings.insert_or_assign(path, std::move(listing));
}

// Outcomes are used up one per operation, in the order they were added, whatever the operation is.
void ScriptedSftpWorker::script_outcome(Result<void> outcome)
{
    std::lock_guard lock(m_mutex);
    m_outcomes.push_back(std::move(outcome));
}

// Returns a copy, so the caller can read it while the worker keeps recording.
std::vector<sftp::SftpCommand> ScriptedSftpWorker::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::vector<sftp::RemoteOperation> ScriptedSftpWorker::operations() const
{
    std::lock_guard lock(m_mutex);
    std::vector<sftp::RemoteOperation> out;
    for (const sftp::SftpCommand& command : m_seen)
        if (const auto* operation = std::get_if<sftp::command::Operation>(&command))
            out.push_back(operation->operation);
    return out;
}

void ScriptedSftpWorker::run()
{
    // Moved into a local so that the receiver is destroyed when run returns, not when the worker
    // object is.
    Receiver<sftp::SftpCommand> commands = std::move(*m_commands);
    while (std::optional<sftp::SftpCommand> command = commands.recv()) {
        if (std::holds_alternative<sftp::command::Shutdown>(*command))
            return; // the receiver goes: later sends fail as for a worker that ended
        std::unique_lock lock(m_mutex);
        // Recorded before the answer is sent, so a test that has seen the event also finds the
        // command. Shutdown is not recorded.
        m_seen.push_back(*command);
        if (const auto* navigate = std::get_if<sftp::command::Navigate>(&*command)) {
            auto at = m_listings.find(navigate->path);
            // The listing is copied out under the lock, and the lock is released before sending. A
            // path without a script answers as not found.
            Result<sftp::DirectoryListing> answer =
                at != m_listings.end() ? at->second : fail(ErrorKind::NotFound, "No such file");
            lock.unlock();
            (void)m_events.send(sftp::event::DirectoryListed{navigate->request, std::move(answer)});
            continue;
        }
        // Any command other than Navigate and Operation is recorded but gets no event.
        if (const auto* operation = std::get_if<sftp::command::Operation>(&*command)) {
            Result<void> outcome;
            // With no outcome left, the default Result is sent.
            if (!m_outcomes.empty()) {
                outcome = std::move(m_outcomes.front());
                m_outcomes.erase(m_outcomes.begin());
            }
            lock.unlock();
            (void)m_events.send(sftp::event::OperationFinished{operation->number, std::move(outcome)});
        }
    }
}

OperationsWindow::OperationsWindow(std::string local_start) : m_window(std::move(local_start))
{
    auto [command_tx, command_rx] = make_channel<sftp::SftpCommand>();
    auto [event_tx, event_rx] = make_channel<sftp::SftpEvent>();
    // The window and the worker each hold a sender for the same channel: one for commands, the
    // other for the worker's own Shutdown.
    m_commands = command_tx;
    m_worker = std::make_unique<ScriptedSftpWorker>(command_tx, std::move(command_rx), std::move(event_tx));
    set_up(std::move(event_rx));
}

// Uses a real worker; m_worker stays null, which the destructor checks for.
OperationsWindow::OperationsWindow(std::string local_start, sftp::SftpWorker worker) : m_window(std::move(local_start))
{
    auto [event_tx, event_rx] = make_channel<sftp::SftpEvent>();
    m_real_worker = sftp::SftpWorkerHandle::start(std::move(worker), std::move(event_tx));
    set_up(std::move(event_rx));
}

void OperationsWindow::set_up(Receiver<sftp::SftpEvent> events)
{
    // The tab's saved host, which keeps its bookmarks.
    EXPECT_EQ(m_window.hosts().create_host(host::HostSettings::make("web", "127.0.0.1", 22, "root", true, std::nullopt)),
              host_id());
    m_operations = std::make_unique<PaneOperations>(*this, m_window.hosts(), m_window.reader());
    // The request number travels with the command and returns in DirectoryListed, so the pane can
    // match an answer to its request.
    remote().state().set_remote_list_request(
        [this](const std::string& path, std::uint64_t request) {
            return send_worker_command(sftp::command::Navigate{path, request});
        });
    remote().state().set_connection(ConnectionState::Connecting);
    // No pointer is kept here; the root widget passed last is the parent that owns the pump.
    new MainThreadPump<sftp::SftpEvent>(
        std::move(events), {}, [this](sftp::SftpEvent event) { on_event(std::move(event)); }, {}, {}, &m_window.root());
    m_window.set_router([this](const ExplorerAction& action) {
        // Actions without a check are let through for any attempt.
        if (action.panel_check && *action.panel_check != m_attempt)
            return; // made for an earlier connection attempt
        // Ends here and does not reach PaneOperations.
        if (std::holds_alternative<command::StopAndClose>(action.command))
            return;
        m_operations->dispatch(action.command);
    });
}

void OperationsWindow::on_event(sftp::SftpEvent event)
{
    if (auto* listed = std::get_if<sftp::event::DirectoryListed>(&event)) {
        apply_remote_listing(remote().state(), std::move(*listed));
    } else if (auto* finished = std::get_if<sftp::event::OperationFinished>(&event)) {
        m_operations->finish_operation(finished->number, std::move(finished->result));
    } else if (auto* connected = std::get_if<sftp::event::Connected>(&event)) {
        connect_remote(connected->home);
    } else if (auto* lost = std::get_if<sftp::event::Disconnected>(&event)) {
        // The panes are marked as not connected before the outstanding remote operations are
        // dropped.
        m_disconnected = lost->message;
        set_connection(ConnectionState::NotConnected);
        m_operations->forget_remote_operations();
    }
}

bool OperationsWindow::send_worker_command(sftp::SftpCommand command)
{
    if (m_real_worker.is_running())
        return m_real_worker.send(std::move(command));
    return m_commands.send(std::move(command));
}

// Ends the scripted thread before any member is destroyed, so it sends no events into a window
// that is being torn down.
OperationsWindow::~OperationsWindow()
{
    if (m_worker)
        m_worker->stop();
}

// Found by object name, so the result is null if no child is called "explorer".
QWidget* OperationsWindow::panel_widget()
{
    return m_window.root().findChild<QWidget*>("explorer");
}

// Both panes learn whether SFTP is ready, since transfers can also start from the local one. The
// listings are synced last, after all the state they may show has been set.
void OperationsWindow::set_connection(ConnectionState state)
{
    m_connection = state;
    PaneState& pane = remote().state();
    pane.set_connection(state);
    pane.set_sftp_ready(state == ConnectionState::Connected);
    local().state().set_sftp_ready(state == ConnectionState::Connected);
    pane.sync_file_listing();
    local().state().sync_file_listing();
}

void OperationsWindow::connect_remote(const std::string& home)
{
    set_connection(ConnectionState::Connected);
    PaneState& pane = remote().state();
    pane.set_home_path(home);
    pane.set_current_path(home);
    // The path already is the home directory at this point, so its listing is requested as a
    // refresh.
    pane.navigate(home, NavigationKind::Refresh);
}

// The action is handed over for later delivery, so a test must let the event loop run before it
// checks the effect.
void OperationsWindow::send(ExplorerCommand command)
{
    ui::dispatch_later(std::make_unique<ExplorerAction>(explorer_id(), std::move(command)), panel_widget());
}

} // namespace quorvex::explorer::testing
