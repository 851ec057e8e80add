/*
 * Drives one SFTP worker and keeps the model of its connection, its transfers and its pending
 * question. start() opens a channel with a pump and a worker; the pump hands events to
 * apply_worker_event(), which changes the session before it tells the view or emits signals.
 * Commands go the other way through send_worker_command(). m_transfer_busy keeps a second batch or
 * resume command from being started while one is with the worker: it is set on sending and cleared
 * by TransferFinished or by worker_gone(), which runs when the channel has ended. After that,
 * reconnect() can start a new worker on a new channel.
 */
#include "explorer/explorer_session.h"

#include "core/main_thread.h"
#include "core/text.h"
#include "explorer/transfer_rules.h"
#include "sftp/worker.h"

#include <atomic>
#include <utility>

namespace quorvex::explorer {

std::uint64_t next_explorer_attempt()
{
    // Counting from 1 keeps 0, the value m_attempt has before start(), from ever being a real
    // attempt.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

namespace {

// Adapts the thread's handle to the ExplorerWorker interface, so that the session can also run on
// a worker made by another factory. Destroying it blocks until the thread has ended.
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
    // The returned function holds a share of the factory, so it can start workers for as long as
    // the session keeps it, also after a reconnect.
    return [factory = std::move(factory)](const host::ConnectionProfile& profile,
                                          Sender<sftp::SftpEvent> events) -> std::unique_ptr<ExplorerWorker> {
        sftp::SftpWorkerHandle handle = sftp::SftpWorkerHandle::start(factory->make(profile), std::move(events));
        if (!handle.is_running())
            return nullptr; // it has reported "无法启动 SFTP：…"
        return std::make_unique<ThreadWorker>(std::move(handle));
    };
}

namespace {

std::string endpoint_of(const host::ConnectionProfile& profile)
{
    return profile.user + "@" + profile.address + ":" + std::to_string(profile.port);
}

// The text for a session that ended: the worker's last Disconnected message, or a general one when
// the worker went without giving a reason.
std::string lost_message(const std::string& last_worker_message)
{
    return last_worker_message.empty() ? ModelText::tr("SFTP 已断开") : last_worker_message;
}

} // namespace

// m_endpoint reads m_setup, not the moved-from parameter, and so relies on m_setup being declared
// first.
ExplorerSession::ExplorerSession(ExplorerSessionSetup setup, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_endpoint(endpoint_of(m_setup.profile))
{
}

// The order matters: close() tells the worker to end, the pump is stopped so that it delivers
// nothing to a session being destroyed, and only then does the reset wait for the thread. Joining
// without the Shutdown request could wait on a worker that is still at work.
ExplorerSession::~ExplorerSession()
{
    close();
    if (m_pump)
        m_pump->stop();
    m_worker.reset(); // joins the worker's thread, which has been told to end
}

void ExplorerSession::start()
{
    m_attempt = next_explorer_attempt();
    start_worker();
}

// Each worker gets its own channel and pump. The old pump is retired first, so what is left of an
// earlier worker's events is not mixed with the new one's. The new pump is a child of the session,
// which owns it.
void ExplorerSession::start_worker()
{
    auto [events_tx, events_rx] = make_channel<sftp::SftpEvent>();
    if (m_pump)
        m_pump->retire();
    m_pump = new MainThreadPump<sftp::SftpEvent>(
        std::move(events_rx), {kEventsPerTurn, std::chrono::milliseconds(kTurnMs)},
        [this](sftp::SftpEvent event) { apply_worker_event(std::move(event)); },
        [this](std::size_t count) { end_turn(count); }, [this] { worker_gone(); }, this);
    // May leave m_worker null, when there is no factory or the worker could not start.
    // send_worker_command() then returns false, and the end of the channel leads to worker_gone().
    m_worker = m_setup.worker_factory ? m_setup.worker_factory(m_setup.profile, std::move(events_tx)) : nullptr;
}

// Runs once the worker's channel has ended, so its last events have been applied by then. It
// leaves the session as reconnect() expects it: no worker, not connected, not busy.
void ExplorerSession::worker_gone()
{
    m_worker.reset();
    // After a Disconnected event or disconnect_session() the state is already NotConnected, and
    // the view has been told; the check avoids telling it a second time.
    if (m_connection != ConnectionState::NotConnected) {
        m_connection = ConnectionState::NotConnected;
        m_latency.reset();
        if (m_view)
            m_view->session_lost(lost_message(m_last_worker_message));
        Q_EMIT connection_changed();
    }
    // Nothing is with the worker any more: the flag must not block
    // "重新连接", and the item it was running can no longer report.
    m_transfer_busy = false;
    if (const TransferQueueItem* active = m_queue.active(); active)
        m_queue.fail_active({TransferOutcome::Kind::Interrupted, lost_message(m_last_worker_message)});
    // No worker is left to take an answer, so the question goes together with its dialog.
    drop_question();
    if (m_view)
        m_view->state_changed();
    Q_EMIT transfers_changed();
}

bool ExplorerSession::send_worker_command(sftp::SftpCommand command)
{
    if (!m_worker)
        return false;
    if (m_worker->send(std::move(command)))
        return true;
    // The worker has ended; its event channel tells the rest once drained.
    return false;
}

bool ExplorerSession::reconnect_allowed() const
{
    // A stopped item blocks this way because it has its own controls, ResumeTransfers and
    // DiscardResume.
    return m_connection != ConnectionState::Connecting && !m_transfer_busy && !m_queue.active_is_stopped();
}

void ExplorerSession::apply_worker_event(sftp::SftpEvent event)
{
    std::visit(
        [this](auto& e) {
            using E = std::decay_t<decltype(e)>;
            (void)e;
            if constexpr (std::is_same_v<E, sftp::event::Connecting>) {
                // A new number for each connection the worker begins. Prompts shown for the
                // previous one still carry the old number, and answer_prompt() turns their answers
                // away.
                m_attempt = next_explorer_attempt();
                m_connection = ConnectionState::Connecting;
                m_latency.reset();
                Q_EMIT connection_changed();
                Q_EMIT latency_changed();
            } else if constexpr (std::is_same_v<E, sftp::event::Connected>) {
                // Set before the view is called: its session_connected() syncs the panes from
                // connection_state() and needs to find Connected there.
                m_connection = ConnectionState::Connected;
                if (m_view)
                    m_view->session_connected(e.home);
                Q_EMIT connection_changed();
                // Waiting items start once the session is up.
                start_next_transfer();
            } else if constexpr (std::is_same_v<E, sftp::event::Disconnected>) {
                // Kept because worker_gone() may follow and uses the same text for the interrupted
                // transfer.
                m_last_worker_message = e.message;
                m_connection = ConnectionState::NotConnected;
                m_latency.reset();
                if (m_view)
                    m_view->session_lost(e.message);
                Q_EMIT connection_changed();
                Q_EMIT latency_changed();
            } else if constexpr (std::is_same_v<E, sftp::event::Prompt>) {
                // The attempt goes out with the request and has to come back unchanged in
                // answer_prompt().
                Q_EMIT authentication_requested(e.request, m_attempt);
            } else if constexpr (std::is_same_v<E, sftp::event::DirectoryListed>) {
                if (m_view)
                    m_view->listing_arrived(std::move(e));
            } else if constexpr (std::is_same_v<E, sftp::event::OperationFinished>) {
                if (m_view)
                    m_view->operation_finished(std::move(e));
            } else if constexpr (std::is_same_v<E, sftp::event::Progress>) {
                store_progress(std::move(e));
            } else if constexpr (std::is_same_v<E, sftp::event::Question>) {
                // Stored before the view hears of it, since the view reads pending_question()
                // later, when it can open a dialog.
                m_pending_question = TransferQuestion{e.id, std::move(e.title), std::move(e.message), e.kind};
                if (m_view)
                    m_view->question_arrived();
            } else if constexpr (std::is_same_v<E, sftp::event::Error>) {
                if (m_view)
                    m_view->error_reported(e.message);
            } else if constexpr (std::is_same_v<E, sftp::event::TransferFinished>) {
                // Cleared first, because start_next_transfer() does nothing while the flag is set.
                // The signal follows even if no item was waiting, as the flag itself has changed.
                m_transfer_busy = false;
                start_next_transfer();
                Q_EMIT transfers_changed();
            } else if constexpr (std::is_same_v<E, sftp::event::Latency>) {
                // emplace() fills the outer optional even when the measurement has no value, which
                // keeps "measured, no reply" apart from "not measured yet".
                m_latency.emplace(e.round_trip);
                Q_EMIT latency_changed();
            }
        },
        event);
    if (m_view)
        m_view->state_changed();
}

void ExplorerSession::store_progress(sftp::event::Progress report)
{
    // The item, its id and the report's fields are read before the queue stores the report:
    // storing moves the report away and may end the item, after which active() need not return it.
    const TransferQueueItem* before = m_queue.active();
    const std::uint64_t id = before ? before->id : 0;
    const sftp::TransferState state = report.snapshot.state;
    const sftp::TransferDirection direction = report.snapshot.direction;
    // An item's first report counts as a change, as it has no progress to compare with. So a first
    // Running report emits transfers_changed(), and a second Running report takes the cheaper
    // item_progressed() path.
    const bool state_changed = !before || !before->progress || before->progress->state != state;
    const bool stored = m_queue.store_progress(std::move(report));
    if (!m_queue.has_running()) {
        // Stopped or finished: a question of it can no longer be answered.
        drop_question();
    }
    // A download writes into the local side and an upload into the remote one. This stands before
    // the `stored` check, so the pane is read again even when the queue did not take the report.
    if (state == sftp::TransferState::Finished && m_view)
        m_view->transfer_landed(direction == sftp::TransferDirection::Download ? PaneSide::Local : PaneSide::Remote);
    if (!stored)
        return;
    if (state_changed) {
        Q_EMIT transfers_changed(); // the controls, the title and the tab's toolbar follow the state
        return;
    }
    if (m_view)
        m_view->item_progressed(id);
}

void ExplorerSession::end_turn(std::size_t count)
{
    if (m_view)
        m_view->turn_ended();
    Q_EMIT events_applied(count);
}

void ExplorerSession::drop_question()
{
    if (m_view)
        (void)m_view->drop_question(); // whether a dialog was open does not matter here
    m_pending_question.reset();
}

// Hands the worker at most one job. If the first of three waiting requests cannot be built, it is
// marked FailedToStart and reported, the second is sent, and the third waits for the next
// TransferFinished. Calling it at any time is harmless: while busy or not connected it does
// nothing.
void ExplorerSession::start_next_transfer()
{
    bool changed = false;
    while (!m_transfer_busy && m_connection == ConnectionState::Connected) {
        // Claiming makes the item the active one, which is why fail_active() below hits this
        // request.
        std::optional<StartedTransfer> next = m_queue.claim_next_transfer();
        if (!next)
            break;
        changed = true;
        Result<sftp::SftpCommand> job = build_transfer_job(next->request);
        if (!job) {
            m_queue.fail_active({TransferOutcome::Kind::FailedToStart, job.error().message});
            if (m_view)
                m_view->error_reported(job.error().message);
            continue;
        }
        m_transfer_busy = true;
        send_worker_command(std::move(*job)); // refused: the channel's end clears the flag
        break;
    }
    if (changed)
        Q_EMIT transfers_changed();
}

void ExplorerSession::enqueue(const TransferRequest& request)
{
    // Without a session the dispatcher has shown the connection-lost dialog.
    // While one is being set up (a reconnect), the request is queued like any
    // other: it waits in the queue and starts when the session is back.
    if (m_connection == ConnectionState::NotConnected)
        return;
    // Built here only as a test, so that a request that cannot become a job is reported at once
    // and never enters the queue. The job itself is built again when the item is claimed.
    Result<sftp::SftpCommand> job = build_transfer_job(request);
    if (!job) {
        if (m_view)
            m_view->error_reported(job.error().message);
        return;
    }
    m_queue.enqueue(request);
    Q_EMIT transfers_changed();
    start_next_transfer();
}

void ExplorerSession::remove_transfer()
{
    const std::optional<std::uint64_t> target = m_queue.removal_target();
    if (!target)
        return;
    const TransferQueueItem* active = m_queue.active();
    // Worked out before remove(), after which `active` may point to an item that is gone.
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
    // Does nothing after ForgetStored, as the flag was just set; the next item then starts on
    // TransferFinished. In the other cases a waiting item can start right away.
    start_next_transfer();
}

// Takes one of two ways. Without a worker it starts a new one; with a live worker it ends the
// current connection, if there is one, and sends ResumeTransfer.
void ExplorerSession::reconnect()
{
    if (!reconnect_allowed())
        return;
    if (!m_worker) {
        // The worker has ended: a new one connects at once.
        m_connection = ConnectionState::Connecting;
        // The number changes here too, before the worker's own Connecting event raises it again,
        // so an answer meant for the ended worker is already out of date.
        m_attempt = next_explorer_attempt();
        m_last_worker_message.clear();
        start_worker();
        if (m_view)
            m_view->state_changed();
        Q_EMIT connection_changed();
        Q_EMIT transfers_changed();
        return;
    }
    // Disconnect has to be queued ahead of ResumeTransfer, so that the worker drops the old
    // connection before it resumes.
    if (m_connection == ConnectionState::Connected)
        disconnect_session();
    m_transfer_busy = true;
    send_worker_command(sftp::command::ResumeTransfer{});
    Q_EMIT transfers_changed();
}

// Handles the command kinds that concern the queue; another kind matches no branch and is ignored.
void ExplorerSession::run_queue_command(const ExplorerCommand& command)
{
    if (const auto* enqueue_command = std::get_if<command::EnqueueTransfer>(&command)) {
        enqueue(enqueue_command->request);
    } else if (const auto* answer = std::get_if<command::AnswerConflict>(&command)) {
        // A dialog may answer after its question was dropped or replaced. Its id then no longer
        // matches, and the answer must not reach the newer question.
        if (!m_pending_question || m_pending_question->id != answer->question_id)
            return;
        m_pending_question.reset();
        // Cancelling (a dismissed question too) stops the transfer: the row
        // no longer waits for an answer.
        if (answer->choice == QuestionChoice::Cancel)
            m_queue.mark_stopping();
        if (m_view)
            m_view->question_answered();
        send_worker_command(sftp::command::Answer{answer->question_id, static_cast<std::uint8_t>(answer->choice),
                                                  answer->apply_to_all});
        Q_EMIT transfers_changed();
    } else if (std::holds_alternative<command::CancelTransfer>(command)) {
        m_queue.mark_stopping();
        send_worker_command(sftp::command::CancelTransfer{});
        Q_EMIT transfers_changed();
    } else if (std::holds_alternative<command::ResumeTransfers>(command)) {
        // The flag must not be set without a worker: no TransferFinished would come to clear it,
        // and the queue would stay blocked.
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
        // The item leaves the active place before the worker is told, so the queue shows it as
        // Discarded at once. The flag holds back the next transfer until the worker reports
        // TransferFinished.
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

bool ExplorerSession::answer_prompt(std::uint64_t attempt, std::uint64_t prompt_id, ssh::PromptAnswer answer)
{
    // For example, a prompt raised in attempt 4 and answered after a reconnect has begun attempt 5
    // is refused, so a password typed for the old connection is not sent into the new one.
    if (attempt != m_attempt)
        return false;
    return send_worker_command(sftp::command::PromptAnswer{std::move(answer), prompt_id});
}

// Does not wait for the worker: the state changes here even if the command was refused. The view's
// calls come after the change, because state_changed() makes the panes read it.
void ExplorerSession::disconnect_session()
{
    send_worker_command(sftp::command::Disconnect{});
    m_connection = ConnectionState::NotConnected;
    m_latency.reset();
    if (m_view) {
        m_view->session_closed();
        if (m_view->drop_question())
            m_pending_question.reset();
        m_view->state_changed();
    }
    Q_EMIT connection_changed();
    Q_EMIT latency_changed();
}

void ExplorerSession::close()
{
    // The tab may close the session before destroying it; the destructor's own call then sends
    // nothing more.
    if (m_closed)
        return;
    m_closed = true;
    if (m_worker) {
        disconnect_session();
        // Sent after the Disconnect from disconnect_session(), and the channel keeps that order.
        send_worker_command(sftp::command::Shutdown{});
    }
}

} // namespace quorvex::explorer
