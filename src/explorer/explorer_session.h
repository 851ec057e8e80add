#pragma once

// ExplorerSession: the model side of one SFTP tab. It owns the tab's SFTP
// worker on a "quorvex-sftp" thread and meets it only through its two
// unbounded channels: commands are try-sent, events come back through a
// pump that wakes on the channel's notification, applies at most 128
// events per turn and, while events keep coming, takes the next turn 16 ms
// later. It keeps the connection state and attempt number, the latency,
// the transfer queue with the busy flag of the worker, and the worker's
// pending question. What the events mean for the panes, the pane
// operations and the dialogs goes to the ExplorerSessionView that shows
// the session; the tab that holds it follows it by signals. Main thread
// only, except the worker.

#include "core/channel.h"
#include "core/prompt.h"
#include "explorer/pane_state.h"
#include "explorer/transfer_queue.h"
#include "host/connection_profile.h"
#include "sftp/messages.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvex {
class PumpBase;
}
namespace quorvex::sftp {
class SftpWorkerFactory;
}

namespace quorvex::explorer {

// The owner's end of one running worker. Destroying it ends the worker.
class ExplorerWorker
{
public:
    virtual ~ExplorerWorker() = default;
    // One try; false when the worker has ended.
    virtual bool send(sftp::SftpCommand command) = 0;
};

// Starts a worker for the profile that reports on `events`. When it cannot
// start, it says so on `events` (a Disconnected) and may return null.
using ExplorerWorkerFactory =
    std::function<std::unique_ptr<ExplorerWorker>(const host::ConnectionProfile&, Sender<sftp::SftpEvent>)>;

// The real worker, on a thread of its own, made by the shared factory.
ExplorerWorkerFactory thread_worker_factory(std::shared_ptr<const sftp::SftpWorkerFactory> factory);

// The next connection attempt number, shared by every tab of the process (from 1).
std::uint64_t next_explorer_attempt();

// The view's part of the worker's events, called while the session applies
// them. Each call follows the session's own change of state.
class ExplorerSessionView
{
public:
    virtual ~ExplorerSessionView() = default;

    // The session is up at `home`.
    virtual void session_connected(const std::string& home) = 0;
    // The worker reported the session lost, or ended: remote operations are
    // forgotten and the remote listing shows `message`.
    virtual void session_lost(const std::string& message) = 0;
    // The user disconnected: the remote listing shows "SFTP 已断开".
    virtual void session_closed() = 0;
    virtual void listing_arrived(sftp::event::DirectoryListed listed) = 0;
    virtual void operation_finished(sftp::event::OperationFinished finished) = 0;
    virtual void error_reported(const std::string& text) = 0;
    // A finished transfer wrote into `side`, which is read again.
    virtual void transfer_landed(PaneSide side) = 0;
    // A report changed item `id`'s lines but not its state.
    virtual void item_progressed(std::uint64_t id) = 0;
    // The pending question is new; the view asks it when it can.
    virtual void question_arrived() = 0;
    // The pending question can no longer be answered: its dialog, if one
    // is open, closes unanswered. True when one was open.
    virtual bool drop_question() = 0;
    // The pending question was answered through its dialog.
    virtual void question_answered() = 0;
    // After every event and every change of state the panes read.
    virtual void state_changed() = 0;
    // The end of a pump turn.
    virtual void turn_ended() = 0;
};

struct ExplorerSessionSetup {
    std::uint64_t explorer_id = 0;
    host::HostId host_id = 0;
    host::ConnectionProfile profile;
    ExplorerWorkerFactory worker_factory;
};

class ExplorerSession final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t kEventsPerTurn = 128;
    static constexpr int kTurnMs = 16;

    explicit ExplorerSession(ExplorerSessionSetup setup, QObject* parent = nullptr);
    // Closes the session and joins the worker's thread.
    ~ExplorerSession() override;

    // The view that shows the session; null while none does.
    void set_view(ExplorerSessionView* view) { m_view = view; }
    // The first attempt: starts the worker.
    void start();

    // ---- What the tab and the view read.
    std::uint64_t explorer_id() const { return m_setup.explorer_id; }
    host::HostId host_id() const { return m_setup.host_id; }
    // "user@host:port".
    const std::string& endpoint_label() const { return m_endpoint; }
    std::uint64_t attempt() const { return m_attempt; }
    ConnectionState connection_state() const { return m_connection; }
    // Absent until measured; a measurement without a reply is nullopt inside.
    const std::optional<std::optional<std::chrono::nanoseconds>>& latency() const { return m_latency; }
    const TransferQueue& queue() const { return m_queue; }
    // A transfer batch or a reconnection is with the worker.
    bool transfer_busy() const { return m_transfer_busy; }
    bool worker_running() const { return m_worker != nullptr; }
    const std::optional<TransferQuestion>& pending_question() const { return m_pending_question; }
    // The "重新连接" button and menu item: not while connecting, a batch or
    // command is with the worker, or the active item is stopped.
    bool reconnect_allowed() const;

    // ---- What the tab and the view do.
    // One try; false when the worker takes no more commands.
    bool send_worker_command(sftp::SftpCommand command);
    // EnqueueTransfer, AnswerConflict and the queue's controls.
    void run_queue_command(const ExplorerCommand& command);
    // Hands the answer of a connection question to the worker, only while
    // the attempt that asked is the current one.
    bool answer_prompt(std::uint64_t attempt, std::uint64_t prompt_id, ssh::PromptAnswer answer);
    // Sends Disconnect; the tab shows "SFTP 已断开" at once.
    void disconnect_session();
    // The tab goes: disconnect, then Shutdown. Also done on destruction.
    void close();

Q_SIGNALS:
    // Connecting, Connected, Disconnected, or disconnect().
    void connection_changed();
    // The worker's connection needs the user; answered by answer_prompt.
    void authentication_requested(const quorvex::ssh::PromptRequest& request, std::uint64_t attempt);
    // The queue, the busy flag or the latency changed (toolbar, title, close question).
    void transfers_changed();
    void latency_changed();
    // One pump turn applied `count` events.
    void events_applied(std::size_t count);

private:
    void apply_worker_event(sftp::SftpEvent event);
    void end_turn(std::size_t count);
    void start_worker();
    void worker_gone();
    void start_next_transfer();
    void enqueue(const TransferRequest& request);
    void remove_transfer();
    void reconnect();
    void store_progress(sftp::event::Progress report);
    void drop_question();

    ExplorerSessionSetup m_setup;
    std::string m_endpoint;
    ExplorerSessionView* m_view = nullptr;

    std::unique_ptr<ExplorerWorker> m_worker;
    PumpBase* m_pump = nullptr; // child; the events of the current worker
    std::string m_last_worker_message;

    ConnectionState m_connection = ConnectionState::Connecting;
    std::uint64_t m_attempt = 0;
    std::optional<std::optional<std::chrono::nanoseconds>> m_latency;
    TransferQueue m_queue;
    bool m_transfer_busy = false;
    bool m_closed = false;
    std::optional<TransferQuestion> m_pending_question;
};

} // namespace quorvex::explorer
