/*
 * Builds the widgets of one SFTP tab and turns the session's callbacks into updates of the panes,
 * the queue view and the dialogs. User commands go down through PaneOperations and
 * send_worker_command(); results come back through the ExplorerSessionView overrides. Two kinds of
 * work are put off: m_changed_item and its timer fold progress reports into few redraws, and
 * m_question_task marks a worker question that waits until no other dialog is open. The panel
 * registers as the session's view only once the objects its callbacks use exist, and its
 * destructor withdraws it.
 */
#include "explorer/explorer_panel.h"

#include "core/text.h"
#include "explorer/explorer_internal.h"
#include "explorer/file_pane.h"
#include "explorer/formats.h"
#include "explorer/queue_view.h"
#include "explorer/remote_listing.h"
#include "ui/dialog_layer.h"
#include "ui/notifications.h"

#include <QApplication>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace quorvex::explorer {

namespace {

TransferDirection direction_of(const TransferQueueItem* item)
{
    // The queue may have neither a current nor a next item when the dialog opens; Upload then
    // stands in.
    return item ? item->request.direction : TransferDirection::Upload;
}

} // namespace

ExplorerPanel::ExplorerPanel(ExplorerSession& session, ExplorerPanelSetup setup, host::HostStore& hosts,
                             QWidget* parent)
    : QWidget(parent), m_session(session), m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("explorer"));
    m_local = new FilePane(PaneSide::Local, explorer_id(), host_id(), m_setup.local_home, m_setup.local_places, hosts);
    m_remote = new FilePane(PaneSide::Remote, explorer_id(), host_id(), "", {}, hosts);
    m_local->setMinimumWidth(320);
    m_remote->setMinimumWidth(280);

    auto* panes = new QSplitter(Qt::Horizontal);
    panes->setObjectName(QStringLiteral("explorer-panes"));
    panes->setChildrenCollapsible(false);
    panes->addWidget(m_local);
    panes->addWidget(m_remote);

    m_queue_view = new QueueView(m_session.queue(), explorer_id());
    m_queue_view->setMinimumHeight(96);
    // The panes decide how narrow the tab can be: the queue's header row
    // must not widen the centre, or the left dock would give way to it.
    m_queue_view->setSizePolicy(QSizePolicy::Ignored, m_queue_view->sizePolicy().verticalPolicy());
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

    // Made after both panes, because pane() dereferences their pointers.
    m_operations = std::make_unique<PaneOperations>(*this, hosts, m_setup.local_reader);
    m_local->set_local_reader(m_setup.local_reader);
    // The remote pane never lists by itself: a request becomes a Navigate command, and its number
    // travels along with the path. False goes back when the worker takes no commands.
    m_remote->state().set_remote_list_request([this](const std::string& path, std::uint64_t request) {
        return send_worker_command(sftp::command::Navigate{path, request});
    });
    for (FilePane* pane : {m_local, m_remote})
        connect(pane, &FilePane::error_changed, this, &ExplorerPanel::pane_error_changed);
    // A null `now` means that no widget of the application has the focus; the active side then
    // stays as it was, so that focus_active_pane() can return to it. Focus in a widget outside
    // both tables, such as the queue view, leaves it alone too.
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
    // Connected before the signal of the same name is passed on below: Qt runs slots in the order
    // of their connection, so whoever follows the panel's signal finds the queue view already
    // refreshed.
    connect(&m_session, &ExplorerSession::transfers_changed, this, [this] {
        m_changed_item.reset(); // every line is drawn anew
        m_redraw_timer->stop();
        m_queue_view->refresh(m_session.transfer_busy());
        m_queue_view->setVisible(!queue().items().empty());
    });
    connect(&m_session, &ExplorerSession::connection_changed, this, &ExplorerPanel::connection_changed);
    connect(&m_session, &ExplorerSession::transfers_changed, this, &ExplorerPanel::transfers_changed);
    connect(&m_session, &ExplorerSession::latency_changed, this, &ExplorerPanel::latency_changed);
    connect(&m_session, &ExplorerSession::events_applied, this, &ExplorerPanel::events_applied);
    m_session.set_view(this);

    sync_panes();
    m_local->state().navigate(m_setup.local_home, NavigationKind::Refresh);
}

ExplorerPanel::~ExplorerPanel()
{
    // The session outlives the panel and would otherwise keep calling a destroyed view.
    m_session.set_view(nullptr);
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

// The local pane counts as connected whatever the session does, since its files need no server.
// Both panes are unready while connecting, but ready again once the state is NotConnected, so a
// lost session does not lock the local side. The flags are set before the listings are synced from
// them.
void ExplorerPanel::sync_panes()
{
    const ConnectionState connection = connection_state();
    const bool ready = connection != ConnectionState::Connecting;
    PaneState& local = m_local->state();
    local.set_connection(ConnectionState::Connected);
    local.set_sftp_ready(ready);
    PaneState& remote = m_remote->state();
    remote.set_connection(connection);
    remote.set_sftp_ready(ready);
    local.sync_file_listing();
    remote.sync_file_listing();
}

bool ExplorerPanel::question_dialog_open() const
{
    return !m_question_dialog.isNull();
}

void ExplorerPanel::run_command(const ExplorerCommand& command)
{
    m_operations->dispatch(command);
}

void ExplorerPanel::refresh_pane(PaneSide side)
{
    PaneState& state = pane(side).state();
    // The path is copied first, so that navigate() does not read its argument from the state it is
    // changing.
    state.navigate(std::string(state.current_path()), NavigationKind::Refresh);
}

void ExplorerPanel::session_connected(const std::string& home)
{
    PaneState& remote = m_remote->state();
    // An empty home path marks the first connection, so this test must come before
    // set_home_path(). After a reconnect the pane keeps the directory it was in, and the refresh
    // below reads that one again.
    if (remote.home_path().empty())
        remote.set_current_path(home); // the first connection of this tab
    remote.set_home_path(home);
    sync_panes(); // the remote pane navigates only while connected
    refresh_pane(PaneSide::Remote);
}

void ExplorerPanel::session_lost(const std::string& message)
{
    // Operations the lost worker was running will not report back, so they are forgotten and the
    // busy mark is taken off here; otherwise the pane would stay busy.
    m_operations->forget_remote_operations();
    m_remote->state().set_busy(false);
    m_remote->state().clear_listing(message);
}

void ExplorerPanel::session_closed()
{
    m_remote->state().clear_listing(ModelText::tr("SFTP 已断开"));
}

void ExplorerPanel::listing_arrived(sftp::event::DirectoryListed listed)
{
    apply_remote_listing(m_remote->state(), std::move(listed));
}

void ExplorerPanel::operation_finished(sftp::event::OperationFinished finished)
{
    m_operations->finish_operation(finished.number, std::move(finished.result));
}

void ExplorerPanel::error_reported(const std::string& text)
{
    // Worker errors carry server texts: their controls are shown, never acted on.
    (void)ui::notify(this, ui::Notification::error(qtext(display_name(text))));
}

void ExplorerPanel::transfer_landed(PaneSide side)
{
    refresh_pane(side);
}

// Remembers one item per turn. With reports for items 7, 7 and 9, the second 7 draws nothing, the
// 9 draws item 7 at once because its slot is needed, and item 9 waits for the end of the turn.
void ExplorerPanel::item_progressed(std::uint64_t id)
{
    // A batch of small files reports several times per turn: redrawing the
    // lines (and the first row's height, which the tree view lays out anew)
    // per report was most of the main thread's work. turn_ended() redraws.
    if (m_changed_item && *m_changed_item != id)
        m_queue_view->item_changed(*m_changed_item);
    m_changed_item = id;
}

void ExplorerPanel::turn_ended()
{
    // A running timer already covers the change: it draws whatever item is in the slot when it
    // fires.
    if (!m_changed_item || m_redraw_timer->isActive())
        return;
    const auto since = std::chrono::steady_clock::now() - m_last_redraw;
    // With the 50 ms interval, a turn ending 20.6 ms after the last redraw leaves 29.4 ms, which
    // ceil makes 30. Rounding down would let the timer fire before the interval is over.
    if (since >= m_setup.redraw_interval)
        redraw_changed_item();
    else
        m_redraw_timer->start(std::chrono::ceil<std::chrono::milliseconds>(m_setup.redraw_interval - since));
}

void ExplorerPanel::redraw_changed_item()
{
    // Taking the item out of the slot makes a second call harmless: with an empty slot nothing is
    // drawn and the time of the last redraw stays.
    if (const std::optional<std::uint64_t> changed = std::exchange(m_changed_item, std::nullopt)) {
        m_queue_view->item_changed(*changed);
        m_last_redraw = std::chrono::steady_clock::now();
    }
}

void ExplorerPanel::question_arrived()
{
    // One waiting call is enough for several questions, because show_pending_question() reads the
    // session's pending question when it runs, not when it was scheduled.
    if (m_question_task)
        return;
    m_question_task = true;
    // Runs from the event loop, so the dialog does not open in the middle of applying a worker
    // event. With `this` as context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] { show_pending_question(); });
}

bool ExplorerPanel::drop_question()
{
    if (!m_question_dialog)
        return false;
    QPointer<ui::Dialog> dialog = m_question_dialog;
    // Cleared before the close, so the panel no longer counts a question as open while the layer
    // works.
    m_question_dialog = nullptr;
    ui::DialogLayer* layer = ui::dialog_layer(this);
    // close_top() takes whichever dialog is on top, so the check keeps another dialog from being
    // closed in its place.
    if (layer && layer->top() == dialog)
        layer->close_top(); // closed unanswered
    return true;
}

void ExplorerPanel::question_answered()
{
    m_question_dialog = nullptr;
}

void ExplorerPanel::show_pending_question()
{
    const std::optional<TransferQuestion>& question = pending_question();
    // The question may have been dropped or answered while this call waited. Clearing the flag
    // lets the next question schedule a call again.
    if (!question) {
        m_question_task = false;
        return;
    }
    if (ui::has_open_dialog(this)) {
        // m_question_task stays true across retries, so a question arriving meanwhile does not
        // start a second chain of timers.
        QTimer::singleShot(kQuestionRetryMs, this, [this] { show_pending_question(); });
        return;
    }
    m_question_task = false;
    const TransferDirection direction = direction_of(queue().current_or_next());
    // The target carries the attempt number of this moment, which ties the answer to the
    // connection that asked.
    m_question_dialog =
        open_conflict_dialog(this, AnswerTarget{this, explorer_id(), attempt()}, *question, direction);
}

} // namespace quorvex::explorer
