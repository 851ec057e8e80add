#pragma once

// ExplorerPanel: the view of one SFTP tab's ExplorerSession. It holds the
// local and the remote FilePane side by side over the transfer queue's
// view, runs the pane operations (PaneOperations) and asks the worker's
// questions in dialogs; what the session's events mean for the panes
// arrives through ExplorerSessionView. The queue view's lines of the item
// in progress are redrawn at most once per pump turn, however many
// reports the turn folded into them, and at most every 50 ms (the rate the
// worker reports bytes at); a change of state shows at once. The session
// must outlive the panel. Main thread only.

#include "explorer/explorer_session.h"
#include "explorer/pane_operations.h"
#include "explorer/transfer_dialog.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QSplitter;
class QTimer;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::explorer {

class FilePane;
class QueueView;

struct ExplorerPanelSetup {
    std::string local_home;
    std::vector<Place> local_places;
    std::shared_ptr<LocalDirectoryReader> local_reader;
    // The least time between two redraws of the line in progress.
    std::chrono::milliseconds redraw_interval{50};
};

class ExplorerPanel final : public QWidget, public OperationPanel, private ExplorerSessionView
{
    Q_OBJECT

public:
    static constexpr int kQuestionRetryMs = 50;

    ExplorerPanel(ExplorerSession& session, ExplorerPanelSetup setup, host::HostStore& hosts,
                  QWidget* parent = nullptr);
    ~ExplorerPanel() override;

    ExplorerSession& session() { return m_session; }

    // ---- What the tab reads (the session's, for the tab's convenience).
    const TransferQueue& queue() const { return m_session.queue(); }
    bool transfer_busy() const { return m_session.transfer_busy(); }
    bool worker_running() const { return m_session.worker_running(); }
    const std::optional<std::optional<std::chrono::nanoseconds>>& latency() const { return m_session.latency(); }
    const std::optional<TransferQuestion>& pending_question() const { return m_session.pending_question(); }
    bool reconnect_allowed() const { return m_session.reconnect_allowed(); }
    bool question_dialog_open() const;
    PaneSide active_side() const { return m_active_side; }
    PaneOperations& operations() { return *m_operations; }
    FilePane& local_pane() { return *m_local; }
    FilePane& remote_pane() { return *m_remote; }
    QueueView& queue_view() { return *m_queue_view; }
    QSplitter* queue_splitter() const { return m_queue_splitter; }

    // ---- What the tab does.
    // Runs a command the workspace routed here (its attempt already checked).
    void run_command(const ExplorerCommand& command);
    void disconnect_session() { m_session.disconnect_session(); }
    void close() { m_session.close(); }
    bool answer_prompt(std::uint64_t attempt, std::uint64_t prompt_id, ssh::PromptAnswer answer)
    {
        return m_session.answer_prompt(attempt, prompt_id, std::move(answer));
    }
    void focus_active_pane();

    // ---- OperationPanel.
    QWidget* panel_widget() override { return this; }
    std::uint64_t explorer_id() const override { return m_session.explorer_id(); }
    std::uint64_t attempt() const override { return m_session.attempt(); }
    host::HostId host_id() const override { return m_session.host_id(); }
    ConnectionState connection_state() const override { return m_session.connection_state(); }
    bool worker_busy() const override { return m_session.transfer_busy(); }
    bool first_open_transfer_is_stopped() const override { return queue().active_is_stopped(); }
    bool has_unfinished_transfers() const override { return queue().unfinished_count() > 0; }
    std::string endpoint_label() const override { return m_session.endpoint_label(); }
    FilePane& pane(PaneSide side) override;
    void set_active_side(PaneSide side) override;
    bool send_worker_command(sftp::SftpCommand command) override
    {
        return m_session.send_worker_command(std::move(command));
    }
    void run_queue_command(const ExplorerCommand& command) override { m_session.run_queue_command(command); }
    void sync_panes() override;

Q_SIGNALS:
    // The session's, passed on.
    void connection_changed();
    void transfers_changed();
    void latency_changed();
    void events_applied(std::size_t count);
    // The status bar's message may have changed.
    void pane_error_changed();

private:
    // ---- ExplorerSessionView.
    void session_connected(const std::string& home) override;
    void session_lost(const std::string& message) override;
    void session_closed() override;
    void listing_arrived(sftp::event::DirectoryListed listed) override;
    void operation_finished(sftp::event::OperationFinished finished) override;
    void error_reported(const std::string& text) override;
    void transfer_landed(PaneSide side) override;
    void item_progressed(std::uint64_t id) override;
    void question_arrived() override;
    bool drop_question() override;
    void question_answered() override;
    void state_changed() override { sync_panes(); }
    void turn_ended() override;

    void redraw_changed_item();
    void show_pending_question();
    void refresh_pane(PaneSide side);

    ExplorerSession& m_session;
    ExplorerPanelSetup m_setup;
    FilePane* m_local = nullptr;
    FilePane* m_remote = nullptr;
    QSplitter* m_queue_splitter = nullptr;
    QueueView* m_queue_view = nullptr;
    std::unique_ptr<PaneOperations> m_operations;

    PaneSide m_active_side = PaneSide::Remote;
    QPointer<ui::Dialog> m_question_dialog;
    bool m_question_task = false;
    // The item whose queue lines this turn's reports changed, redrawn at its end.
    std::optional<std::uint64_t> m_changed_item;
    QTimer* m_redraw_timer = nullptr; // child; the redraw a turn put off
    std::chrono::steady_clock::time_point m_last_redraw;
};

} // namespace quorvex::explorer
