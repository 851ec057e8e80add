// The prompt queue's cards in a real workspace window, offscreen: a question
// waits while another card is open, the card stays centred inside the window
// as it is resized, and a question whose tab goes away leaves the screen
// while cards of others stay. The questions are handed to the queue
// directly, for terminal tabs whose host refuses connections.

#include "workspace/terminal_tabs.h"

#include "../terminal/engine_support.h"
#include "ssh/ssh_fixtures.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/root_view.h"
#include "workspace/prompt_queue.h"
#include "workspace/workspace_view.h"
#include "workspace_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::workspace;
using quorvex::testing_support::TempDir;
using quorvex::workspace::test_support::prompt_card;
using quorvex::workspace::test_support::wait_until;

namespace {

// A question with a single password field. The id is the test's own choice and is how active_is()
// recognises the question later.
ssh::PromptRequest password_question(std::uint64_t id)
{
    return ssh::PromptRequest{ssh::Prompts{"SSH 登录", "请输入登录密码", {{"密码", false}}}, id};
}

// Puts questions straight into the workspace's prompt queue for tabs opened by open_terminal(), so
// no SSH server is needed. Tests then watch both sides: the card on screen and the queue's active
// and waiting questions.
class PromptCardsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The Kit outlives a single test, so the key bindings are installed once per process; a
        // static initialiser runs at the first SetUp and is skipped afterwards.
        static const bool installed = [] {
            ui::Kit::init().keys().install(ui::key_bindings());
            return true;
        }();
        (void)installed;
        m_workspace = new Workspace(*m_hosts, m_settings, WorkspaceOptions{{}, false});
        m_root.set_content(m_workspace);
        m_root.resize(1280, 800);
        ssh::SshEnvironment environment;
        environment.known_hosts_path = m_dir.path() / "known_hosts";
        environment.vault = std::make_shared<testing_support::MemoryVault>();
        install_terminal_tabs(*m_workspace, *m_hosts, environment);
        m_root.show();
        // Focus and geometry are checked later, and both need a window that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_root));
        // Fetched after install_terminal_tabs(), and checked here because the tests use the
        // pointer without looking again.
        m_queue = workspace_prompt_queue(*m_workspace);
        ASSERT_NE(m_queue, nullptr);
    }
    void TearDown() override
    {
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Terminal))
            m_workspace->close_tab(panel->identity());
        // Widgets released with deleteLater() are deleted by a deferred event that processEvents()
        // alone does not deliver at this level, so it is sent explicitly. What the closed tabs
        // owned is then gone before the threads are counted.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        EXPECT_TRUE(terminal::testing_support::wait_for_engine_threads_to_end());
    }

    // A terminal tab of a host on a port nobody listens on: the tab stays,
    // with its failure notice.
    ui::TabId open_terminal(const char* name)
    {
        const host::HostId host = m_hosts->create_host(host::HostSettings::make(
            name, "127.0.0.1", ssh::testing::free_port(), "nobody", false, std::nullopt));
        ui::dispatch(ConnectHost(host), m_workspace);
        // Follows the workspace's own numbering, where the first terminal is 1 and the second 2.
        // This holds while terminals are opened through this helper alone; the lookup below
        // reports a mismatch.
        const ui::TabId id = ++m_tabs;
        m_host_of[id] = host;
        EXPECT_NE(m_workspace->tab(ui::CenterTab::terminal(id)), nullptr);
        return id;
    }
    // The tab has to come from open_terminal(), which records its host; for an unknown tab the map
    // would quietly supply a fresh entry.
    void ask(ui::TabId tab, std::uint64_t prompt_id)
    {
        m_queue->watch_authentication_prompts(TerminalTab{tab}, m_host_of[tab], password_question(prompt_id));
    }
    ui::DialogLayer* layer() { return ui::dialog_layer(&m_root); }
    ui::Dialog* card() const { return prompt_card(m_root); }
    // False while no question is active, so it can be asked at any time.
    bool active_is(std::uint64_t prompt_id) const
    {
        return m_queue->active_prompt() && m_queue->active_prompt()->prompt_id == prompt_id;
    }
    // Another card of the window, as the host dialog would be.
    ui::Dialog* open_other_card()
    {
        ui::DialogSpec card;
        card.id = QStringLiteral("other-card");
        card.title = QStringLiteral("新建主机");
        card.content = new QLineEdit;
        return ui::open_dialog(m_workspace, std::move(card));
    }
    // The card lies inside the window, centred, with its buttons on screen.
    void expect_placed_inside()
    {
        ui::Dialog* shown = card();
        ASSERT_NE(shown, nullptr);
        // The window's rectangle starts at 0,0. The card's position is relative to the dialog
        // layer, which covers the window, so the two can be compared directly.
        const QRect window = m_root.rect();
        const QRect placed = shown->geometry();
        EXPECT_TRUE(window.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                             << placed.height() << " in " << window.width() << "x" << window.height();
        // Centres are whole pixels, so odd and even widths can differ by one: in a window 1280
        // wide the centre is 639, and a card 421 wide placed at 430 has its centre at 640. Only
        // the horizontal centre is checked.
        EXPECT_LE(std::abs(placed.center().x() - window.center().x()), 1);
        for (const char* id : {"ssh-auth-submit", "ssh-auth-cancel"}) {
            auto* button = shown->findChild<QPushButton*>(id);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible());
            // A button's own position is relative to its parent widget, so it is mapped to the
            // window first.
            EXPECT_TRUE(window.contains(QRect(button->mapTo(&m_root, QPoint(0, 0)), button->size()))) << id;
        }
    }

    TempDir m_dir{"prompt-cards"};
    std::unique_ptr<host::HostStore> m_hosts = host::HostStore::in_memory();
    settings::SettingsStore m_settings{settings::AppSettings{}, std::nullopt};
    ui::RootView m_root;
    Workspace* m_workspace = nullptr;
    PromptQueue* m_queue = nullptr;
    ui::TabId m_tabs = 0;
    // Host of each opened tab, needed again when a question is asked for it.
    std::map<ui::TabId, host::HostId> m_host_of;
};

TEST_F(PromptCardsTest, AQuestionWaitsForAnotherCardAndThenTakesTheFocus)
{
    const ui::TabId tab = open_terminal("web-01");
    QPointer<ui::Dialog> other = open_other_card();
    ASSERT_TRUE(other);
    ask(tab, 101);
    // Well past the queue's wait: the other card is still the only one.
    QTest::qWait(10 * PromptQueue::kWaitMs);
    EXPECT_EQ(layer()->top(), other.data());
    // The question is neither shown nor lost: nothing is active and one is waiting.
    EXPECT_EQ(m_queue->active_prompt(), std::nullopt);
    EXPECT_EQ(m_queue->queued_count(), 1u);

    other->cancel();
    ASSERT_TRUE(wait_until([&] { return card() != nullptr; }));
    EXPECT_TRUE(active_is(101));
    EXPECT_EQ(card()->parentWidget(), layer()) << "on the window's root layer";
    auto* input = card()->findChild<QLineEdit*>("ssh-auth-answer");
    ASSERT_NE(input, nullptr);
    // The card can be up a moment before its input has the focus, hence the wait.
    EXPECT_TRUE(wait_until([&] { return input->hasFocus(); })) << "typing goes to the answer";
    // The port was picked at run time, so the expected text takes it from the stored profile.
    EXPECT_EQ(card()->findChild<QLabel*>("ssh-auth-target")->text(),
              QStringLiteral("连接 web-01（nobody@127.0.0.1:%1）")
                  .arg(m_hosts->connection_profile(m_host_of[tab])->port));
    QTest::keyClicks(input, "pw");
    // Return submits the answer. The card has gone by the time the key press returns, so the next
    // two checks do not wait.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(m_queue->active_prompt(), std::nullopt);
}

TEST_F(PromptCardsTest, TheCardStaysCentredInsideTheWindowAsItIsResized)
{
    const ui::TabId tab = open_terminal("web-01");
    ask(tab, 201);
    ASSERT_TRUE(wait_until([&] { return card() != nullptr; }));
    // Shrinks, grows, then gets very low at 420 pixels, where the buttons are most likely to fall
    // outside, and ends at the starting size.
    for (const QSize size : {QSize(1280, 800), QSize(960, 600), QSize(1600, 1000), QSize(960, 420), QSize(1280, 800)}) {
        m_root.resize(size);
        // The layer follows the window's size, so both are awaited; measuring earlier could see
        // the card placed for the previous size.
        ASSERT_TRUE(wait_until([&] { return m_root.size() == size && layer()->size() == size; }));
        QApplication::processEvents();
        // Adds the size, such as "960x420", to a failure message from the helper, which would
        // otherwise not say which round it was.
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        expect_placed_inside();
    }
    EXPECT_TRUE(active_is(201)) << "a resize answers nothing";
}

TEST_F(PromptCardsTest, AClosedTabTakesItsQuestionsAlongAndTheNextIsShown)
{
    const ui::TabId first = open_terminal("web-01");
    const ui::TabId second = open_terminal("web-02");
    // Two questions from the first tab and one from the second: 301 is shown while 302 and 303
    // wait in that order.
    ask(first, 301);
    ask(first, 302);
    ask(second, 303);
    ASSERT_TRUE(wait_until([&] { return card() != nullptr; }));
    EXPECT_TRUE(active_is(301));
    QPointer<ui::Dialog> shown = card();

    // Closing the tab that asks closes its card, drops its queued question
    // and shows the next tab's question.
    ui::dispatch(CloseTerminal(first), m_workspace);
    EXPECT_TRUE(wait_until([&] { return !shown || !shown->isVisible(); }));
    ASSERT_TRUE(wait_until([&] { return card() != nullptr; }));
    EXPECT_TRUE(active_is(303)) << "302 went with its tab";
    // 302 was dropped and 303 moved to the screen, so nothing waits any more.
    EXPECT_EQ(m_queue->queued_count(), 0u);
}

TEST_F(PromptCardsTest, ADroppedQuestionLeavesACardOpenedAboveIt)
{
    const ui::TabId tab = open_terminal("web-01");
    ask(tab, 401);
    ASSERT_TRUE(wait_until([&] { return card() != nullptr; }));
    QPointer<ui::Dialog> question = card();
    // Something opens a card above the question (a shortcut, say).
    QPointer<ui::Dialog> other = open_other_card();
    ASSERT_EQ(layer()->top(), other.data());

    // Disconnecting withdraws the tab's question without closing the tab. Its card lies under the
    // other one, so closing simply the topmost dialog would hit the wrong card.
    ui::dispatch(DisconnectTerminal(tab), m_workspace);
    EXPECT_TRUE(wait_until([&] { return !question || !question->isVisible(); }));
    EXPECT_EQ(m_queue->active_prompt(), std::nullopt);
    // Shows that the other card was not deleted, before it is used below.
    ASSERT_TRUE(other);
    EXPECT_EQ(layer()->top(), other.data()) << "only the question's own card closes";
    EXPECT_TRUE(other->isVisible());
}

} // namespace
