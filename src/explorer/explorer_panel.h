#pragma once

// ExplorerPanel: the content of one SFTP tab. It holds the local and the
// remote FilePane, the tab's transfer queue and the tab's own SFTP worker
// on a "quorvex-sftp" thread, and meets that worker only through its two
// unbounded channels: commands are try-sent, events come back through a
// pump that wakes on the channel's notification, applies at most 128
// events per turn (each followed by a re-sync of the panes) and, while
// events keep coming, takes the next turn 16 ms later. The queue view's
// lines of the item in progress are redrawn at most once per turn, however
// many reports the turn folded into them, and at most every 50 ms (the
// rate the worker reports bytes at); a change of state shows at once. It
// keeps the tab's connection state and attempt number, the worker's
// pending question and the pane operations in flight (PaneOperations), and
// reports to the tab that holds it by signals. Main thread only, except
// the worker.

#include "core/channel.h"
#include "explorer/pane_operations.h"
#include "explorer/transfer_dialog.h"
#include "explorer/transfer_queue.h"
#include "host/connection_profile.h"
#include "sftp/messages.h"
#include "ssh/prompt.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSplitter;
class QTimer;

namespace quorvex::sftp {
class SftpWorkerFactory;
}
namespace quorvex::ui {
class Dialog;
}

namespace quorvex::explorer {

class EventPump;
class FilePane;
class QueueView;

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

struct ExplorerPanelSetup {
    std::uint64_t explorer_id = 0;
    host::HostId host_id = 0;
    host::ConnectionProfile profile;
    std::string local_home;
    std::vector<Place> local_places;
    std::shared_ptr<LocalDirectoryReader> local_reader;
    ExplorerWorkerFactory worker_factory;
    // The least time between two redraws of the line in progress.
    std::chrono::milliseconds redraw_interval{50};
};

class ExplorerPanel final : public QWidget, public OperationPanel
{
    Q_OBJECT

public:
    static constexpr std::size_t kEventsPerTurn = 128;
    static constexpr int kTurnMs = 16;
    static constexpr int kQuestionRetryMs = 50;

    ExplorerPanel(ExplorerPanelSetup setup, host::HostStore& hosts, QWidget* parent = nullptr);
    ~ExplorerPanel() override;

    // ---- What the tab reads.
    const TransferQueue& queue() const { return m_queue; }
    bool transfer_busy() const { return m_transfer_busy; }
    bool worker_running() const { return m_worker != nullptr; }
    // Absent until measured; a measurement without a reply is nullopt inside.
    const std::optional<std::optional<std::chrono::nanoseconds>>& latency() const { return m_latency; }
    const std::optional<TransferQuestion>& pending_question() const { return m_pending_question; }
    bool question_dialog_open() const;
    PaneSide active_side() const { return m_active_side; }
    // The "重新连接" button and menu item: not while connecting, a batch or
    // command is with the worker, or the active item is stopped.
    bool reconnect_allowed() const;
    PaneOperations& operations() { return *m_operations; }
    FilePane& local_pane() { return *m_local; }
    FilePane& remote_pane() { return *m_remote; }
    QueueView& queue_view() { return *m_queue_view; }
    QSplitter* queue_splitter() const { return m_queue_splitter; }

    // ---- What the tab does.
    // Runs a command the workspace routed here (its attempt already checked).
    void run_command(const ExplorerCommand& command);
    // Sends Disconnect; the tab shows "SFTP 已断开" at once.
    void disconnect_session();
    // The tab goes: disconnect, then Shutdown. Also done on destruction.
    void close();
    void focus_active_pane();

    // ---- OperationPanel.
    QWidget* panel_widget() override { return this; }
    std::uint64_t explorer_id() const override { return m_setup.explorer_id; }
    std::uint64_t attempt() const override { return m_attempt; }
    host::HostId host_id() const override { return m_setup.host_id; }
    ConnectionState connection_state() const override { return m_connection; }
    bool worker_busy() const override { return m_transfer_busy; }
    bool first_open_transfer_is_stopped() const override { return m_queue.active_is_stopped(); }
    bool has_unfinished_transfers() const override { return m_queue.unfinished_count() > 0; }
    std::string endpoint_label() const override { return m_endpoint; }
    FilePane& pane(PaneSide side) override;
    void set_active_side(PaneSide side) override;
    bool send_worker_command(sftp::SftpCommand command) override;
    void run_queue_command(const ExplorerCommand& command) override;
    void sync_panes() override;

    // Hands the answer of a connection question to the worker, only while
    // the attempt that asked is the current one.
    bool answer_prompt(std::uint64_t attempt, std::uint64_t prompt_id, ssh::PromptAnswer answer);

Q_SIGNALS:
    // Connecting, Connected, Disconnected, or disconnect().
    void connection_changed();
    // The worker's connection needs the user; answered by answer_prompt.
    void authentication_requested(const quorvex::ssh::PromptRequest& request, std::uint64_t attempt);
    // The queue, the busy flag or the latency changed (toolbar, title, close question).
    void transfers_changed();
    void latency_changed();
    // The status bar's message may have changed.
    void pane_error_changed();
    // One pump turn applied `count` events.
    void events_applied(std::size_t count);

private:
    // One event of a pump turn; the queue line it changed is redrawn at the turn's end.
    void apply_worker_event(sftp::SftpEvent event);
    void end_turn(std::size_t count);
    void redraw_changed_item();
    void start_worker();
    void worker_gone();
    void start_next_transfer();
    void enqueue(const TransferRequest& request);
    void remove_transfer();
    void reconnect();
    void store_progress(sftp::event::Progress report);
    void show_pending_question();
    void drop_question_dialog();
    void refresh_pane(PaneSide side);
    void notify_error(const std::string& text);

    ExplorerPanelSetup m_setup;
    host::HostStore& m_hosts;
    std::string m_endpoint;
    FilePane* m_local = nullptr;
    FilePane* m_remote = nullptr;
    QSplitter* m_queue_splitter = nullptr;
    QueueView* m_queue_view = nullptr;
    std::unique_ptr<PaneOperations> m_operations;

    std::unique_ptr<ExplorerWorker> m_worker;
    EventPump* m_pump = nullptr; // child
    std::string m_last_worker_message;

    ConnectionState m_connection = ConnectionState::Connecting;
    std::uint64_t m_attempt = 0;
    std::optional<std::optional<std::chrono::nanoseconds>> m_latency;
    PaneSide m_active_side = PaneSide::Remote;
    TransferQueue m_queue;
    bool m_transfer_busy = false;
    bool m_closed = false;
    std::optional<TransferQuestion> m_pending_question;
    QPointer<ui::Dialog> m_question_dialog;
    bool m_question_task = false;
    // The item whose queue lines this turn's reports changed, redrawn at its end.
    std::optional<std::uint64_t> m_changed_item;
    QTimer* m_redraw_timer = nullptr; // child; the redraw a turn put off
    std::chrono::steady_clock::time_point m_last_redraw;
};

} // namespace quorvex::explorer
