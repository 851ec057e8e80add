#include "explorer/explorer_panel.h"

#include "core/main_thread.h"
#include "explorer/explorer_internal.h"
#include "explorer/file_pane.h"
#include "explorer/formats.h"
#include "explorer/queue_view.h"
#include "explorer/remote_listing.h"
#include "explorer/transfer_rules.h"
#include "sftp/worker.h"
#include "ui/dialog_layer.h"
#include "ui/notifications.h"

#include <QApplication>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <utility>

namespace quorvex::explorer {

std::uint64_t next_explorer_attempt()
{
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

namespace {

class ThreadWorker final : public ExplorerWorker
{
public:
    explicit ThreadWorker(sftp::SftpWorkerHandle handle) : m_handle(std::move(handle)) {}
    bool send(sftp::SftpCommand command) override { return m_handle.send(std::move(command)); }

private:
    sftp::SftpWorkerHandle m_handle; // sends Shutdown and joins when it goes
};

} // namespace

ExplorerWorkerFactory thread_worker_factory(std::shared_ptr<const sftp::SftpWorkerFactory> factory)
{
    return [factory = std::move(factory)](const host::ConnectionProfile& profile,
                                          Sender<sftp::SftpEvent> events) -> std::unique_ptr<ExplorerWorker> {
        sftp::SftpWorkerHandle handle = sftp::SftpWorkerHandle::start(factory->make(profile), std::move(events));
        if (!handle.is_running())
            return nullptr; // it has reported "无法启动 SFTP：…"
        return std::make_unique<ThreadWorker>(std::move(handle));
    };
}

// Takes the worker's events off their channel on the main thread: woken by
// the channel when an event arrives after a quiet spell, then a turn of at
// most 128 events every 16 ms for as long as events keep coming. Idle tabs
// cost nothing.
class EventPump final : public QObject
{
public:
    EventPump(Receiver<sftp::SftpEvent> events, std::function<void(sftp::SftpEvent)> apply,
              std::function<void(std::size_t)> turn_done, std::function<void()> ended, QObject* parent)
        : QObject(parent), m_inbox(this), m_events(std::move(events)), m_apply(std::move(apply)),
          m_turn_done(std::move(turn_done)), m_ended(std::move(ended))
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(ExplorerPanel::kTurnMs);
        connect(&m_timer, &QTimer::timeout, this, &EventPump::turn);
        m_inbox.post([this] { turn(); });
    }
    // Before the receiver goes: the worker may be about to wake us.
    ~EventPump() override
    {
        m_inbox.close();
        m_events.cancel_notify();
    }

private:
    void turn()
    {
        if (m_done)
            return;
        std::size_t taken = 0;
        bool ended = false;
        while (taken < ExplorerPanel::kEventsPerTurn) {
            Received<sftp::SftpEvent> event =
                taken == 0 ? m_events.try_recv_or_notify([inbox = m_inbox, self = this] {
                    inbox.post([self] { self->wake(); });
                })
                           : m_events.try_recv();
            if (!event) {
                ended = event.error() == RecvError::Ended;
                break;
            }
            ++taken;
            m_apply(std::move(*event));
            if (m_done)
                return; // the panel went away while applying
        }
        if (taken > 0)
            m_turn_done(taken);
        if (ended) {
            m_done = true;
            m_ended();
            return;
        }
        if (taken > 0)
            m_timer.start(); // keep the cadence while events flow
    }
    void wake()
    {
        if (!m_timer.isActive())
            turn();
    }

public:
    void stop() { m_done = true; }

private:
    MainThreadInbox m_inbox;
    Receiver<sftp::SftpEvent> m_events;
    std::function<void(sftp::SftpEvent)> m_apply;
    std::function<void(std::size_t)> m_turn_done;
    std::function<void()> m_ended;
    QTimer m_timer;
    bool m_done = false;
};

namespace {

std::string endpoint_of(const host::ConnectionProfile& profile)
{
    return profile.user + "@" + profile.address + ":" + std::to_string(profile.port);
}

TransferDirection direction_of(const TransferQueueItem* item)
{
    return item ? item->request.direction : TransferDirection::Upload;
}

} // namespace

ExplorerPanel::ExplorerPanel(ExplorerPanelSetup setup, host::HostStore& hosts, QWidget* parent)
    : QWidget(parent), m_setup(std::move(setup)), m_hosts(hosts), m_endpoint(endpoint_of(m_setup.profile))
{
    setObjectName(QStringLiteral("explorer"));
    m_local = new FilePane(PaneSide::Local, m_setup.explorer_id, m_setup.host_id, m_setup.local_home,
                           m_setup.local_places, hosts);
    m_remote = new FilePane(PaneSide::Remote, m_setup.explorer_id, m_setup.host_id, "", {}, hosts);
    m_local->setMinimumWidth(320);
    m_remote->setMinimumWidth(280);

    auto* panes = new QSplitter(Qt::Horizontal);
    panes->setObjectName(QStringLiteral("explorer-panes"));
    panes->setChildrenCollapsible(false);
    panes->addWidget(m_local);
    panes->addWidget(m_remote);

    m_queue_view = new QueueView(*this);
    m_queue_view->setMinimumHeight(96);
    m_queue_view->setMaximumHeight(480);
    m_queue_splitter = new QSplitter(Qt::Vertical);
    m_queue_splitter->setObjectName(QStringLiteral("explorer-queue"));
    m_queue_splitter->setChildrenCollapsible(false);
    m_queue_splitter->addWidget(panes);
    m_queue_splitter->addWidget(m_queue_view);
    m_queue_splitter->setStretchFactor(0, 1);
    m_queue_splitter->setStretchFactor(1, 0);
    m_queue_splitter->setSizes({520, 180});
    m_queue_view->hide(); // shown while the queue holds an item

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_queue_splitter);

    m_operations = std::make_unique<PaneOperations>(*this, hosts, m_setup.local_reader);
    m_local->set_local_reader(m_setup.local_reader);
    m_remote->state().set_remote_list_request([this](const std::string& path, std::uint64_t request) {
        return send_worker_command(sftp::command::Navigate{path, request});
    });
    for (FilePane* pane : {m_local, m_remote})
        connect(pane, &FilePane::error_changed, this, &ExplorerPanel::pane_error_changed);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now)
            return;
        for (FilePane* pane : {m_local, m_remote})
            if (now == pane->table() || pane->table()->isAncestorOf(now))
                set_active_side(pane->state().side());
    });
    set_active_side(PaneSide::Remote);
    m_redraw_timer = new QTimer(this);
    m_redraw_timer->setSingleShot(true);
    connect(m_redraw_timer, &QTimer::timeout, this, &ExplorerPanel::redraw_changed_item);
    connect(this, &ExplorerPanel::transfers_changed, this, [this] {
        m_changed_item.reset(); // every line is drawn anew
        m_redraw_timer->stop();
        m_queue_view->refresh();
        m_queue_view->setVisible(!m_queue.items().empty());
    });

    m_attempt = next_explorer_attempt();
    sync_panes();
    m_local->state().navigate(m_setup.local_home, NavigationKind::Refresh);
    start_worker();
}

ExplorerPanel::~ExplorerPanel()
{
    close();
    if (m_pump)
        m_pump->stop();
    m_worker.reset(); // joins the worker's thread, which has been told to end
}

void ExplorerPanel::start_worker()
{
    auto [events_tx, events_rx] = make_channel<sftp::SftpEvent>();
    if (m_pump) {
        m_pump->stop();
        m_pump->deleteLater();
    }
    m_pump = new EventPump(
        std::move(events_rx), [this](sftp::SftpEvent event) { apply_worker_event(std::move(event)); },
        [this](std::size_t count) { end_turn(count); }, [this] { worker_gone(); }, this);
    m_worker = m_setup.worker_factory ? m_setup.worker_factory(m_setup.profile, std::move(events_tx)) : nullptr;
}

void ExplorerPanel::worker_gone()
{
    m_worker.reset();
    if (m_connection != ConnectionState::NotConnected) {
        m_connection = ConnectionState::NotConnected;
        m_latency.reset();
        m_operations->forget_remote_operations();
        m_remote->state().set_busy(false);
        m_remote->state().clear_listing(m_last_worker_message.empty() ? std::string("SFTP 已断开")
                                                                     : m_last_worker_message);
        Q_EMIT connection_changed();
    }
    // Nothing is with the worker any more: the flag must not block
    // "重新连接", and the item it was running can no longer report.
    m_transfer_busy = false;
    if (const TransferQueueItem* active = m_queue.active(); active)
        m_queue.fail_active({TransferOutcome::Kind::Interrupted,
                             m_last_worker_message.empty() ? std::string("SFTP 已断开") : m_last_worker_message});
    drop_question_dialog();
    m_pending_question.reset();
    sync_panes();
    Q_EMIT transfers_changed();
}

bool ExplorerPanel::send_worker_command(sftp::SftpCommand command)
{
    if (!m_worker)
        return false;
    if (m_worker->send(std::move(command)))
        return true;
    // The worker has ended; its event channel tells the rest once drained.
    return false;
}

FilePane& ExplorerPanel::pane(PaneSide side)
{
    return side == PaneSide::Local ? *m_local : *m_remote;
}

void ExplorerPanel::set_active_side(PaneSide side)
{
    m_active_side = side;
    m_local->state().set_active(side == PaneSide::Local);
    m_remote->state().set_active(side == PaneSide::Remote);
}

void ExplorerPanel::focus_active_pane()
{
    pane(m_active_side).focus_list();
}

void ExplorerPanel::sync_panes()
{
    const bool ready = m_connection != ConnectionState::Connecting;
    PaneState& local = m_local->state();
    local.set_connection(ConnectionState::Connected);
    local.set_sftp_ready(ready);
    PaneState& remote = m_remote->state();
    remote.set_connection(m_connection);
    remote.set_sftp_ready(ready);
    local.sync_file_listing();
    remote.sync_file_listing();
}

bool ExplorerPanel::question_dialog_open() const
{
    return !m_question_dialog.isNull();
}

bool ExplorerPanel::reconnect_allowed() const
{
    return m_connection != ConnectionState::Connecting && !m_transfer_busy && !m_queue.active_is_stopped();
}

void ExplorerPanel::run_command(const ExplorerCommand& command)
{
    m_operations->dispatch(command);
}

void ExplorerPanel::refresh_pane(PaneSide side)
{
    PaneState& state = pane(side).state();
    state.navigate(std::string(state.current_path()), NavigationKind::Refresh);
}

void ExplorerPanel::notify_error(const std::string& text)
{
    // Worker errors carry server texts: their controls are shown, never acted on.
    (void)ui::notify(this, ui::Notification::error(qtext(display_name(text))));
}

void ExplorerPanel::apply_worker_event(sftp::SftpEvent event)
{
    std::visit(
        [this](auto& e) {
            using E = std::decay_t<decltype(e)>;
            (void)e;
            if constexpr (std::is_same_v<E, sftp::event::Connecting>) {
                m_attempt = next_explorer_attempt();
                m_connection = ConnectionState::Connecting;
                m_latency.reset();
                Q_EMIT connection_changed();
                Q_EMIT latency_changed();
            } else if constexpr (std::is_same_v<E, sftp::event::Connected>) {
                m_connection = ConnectionState::Connected;
                PaneState& remote = m_remote->state();
                if (remote.home_path().empty())
                    remote.set_current_path(e.home); // the first connection of this tab
                remote.set_home_path(e.home);
                sync_panes(); // the remote pane navigates only while connected
                refresh_pane(PaneSide::Remote);
                Q_EMIT connection_changed();
                // Waiting items start once the session is up.
                start_next_transfer();
            } else if constexpr (std::is_same_v<E, sftp::event::Disconnected>) {
                m_last_worker_message = e.message;
                m_connection = ConnectionState::NotConnected;
                m_latency.reset();
                m_operations->forget_remote_operations();
                m_remote->state().set_busy(false);
                m_remote->state().clear_listing(e.message);
                Q_EMIT connection_changed();
                Q_EMIT latency_changed();
            } else if constexpr (std::is_same_v<E, sftp::event::Prompt>) {
                Q_EMIT authentication_requested(e.request, m_attempt);
            } else if constexpr (std::is_same_v<E, sftp::event::DirectoryListed>) {
                apply_remote_listing(m_remote->state(), std::move(e));
            } else if constexpr (std::is_same_v<E, sftp::event::OperationFinished>) {
                m_operations->finish_operation(e.number, std::move(e.result));
            } else if constexpr (std::is_same_v<E, sftp::event::Progress>) {
                store_progress(std::move(e));
            } else if constexpr (std::is_same_v<E, sftp::event::Question>) {
                m_pending_question = TransferQuestion{e.id, std::move(e.title), std::move(e.message), e.kind};
                if (!m_question_task) {
                    m_question_task = true;
                    QTimer::singleShot(0, this, [this] { show_pending_question(); });
                }
            } else if constexpr (std::is_same_v<E, sftp::event::Error>) {
                notify_error(e.message);
            } else if constexpr (std::is_same_v<E, sftp::event::TransferFinished>) {
                m_transfer_busy = false;
                start_next_transfer();
                Q_EMIT transfers_changed();
            } else if constexpr (std::is_same_v<E, sftp::event::Latency>) {
                m_latency.emplace(e.round_trip);
                Q_EMIT latency_changed();
            }
        },
        event);
    sync_panes();
}

void ExplorerPanel::store_progress(sftp::event::Progress report)
{
    const TransferQueueItem* before = m_queue.active();
    const std::uint64_t id = before ? before->id : 0;
    const sftp::TransferState state = report.snapshot.state;
    const sftp::TransferDirection direction = report.snapshot.direction;
    const bool state_changed = !before || !before->progress || before->progress->state != state;
    const bool stored = m_queue.store_progress(std::move(report));
    if (!m_queue.has_running()) {
        // Stopped or finished: a question of it can no longer be answered.
        drop_question_dialog();
        m_pending_question.reset();
    }
    if (state == sftp::TransferState::Finished)
        refresh_pane(direction == sftp::TransferDirection::Download ? PaneSide::Local : PaneSide::Remote);
    if (!stored)
        return;
    if (state_changed) {
        Q_EMIT transfers_changed(); // the controls, the title and the tab's toolbar follow the state
        return;
    }
    // A batch of small files reports several times per turn: redrawing the
    // lines (and the first row's height, which the tree view lays out anew)
    // per report was most of the main thread's work. end_turn() redraws.
    if (m_changed_item && *m_changed_item != id)
        m_queue_view->item_changed(*m_changed_item);
    m_changed_item = id;
}

void ExplorerPanel::end_turn(std::size_t count)
{
    if (m_changed_item && !m_redraw_timer->isActive()) {
        const auto since = std::chrono::steady_clock::now() - m_last_redraw;
        if (since >= m_setup.redraw_interval)
            redraw_changed_item();
        else
            m_redraw_timer->start(std::chrono::ceil<std::chrono::milliseconds>(m_setup.redraw_interval - since));
    }
    Q_EMIT events_applied(count);
}

void ExplorerPanel::redraw_changed_item()
{
    if (const std::optional<std::uint64_t> changed = std::exchange(m_changed_item, std::nullopt)) {
        m_queue_view->item_changed(*changed);
        m_last_redraw = std::chrono::steady_clock::now();
    }
}

void ExplorerPanel::drop_question_dialog()
{
    if (!m_question_dialog)
        return;
    QPointer<ui::Dialog> dialog = m_question_dialog;
    m_question_dialog = nullptr;
    ui::DialogLayer* layer = ui::dialog_layer(this);
    if (layer && layer->top() == dialog)
        layer->close_top(); // closed unanswered
}

void ExplorerPanel::show_pending_question()
{
    if (!m_pending_question) {
        m_question_task = false;
        return;
    }
    if (ui::has_open_dialog(this)) {
        QTimer::singleShot(kQuestionRetryMs, this, [this] { show_pending_question(); });
        return;
    }
    m_question_task = false;
    const TransferDirection direction = direction_of(m_queue.current_or_next());
    m_question_dialog = open_conflict_dialog(this, AnswerTarget{this, explorer_id(), m_attempt}, *m_pending_question,
                                             direction);
}

void ExplorerPanel::start_next_transfer()
{
    bool changed = false;
    while (!m_transfer_busy && m_connection == ConnectionState::Connected) {
        std::optional<StartedTransfer> next = m_queue.claim_next_transfer();
        if (!next)
            break;
        changed = true;
        Result<sftp::SftpCommand> job = build_transfer_job(next->request);
        if (!job) {
            m_queue.fail_active({TransferOutcome::Kind::FailedToStart, job.error().message});
            notify_error(job.error().message);
            continue;
        }
        m_transfer_busy = true;
        send_worker_command(std::move(*job)); // refused: the channel's end clears the flag
        break;
    }
    if (changed)
        Q_EMIT transfers_changed();
}

void ExplorerPanel::enqueue(const TransferRequest& request)
{
    if (m_connection != ConnectionState::Connected)
        return; // the dispatcher has told the user already
    Result<sftp::SftpCommand> job = build_transfer_job(request);
    if (!job) {
        notify_error(job.error().message);
        return;
    }
    m_queue.enqueue(request);
    Q_EMIT transfers_changed();
    start_next_transfer();
}

void ExplorerPanel::remove_transfer()
{
    const std::optional<std::uint64_t> target = m_queue.removal_target();
    if (!target)
        return;
    const TransferQueueItem* active = m_queue.active();
    const bool stopped_head = active && active->id == *target && active->is_stopped();
    if (!m_queue.remove(*target))
        return;
    if (stopped_head && m_worker) {
        // The worker keeps the stopped batch for "继续" and "重新连接"; a
        // removed batch must never run again. Its resume records stay.
        m_transfer_busy = true;
        send_worker_command(sftp::command::ForgetStored{});
    }
    Q_EMIT transfers_changed();
    start_next_transfer();
}

void ExplorerPanel::reconnect()
{
    if (m_connection == ConnectionState::Connecting || m_transfer_busy || m_queue.active_is_stopped())
        return;
    if (!m_worker) {
        // The worker has ended: a new one connects at once.
        m_connection = ConnectionState::Connecting;
        m_attempt = next_explorer_attempt();
        m_last_worker_message.clear();
        start_worker();
        sync_panes();
        Q_EMIT connection_changed();
        Q_EMIT transfers_changed();
        return;
    }
    if (m_connection == ConnectionState::Connected)
        disconnect_session();
    m_transfer_busy = true;
    send_worker_command(sftp::command::ResumeTransfer{});
    Q_EMIT transfers_changed();
}

void ExplorerPanel::run_queue_command(const ExplorerCommand& command)
{
    if (const auto* enqueue_command = std::get_if<command::EnqueueTransfer>(&command)) {
        enqueue(enqueue_command->request);
    } else if (const auto* answer = std::get_if<command::AnswerConflict>(&command)) {
        if (!m_pending_question || m_pending_question->id != answer->question_id)
            return;
        m_pending_question.reset();
        m_question_dialog = nullptr;
        send_worker_command(sftp::command::Answer{answer->question_id, static_cast<std::uint8_t>(answer->choice),
                                                  answer->apply_to_all});
    } else if (std::holds_alternative<command::CancelTransfer>(command)) {
        send_worker_command(sftp::command::CancelTransfer{});
    } else if (std::holds_alternative<command::ResumeTransfers>(command)) {
        if (m_transfer_busy || !m_worker)
            return;
        m_transfer_busy = true;
        send_worker_command(sftp::command::ResumeTransfer{});
        Q_EMIT transfers_changed();
    } else if (std::holds_alternative<command::Reconnect>(command)) {
        reconnect();
    } else if (std::holds_alternative<command::DiscardResume>(command)) {
        if (m_transfer_busy || !m_queue.active_is_stopped() || !m_worker)
            return;
        m_queue.fail_active({TransferOutcome::Kind::Discarded, {}});
        m_transfer_busy = true;
        send_worker_command(sftp::command::DiscardResume{});
        Q_EMIT transfers_changed();
    } else if (const auto* select = std::get_if<command::SelectTransfer>(&command)) {
        m_queue.select(select->transfer_id);
        Q_EMIT transfers_changed();
    } else if (const auto* toggle = std::get_if<command::ToggleTransferDetails>(&command)) {
        m_queue.toggle_expanded(toggle->transfer_id);
        Q_EMIT transfers_changed();
    } else if (std::holds_alternative<command::RemoveTransfer>(command)) {
        remove_transfer();
    } else if (std::holds_alternative<command::ClearFinishedTransfers>(command)) {
        m_queue.clear_finished();
        Q_EMIT transfers_changed();
    }
}

bool ExplorerPanel::answer_prompt(std::uint64_t attempt, std::uint64_t prompt_id, ssh::PromptAnswer answer)
{
    if (attempt != m_attempt)
        return false;
    return send_worker_command(sftp::command::PromptAnswer{std::move(answer), prompt_id});
}

void ExplorerPanel::disconnect_session()
{
    send_worker_command(sftp::command::Disconnect{});
    m_connection = ConnectionState::NotConnected;
    m_latency.reset();
    m_remote->state().clear_listing(std::string("SFTP 已断开"));
    if (m_question_dialog) {
        drop_question_dialog();
        m_pending_question.reset();
    }
    sync_panes();
    Q_EMIT connection_changed();
    Q_EMIT latency_changed();
}

void ExplorerPanel::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_worker) {
        disconnect_session();
        send_worker_command(sftp::command::Shutdown{});
    }
}

} // namespace quorvex::explorer
