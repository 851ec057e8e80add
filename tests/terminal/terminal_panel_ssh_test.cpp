// The SSH terminal tab against sshd on loopback: the remote side follows
// the view's size, once per distinct size.

#include "support/qt_wait.h"
#include "terminal/terminal_panel.h"
#include "terminal/terminal_view.h"

#include "engine_support.h"
#include "ssh/ssh_fixtures.h"
#include "ssh/transport.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "ui/kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::terminal {
namespace {

using ::quorvex::testing_support::SshdFixture;
using ::quorvex::testing_support::TempDir;
using testing_support::screen_text;

using ::quorvex::testing_support::wait_until;

// Checks the size end to end: the view's grid is compared with what tput reports inside the remote
// shell, so a size that is set locally but doesn't reach the remote terminal fails here. The same
// connection then serves for the context menu, once while connected and once after the tab starts
// closing.
TEST(SshTerminalTab, RemoteSizeFollowsTheViewAndMenuHasTabEntries)
{
    ui::Kit::init();
    TempDir dir("ssh-tab");
    // sshd reads the fixture's authorized_keys as the scratch account.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto started = SshdFixture::start(dir.path() / "sshd");
    ASSERT_TRUE(started) << started.error();
    const SshdFixture& sshd = **started;
    const ssh::SshEnvironment env = ssh::testing::trusting_environment(sshd, dir.path());
    const host::ConnectionProfile profile = ssh::testing::scratch_account_profile(sshd, host::LoginMethod::Key);

    {
        // The panel lives in an inner block so that it is destroyed before the wait for the engine
        // threads at the end of the test.
        TerminalPanel panel(7, 42, QStringLiteral("loop"), ssh::terminal_target(env, profile));
        EXPECT_EQ(panel.view()->title(), QStringLiteral("loop 的终端"));
        int changes = 0;
        // Connected before show() and before the wait for Connected, so that the state changes of
        // the connection attempt are counted.
        QObject::connect(&panel, &TerminalPanel::connection_changed, [&] { ++changes; });
        panel.resize(760, 400);
        panel.show();
        ASSERT_TRUE(wait_until([&] { return panel.connection_state().kind == TransportStatus::Kind::Connected; }));
        EXPECT_GT(changes, 0);

        auto menu = panel.view()->build_context_menu();
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << a->text();
        // Only the last three entries are compared, so entries placed ahead of them may change
        // freely. Their order matters: the checks on back() below rely on 断开连接 being last.
        EXPECT_EQ(texts.mid(texts.size() - 3),
                  (QStringList{QStringLiteral("打开 SFTP"), QStringLiteral("重新连接"), QStringLiteral("断开连接")}));
        EXPECT_TRUE(menu->actions().back()->isEnabled());

        // Gives each size its own marker, R1 and then R2. Without it the second wait could be
        // satisfied by the first answer still on the screen.
        int round = 0;
        // The first size equals the one the panel was shown with, so that round checks the size in
        // force since connecting; the second round checks a shrink on a live connection.
        for (QSize size : {QSize(760, 400), QSize(500, 260)}) {
            panel.resize(size);
            // repaint() paints at once instead of waiting for the event loop, so the painted
            // geometry is brought up to date with the new widget size.
            panel.repaint();
            ASSERT_TRUE(wait_until([&] {
                // The geometry is optional and must be tested before it is read. Both dimensions
                // have to agree, since a match in one alone could be a leftover of the previous
                // size.
                const auto& g = panel.view()->painted_geometry();
                return g && panel.view()->last_size().columns == g->columns &&
                       panel.view()->last_size().lines == g->lines;
            }));
            const TerminalSize want = panel.view()->last_size();
            const std::string marker = "R" + std::to_string(++round);
            // The remote shell expands the two tput calls. The echoed command line still contains
            // "$(tput cols)", so it can't match the expected text, which has digits right after
            // the marker.
            panel.view()->engine().write_input("echo " + marker + " $(tput cols) $(tput lines)\r");
            const std::string expected =
                marker + " " + std::to_string(want.columns) + " " + std::to_string(want.lines) + "\n";
            ASSERT_TRUE(wait_until([&] {
                return screen_text(panel.view()->engine().snapshot()).find(expected) != std::string::npos;
            })) << screen_text(panel.view()->engine().snapshot());
        }
        panel.on_removed();
        // The menu is built afresh after on_removed(), while the panel still exists, to read the
        // state of its last entry during closing.
        menu = panel.view()->build_context_menu();
        EXPECT_FALSE(menu->actions().back()->isEnabled()); // 断开连接 once closing
    }
    EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
}

// A flood the parser thread cannot keep up with waits at the server (the
// session stops taking channel data past its output budget) and still
// arrives whole and in order.
TEST(SshTerminalTab, OutputHeldBackWhileTheParserIsBehindArrivesWholeAndInOrder)
{
    ui::Kit::init();
    TempDir dir("ssh-flood");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto started = SshdFixture::start(dir.path() / "sshd");
    ASSERT_TRUE(started) << started.error();
    const ssh::SshEnvironment env = ssh::testing::trusting_environment(**started, dir.path());
    const host::ConnectionProfile profile = ssh::testing::scratch_account_profile(**started, host::LoginMethod::Key);
    {
        TerminalPanel panel(8, 43, QStringLiteral("loop"), ssh::terminal_target(env, profile));
        panel.resize(760, 400);
        panel.show();
        ASSERT_TRUE(wait_until([&] { return panel.connection_state().kind == TransportStatus::Kind::Connected; }));
        TerminalEngine& engine = panel.view()->engine();
        // The arithmetic keeps the typed command apart from its result: the echo shows
        // "end-$((6*7))", and only the shell's output contains "end-42".
        engine.write_input("seq 1 300000; echo end-$((6*7))\r");
        {
            // The parser thread waits for the lock meanwhile: the output piles up past the budget.
            auto stalled = engine.lock_terminal();
            // The lock is held for this whole sleep and released at the end of the block. The wait
            // below must stay outside it, because the output can only be parsed once the lock is
            // free.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        ASSERT_TRUE(wait_until([&] { return screen_text(engine.snapshot()).find("end-42\n") != std::string::npos; },
                               std::chrono::seconds(60)));
        // Held until the end of the block, so the grid can't change between collecting the numbers
        // and describing a break. It is declared after the panel and therefore released before the
        // panel is destroyed.
        auto guard = engine.lock_terminal();
        const Terminal& t = *guard;
        std::vector<std::pair<int, long>> numbers; // grid line, value
        for (int line = t.topmost_line(); line <= t.bottommost_line(); ++line) {
            const std::string text = t.text_between({line, 0}, {line, t.columns() - 1});
            // Keeps rows made of digits only, which leaves out the prompt, the command and the
            // "end-42" row. The empty check is needed because find_first_not_of also gives npos
            // for an empty string, and std::stol throws on one.
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
                numbers.emplace_back(line, std::stol(text));
        }
        // A break tells whether the missing number is elsewhere in the grid
        // (out of order) or nowhere (lost), and what the grid held.
        auto around = [&](std::size_t i) {
            // Shows up to two rows on either side of the break, clamped to the grid so that a
            // break near its top or bottom stays in range.
            std::string rows;
            for (int line = std::max(t.topmost_line(), numbers[i].first - 2);
                 line <= std::min(t.bottommost_line(), numbers[i].first + 2); ++line)
                rows += "\n  " + std::to_string(line) + (t.line_wraps(line) ? " wraps: " : ": ") +
                        t.text_between({line, 0}, {line, t.columns() - 1});
            return rows;
        };
        // Starts at the second number: the first one kept has no predecessor to compare with, and
        // it need not be 1 because older rows may have left the scrollback.
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            const long expected = numbers[i - 1].second + 1;
            if (numbers[i].second == expected)
                continue;
            auto found =
                std::find_if(numbers.begin(), numbers.end(), [&](const auto& n) { return n.second == expected; });
            // FAIL() leaves the test at once, so just the first break is reported; one lost row
            // would otherwise be followed by misleading reports.
            FAIL() << "line " << numbers[i].first << " holds " << numbers[i].second << " after " << expected - 1 << "; "
                   << expected
                   << (found == numbers.end() ? " is nowhere in the grid"
                                              : " is on line " + std::to_string(found->first))
                   << "; grid lines " << t.topmost_line() << ".." << t.bottommost_line() << " (" << t.history_size()
                   << " in the scrollback, " << numbers.size() << " numbers, first " << numbers.front().second << ")"
                   << around(i);
        }
        // Must come before back() below, which needs a non-empty vector. It also stops the loop
        // above from passing because it had nothing to compare.
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back().second, 300000) << "the last number arrived";
        EXPECT_GT(numbers.size(), 9000u) << "the scrollback is full of consecutive numbers";
    }
    EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
}

} // namespace
} // namespace quorvex::terminal
