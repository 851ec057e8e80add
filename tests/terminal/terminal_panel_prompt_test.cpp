// An SSH tab whose password question is dismissed through the prompt
// queue: sshd on loopback asks for a password, the queue answers Cancel,
// and the tab ends its attempt with "连接已取消" under what it showed.

#include "terminal/terminal_panel.h"
#include "support/qt_wait.h"
#include "terminal/terminal_view.h"

#include "engine_support.h"
#include "ssh/ssh_fixtures.h"
#include "ssh/transport.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "ui/kit.h"
#include "workspace/prompt_queue.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace quorvex::terminal {
namespace {

using ::quorvex::testing_support::SshdFixture;
using ::quorvex::testing_support::TempDir;
using testing_support::screen_text;

using ::quorvex::testing_support::wait_until;

// The queue's hooks as the workspace gives them for one terminal tab; the
// "dialog" is answered with Cancel as soon as it opens, as a dismissed one is.
class OneTabHooks final : public workspace::PromptHooks
{
public:
    explicit OneTabHooks(TerminalPanel& panel) : m_panel(panel) {}
    workspace::PromptQueue* queue = nullptr;
    int dialogs = 0;
    std::optional<ssh::ConnectionPromptQuestion> asked;

    bool requester_exists(const workspace::PromptRequester& r) const override
    {
        const auto* tab = std::get_if<workspace::TerminalTab>(&r);
        return tab && tab->tab_id == m_panel.tab_id();
    }
    void deliver_prompt_answer(const workspace::PromptRequester&, std::uint64_t prompt_id,
                               ssh::PromptAnswer answer) override
    {
        m_panel.view()->answer_prompt(std::move(answer), prompt_id);
    }
    bool is_dialog_open() const override { return false; }
    void open_prompt_dialog(const workspace::AuthenticationPrompt& prompt) override
    {
        ++dialogs;
        asked = prompt.request.question;
        QMetaObject::invokeMethod(
            queue, [q = queue, r = prompt.requester, id = prompt.request.id] { q->cancel_prompt(r, id); },
            Qt::QueuedConnection);
    }
    void close_prompt_dialog(std::uint64_t) override {}
    void prompt_cancelled(const workspace::PromptRequester&) override { m_panel.stop_with_message("连接已取消"); }
    void record_connection(std::int64_t) override {}

private:
    TerminalPanel& m_panel;
};

TEST(SshTerminalTabPrompt, DismissedPasswordQuestionEndsWithTheCancelledNotice)
{
    ui::Kit::init();
    ssh::testing::ensure_test_user();
    TempDir dir("ssh-tab-prompt");
    auto started = SshdFixture::start(dir.path() / "sshd", {.extra_lines = {"PasswordAuthentication yes"}});
    ASSERT_TRUE(started) << started.error();
    const SshdFixture& sshd = **started;
    // No saved password: the user is asked.
    const ssh::SshEnvironment env = ssh::testing::trusting_environment(sshd, dir.path());
    const host::ConnectionProfile profile = ssh::testing::scratch_account_profile(sshd, host::LoginMethod::Password);

    {
        TerminalPanel panel(3, 9, QStringLiteral("loop"), ssh::terminal_target(env, profile));
        OneTabHooks hooks(panel);
        workspace::PromptQueue queue(hooks);
        hooks.queue = &queue;
        panel.set_prompt_handler([&](const ssh::PromptRequest& request, std::uint64_t tab_id, std::int64_t host_id) {
            queue.watch_authentication_prompts(workspace::TerminalTab{tab_id}, host_id, request);
        });
        panel.resize(700, 360);
        panel.show();

        ASSERT_TRUE(wait_until([&] {
            return panel.connection_state().kind == TransportStatus::Kind::Exited && hooks.dialogs == 1;
        })) << screen_text(panel.view()->engine().snapshot());
        ASSERT_TRUE(hooks.asked);
        EXPECT_TRUE(std::holds_alternative<ssh::Prompts>(*hooks.asked));
        EXPECT_FALSE(queue.active_prompt());
        // Once the cancelled attempt's threads are gone, the notice is the
        // terminal's only line: its own failure adds nothing.
        ASSERT_TRUE(testing_support::wait_for_engine_threads_to_end());
        QApplication::processEvents();
        const std::string screen = screen_text(panel.view()->engine().snapshot());
        EXPECT_NE(screen.find("[连接已取消]"), std::string::npos) << screen;
        EXPECT_EQ(std::count(screen.begin(), screen.end(), '['), 1) << screen;
        EXPECT_EQ(panel.connection_state(), (TransportStatus{TransportStatus::Kind::Exited}));
        EXPECT_EQ(hooks.dialogs, 1);
        panel.on_removed();
    }
    EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
}

} // namespace
} // namespace quorvex::terminal

namespace quorvex::terminal {
namespace {

// Pictures of an SSH tab for a person to look at (light and dark): set
// QUORVEX_SCREENSHOT_DIR to write them.
TEST(SshTerminalTabPictures, Screenshots)
{
    const char* out = std::getenv("QUORVEX_SCREENSHOT_DIR");
    if (!out)
        GTEST_SKIP() << "QUORVEX_SCREENSHOT_DIR not set";
    ui::Kit::init();
    TempDir dir("ssh-tab-shot");
    // sshd reads the fixture's authorized_keys as the scratch account.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto started = SshdFixture::start(dir.path() / "sshd");
    ASSERT_TRUE(started) << started.error();
    const SshdFixture& sshd = **started;
    const ssh::SshEnvironment env = ssh::testing::trusting_environment(sshd, dir.path());
    const host::ConnectionProfile profile = ssh::testing::scratch_account_profile(sshd, host::LoginMethod::Key);
    {
        TerminalPanel panel(1, 1, QStringLiteral("loop"), ssh::terminal_target(env, profile));
        panel.resize(900, 420);
        panel.show();
        panel.on_activate(true);
        ASSERT_TRUE(wait_until([&] { return panel.connection_state().kind == TransportStatus::Kind::Connected; }));
        panel.view()->engine().write_input(
            "PS1='remote:\\w\\$ '; cd /; clear; ls --color=always -l / | head -8; printf "
            "'\\344\\270\\255\\346\\226\\207 "
            "\\033[4m\\344\\270\\213\\345\\210\\222\\347\\272\\277\\033[0m \\033[1;31mbold red\\033[0m "
            "\\033[7m\\345\\217\\215\\346\\230\\276\\033[0m\\n'; echo DONE\r");
        ASSERT_TRUE(wait_until([&] {
            return screen_text(panel.view()->engine().snapshot()).find("\nDONE\nremote:") != std::string::npos;
        }));
        for (auto mode : {ui::ThemeMode::Light, ui::ThemeMode::Dark}) {
            ui::Kit::init().themes().set_mode(mode);
            panel.repaint();
            panel.grab().save(QString::fromUtf8(out) +
                              (mode == ui::ThemeMode::Light ? "/ssh-light.png" : "/ssh-dark.png"));
        }
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        panel.on_removed();
    }
    EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
}

} // namespace
} // namespace quorvex::terminal
