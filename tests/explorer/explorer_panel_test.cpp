// The SFTP tab's panel with a scripted worker: the test plays the worker's
// side of both channels (it records every command the panel sends and puts
// events on the event channel), the panes are real widgets on real local
// files, and dialogs open on a real root view.

#include "explorer/explorer_panel.h"

#include "scripted_explorer_worker.h"

#include "explorer/file_pane.h"
#include "explorer/local_disk.h"
#include "explorer/local_reader.h"
#include "explorer/path_label.h"
#include "explorer/queue_view.h"
#include "host/store.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/root_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <fstream>
#include <numeric>

namespace quorvex::explorer {
namespace {

using testing_support::TempDir;
using testing_support::wait_until;
using namespace std::chrono_literals;
using testing::ScriptedWorkers;

// Fills in only the state and the direction, upload unless told otherwise. Byte counts, target and
// results keep their defaults, so a test that checks a percentage or a file line sets those fields
// on the returned copy.
sftp::TransferSnapshot snapshot(sftp::TransferState state, sftp::TransferDirection direction = sftp::TransferDirection::Upload)
{
    sftp::TransferSnapshot s;
    s.state = state;
    s.direction = direction;
    return s;
}

// The tests follow one order: open() builds and starts the tab, connect() plays the worker's side
// of a successful start, then run() issues commands and m_workers.push() feeds events. A command's
// effect on the queue and on the recorded commands can be checked right after run(), while a
// pushed event takes effect only once the event loop runs, hence the wait_until around such
// checks.
class ExplorerPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kit is shared by the whole process, so the static initialiser installs the key
        // bindings once, for the first test that runs, and later tests reuse them.
        static const bool keys = [] {
            ui::Kit::init().keys().install(ui::key_bindings());
            return true;
        }();
        (void)keys;
        // Written before open(), so the local pane's first listing already contains the file. The
        // temporary stream closes at the end of the statement, which puts the content on disk.
        std::ofstream(m_home / "notes.txt") << "local";
        m_host = m_hosts->create_host(host::HostSettings::make("web-1", "10.0.0.5", 2222, "deploy", true, std::nullopt));
    }
    void TearDown() override
    {
        // The panel was built on references to the session and the host store, so it goes before
        // either of them. If open() was never called the pointer is null and the delete does
        // nothing.
        delete m_panel;
        m_session.reset();
        // Objects released with deleteLater() are freed here, while the fixture's members still
        // exist, instead of lingering until some later test runs an event loop.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The default interval is read from a default-constructed setup, so a test that passes nothing
    // runs with the panel's own value.
    ExplorerPanel& open(std::chrono::milliseconds redraw_interval = ExplorerPanelSetup{}.redraw_interval)
    {
        ExplorerSessionSetup session;
        session.explorer_id = 3;
        session.host_id = m_host;
        // Dereferenced without a check: SetUp has just created this host, so its profile has to be
        // there.
        session.profile = *m_hosts->connection_profile(m_host);
        session.worker_factory = m_workers.factory();
        m_session = std::make_unique<ExplorerSession>(std::move(session));
        ExplorerPanelSetup setup;
        setup.redraw_interval = redraw_interval;
        // Points the local pane at the temporary directory, which keeps the tests independent of
        // the files in the user's real home.
        setup.local_home = m_home.path().string();
        setup.local_reader = m_reader;
        m_panel = new ExplorerPanel(*m_session, std::move(setup), *m_hosts);
        // Started only once the panel exists, so the panel is in place for whatever the start
        // brings, including the refusal that refuse_start scripts.
        m_session->start();
        m_root.set_content(m_panel);
        m_root.resize(1200, 800);
        // The window is really shown at a fixed size, because later checks read isVisible(),
        // keyboard focus and column widths.
        m_root.show();
        return *m_panel;
    }
    // The worker's first events: an attempt, then the session at `home`.
    void connect(const std::string& home = "/home/deploy")
    {
        m_workers.push(sftp::event::Connecting{});
        m_workers.push(sftp::event::Connected{home});
        // The remote pane asks for its directory as a result of the Connected event, so the
        // listing can be answered only after this wait. A failed ASSERT here returns from the
        // helper alone; the calling test carries on.
        ASSERT_TRUE(wait_until([&] { return m_panel->connection_state() == ConnectionState::Connected; }));
        answer_listing(home);
    }
    // Answers the remote pane's newest listing request with an empty directory.
    void answer_listing(const std::string& path)
    {
        // The newest Navigate carries the request number that the answer must echo. Checking its
        // path first catches a pane that asked for another directory than the test expects.
        const auto* navigate = m_workers.last<sftp::command::Navigate>();
        ASSERT_NE(navigate, nullptr);
        ASSERT_EQ(navigate->path, path);
        m_workers.push(sftp::event::DirectoryListed{navigate->request, sftp::DirectoryListing{path, {}}});
        // Waits until the listing has been applied, so a caller can read the pane or count
        // Navigate commands straight afterwards.
        ASSERT_TRUE(wait_until([&] { return m_panel->remote_pane().state().loaded() && !m_panel->remote_pane().state().loading(); }));
    }
    void run(ExplorerCommand command) { m_panel->run_command(command); }
    void enqueue_upload(const std::string& name)
    {
        // Names a file under m_home without creating it. SetUp writes only notes.txt; a test that
        // uploads another name writes that file itself.
        run(command::EnqueueTransfer{{TransferDirection::Upload, {(m_home / name).string()}, "/srv/in"}});
    }
    // Formed from the queue item, not from what the view has drawn. The two can differ for a
    // while, since the view may hold a redraw back for the redraw interval.
    std::string status(std::size_t index) const { return transfer_status_text(m_panel->queue().items().at(index)); }
    // Lets every posted event run; the pump's turns need a wait of their own.
    void settle(std::chrono::milliseconds for_at_least = 60ms)
    {
        // Used where a test must show that something does not happen: there is no condition to
        // wait for, so the loop simply runs for a fixed time before the check.
        QTest::qWait(static_cast<int>(for_at_least.count()));
    }
    ui::Dialog* open_dialog_named(const char* id) const
    {
        // Skips dialogs that exist but are hidden, so nullptr means that no dialog with this id is
        // on screen, not that none is left in the widget tree.
        for (auto* dialog : m_root.findChildren<ui::Dialog*>(QString::fromLatin1(id)))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }

    TempDir m_home{"explorer-panel"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    std::shared_ptr<LocalDirectoryReader> m_reader =
        std::make_shared<LocalDirectoryReader>(std::make_shared<explorer::LocalDisk>());
    host::HostId m_host = 0;
    // Records the panel's commands and holds the events to deliver. It is declared before the
    // session that uses its factory, so it is also destroyed after it.
    ScriptedWorkers m_workers;
    ui::RootView m_root;
    std::unique_ptr<ExplorerSession> m_session;
    // A plain pointer because the panel is also handed to m_root as its content. TearDown deletes
    // it explicitly to get the order right with the session.
    ExplorerPanel* m_panel = nullptr;
};

TEST_F(ExplorerPanelTest, EventsArriveInTurnsOfAtMost128)
{
    ExplorerPanel& panel = open();
    std::vector<std::size_t> turns;
    QObject::connect(&panel, &ExplorerPanel::events_applied, &panel, [&](std::size_t n) { turns.push_back(n); });
    // All 200 events are queued without returning to the event loop, so they are waiting together
    // when the first turn starts. That turn takes 128 and the next one the remaining 200 - 128 =
    // 72.
    for (int i = 0; i < 200; ++i)
        m_workers.push(sftp::event::Latency{std::chrono::milliseconds(i)});
    // Waits on the sum rather than on the number of turns, so a wrong split still ends the wait
    // and shows up in the comparison below.
    ASSERT_TRUE(wait_until([&] { return std::accumulate(turns.begin(), turns.end(), std::size_t{0}) == 200; }));
    EXPECT_EQ(turns, (std::vector<std::size_t>{128, 72}));
    ASSERT_TRUE(panel.latency());
    // The values run from 0 to 199 ms and are applied in order, so the last one pushed is the one
    // that stays.
    EXPECT_EQ(*panel.latency(), std::optional<std::chrono::nanoseconds>(199ms));

    // Quiet, then one event: the channel wakes the pump.
    m_workers.push(sftp::event::Error{"服务器拒绝了请求"});
    // The second turn emptied the channel, so this event can only be applied in a new, third turn.
    EXPECT_TRUE(wait_until([&] { return turns.size() == 3; }));
}

TEST_F(ExplorerPanelTest, ConnectionEventsMoveTheTabAndTheRemotePane)
{
    ExplorerPanel& panel = open();
    EXPECT_EQ(panel.connection_state(), ConnectionState::Connecting);
    // Kept to show that a Connecting event raises the attempt number even though the tab is
    // already in the Connecting state.
    const std::uint64_t first_attempt = panel.attempt();
    m_workers.push(sftp::event::Connecting{});
    ASSERT_TRUE(wait_until([&] { return panel.attempt() != first_attempt; }));
    EXPECT_GT(panel.attempt(), first_attempt);
    connect("/home/deploy");
    PaneState& remote = panel.remote_pane().state();
    EXPECT_EQ(remote.home_path(), "/home/deploy");
    EXPECT_EQ(remote.current_path(), "/home/deploy");

    // Elsewhere, then a reconnection: the pane keeps its directory, only home changes.
    run(command::OpenPath{PaneSide::Remote, "/srv"});
    // Answered before the session is lost, so /srv is the pane's settled directory and no request
    // is outstanding when the count below is taken.
    answer_listing("/srv");
    const std::size_t reads = m_workers.count<sftp::command::Navigate>();
    m_workers.push(sftp::event::Disconnected{"SFTP 连接中断，请重新连接"});
    m_workers.push(sftp::event::Connecting{});
    m_workers.push(sftp::event::Connected{"/home/other"});
    // Connected must lead to exactly one new request. It asks for /srv although the event names
    // /home/other, which shows that the home path moves separately from the current path.
    ASSERT_TRUE(wait_until([&] { return m_workers.count<sftp::command::Navigate>() == reads + 1; }));
    EXPECT_EQ(m_workers.last<sftp::command::Navigate>()->path, "/srv");
    EXPECT_EQ(remote.current_path(), "/srv");
    EXPECT_EQ(remote.home_path(), "/home/other");
}

TEST_F(ExplorerPanelTest, ALostSessionForgetsRemoteOperationsAndShowsTheMessage)
{
    ExplorerPanel& panel = open();
    connect();
    // The worker never answers this while the session lasts, so the operation is still pending and
    // the pane still busy when the session goes.
    run(command::RunOperation{PaneSide::Remote, CreateEntry{"new", NewEntryKind::Folder}, "/home/deploy"});
    ASSERT_EQ(panel.operations().pending_operations(), 1u);
    EXPECT_TRUE(panel.remote_pane().state().busy());
    const auto* operation = m_workers.last<sftp::command::Operation>();
    ASSERT_NE(operation, nullptr);
    // Copied out so that the late answer further down can name the operation after the panel has
    // forgotten it.
    const std::uint64_t number = operation->number;

    // Gives the panel a latency to lose. Without it the check after the disconnection would also
    // pass if the value had never been set.
    m_workers.push(sftp::event::Latency{std::chrono::milliseconds(42)});
    m_workers.push(sftp::event::Disconnected{"SFTP 连接中断，请重新连接"});
    ASSERT_TRUE(wait_until([&] { return panel.connection_state() == ConnectionState::NotConnected; }));
    EXPECT_EQ(panel.operations().pending_operations(), 0u);
    EXPECT_FALSE(panel.remote_pane().state().busy());
    EXPECT_EQ(panel.remote_pane().state().error(), "SFTP 连接中断，请重新连接");
    EXPECT_FALSE(panel.latency()) << "no latency without a session";

    // Its late answer finds nothing: no refresh, no notice.
    const std::size_t reads = m_workers.count<sftp::command::Navigate>();
    // The answer carries the number of a forgotten operation. An operation still on record could
    // have led to a refresh, so the unchanged Navigate count shows that it was dropped.
    m_workers.push(sftp::event::OperationFinished{number, fail(ErrorKind::Io, "Permission denied")});
    settle();
    EXPECT_EQ(m_workers.count<sftp::command::Navigate>(), reads);
}

TEST_F(ExplorerPanelTest, AFinishedTransferRefreshesThePaneThatReceivedIt)
{
    ExplorerPanel& panel = open();
    connect();
    // Both counters are taken after connect(), so the listing it answered does not count as a
    // refresh.
    const std::size_t remote_reads = m_workers.count<sftp::command::Navigate>();
    const std::uint64_t local_loads = panel.local_pane().state().generation();
    // No transfer was enqueued: the snapshot's state and direction are enough to choose the pane.
    // An upload changed the remote side, so one Navigate is expected and the local generation
    // stays put.
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Finished, sftp::TransferDirection::Upload)});
    ASSERT_TRUE(wait_until([&] { return m_workers.count<sftp::command::Navigate>() == remote_reads + 1; }));
    EXPECT_EQ(panel.local_pane().state().generation(), local_loads);
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Finished, sftp::TransferDirection::Download)});
    EXPECT_TRUE(wait_until([&] { return panel.local_pane().state().generation() == local_loads + 1; }));
    // Still one more than at the start: that one came from the upload, and the download added
    // none.
    EXPECT_EQ(m_workers.count<sftp::command::Navigate>(), remote_reads + 1);
}

TEST_F(ExplorerPanelTest, ProgressReportsLeaveTheFileTablesAlone)
{
    ExplorerPanel& panel = open();
    connect();
    PaneState& local = panel.local_pane().state();
    // The table has to be filled before the spy is attached, so that the first load is not
    // mistaken for a redraw caused by progress.
    ASSERT_TRUE(wait_until([&] { return local.loaded() && local.listing().row_count() > 1; }));
    enqueue_upload("notes.txt");
    // Every row of a table redrawn per report was most of the main
    // thread's work during a transfer.
    QSignalSpy redrawn(&local.listing(), &FileListing::dataChanged);
    sftp::TransferSnapshot running = snapshot(sftp::TransferState::Running);
    running.total_bytes = 1000;
    // Sends 50 reports, from 10 to 500 bytes of 1000. The last one gives 500 / 1000 = 50%, so
    // waiting for that text means that all of them have been applied.
    for (std::uint64_t done = 10; done <= 500; done += 10) {
        running.bytes_done = done;
        m_workers.push(sftp::event::Progress{running});
    }
    ASSERT_TRUE(wait_until([&] { return status(0) == "50%"; }));
    EXPECT_EQ(redrawn.count(), 0);
    // The counterpart of the zero above: one click changes the selection and gives exactly one
    // signal, which proves that the spy was listening to the right model.
    local.click_row("notes.txt", SelectMode::Plain);
    EXPECT_EQ(redrawn.count(), 1) << "a change the table shows still reaches it";
}

TEST_F(ExplorerPanelTest, TheLineInProgressIsRedrawnOncePerTurn)
{
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");
    sftp::TransferSnapshot running = snapshot(sftp::TransferState::Running);
    running.total_bytes = 1000;
    running.target = "/srv/in/notes.txt";
    running.current_file_size = 1000;
    // The first report moves the item to Running and gives it a file line. Waiting for it here
    // keeps those structural changes out of the counts of the spies created below.
    m_workers.push(sftp::event::Progress{running});
    ASSERT_TRUE(wait_until([&] { return status(0) == "0%"; }));

    // A batch of small files reports a few times per file: every report of
    // a turn is folded in, and the item's lines are redrawn once.
    std::size_t turns = 0;
    QObject::connect(&panel, &ExplorerPanel::events_applied, &panel, [&] { ++turns; });
    QSignalSpy redrawn(&panel.queue_view().model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&panel.queue_view().model(), &QAbstractItemModel::modelReset);
    // Makes 100 reports, fewer than the 128 a turn can take. They carry done - 1, that is 9, 19
    // and so on up to 999, so the last one shows 99% and the transfer never looks complete.
    for (std::uint64_t done = 10; done <= 1000; done += 10) {
        running.bytes_done = done - 1;
        running.current_file_bytes_done = done - 1;
        m_workers.push(sftp::event::Progress{running});
    }
    ASSERT_TRUE(wait_until([&] { return status(0) == "99%"; }));
    EXPECT_EQ(turns, 1u) << "100 reports fit one turn";
    // One dataChanged for 100 reports, and no reset: the figures are updated in place, which
    // leaves the rows of the view standing.
    EXPECT_EQ(redrawn.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    QueueModel& shown = panel.queue_view().model();
    EXPECT_EQ(shown.index(0, QueueModel::Status).data().toString(), "99%");
    // The last report has 999 bytes done in the current file, which this format shows as 1 KB.
    EXPECT_EQ(shown.index(1, QueueModel::Transferred).data().toString(), "1 KB") << "the file line shows the last report";

    // These are the figures the last report already had, so a new report brings a redraw even when
    // its numbers are unchanged. The wait leaves room for the redraw interval to pass.
    running.current_file_bytes_done = running.bytes_done = 999;
    m_workers.push(sftp::event::Progress{running});
    EXPECT_TRUE(wait_until([&] { return redrawn.count() == 2; })) << "a later report is drawn too";
}

TEST_F(ExplorerPanelTest, TheLineInProgressWaitsOutTheRedrawIntervalButNotAChangeOfState)
{
    // With an interval of an hour no periodic redraw can fall due during the test, so a redraw
    // seen later must have another cause.
    ExplorerPanel& panel = open(std::chrono::hours(1));
    connect();
    enqueue_upload("notes.txt");
    sftp::TransferSnapshot running = snapshot(sftp::TransferState::Running);
    running.total_bytes = 1000;
    m_workers.push(sftp::event::Progress{running});
    ASSERT_TRUE(wait_until([&] { return status(0) == "0%"; }));

    QSignalSpy redrawn(&panel.queue_view().model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&panel.queue_view().model(), &QAbstractItemModel::modelReset);
    std::size_t turns = 0;
    QObject::connect(&panel, &ExplorerPanel::events_applied, &panel, [&] { ++turns; });
    for (std::uint64_t done = 100; done <= 500; done += 100) {
        running.bytes_done = done;
        m_workers.push(sftp::event::Progress{running});
        // Waiting after each push forces every report into a turn of its own: 100 bytes end turn
        // 1, 500 bytes end turn 5. Pushed together they could share a turn, and the interval would
        // not be tested.
        ASSERT_TRUE(wait_until([&] { return turns == done / 100; }));
    }
    // The queue item is up to date after each turn; only the drawing of it is held back.
    EXPECT_EQ(status(0), "50%");
    EXPECT_LE(redrawn.count(), 1) << "the first turn's redraw at most, within the interval";
    EXPECT_EQ(reset.count(), 0);

    // Unlike a new byte count, a new state does not wait for the interval. It reaches the view as
    // a model reset, so it is counted by the other spy.
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Stopped)});
    ASSERT_TRUE(wait_until([&] { return status(0) == "已停止"; }));
    EXPECT_EQ(reset.count(), 1) << "a change of state is drawn at once";
}

TEST_F(ExplorerPanelTest, TheTransferredColumnShowsEverySizeWholeInEachFormat)
{
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");
    sftp::TransferSnapshot running = snapshot(sftp::TransferState::Running);
    // 2^50 bytes, with one byte less done, gives 1125899906842623, a number of 16 digits when
    // written out in bytes. That makes the column show very long texts.
    running.total_bytes = std::uint64_t(1) << 50;
    running.bytes_done = running.total_bytes - 1;
    running.target = "/srv/in/notes.txt";
    running.current_file_size = running.total_bytes;
    running.current_file_bytes_done = running.bytes_done;
    m_workers.push(sftp::event::Progress{running});
    // Two rows: the item itself and, because the snapshot names a target, the line of the file in
    // progress. Both are measured below.
    ASSERT_TRUE(wait_until([&] { return panel.queue_view().model().rowCount() == 2; }));

    QTreeView* rows = panel.queue_view().rows();
    // Qt's item views leave the style's focus frame margin plus one pixel on each side of a cell's
    // text, so the usable room is the column width less twice this value.
    const int margin = rows->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, rows) + 1;
    using settings::FileSizeFormat;
    for (const FileSizeFormat format : {FileSizeFormat::Kilobytes, FileSizeFormat::Bytes, FileSizeFormat::Short}) {
        // Set before the column is measured, so the width and the text compared below belong to
        // the same format.
        panel.queue_view().set_size_format(format);
        const int room = rows->columnWidth(QueueModel::Transferred) - 2 * margin;
        for (int row = 0; row < 2; ++row) {
            const QString text = panel.queue_view().model().index(row, QueueModel::Transferred).data().toString();
            // An empty text would fit any column and let the width check pass without testing
            // anything.
            EXPECT_FALSE(text.isEmpty());
            EXPECT_LE(rows->fontMetrics().horizontalAdvance(text), room) << text.toStdString();
        }
    }
}

// 继续 on the queue is "Resume", not the "Continue" of a question: a live
// switch forms the queue's texts again, both ways.
TEST_F(ExplorerPanelTest, TheQueueFollowsALanguageSwitchBothWays)
{
    // The locale belongs to the process-wide kit. Resetting it in a destructor brings Chinese back
    // for the next tests even when a failed ASSERT leaves this one early.
    struct Restore {
        ~Restore() { ui::Kit::init().set_locale(QStringLiteral("zh-CN")); }
    } restore;
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Stopped)});
    // The Stopped report only changes the item's state; this event is what ends the batch. The
    // queue stays busy until it arrives, and the resume button is checked after that.
    m_workers.push(sftp::event::TransferFinished{});
    ASSERT_TRUE(wait_until([&] { return !panel.transfer_busy(); }));
    QToolButton* resume = panel.queue_view().button("resume-transfer");
    ASSERT_TRUE(resume->isEnabled());
    const QModelIndex row_status = panel.queue_view().model().index(0, QueueModel::Status);
    // Reads the widgets and the model afresh on each call, so the same five texts can be compared
    // before the switch, after it and after the switch back.
    const auto shown = [&] {
        return QStringList{resume->text(), resume->toolTip(), resume->accessibleName(),
                           panel.queue_view().button("cancel-transfer")->text(),
                           row_status.data(Qt::DisplayRole).toString()};
    };
    EXPECT_EQ(shown(), (QStringList{"继续", "继续", "继续", "停止", "已停止"}));

    ui::Kit::init().set_locale(QStringLiteral("en"));
    QApplication::processEvents(); // the switch's LanguageChange is posted
    // The button texts come from the widgets and the status from the model, so both have to be
    // formed again for the list to match.
    EXPECT_EQ(shown(), (QStringList{"Resume", "Resume", "Resume", "Stop", "Stopped"}));

    ui::Kit::init().set_locale(QStringLiteral("zh-CN"));
    QApplication::processEvents();
    EXPECT_EQ(shown(), (QStringList{"继续", "继续", "继续", "停止", "已停止"}));
}

TEST_F(ExplorerPanelTest, TheQueueRunsOneBatchAtATimeInOrder)
{
    ExplorerPanel& panel = open();
    std::ofstream(m_home / "b.txt") << "b";
    connect();
    enqueue_upload("notes.txt");
    enqueue_upload("b.txt");
    ASSERT_EQ(panel.queue().items().size(), 2u);
    // The first upload went to the worker as soon as it was enqueued. The second waits in the
    // queue and no command is sent for it.
    EXPECT_EQ(m_workers.count<sftp::command::Upload>(), 1u);
    EXPECT_TRUE(panel.transfer_busy());
    EXPECT_FALSE(panel.reconnect_allowed());
    EXPECT_EQ(status(0), "正在扫描");
    EXPECT_EQ(status(1), "等待中");
    EXPECT_EQ(panel.queue_view().title()->text(), "传输队列 (2)");
    EXPECT_TRUE(panel.queue_view().isVisible());

    // Stopped: the batch ends, the stopped item blocks the next one.
    sftp::TransferSnapshot running = snapshot(sftp::TransferState::Running);
    running.total_bytes = 1000;
    running.bytes_done = 370;
    m_workers.push(sftp::event::Progress{running});
    ASSERT_TRUE(wait_until([&] { return status(0) == "37%"; }));
    EXPECT_TRUE(panel.queue_view().button("cancel-transfer")->isEnabled());
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Stopped)});
    // The end of a batch normally lets the queue go on, but the stopped item still stands at its
    // head. The Upload count therefore stays at 1 until the user resumes or removes that item.
    m_workers.push(sftp::event::TransferFinished{});
    ASSERT_TRUE(wait_until([&] { return !panel.transfer_busy(); }));
    EXPECT_EQ(status(0), "已停止");
    EXPECT_EQ(m_workers.count<sftp::command::Upload>(), 1u);
    EXPECT_FALSE(panel.reconnect_allowed()) << "resuming is the queue's 继续";
    EXPECT_TRUE(panel.queue_view().button("resume-transfer")->isEnabled());
    EXPECT_TRUE(panel.queue_view().button("remove-transfer")->isEnabled());
    // Reconnecting is not allowed at this point, so the command must not turn into a hidden resume
    // of the stopped batch.
    run(command::Reconnect{});
    EXPECT_EQ(m_workers.count<sftp::command::ResumeTransfer>(), 0u);

    // Removed: the worker forgets the stopped batch, then the next one starts.
    run(command::RemoveTransfer{});
    EXPECT_EQ(status(0), "已移出");
    EXPECT_EQ(m_workers.count<sftp::command::ForgetStored>(), 1u);
    EXPECT_EQ(m_workers.count<sftp::command::Upload>(), 1u) << "after the worker has forgotten it";
    m_workers.push(sftp::event::TransferFinished{});
    ASSERT_TRUE(wait_until([&] { return m_workers.count<sftp::command::Upload>() == 2u; }));
    // std::get throws if the newest command is of another type, so this also checks that the
    // Upload was the last thing sent.
    EXPECT_EQ(std::get<sftp::command::Upload>(m_workers.commands.back()).request.sources,
              (std::vector<std::filesystem::path>{m_home / "b.txt"}));
    // The removed item is still in the queue but is no longer counted in the title, which leaves
    // b.txt alone.
    EXPECT_EQ(panel.queue_view().title()->text(), "传输队列 (1)");

    // A later reconnection resumes nothing the user removed.
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Finished)});
    m_workers.push(sftp::event::TransferFinished{});
    ASSERT_TRUE(wait_until([&] { return !panel.transfer_busy(); }));
    // With no item left to do the title drops its number, although both entries are still listed.
    EXPECT_EQ(panel.queue_view().title()->text(), "传输队列");
    // Clears the removed item as well as the finished one. The queue is then empty, and an empty
    // queue hides its view.
    run(command::ClearFinishedTransfers{});
    EXPECT_TRUE(panel.queue().items().empty());
    EXPECT_FALSE(panel.queue_view().isVisible());
}

TEST_F(ExplorerPanelTest, AnExpandedItemGainsItsNewResultsAndKeepsTheOlderLines)
{
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");
    const std::uint64_t id = panel.queue().items().at(0).id;
    // Expands the item so that its results get lines of their own. The expansion is kept with the
    // queue, which is why the second model built from the same queue below shows those lines too.
    run(command::ToggleTransferDetails{id});
    QueueModel& shown = panel.queue_view().model();
    int removed = 0; // line removals and resets after the first report
    bool counting = false;
    // Adds 0 or 1 per signal, depending on whether counting has been switched on by then.
    QObject::connect(&shown, &QAbstractItemModel::rowsRemoved, &panel, [&] { removed += counting; });
    bool file_line_redrawn = false; // the line of the file in progress, row 1
    QObject::connect(&shown, &QAbstractItemModel::modelReset, &panel, [&] {
        removed += counting;
        file_line_redrawn = true;
    });
    QObject::connect(&shown, &QAbstractItemModel::dataChanged, &panel,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         // True when the changed range covers row 1. A range of 0 to 2 counts,
                         // while 2 to 4 touches only result lines and does not.
                         file_line_redrawn |= from.row() <= 1 && to.row() >= 1;
                     });
    // An insertion at row 0 or 1 also changes what row 1 shows, so it counts as drawing that line.
    QObject::connect(&shown, &QAbstractItemModel::rowsInserted, &panel,
                     [&](const QModelIndex&, int from, int) { file_line_redrawn |= from <= 1; });
    // Per report: the file then in progress and the results it adds.
    const std::vector<std::pair<std::string, std::vector<std::string>>> reports = {
        {"/srv/in/a", {}}, {"/srv/in/b", {"/srv/in/a"}}, {"/srv/in/c", {}}, {"/srv/in/d", {"/srv/in/b", "/srv/in/c"}}};
    // The number of results reported so far. Each report passes the count from before its own
    // results, so the four reports start at 0, 0, 1 and 1, and the total ends at 3.
    std::uint64_t sent = 0;
    for (const auto& [current, results] : reports) {
        sftp::event::Progress report{snapshot(sftp::TransferState::Running), sent};
        report.snapshot.target = current;
        report.snapshot.current_file_size = 10 * 1024;
        // One KB for each result known after this report: 0, 1, 1 and 3 KB. The file line can then
        // be checked against the running total.
        report.snapshot.current_file_bytes_done = (sent + results.size()) * 1024;
        for (const std::string& path : results)
            report.snapshot.items.push_back({path, std::nullopt, sftp::TransferOutcome::Done});
        sent += results.size();
        // Cleared before the push, so only a redraw caused by this report can satisfy the wait
        // below.
        file_line_redrawn = false;
        m_workers.push(std::move(report));
        // Waits for the queue to take the report, not for the view to draw it. The view may lag
        // behind by the redraw interval, which is why a second wait follows.
        ASSERT_TRUE(wait_until([&] {
            const TransferQueueItem& item = panel.queue().items().at(0);
            return item.progress && item.progress->target == current;
        }));
        // A second model built from scratch on the same queue serves as the reference: the view's
        // model, updated step by step, must end up with the same lines in the same order.
        QueueModel fresh(panel.queue());
        fresh.rebuild();
        // The redraw may wait out the interval since the last one.
        EXPECT_TRUE(wait_until([&] { return file_line_redrawn && shown.rowCount() == fresh.rowCount(); })) << current;
        // Fatal on purpose: the loop below indexes both models by row, so their row counts must
        // agree first.
        ASSERT_EQ(shown.rowCount(), fresh.rowCount()) << current;
        for (int row = 0; row < fresh.rowCount(); ++row)
            EXPECT_EQ(shown.line(row), fresh.line(row)) << current << " row " << row;
        EXPECT_TRUE(file_line_redrawn) << current;
        EXPECT_EQ(shown.index(1, QueueModel::Source).data().toString().toStdString(), current)
            << "the line of the file in progress follows";
        EXPECT_EQ(shown.index(1, QueueModel::Transferred).data().toString().toStdString(),
                  std::to_string(sent) + " KB");
        // Counting begins after the first report, because that one brings the item into the
        // Running state and may rebuild the model.
        counting = true;
    }
    EXPECT_EQ(removed, 0) << "the older lines stay in place";
    // One line for the item, one for the file in progress and three for the results a, b and c.
    ASSERT_EQ(shown.rowCount(), 5);
    EXPECT_EQ(shown.index(2, QueueModel::Source).data().toString(), "完成 /srv/in/c") << "newest first";
    EXPECT_EQ(shown.index(4, QueueModel::Source).data().toString(), "完成 /srv/in/a");

    // This snapshot has no results of its own and starts at 3, so the three known ones stay. The
    // line in progress goes, and the newest result moves up from row 2 to row 1.
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Finished), sent});
    ASSERT_TRUE(wait_until([&] { return panel.queue().items().at(0).is_finished(); }));
    EXPECT_EQ(shown.rowCount(), 4) << "no file in progress any more";
    EXPECT_EQ(shown.index(1, QueueModel::Source).data().toString(), "完成 /srv/in/c");
}

TEST_F(ExplorerPanelTest, DiscardingTwiceSendsOneDiscard)
{
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Stopped)});
    m_workers.push(sftp::event::TransferFinished{});
    ASSERT_TRUE(wait_until([&] { return !panel.transfer_busy(); }));
    // The first command marks the item as discarded and sends the request; the second follows
    // before the worker has answered and must not send another.
    run(command::DiscardResume{});
    run(command::DiscardResume{});
    EXPECT_EQ(m_workers.count<sftp::command::DiscardResume>(), 1u);
    EXPECT_EQ(status(0), "已丢弃续传进度") << "at once, before the worker answers";
    // The worker has not reported the end of the discard, so the queue is still busy and the
    // resume request is not sent.
    run(command::ResumeTransfers{});
    EXPECT_EQ(m_workers.count<sftp::command::ResumeTransfer>(), 0u) << "busy until the worker answers";
}

// A transfer confirmed while the tab reconnects waits in the queue and
// starts when the session is back; it is never dropped.
TEST_F(ExplorerPanelTest, ATransferConfirmedWhileReconnectingStartsWhenTheSessionIsBack)
{
    ExplorerPanel& panel = open();
    connect();
    // The tab had a session and is now between two of them, so a new job has to be accepted
    // without being able to run.
    m_workers.push(sftp::event::Connecting{});
    ASSERT_TRUE(wait_until([&] { return panel.connection_state() == ConnectionState::Connecting; }));
    enqueue_upload("notes.txt");
    ASSERT_EQ(panel.queue().items().size(), 1u);
    EXPECT_EQ(status(0), "等待中");
    EXPECT_TRUE(panel.queue_view().isVisible());
    settle();
    EXPECT_EQ(m_workers.count<sftp::command::Upload>(), 0u) << "nothing runs without a session";

    // No user action follows the enqueueing: the Connected event alone makes the queue start its
    // waiting item.
    m_workers.push(sftp::event::Connected{"/home/deploy"});
    ASSERT_TRUE(wait_until([&] { return m_workers.count<sftp::command::Upload>() == 1u; }));
    ASSERT_NE(m_workers.last<sftp::command::Upload>(), nullptr);
    EXPECT_EQ(m_workers.last<sftp::command::Upload>()->request.sources,
              (std::vector<std::filesystem::path>{m_home / "notes.txt"}));
    EXPECT_TRUE(panel.transfer_busy());
}

TEST_F(ExplorerPanelTest, AJobThatCannotBeBuiltIsNotQueued)
{
    ExplorerPanel& panel = open();
    connect();
    // The first job has no sources and the second has a relative target directory. Both are turned
    // down while the command runs, so the checks need no wait.
    run(command::EnqueueTransfer{{TransferDirection::Upload, {}, "/srv/in"}});
    run(command::EnqueueTransfer{{TransferDirection::Download, {"/srv/a"}, "relative/dir"}});
    EXPECT_TRUE(panel.queue().items().empty());
    EXPECT_EQ(m_workers.count<sftp::command::Upload>() + m_workers.count<sftp::command::Download>(), 0u);
}

TEST_F(ExplorerPanelTest, QuestionsWaitForTheWindowAndGoWithTheirTransfer)
{
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");

    // Another dialog is open: the question waits behind it.
    ui::DialogSpec other;
    other.id = QStringLiteral("other-dialog");
    other.title = QStringLiteral("删除");
    ui::Dialog* blocking = ui::open_dialog(&panel, std::move(other));
    ASSERT_NE(blocking, nullptr);
    m_workers.push(sftp::event::Question{5, "同名文件已存在", "/srv/in/notes.txt 已存在", sftp::question::kConflict});
    // The panel takes note of the question at once, even though its dialog cannot be shown yet.
    // Only after this does the fixed wait show that the dialog stays away.
    ASSERT_TRUE(wait_until([&] { return panel.pending_question().has_value(); }));
    settle(150ms);
    EXPECT_EQ(open_dialog_named("conflict-dialog"), nullptr);
    // Closing the other dialog is all it takes: the waiting question then opens its dialog without
    // a new event.
    blocking->cancel();
    ASSERT_TRUE(wait_until([&] { return open_dialog_named("conflict-dialog") != nullptr; }));
    EXPECT_TRUE(panel.question_dialog_open());

    // The user stops the batch: nothing runs, the dialog closes unanswered.
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Stopped)});
    ASSERT_TRUE(wait_until([&] { return open_dialog_named("conflict-dialog") == nullptr; }));
    EXPECT_FALSE(panel.pending_question());
    // The fields are apply to all, the choice and the question's id. Question 5 went away with the
    // stopped batch, so no answer is sent for it.
    run(command::AnswerConflict{false, QuestionChoice::GoAhead, 5});
    EXPECT_EQ(m_workers.count<sftp::command::Answer>(), 0u);

    // A question of the resumed batch is answered once, by its own id.
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Running)});
    m_workers.push(sftp::event::Question{6, "同名文件已存在", "/srv/in/notes.txt 已存在", sftp::question::kConflict});
    ASSERT_TRUE(wait_until([&] { return open_dialog_named("conflict-dialog") != nullptr; }));
    // Question 6 is the one being asked, so an answer addressed to 5 is dropped. Without the id
    // check a late click on an old dialog could answer the wrong question.
    run(command::AnswerConflict{false, QuestionChoice::Skip, 5});
    EXPECT_EQ(m_workers.count<sftp::command::Answer>(), 0u);
    run(command::AnswerConflict{true, QuestionChoice::Skip, 6});
    // Fatal, because the pointer taken on the next line is used without a null check.
    ASSERT_EQ(m_workers.count<sftp::command::Answer>(), 1u);
    const auto* answer = m_workers.last<sftp::command::Answer>();
    EXPECT_EQ(answer->question, 6u);
    EXPECT_EQ(answer->choice, sftp::question::kSkip);
    EXPECT_TRUE(answer->apply_to_all);
}

// Stop shows at once, whatever the worker does before its Stopped report;
// a question answers with the button the focus is on, and a dismissed one
// stops the transfer like its cancel button.
TEST_F(ExplorerPanelTest, StoppingShowsAtOnceAndAQuestionAnswersWithTheFocusedButton)
{
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");
    sftp::TransferSnapshot running = snapshot(sftp::TransferState::Running);
    running.total_bytes = 1000;
    running.bytes_done = 370;
    m_workers.push(sftp::event::Progress{running});
    ASSERT_TRUE(wait_until([&] { return status(0) == "37%"; }));

    run(command::CancelTransfer{});
    EXPECT_EQ(m_workers.count<sftp::command::CancelTransfer>(), 1u);
    // Set by the panel itself while the command runs; the worker has not reported anything yet.
    EXPECT_EQ(status(0), "正在停止");
    EXPECT_FALSE(panel.queue_view().button("cancel-transfer")->isEnabled());
    running.bytes_done = 380; // a report already on its way
    m_workers.push(sftp::event::Progress{running});
    settle();
    // The late Running report must not bring back a percentage: once a stop has been asked for,
    // its text stays until the worker reports Stopped.
    EXPECT_EQ(status(0), "正在停止");
    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Stopped)});
    m_workers.push(sftp::event::TransferFinished{});
    ASSERT_TRUE(wait_until([&] { return !panel.transfer_busy(); }));
    EXPECT_EQ(status(0), "已停止");

    // The dialogs' answers reach the panel as the workspace routes them.
    ui::on_action<quorvex::ExplorerAction>(&m_root, [this](const quorvex::ExplorerAction& action) { run(action.command); });
    run(command::ResumeTransfers{});
    // The snapshot still holds 380 of 1000 bytes from above, so the resumed item shows 38%. This
    // also confirms that the stopping text does not outlive the resume.
    m_workers.push(sftp::event::Progress{running});
    ASSERT_TRUE(wait_until([&] { return status(0) == "38%"; }));
    m_workers.push(sftp::event::Question{7, "发现未完成的上传", "发现未完成的 .filepart 文件。", sftp::question::kUnfinished});
    ASSERT_TRUE(wait_until([&] { return open_dialog_named("conflict-dialog") != nullptr; }));
    auto* skip = open_dialog_named("conflict-dialog")->findChild<QPushButton*>(QStringLiteral("transfer-question-skip"));
    ASSERT_NE(skip, nullptr);
    skip->setFocus();
    // The key press below is meant to use the focused button, and focus may arrive only after the
    // event loop has run, so the test waits for it.
    ASSERT_TRUE(wait_until([&] { return skip->hasFocus(); }));
    QTest::keyClick(skip, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return m_workers.count<sftp::command::Answer>() == 1u; }));
    EXPECT_EQ(m_workers.last<sftp::command::Answer>()->choice, sftp::question::kSkip);
    ASSERT_TRUE(wait_until([&] { return open_dialog_named("conflict-dialog") == nullptr; }));

    m_workers.push(sftp::event::Progress{snapshot(sftp::TransferState::Asking)});
    m_workers.push(sftp::event::Question{8, "发现未完成的上传", "发现未完成的 .filepart 文件。", sftp::question::kUnfinished});
    // The Asking report sets the item's status and the Question event opens the dialog. Both must
    // have been applied before the dialog is dismissed.
    ASSERT_TRUE(wait_until([&] { return status(0) == "等待回答" && open_dialog_named("conflict-dialog") != nullptr; }));
    // Closes the dialog without pressing a button. The question still gets an answer, Cancel, so
    // the worker is not left waiting for one.
    open_dialog_named("conflict-dialog")->dismiss();
    ASSERT_TRUE(wait_until([&] { return m_workers.count<sftp::command::Answer>() == 2u; }));
    EXPECT_EQ(m_workers.last<sftp::command::Answer>()->choice, static_cast<std::uint8_t>(QuestionChoice::Cancel));
    EXPECT_EQ(status(0), "正在停止") << "no longer waiting for an answer";
}

TEST_F(ExplorerPanelTest, AWorkerThatCannotStartLeavesTheLocalPaneAndReconnectUsable)
{
    // Must be set before open(), because that is where the session is started and the refusal
    // takes effect.
    m_workers.refuse_start = "资源暂时不可用";
    ExplorerPanel& panel = open();
    ASSERT_TRUE(wait_until([&] { return !panel.worker_running() && panel.connection_state() == ConnectionState::NotConnected; }));
    EXPECT_EQ(panel.remote_pane().state().error(), "无法启动 SFTP：资源暂时不可用");
    EXPECT_FALSE(panel.transfer_busy());
    EXPECT_TRUE(panel.reconnect_allowed());
    // The local pane loads through its own reader and does not depend on the worker, so it fills
    // in even though the start failed.
    ASSERT_TRUE(wait_until([&] { return panel.local_pane().state().loaded(); }));
    EXPECT_GE(panel.local_pane().state().listing().row_count(), 1u) << "notes.txt";

    run(command::Reconnect{});
    // The refused start counts as the first, so the reconnection makes two. The connect() below
    // then shows that the new worker is really in use.
    EXPECT_EQ(m_workers.started, 2);
    EXPECT_EQ(panel.connection_state(), ConnectionState::Connecting);
    connect();
}

TEST_F(ExplorerPanelTest, AWorkerThatDiesUnderATransferInterruptsIt)
{
    ExplorerPanel& panel = open();
    connect();
    enqueue_upload("notes.txt");
    ASSERT_TRUE(panel.transfer_busy());
    m_workers.push(sftp::event::Disconnected{"SFTP 连接中断，请重新连接"});
    // The worker ends without a TransferFinished event. The panel has to release the busy state
    // because the worker is gone, or the queue would wait for ever.
    m_workers.end();
    ASSERT_TRUE(wait_until([&] { return !panel.worker_running(); }));
    EXPECT_FALSE(panel.transfer_busy());
    // The message of the Disconnected event is kept and joined to the interrupted text, so the
    // queue still names the cause after the worker has ended.
    EXPECT_EQ(status(0), "已中断：SFTP 连接中断，请重新连接");
    // Unlike after a stop by the user, reconnecting is allowed here: resuming needs a worker, and
    // only a reconnection can start one.
    EXPECT_TRUE(panel.reconnect_allowed());
    run(command::ResumeTransfers{});
    EXPECT_FALSE(panel.transfer_busy()) << "nothing to resume with";
    run(command::Reconnect{});
    EXPECT_EQ(m_workers.started, 2);
}

TEST_F(ExplorerPanelTest, ClosingDisconnectsThenShutsDown)
{
    ExplorerPanel& panel = open();
    connect();
    panel.close();
    // Fatal, because the next line subtracts 2 from an unsigned size, which would wrap round if
    // fewer commands had been recorded.
    ASSERT_GE(m_workers.commands.size(), 2u);
    // The last two commands must come in this order, so that the session is closed before the
    // worker is told to end.
    EXPECT_TRUE(std::holds_alternative<sftp::command::Disconnect>(m_workers.commands[m_workers.commands.size() - 2]));
    EXPECT_TRUE(std::holds_alternative<sftp::command::Shutdown>(m_workers.commands.back()));
    EXPECT_EQ(panel.connection_state(), ConnectionState::NotConnected);
}

// At 960×600 the centre beside the 280 px dock is about 680 px wide: the
// tab asks for no more than its two panes, each pane's path selector names
// the directory, the path rows show it, and the queue's source and target
// columns keep room for a path, in both languages.
constexpr const char* kQueueButtons[] = {"resume-transfer", "cancel-transfer", "remove-transfer",
                                          "discard-transfer", "clear-finished-transfers"};

TEST_F(ExplorerPanelTest, ANarrowWindowKeepsThePathBoxesAndTheQueuePathsReadable)
{
    ExplorerPanel& panel = open();
    // Replaces the 1200×800 of open() with the narrow centre, before the panes and the queue
    // receive their contents.
    m_root.resize(680, 560);
    connect("/home/deploy/projects/quorvex");
    run(command::EnqueueTransfer{{TransferDirection::Upload, {(m_home / "notes.txt").string()}, "/srv/www/static/in"}});
    settle();
    const int path_least = qRound(ui::Kit::theme().rem(5.5));
    for (const char* locale : {"zh-CN", "en"}) {
        ui::Kit::init().set_locale(QString::fromLatin1(locale));
        settle();
        // 320 + 280 + 8 = 608 px, which fits into the 680 px window. A queue button or title that
        // asked for more would push the minimum over this bound.
        EXPECT_LE(panel.minimumSizeHint().width(), 320 + 280 + 8) << locale << ": only the panes set the least width";
        for (FilePane* pane : {&panel.local_pane(), &panel.remote_pane()}) {
            auto* select = pane->findChild<QToolButton*>("select-button");
            ASSERT_NE(select, nullptr);
            const QString name = select->text();
            // The room left for text is the button's width without its icon and 16 px of padding.
            // It is compared with the name of the remote directory, for both panes alike.
            const int room = select->width() - select->iconSize().width() - 16;
            EXPECT_GE(room, select->fontMetrics().horizontalAdvance("quorvex")) << locale << ": the path box reads …";
            EXPECT_FALSE(name.isEmpty());
        }
        for (const char* id : {"local-path", "remote-path"}) {
            auto* row = panel.findChild<PathLabel*>(id);
            ASSERT_NE(row, nullptr) << id;
            const std::vector<PathPart>& parts = row->shown_parts();
            ASSERT_FALSE(parts.empty()) << id;
            // The last part shown is the directory itself. A label at least as wide as its size
            // hint shows the name in full; earlier parts may be left out to make room.
            QLabel* last = row->part_label(parts.back().path);
            ASSERT_NE(last, nullptr) << id;
            EXPECT_GE(last->width(), last->sizeHint().width()) << locale << " " << id << ": the directory is cut";
        }
        QTreeView* rows = panel.queue_view().rows();
        for (int column : {QueueModel::Source, QueueModel::Target})
            EXPECT_GE(rows->columnWidth(column), path_least) << locale << " column " << column;
        EXPECT_LE(rows->columnWidth(QueueModel::Transferred), 120) << "a small transfer's size needs no more";
        for (const char* id : kQueueButtons) {
            auto* button = panel.queue_view().findChild<QToolButton*>(id);
            ASSERT_NE(button, nullptr) << id;
            EXPECT_FALSE(button->toolTip().isEmpty()) << locale << " " << id;
            // An icon-only button draws no text, so the tooltip and the accessible name must still
            // say what it does, in either language.
            EXPECT_EQ(button->accessibleName(), button->text()) << locale << " " << id;
            // A button may drop its text to save space, but one that keeps it must be wide enough
            // for all of it.
            if (button->toolButtonStyle() != Qt::ToolButtonIconOnly) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << locale << " " << id << ": the text is cut";
            }
        }
    }
    // Wide enough again, the buttons say what they do.
    m_root.resize(1280, 760);
    settle();
    for (const char* id : kQueueButtons) {
        auto* button = panel.queue_view().findChild<QToolButton*>(id);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << id;
        EXPECT_GE(button->width(), button->sizeHint().width()) << id;
    }
    // The locale is shared by the process and the loop ended in English, while other tests compare
    // Chinese texts.
    ui::Kit::init().set_locale(QStringLiteral("zh-CN"));
    settle();
}

} // namespace
} // namespace quorvex::explorer
