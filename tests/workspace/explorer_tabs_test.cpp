// SFTP tabs opened through the workspace: their header, menu and toolbar,
// the close question, the size format, and their connection questions
// through the workspace's one prompt queue, with a scripted worker; and one
// tab with the real worker against sshd on loopback.

#include "workspace/explorer_tabs.h"

#include "../explorer/scripted_explorer_worker.h"
#include "explorer/file_pane.h"
#include "shared/closable_tab.h"
#include "shared/host_mark.h"
#include "shared/latency_label.h"
#include "sftp/client.h"
#include "sftp/job_runner.h"
#include "sftp/journal.h"
#include "sftp/worker.h"
#include "ssh/ssh_fixtures.h"
#include "support/memory_vault.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "core/thread_name.h"
#include "terminal/terminal_view.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "workspace/auth_prompt.h"
#include "workspace/center_area.h"
#include "workspace/quit_question.h"
#include "workspace/terminal_tabs.h"
#include "workspace/unfinished_transfers.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <pwd.h>

#include <fstream>

using namespace quorvex;
using namespace quorvex::workspace;
using explorer::testing::ScriptedWorkers;
using quorvex::testing_support::SshdFixture;
using quorvex::testing_support::ScopedEnv;
using quorvex::testing_support::TempDir;
using quorvex::workspace::test_support::wait_until;

namespace {

// Each test gets its own temp directory, in-memory host store, settings and root window. The usual
// path is install() with a worker factory, add_host(), open(), then connect(), which feeds
// scripted events to the tab. Worker events are taken while the event loop runs, so tests push an
// event and then wait_until its effect shows.
class ExplorerTabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The key map lives in the process-wide Kit, so the static's initializer installs it once,
        // for the first test that runs. Later tests find it in place.
        static const bool keys = [] {
            ui::Kit::init().keys().install(ui::key_bindings());
            return true;
        }();
        (void)keys;
        m_workspace = new Workspace(*m_hosts, *m_loaded.store, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        // The environment must be filled before install_terminal_tabs receives it. With
        // known_hosts inside the fresh temp directory no host key is recorded yet, which is why
        // the sshd tests below are asked to trust one.
        m_environment.known_hosts_path = m_dir.path() / "known_hosts";
        m_environment.vault = std::make_shared<testing_support::MemoryVault>();
        install_terminal_tabs(*m_workspace, *m_hosts, m_environment);
        m_root.show();
    }
    void TearDown() override
    {
        // Several tabs may share a host, so the same host id can come up more than once here.
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Explorer))
            m_workspace->close_host_tabs(*panel->host_id());
        // processEvents() alone does not deliver a DeferredDelete posted outside a running event
        // loop, so those events are sent by name. Closed panels are then destroyed here, while the
        // stores and workers they use still exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Has to run before open(): the OpenExplorer action needs the tabs installed. The factory
    // decides whether a tab talks to m_workers or to a real worker thread.
    void install(explorer::ExplorerWorkerFactory factory) { install_explorer_tabs(*m_workspace, *m_hosts, std::move(factory)); }
    host::HostId add_host(const std::string& name, const std::string& address = "10.0.0.5")
    {
        return m_hosts->create_host(host::HostSettings::make(name, address, 22, "deploy", true, std::nullopt));
    }
    CenterTabPanel* open(host::HostId host)
    {
        // The id is read before the action is dispatched, because the new tab takes it. Read
        // afterwards, it would already be the number of the tab after this one. Callers check the
        // result for null.
        const ui::TabId id = m_workspace->next_id(ui::CenterTab::Kind::Explorer);
        ui::dispatch(OpenExplorer(host), m_workspace);
        return m_workspace->tab(ui::CenterTab::explorer(id));
    }
    // Dereferences the search result unchecked, so it may be given only a tab that holds an
    // ExplorerPanel.
    static explorer::ExplorerPanel& panel_of(CenterTabPanel* tab) { return *tab->findChild<explorer::ExplorerPanel*>(); }
    // Plays the two events of a successful login in their order and returns once the tab shows the
    // link. As a member it hides other functions of this name, so tests write QObject::connect in
    // full.
    void connect(CenterTabPanel* tab, const std::string& home = "/home/deploy")
    {
        m_workers.push(sftp::event::Connecting{});
        m_workers.push(sftp::event::Connected{home});
        ASSERT_TRUE(wait_until([&] { return tab->link() == TabLink::Connected; }));
    }
    QString title_of(CenterTabPanel* tab)
    {
        // build_title() hands over a new widget on each call. The pointer frees it on return,
        // after the text has been copied into the result.
        std::unique_ptr<QWidget> title(tab->build_title());
        return static_cast<shared::ClosableTabTitle*>(title.get())->title();
    }
    ui::Dialog* open_dialog_named(const char* id) const
    {
        // An answered dialog can remain a child of the root until it is deleted, so finding one by
        // name is not enough; only a visible one counts as open. Null means that no such question
        // is being asked.
        for (auto* dialog : m_root.findChildren<ui::Dialog*>(QString::fromLatin1(id)))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    ui::Dialog* prompt_dialog() const { return test_support::prompt_card(m_root); }
    QStringList notifications() const
    {
        QStringList texts;
        // Without a notification layer the list stays empty, so callers can poll this from the
        // start.
        if (ui::NotificationLayer* layer = ui::notification_layer(m_workspace))
            for (QWidget* toast : layer->toasts())
                texts << toast->findChild<QLabel*>(QStringLiteral("notification-text"))->text();
        return texts;
    }
    void upload_pending(CenterTabPanel* tab)
    {
        // The source file really exists, but the scripted worker reports no progress by itself, so
        // the upload stays unfinished for as long as the test wants. The count is checked without
        // waiting: it rises as soon as the command is queued.
        std::ofstream(m_dir / "a.txt") << "a";
        panel_of(tab).run_command(explorer::command::EnqueueTransfer{
            {explorer::TransferDirection::Upload, {(m_dir / "a.txt").string()}, "/srv/in"}});
        ASSERT_EQ(tab->unfinished_transfers(), 1u);
    }

    // The order of these members matters. m_loaded reads its path from m_dir, so the directory
    // must come first. Destruction runs backwards, so the window goes before the workers,
    // settings, hosts and directory that its contents use.
    TempDir m_dir{"explorer-tabs"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore::Loaded m_loaded = settings::SettingsStore::load(m_dir.path() / "settings.json");
    ssh::SshEnvironment m_environment;
    ScriptedWorkers m_workers;
    ui::RootView m_root;
    // Created anew in SetUp and then given to m_root as its content; there is no delete for it
    // here.
    Workspace* m_workspace = nullptr;
};

TEST_F(ExplorerTabsTest, TheHeaderFollowsTheHostAndTheCustomTitle)
{
    install(m_workers.factory());
    const host::HostId host = add_host("web-1");
    CenterTabPanel* tab = open(host);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->panel_name(), "ExplorerPanel");
    EXPECT_EQ(title_of(tab), "web-1 · SFTP");
    tab->set_custom_title(QStringLiteral("日志"));
    EXPECT_EQ(title_of(tab), "日志");
    EXPECT_EQ(tab->default_title(), "web-1 · SFTP");
    // Clearing the custom title puts the host's name back in charge, so the rename below must
    // show. With a custom title still set it would stay hidden.
    tab->set_custom_title(std::nullopt);
    host::HostSettings renamed = m_hosts->find_host(host)->settings();
    renamed.name = "db-1";
    ASSERT_TRUE(m_hosts->update_host(host, renamed));
    EXPECT_EQ(title_of(tab), "db-1 · SFTP");
    // With no host to name, the word SFTP stands in for the name in front of the usual suffix.
    EXPECT_EQ(sftp_tab_title(nullptr), "SFTP · SFTP");

    CenterTabPanel* second = open(host);
    ASSERT_NE(second, nullptr);
    // Tab ids count up per kind, so the second SFTP tab gets the next number even though both tabs
    // belong to one host.
    EXPECT_EQ(second->identity().id, tab->identity().id + 1);
    EXPECT_NE(second->second_id(), tab->second_id()) << "attempts are shared by every tab";
}

TEST_F(ExplorerTabsTest, ShownTitlesFollowARenameAndAnOsEditAtOnceWhileDisconnected)
{
    install(m_workers.factory());
    // Nothing listens on port 1: the terminal fails; the SFTP tab's worker never reports a connection.
    const host::HostId host =
        m_hosts->create_host(host::HostSettings::make("web-1", "127.0.0.1", 1, "deploy", true, std::nullopt));
    ui::dispatch(ConnectHost(host), m_workspace);
    CenterTabPanel* terminal = m_workspace->tab(ui::CenterTab::terminal(1));
    CenterTabPanel* sftp = open(host);
    ASSERT_TRUE(terminal && sftp);
    ASSERT_TRUE(wait_until([&] { return terminal->link() == TabLink::None; }));
    // What differs between the two kinds of tab: the object names of the title and of its mark,
    // and the text after the host's name. The checks below can then run as one loop over both.
    struct Shown {
        CenterTabPanel* tab;
        const char* title_id;
        const char* mark_id;
        QString suffix; // after the host's name
    };
    const Shown tabs[] = {
        {terminal, "terminal-tab-1", "terminal-tab-os-1", QString()},
        {sftp, "explorer-tab-1", "explorer-tab-os-1", QStringLiteral(" · SFTP")},
    };
    // Looks the title up afresh on each call, through the group that shows the tab, so a header
    // that had been rebuilt would be found as a different widget.
    auto header_title = [&](const Shown& shown) -> shared::ClosableTabTitle* {
        QWidget* header = m_workspace->center().group_of(shown.tab)->header_of(shown.tab);
        return header ? header->findChild<shared::ClosableTabTitle*>(QString::fromLatin1(shown.title_id)) : nullptr;
    };
    auto mark_of = [&](const Shown& shown) -> shared::HostMark* {
        shared::ClosableTabTitle* title = header_title(shown);
        return title ? title->findChild<shared::HostMark*>(QString::fromLatin1(shown.mark_id)) : nullptr;
    };

    // A QPointer turns null when its widget is deleted. A rebuilt title therefore cannot pass as
    // the old one, even if the new widget landed at the same address.
    std::vector<QPointer<shared::ClosableTabTitle>> before;
    for (const Shown& shown : tabs)
        before.emplace_back(header_title(shown));
    host::HostSettings renamed = m_hosts->find_host(host)->settings();
    renamed.name = "db-1";
    ASSERT_TRUE(m_hosts->update_host(host, renamed));
    m_hosts->set_host_os(host, host::OsKind::Debian);
    // Two nulls would compare equal here, so the loop below also asserts that each title exists.
    for (std::size_t i = 0; i < std::size(tabs); ++i)
        EXPECT_EQ(header_title(tabs[i]), before[i].data()) << tabs[i].title_id << ": changed in place";
    for (const Shown& shown : tabs) {
        ASSERT_NE(header_title(shown), nullptr) << shown.title_id;
        EXPECT_EQ(header_title(shown)->title(), QStringLiteral("db-1") + shown.suffix) << shown.title_id;
        ASSERT_NE(mark_of(shown), nullptr) << shown.mark_id;
        EXPECT_EQ(mark_of(shown)->letter(), QString()) << shown.mark_id << ": a known kind shows its icon";
    }
    // With the system unknown again the mark falls back to a letter. It must be D from db-1, not W
    // from web-1, which shows that the rename reached the mark too while the icon hid it.
    m_hosts->set_host_os(host, std::nullopt);
    for (const Shown& shown : tabs)
        EXPECT_EQ(mark_of(shown)->letter(), QStringLiteral("D")) << shown.mark_id << ": the new name's initial";
}

TEST_F(ExplorerTabsTest, MenuToolbarAndLatencyFollowTheConnection)
{
    install(m_workers.factory());
    // A bracketed IPv6 literal counts as an IP address, so the menu must offer to copy it.
    const host::HostId host = add_host("v6", "[::1]");
    CenterTabPanel* tab = open(host);
    QMenu menu;
    tab->fill_menu(menu);
    QStringList items;
    for (QAction* action : menu.actions())
        items << action->text();
    EXPECT_TRUE(items.contains(QStringLiteral("复制 IP 地址"))) << items.join(',').toStdString();

    // The buttons are kept through the whole test, because the same reconnect button has to change
    // from disabled to enabled as the link changes. The test deletes them itself at the end.
    std::vector<QWidget*> toolbar = tab->build_toolbar(m_workspace);
    ASSERT_EQ(toolbar.size(), 2u);
    auto* reconnect = qobject_cast<QToolButton*>(toolbar[1]);
    EXPECT_EQ(toolbar[0]->objectName(), "open-sftp");
    EXPECT_EQ(reconnect->objectName(), "reconnect-sftp");
    EXPECT_FALSE(reconnect->isEnabled()) << "connecting";
    EXPECT_EQ(tab->build_title_suffix(), nullptr);

    connect(tab);
    EXPECT_TRUE(reconnect->isEnabled());
    EXPECT_EQ(tab->build_title_suffix(), nullptr) << "never measured";
    // The latency is an optional inside an optional. An empty outer one means never measured and
    // gives no suffix; an inner value of 42 gives "42 ms"; an empty inner one means the
    // measurement timed out and gives "超时".
    m_workers.push(sftp::event::Latency{std::chrono::milliseconds(42)});
    ASSERT_TRUE(wait_until([&] { return panel_of(tab).latency().has_value(); }));
    std::unique_ptr<QWidget> label(tab->build_title_suffix());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(static_cast<QLabel*>(label.get())->text(), "42 ms");
    m_workers.push(sftp::event::Latency{std::nullopt});
    // Only the inner optional is empty now. The outer one must stay set, or the timeout would look
    // like a latency that was never measured and the label would vanish.
    ASSERT_TRUE(wait_until([&] { return !panel_of(tab).latency()->has_value(); }));
    label.reset(tab->build_title_suffix());
    EXPECT_EQ(static_cast<QLabel*>(label.get())->text(), "超时");
    m_workers.push(sftp::event::Disconnected{"SFTP 连接中断，请重新连接"});
    ASSERT_TRUE(wait_until([&] { return tab->link() == TabLink::None; }));
    EXPECT_EQ(tab->build_title_suffix(), nullptr);

    // The first tab has lost its connection, yet the button still opens a second tab on the same
    // host instead of reusing it.
    QTest::mouseClick(toolbar[0], Qt::LeftButton);
    EXPECT_EQ(m_workspace->explorer_tabs_of_host(host).size(), 2u);
    for (QWidget* button : toolbar)
        delete button;
}

TEST_F(ExplorerTabsTest, UnfinishedTransfersAskBeforeTheTabCloses)
{
    install(m_workers.factory());
    const host::HostId host = add_host("web-1");
    CenterTabPanel* tab = open(host);
    // Copied, because the tab itself is gone by the time the later checks look it up by identity.
    const ui::CenterTab identity = tab->identity();
    connect(tab);
    upload_pending(tab);

    m_workspace->close_tab(identity);
    ui::Dialog* dialog = open_dialog_named("close-explorer-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("close-explorer-message")->text(),
              "上传进度会保留，下次选择相同来源和目标目录时可以继续上传。");
    EXPECT_EQ(dialog->confirm_button()->text(), "停止上传并关闭");
    EXPECT_EQ(dialog->cancel_button()->text(), "继续上传");
    dialog->cancel();
    QApplication::processEvents();
    EXPECT_NE(m_workspace->tab(identity), nullptr) << "cancel keeps it running";

    // The worker reconnects while the question is open: confirming still closes.
    m_workspace->close_tab(identity);
    dialog = open_dialog_named("close-explorer-dialog");
    ASSERT_NE(dialog, nullptr);
    m_workers.push(sftp::event::Connecting{});
    // Read before wait_until runs the event loop that takes the pushed Connecting, so this is
    // still the old attempt. The wait then proves that the attempt changed while the question
    // stayed open.
    const auto attempt = tab->second_id();
    ASSERT_TRUE(wait_until([&] { return tab->second_id() != attempt; }));
    dialog->confirm();
    ASSERT_TRUE(wait_until([&] { return m_workspace->tab(identity) == nullptr; }));
    // Destroys the closed panel before the worker's commands are read, so that Shutdown can be
    // expected as the last of them.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(m_workers.commands.empty());
    EXPECT_TRUE(std::holds_alternative<sftp::command::Shutdown>(m_workers.commands.back()));

    // Only finished transfers: no question.
    CenterTabPanel* other = open(host);
    connect(other);
    upload_pending(other);
    // The lambda is called on the spot and builds a snapshot with just its state set. This single
    // Finished report takes the count of unfinished transfers from 1 to 0.
    m_workers.push(sftp::event::Progress{[] {
        sftp::TransferSnapshot done;
        done.state = sftp::TransferState::Finished;
        return done;
    }()});
    ASSERT_TRUE(wait_until([&] { return other->unfinished_transfers() == 0; }));
    const ui::CenterTab other_identity = other->identity();
    m_workspace->close_tab(other_identity);
    // No wait here: with nothing to ask, close_tab removes the tab before it returns.
    EXPECT_EQ(m_workspace->tab(other_identity), nullptr);
    EXPECT_EQ(open_dialog_named("close-explorer-dialog"), nullptr);
}

// Quitting closes the windows first (ctrl-q as the close button); with
// transfers unfinished the window asks what closing the tab asks.
TEST_F(ExplorerTabsTest, QuittingWithUnfinishedTransfersAsksWhatClosingTheTabAsks)
{
    install(m_workers.factory());
    install_quit_question(*m_workspace, m_root);
    const host::HostId host = add_host("web-1");
    CenterTabPanel* tab = open(host);
    connect(tab);
    // A QCloseEvent starts out accepted, so a false result means that the window refused it.
    // Sending the event directly, unlike QWidget::close(), does not itself hide the window, so the
    // check can be repeated.
    const auto close_accepted = [&] {
        QCloseEvent event;
        QApplication::sendEvent(&m_root, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(close_accepted()) << "nothing unfinished: no question";
    EXPECT_EQ(open_dialog_named("quit-transfers-dialog"), nullptr);

    upload_pending(tab);
    EXPECT_FALSE(close_accepted());
    EXPECT_FALSE(close_accepted()) << "asked again while the question is open";
    EXPECT_EQ(m_root.findChildren<ui::Dialog*>("quit-transfers-dialog").size(), 1);
    ui::Dialog* dialog = open_dialog_named("quit-transfers-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("quit-transfers-message")->text(),
              "上传进度会保留，下次选择相同来源和目标目录时可以继续上传。");
    EXPECT_EQ(dialog->confirm_button()->text(), "停止上传并关闭");
    EXPECT_EQ(dialog->cancel_button()->text(), "继续上传");
    dialog->cancel();
    QApplication::processEvents();
    EXPECT_TRUE(m_root.isVisible());
    EXPECT_EQ(tab->unfinished_transfers(), 1u) << "cancel keeps it running";

    // The quit action's road: the loop ends only once the question is confirmed.
    bool asked = false;
    // The timers fire only once exec() below runs. In a GUI application quit() first asks the
    // windows to close, and a refusal calls the quit off. The loop therefore goes on until the
    // question is confirmed 100 ms later.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(100, [&] {
        if (ui::Dialog* question = open_dialog_named("quit-transfers-dialog")) {
            asked = true;
            question->confirm();
        }
    });
    QTimer stuck; // gone with the test, so it never ends a later loop
    stuck.setSingleShot(true);
    // If the question never came or confirming it did nothing, exec() would not return. After 20
    // seconds this ends it with 3, so the check for 0 fails instead of the test hanging.
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stuck.start(20'000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(m_root.isVisible());
    m_root.show();
}

// A local shell that runs a program in front (here cat, as an editor would
// hold the terminal) is what a quit would end: the window asks first,
// naming those tabs only; a shell at its prompt asks nothing.
TEST_F(ExplorerTabsTest, QuittingWithAProgramInALocalTerminalAsksNamingItsTab)
{
    // Set before the terminals open, so both start the plain system shell and not whatever shell
    // the person running the tests uses.
    ScopedEnv shell("SHELL", "/bin/sh");
    install(m_workers.factory());
    install_quit_question(*m_workspace, m_root);
    m_workspace->new_local_terminal();
    m_workspace->new_local_terminal();
    // Local terminals are numbered from 1 in the order they open. The program is started in the
    // second, so the question must name 「本地终端 2」 and leave the first out.
    CenterTabPanel* idle = m_workspace->tab(ui::CenterTab::local_terminal(1));
    CenterTabPanel* busy = m_workspace->tab(ui::CenterTab::local_terminal(2));
    ASSERT_TRUE(idle && busy);
    ASSERT_TRUE(wait_until([&] { return idle->link() == TabLink::Connected && busy->link() == TabLink::Connected; }));
    const auto close_accepted = [&] {
        QCloseEvent event;
        QApplication::sendEvent(&m_root, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(busy->runs_program());
    EXPECT_TRUE(close_accepted()) << "shells at their prompt: no question";
    EXPECT_EQ(open_dialog_named("quit-programs-dialog"), nullptr);

    terminal::TerminalEngine& engine = busy->findChild<terminal::TerminalView*>()->engine();
    // The carriage return is what the Enter key sends. Without an argument cat reads from the
    // terminal, so it stays in front until its input ends.
    engine.write_input("cat\r");
    ASSERT_TRUE(wait_until([&] { return busy->runs_program(); }));
    EXPECT_FALSE(idle->runs_program());
    EXPECT_FALSE(close_accepted());
    EXPECT_FALSE(close_accepted()) << "asked again while the question is open";
    EXPECT_EQ(m_root.findChildren<ui::Dialog*>("quit-programs-dialog").size(), 1);
    ui::Dialog* dialog = open_dialog_named("quit-programs-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("quit-programs-message")->text(),
              "「本地终端 2」中有程序正在运行。退出会结束它，其中未保存的内容会丢失。");
    EXPECT_EQ(dialog->confirm_button()->text(), "结束程序并退出");
    dialog->cancel();
    QApplication::processEvents();
    EXPECT_TRUE(m_root.isVisible());
    EXPECT_TRUE(busy->runs_program()) << "cancel keeps it running";

    // The program ends (ctrl-d to cat): the shell is in front again.
    engine.write_input("\x04");
    ASSERT_TRUE(wait_until([&] { return !busy->runs_program(); }));
    EXPECT_TRUE(close_accepted());
    m_root.show();
}

// The wording depends on the titles alone, so no workspace is needed. One title ends with "it"
// (它), several with "these programs" (这些程序), and titles are joined with 、.
TEST(QuitProgramsQuestion, NamesEveryTabInOneSentence)
{
    EXPECT_EQ(running_programs_question({"本地终端 1"}).message,
              "「本地终端 1」中有程序正在运行。退出会结束它，其中未保存的内容会丢失。");
    EXPECT_EQ(running_programs_question({"本地终端 1", "vim notes.txt"}).message,
              "「本地终端 1」、「vim notes.txt」中有程序正在运行。退出会结束这些程序，其中未保存的内容会丢失。");
}

// Both questions on the quit action's road: the transfers first, then the
// programs; the loop ends only once both are confirmed.
TEST_F(ExplorerTabsTest, QuittingAsksAboutTransfersThenAboutPrograms)
{
    ScopedEnv shell("SHELL", "/bin/sh");
    install(m_workers.factory());
    install_quit_question(*m_workspace, m_root);
    CenterTabPanel* explorer = open(add_host("web-1"));
    connect(explorer);
    upload_pending(explorer);
    m_workspace->new_local_terminal();
    CenterTabPanel* terminal = m_workspace->tab(ui::CenterTab::local_terminal(1));
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(wait_until([&] { return terminal->link() == TabLink::Connected; }));
    // Sleeps longer than the 20-second limit below, so the program cannot end by itself and make
    // the second question disappear.
    terminal->findChild<terminal::TerminalView*>()->engine().write_input("sleep 60\r");
    ASSERT_TRUE(wait_until([&] { return terminal->runs_program(); }));

    QStringList asked;
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer answer; // each question as it comes, confirmed
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // A confirmed dialog may still be visible at the next tick, so an id equal to the last one
        // recorded is skipped. If the transfers were asked about again after the programs, that
        // would be added as a third entry and fail the comparison below.
        for (const char* id : {"quit-transfers-dialog", "quit-programs-dialog"}) {
            ui::Dialog* question = open_dialog_named(id);
            if (question && (asked.isEmpty() || asked.back() != id)) {
                asked << id;
                question->confirm();
            }
        }
    });
    answer.start(50);
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stuck.start(20'000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(asked, (QStringList{"quit-transfers-dialog", "quit-programs-dialog"}));
    EXPECT_FALSE(m_root.isVisible());
    m_root.show();
}

// What the last run left unfinished is listed at start, by host where a
// saved host has the record's user, address and port; each file once, and
// none that is finished.
TEST_F(ExplorerTabsTest, UnfinishedTransfersOfTheLastRunAreListedAtStart)
{
    add_host("web-1"); // deploy@10.0.0.5:22
    const std::filesystem::path uploads = m_dir / "upload-resume";
    const std::filesystem::path downloads = m_dir / "download-resume";
    sftp::DownloadRecord download;
    download.version = 1;
    download.endpoint = "deploy@10.0.0.5:22";
    download.host_key = "SHA256:k";
    download.source = "/srv/big.iso";
    // 300u << 20 is 314,572,800 bytes, or 300 MiB, which still fits in 32 bits.
    download.source_metadata = sftp::FileMetadata{sftp::FileKind::File, 300u << 20, std::nullopt, std::nullopt};
    download.target = m_dir / "big.iso";
    download.temporary = m_dir / "big.iso.filepart";
    ASSERT_TRUE(sftp::journal::save_download_record(downloads, download));
    auto upload = sftp::ResumeRecord::create("root@192.0.2.7:2200", "SHA256:k", m_dir / "a.txt", "/srv/in/a.txt",
                                             std::nullopt);
    ASSERT_TRUE(upload);
    ASSERT_TRUE(sftp::journal::save_record(uploads, *upload));
    // Not listed: the same download under another saved host of the same
    // server, a published upload, and a download whose file is in place.
    sftp::DownloadRecord twin = download;
    // Only the endpoint differs from the first download. Host key, source and target are the same,
    // and that is enough for the two records to count as one file.
    twin.endpoint = "deploy@web-1.lan:22";
    ASSERT_TRUE(sftp::journal::save_download_record(downloads, twin));
    auto published = sftp::ResumeRecord::create("root@192.0.2.7:2200", "SHA256:k", m_dir / "b.txt", "/srv/in/b.txt",
                                                std::nullopt);
    ASSERT_TRUE(published);
    published->phase = sftp::ResumePhase::Published;
    ASSERT_TRUE(sftp::journal::save_record(uploads, *published));
    // A copy with its own source and target, so it is not dropped as a duplicate. It is the file
    // written at its target that keeps it off the list.
    sftp::DownloadRecord landed = download;
    landed.source = "/srv/done.txt";
    landed.target = m_dir / "done.txt";
    landed.temporary = m_dir / "done.txt.filepart";
    std::ofstream(landed.target) << "done";
    ASSERT_TRUE(sftp::journal::save_download_record(downloads, landed));

    announce_unfinished_transfers(*m_workspace, *m_hosts, uploads, downloads);
    ASSERT_TRUE(wait_until([&] { return !notifications().isEmpty(); }));
    EXPECT_EQ(notifications().back().toStdString(),
              QStringLiteral("上次退出时有 2 个文件没有传完，进度已保留。在对应主机的 SFTP 标签页中把相同的来源"
                             "再传到相同的位置，即可从中断处继续：\n上传 %1 → /srv/in/a.txt（root@192.0.2.7:2200）"
                             "\n下载 /srv/big.iso → %2（web-1）")
                  .arg(QString::fromStdString((m_dir / "a.txt").string()),
                       QString::fromStdString((m_dir / "big.iso").string()))
                  .toStdString());

    // Many: the first five, then how many more.
    std::vector<sftp::journal::UnfinishedTransfer> many;
    // Each entry has its own target, so all seven count as different files. Five are listed and 7
    // - 5 = 2 go into the closing line.
    for (int i = 0; i < 7; ++i)
        many.push_back({false, "deploy@10.0.0.5:22", "/r", "/l" + std::to_string(i), "SHA256:k"});
    EXPECT_TRUE(unfinished_transfers_text(many, *m_hosts)->endsWith(QStringLiteral("（web-1）\n……另有 2 个")));
    // Nothing unfinished gives no text at all, which is different from an empty one.
    EXPECT_EQ(unfinished_transfers_text({}, *m_hosts), std::nullopt);
}

TEST_F(ExplorerTabsTest, TheSizeFormatReachesEveryTabAndAnUnchangedOneWritesNothing)
{
    install(m_workers.factory());
    CenterTabPanel* tab = open(add_host("web-1"));
    explorer::ExplorerPanel& panel = panel_of(tab);
    EXPECT_EQ(panel.local_pane().state().listing().size_format(), settings::FileSizeFormat::Kilobytes);
    ui::dispatch(SetFileSizeFormat{ui::FileSizeFormat::Kilobytes}, m_workspace);
    // The settings file does not exist until something is saved, so its mere presence tells
    // whether the action wrote.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "settings.json")) << "unchanged: nothing written";
    ui::dispatch(SetFileSizeFormat{ui::FileSizeFormat::Bytes}, m_workspace);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "settings.json"));
    EXPECT_EQ(panel.local_pane().state().listing().size_format(), settings::FileSizeFormat::Bytes);
    EXPECT_EQ(panel.remote_pane().state().listing().size_format(), settings::FileSizeFormat::Bytes);
    // The first and only host gets a second tab after the change, which shows that a new tab
    // starts from the stored format and not from the default.
    CenterTabPanel* later = open(m_hosts->hosts().front().id);
    EXPECT_EQ(panel_of(later).remote_pane().state().listing().size_format(), settings::FileSizeFormat::Bytes);
}

TEST_F(ExplorerTabsTest, ConnectionQuestionsGoThroughTheSharedQueueForTheirAttempt)
{
    install(m_workers.factory());
    CenterTabPanel* tab = open(add_host("web-1"));
    m_workers.push(sftp::event::Connecting{});
    // The 7 is the number by which the worker knows its question; the answer must carry it back.
    ssh::PromptRequest request{
        ssh::Prompts{"web-1", "deploy@10.0.0.5 的密码", {ssh::PromptField{"密码", false}}}, 7};
    m_workers.push(sftp::event::Prompt{request});
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }));
    ASSERT_NE(workspace_prompt_queue(*m_workspace)->active_prompt(), std::nullopt);
    // The queue is shared with the terminals, so each question records which side asked. This one
    // must be marked as coming from SFTP.
    EXPECT_TRUE(std::holds_alternative<SftpSide>(workspace_prompt_queue(*m_workspace)->active_prompt()->requester));
    prompt_dialog()->cancel(); // answered Cancel, which the worker takes as any answer
    ASSERT_TRUE(wait_until([&] { return m_workers.count<sftp::command::PromptAnswer>() == 1; }));
    const auto* answer = m_workers.last<sftp::command::PromptAnswer>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->prompt, 7u);

    // A question of an attempt that has been replaced goes unanswered.
    m_workers.push(sftp::event::Prompt{ssh::PromptRequest{request.question, 8}});
    // Waiting for number 8, and not just for any card, makes sure that the second question is the
    // one showing before its attempt is replaced.
    ASSERT_TRUE(wait_until([&] {
        const auto& active = workspace_prompt_queue(*m_workspace)->active_prompt();
        return active && active->prompt_id == 8 && prompt_dialog() != nullptr;
    }));
    m_workers.push(sftp::event::Connecting{});
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() == nullptr; }));
    // Still 1: the only answer sent is the one to question 7. Question 8 was taken down with its
    // attempt, without a reply.
    EXPECT_EQ(m_workers.count<sftp::command::PromptAnswer>(), 1u);
    (void)tab;
}

// The real worker on its "quorvex-sftp" thread: the host key is asked
// through the shared queue, the remote pane lists the login home, and the
// thread ends with the tab.
TEST_F(ExplorerTabsTest, ARealTabListsTheLoginHomeOverSshd)
{
    ssh::testing::ensure_test_user();
    // The login runs as the test user, who may not be the owner of this directory, so others need
    // permission to enter and read it.
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    auto sshd = SshdFixture::start(m_dir.path() / "sshd");
    ASSERT_TRUE(sshd) << sshd.error();
    // The resume journals are kept in the test's own directory, so records from other runs cannot
    // play a part.
    auto factory = std::make_shared<sftp::SftpWorkerFactory>(m_environment, m_dir / "upload-resume",
                                                             m_dir / "download-resume", sftp::make_transfer_jobs());
    install(explorer::thread_worker_factory(factory));
    const host::CredentialId key = m_hosts->create_credential(
        {"loop key", host::CredentialKind::Key, std::string(ssh::testing::kTestUser), (*sshd)->client_key().string()});
    host::HostSettings settings = host::HostSettings::make("loopback", "127.0.0.1", (*sshd)->port(),
                                                           std::string(ssh::testing::kTestUser), false, std::nullopt);
    settings.credential_id = key;
    const host::HostId host = m_hosts->create_host(settings);

    CenterTabPanel* tab = open(host);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(title_of(tab), "loopback · SFTP");
    // A real connection and key exchange come before this card, hence the longer limit.
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    auto* trust = prompt_dialog()->findChild<QPushButton*>("host-key-trust");
    ASSERT_NE(trust, nullptr);
    QTest::mouseClick(trust, Qt::LeftButton);

    explorer::ExplorerPanel& panel = panel_of(tab);
    // The expected path comes from the system's user database and not from the worker, so the
    // check does not depend on what it tests.
    const std::string home = getpwnam(ssh::testing::kTestUser)->pw_dir;
    // All three conditions are needed: the path alone could already be right while its listing is
    // still on the way.
    ASSERT_TRUE(wait_until([&] {
        const explorer::PaneState& remote = panel.remote_pane().state();
        return remote.loaded() && !remote.loading() && remote.current_path() == home;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(tab->link(), TabLink::Connected);

    // Linux lists each thread of the process under /proc/self/task, with its name in comm. The
    // kernel keeps at most 15 bytes of a name, so the comparison uses the name as the kernel holds
    // it. A thread that ends between the listing and the read leaves the name empty and is not
    // counted.
    auto sftp_threads = [] {
        int count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            count += name == kernel_thread_name(sftp::worker::kThreadName);
        }
        return count;
    };
    EXPECT_EQ(sftp_threads(), 1);
    m_workspace->close_tab(tab->identity());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The panel is already destroyed, but the thread finishes in its own time, so its end is
    // waited for.
    EXPECT_TRUE(wait_until([&] { return sftp_threads() == 0; }));
}

// A server whose long names carry owners and groups of 125 kB each (a
// scripted server behind sshd): the SFTP tab shows them cut with "…", the
// listing it shows holds its bytes in the run's memory budget, and they go
// back with the tab.
TEST_F(ExplorerTabsTest, ARealTabShowsFatOwnersCutAndGivesTheListingsMemoryBackWithTheTab)
{
    ssh::testing::ensure_test_user();
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path script = m_dir / "fat-owner.sh";
    // The subsystem is given as one path, so a small script supplies the arguments. exec puts the
    // server in the shell's place, directly on the connection's input and output. The 30 is the
    // number of files it lists.
    testing_support::write_file(script, "#!/bin/sh\nexec /usr/bin/python3 " QUORVEX_SOURCE_DIR
                                        "/tests/sftp/peers/fake_sftp_server.py fat-owner 30\n");
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    auto sshd = SshdFixture::start(m_dir.path() / "sshd", {.sftp_subsystem = script.string()});
    ASSERT_TRUE(sshd) << sshd.error();
    // The test holds its own share of the budget that the factory's environment also points to, so
    // the amount in use can still be read after the tab has closed.
    const std::shared_ptr<MemoryBudget> budget = m_environment.memory_budget;
    auto factory = std::make_shared<sftp::SftpWorkerFactory>(m_environment, m_dir / "upload-resume",
                                                             m_dir / "download-resume", sftp::make_transfer_jobs());
    install(explorer::thread_worker_factory(factory));
    const host::CredentialId key = m_hosts->create_credential(
        {"loop key", host::CredentialKind::Key, std::string(ssh::testing::kTestUser), (*sshd)->client_key().string()});
    host::HostSettings settings = host::HostSettings::make("loopback", "127.0.0.1", (*sshd)->port(),
                                                           std::string(ssh::testing::kTestUser), false, std::nullopt);
    settings.credential_id = key;
    CenterTabPanel* tab = open(m_hosts->create_host(settings));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(wait_until([&] { return prompt_dialog() != nullptr; }, std::chrono::seconds(20)));
    auto* trust = prompt_dialog()->findChild<QPushButton*>("host-key-trust");
    ASSERT_NE(trust, nullptr);
    QTest::mouseClick(trust, Qt::LeftButton);

    // A reference into the panel, so neither it nor the entry found through it may be used once
    // the tab is closed below.
    const explorer::PaneState& remote = panel_of(tab).remote_pane().state();
    ASSERT_TRUE(wait_until([&] { return remote.loaded() && !remote.loading() && remote.current_path() == "/"; },
                           std::chrono::seconds(20)));
    const explorer::FileEntry* shown = remote.listing().find("f7");
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->owner && shown->group);
    EXPECT_LE(shown->owner->size(), sftp::kMaxOwnerBytes);
    // "é" takes two bytes in UTF-8, so a cut at a fixed byte count could split one. Ending in a
    // whole "é" before the "…" shows that the cut falls between characters.
    EXPECT_TRUE(shown->owner->ends_with("é…")) << shown->owner->size();
    EXPECT_EQ(shown->group, shown->owner);
    // A lower bound: each of the 30 entries has an owner close to the limit and a group of the
    // same length, so the total must exceed 30 owners at the full limit.
    EXPECT_GT(budget->in_use(), 30u * sftp::kMaxOwnerBytes) << "the shown listing is counted";
    // Uncut, the names would take 30 files x 2 names x 125 kB = 7.5 MB. The bound of 30 x 1024 =
    // 30,720 bytes allows about 1 kB per entry, so a listing that kept the full names would fail
    // by far.
    EXPECT_LT(budget->in_use(), 30u * 1024) << "and small: the server sent 7.5 MB";

    m_workspace->close_tab(tab->identity());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Zero, and not merely less, is expected, so a single charge left behind would fail the test.
    // It is waited for because the worker thread may finish a little after the panel is destroyed.
    EXPECT_TRUE(wait_until([&] { return budget->in_use() == 0; })) << budget->in_use();
}

} // namespace
