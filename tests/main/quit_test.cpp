// Quitting the real window with a tab of each kind open (an SSH terminal
// and an SFTP tab against sshd on loopback, a local shell): the quit action ends the
// loop with status 0 and the window then goes as the program's entry lets
// it go, with nothing reporting into what is already gone.

#include "host/store.h"
#include "main/application.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/dialog_layer.h"
#include "ui/explorer_command.h"
#include "ui/root_view.h"
#include "workspace/center_tab.h"
#include "workspace/workspace_view.h"

#include "support/sshd_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <chrono>
#include <functional>
#include <optional>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::SshdFixture;
using testing_support::TempDir;

struct QuitCase {
    const char* name;
    // Opens the tab (or tabs) and returns the tab that must be up before the quit.
    std::function<ui::CenterTab(workspace::Workspace& workspace, host::HostId host)> open;
};

const QuitCase kQuitCases[] = {
    {"SshTerminal",
     [](workspace::Workspace& w, host::HostId host) {
         w.connect_host(host);
         return ui::CenterTab::terminal(1);
     }},
    {"SftpTab",
     [](workspace::Workspace& w, host::HostId host) {
         w.open_explorer(host);
         return ui::CenterTab::explorer(1);
     }},
    {"LocalTerminalBesideAnSshTerminal",
     [](workspace::Workspace& w, host::HostId host) {
         w.connect_host(host);
         w.new_local_terminal();
         return ui::CenterTab::terminal(1);
     }},
};

class QuitWithTabs : public ::testing::TestWithParam<QuitCase>
{
protected:
    void SetUp() override
    {
        static const bool ui_ready = (init_ui(), true);
        (void)ui_ready;
        auto started = SshdFixture::start(m_dir / "sshd");
        ASSERT_TRUE(started) << started.error();
        m_sshd = std::move(*started);
        // The server's key is trusted already: no question stands between the tab and its session.
        fs::create_directories(m_dir / "data");
        const std::string host_key = testing_support::read_file(m_sshd->host_key().string() + ".pub");
        testing_support::write_file(m_dir / "data" / "known_hosts",
                                    "[127.0.0.1]:" + std::to_string(m_sshd->port()) + " " + host_key);
    }

    TempDir m_dir{"quit-tabs"};
    std::unique_ptr<SshdFixture> m_sshd;
};

TEST_P(QuitWithTabs, QuitEndsWithStatusZeroAndTheWindowGoesCleanly)
{
    ScopedEnv data("QUORVEX_DATA_DIR", (m_dir / "data").string());
    ScopedEnv shell("SHELL", "/bin/sh");
    QPointer<ui::RootView> window = open_main_window(window_options(std::nullopt));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* hosts = window->findChild<host::HostStore*>();
    auto* view = window->findChild<workspace::Workspace*>("workspace");
    ASSERT_NE(hosts, nullptr);
    ASSERT_NE(view, nullptr);
    const host::CredentialId key = hosts->create_credential(
        {"loop key", host::CredentialKind::Key, SshdFixture::user(), m_sshd->client_key().string()});
    host::HostSettings settings =
        host::HostSettings::make("loop", "127.0.0.1", m_sshd->port(), SshdFixture::user(), false, std::nullopt);
    settings.credential_id = key;
    const host::HostId host = hosts->create_host(settings);

    const ui::CenterTab awaited = GetParam().open(*view, host);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            workspace::CenterTabPanel* tab = view->tab(awaited);
            return tab && tab->link() == workspace::TabLink::Connected;
        },
        20000));

    // What ctrl-q (ctrl-shift-q in a terminal) dispatches, from where the focus is.
    QTimer::singleShot(0, [&] {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.data();
        ui::dispatch(Quit{}, target);
    });
    bool timed_out = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timed_out = true;
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    const int code = QCoreApplication::exec();
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(code, 0);
    // As the program's entry does after its loop; then what was posted meanwhile.
    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isNull());
}

// Quitting during an upload whose link has gone silent (a relay that stops
// passing bytes and keeps the connection open): once the question is
// answered, the window and its sessions go within about two seconds, not
// after the reply time limit.
TEST(QuitWithAStalledUpload, TheShutDownEndsSoon)
{
    static const bool ui_ready = (init_ui(), true);
    (void)ui_ready;
    TempDir dir{"quit-stalled"};
    auto started = SshdFixture::start(dir / "sshd");
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<SshdFixture> sshd = std::move(*started);
    const fs::path freeze = dir / "freeze";
    testing_support::BackgroundProcess relay({"python3", std::string(QUORVEX_SFTP_PEERS_DIR) + "/freeze_relay.py",
                                              std::to_string(sshd->port()), freeze.string()});
    const std::optional<std::string> port = relay.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(port);
    fs::create_directories(dir / "data");
    testing_support::write_file(dir / "data" / "known_hosts",
                                "[127.0.0.1]:" + *port + " " +
                                    testing_support::read_file(sshd->host_key().string() + ".pub"));
    const fs::path big = dir / "big.bin";
    testing_support::write_file(big, std::string(64 * 1024 * 1024, 'x'));

    ScopedEnv data("QUORVEX_DATA_DIR", (dir / "data").string());
    QPointer<ui::RootView> window = open_main_window(window_options(std::nullopt));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* hosts = window->findChild<host::HostStore*>();
    auto* view = window->findChild<workspace::Workspace*>("workspace");
    ASSERT_TRUE(hosts && view);
    const host::CredentialId key = hosts->create_credential(
        {"loop key", host::CredentialKind::Key, SshdFixture::user(), sshd->client_key().string()});
    host::HostSettings settings = host::HostSettings::make("loop", "127.0.0.1", static_cast<std::uint16_t>(std::stoi(*port)),
                                                           SshdFixture::user(), false, std::nullopt);
    settings.credential_id = key;
    view->open_explorer(hosts->create_host(settings));
    workspace::CenterTabPanel* tab = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tab = view->tab(ui::CenterTab::explorer(1));
            return tab && tab->link() == workspace::TabLink::Connected;
        },
        20000));
    fs::create_directories(dir / "up");
    tab->run_explorer_command(explorer::command::EnqueueTransfer{
        {explorer::TransferDirection::Upload, {big.string()}, (dir / "up").string()}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->unfinished_transfers() > 0; }, 20000));
    QTest::qWait(500); // bytes on the way
    testing_support::write_file(freeze, "");
    QTest::qWait(1000); // the link is full and silent

    QTimer::singleShot(0, [&] { ui::dispatch(Quit{}, window.data()); });
    QTimer answer;
    std::optional<std::chrono::steady_clock::time_point> confirmed;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!window)
            return;
        for (ui::Dialog* question : window->findChildren<ui::Dialog*>("quit-transfers-dialog"))
            if (question->isVisible()) {
                confirmed = std::chrono::steady_clock::now();
                question->confirm();
            }
    });
    answer.start(50);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    ASSERT_EQ(QCoreApplication::exec(), 0);
    // The window (deleted on close) may have gone inside the loop already.
    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(confirmed);
    const auto took = std::chrono::steady_clock::now() - *confirmed;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    RecordProperty("shutdown_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

INSTANTIATE_TEST_SUITE_P(Table, QuitWithTabs, ::testing::ValuesIn(kQuitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::app
