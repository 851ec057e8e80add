/*
 * Runs the engine on a real local shell behind a pseudo-terminal and checks what the shell sees,
 * how its exit is reported and that closing leaves nothing behind. Commands are typed through
 * write_input and their results read back from the screen text, so each check passes through the
 * transport, the parser and the grid. The closing tests take process ids from the shell itself and
 * look them up in /proc after the engine's threads have ended. It therefore needs Linux and a
 * working /bin/sh.
 */
#include "terminal/local_pty.h"

#include "core/thread_name.h"
#include "engine_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

namespace quorvex::terminal {
namespace {

using quorvex::testing_support::ScopedEnv;
using testing_support::pump_until;
using testing_support::screen_text;

// Every test runs /bin/sh so that no rc file of the machine's shell interferes.
class LocalPtyTest : public testing::Test
{
protected:
    // SHELL has to be set before an engine starts. As m_shell is declared before engine, it is
    // also destroyed after it.
    LocalPtyTest() : m_shell("SHELL", "/bin/sh") {}
    void TearDown() override
    {
        // Does nothing for the tests that have already closed the engine themselves; the wait for
        // the threads still applies to them.
        engine.reset();
        EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
    }

    // Waits for Connected because the engine drops input that is written earlier.
    void start()
    {
        engine = std::make_unique<TerminalEngine>(std::make_shared<LocalTerminalTarget>());
        ASSERT_TRUE(pump_until(*engine, [&] { return engine->status().kind == TransportStatus::Kind::Connected; }));
    }
    std::string text() { return screen_text(engine->snapshot()); }
    bool wait_for_text(std::string_view needle)
    {
        return pump_until(*engine, [&] { return text().find(needle) != std::string::npos; });
    }
    // Runs a command and returns the first match of `pattern` in the output; the
    // commands split their marker with quotes so that the echoed line cannot match.
    std::string run_and_capture(const std::string& command, const std::string& pattern)
    {
        // A carriage return is what the Enter key sends. The pattern needs one group, whose text
        // is the result; an empty string means that the deadline passed.
        engine->write_input(command + "\r");
        std::smatch m;
        const std::regex re(pattern);
        std::string found;
        pump_until(*engine, [&] {
            const std::string t = text();
            if (!std::regex_search(t, m, re))
                return false;
            // Copied out at once, because the match refers to t, which is gone when the lambda
            // returns.
            found = m[1].str();
            return true;
        });
        return found;
    }

    ScopedEnv m_shell;
    std::unique_ptr<TerminalEngine> engine;
};

TEST_F(LocalPtyTest, ShellRunsOnPseudoTerminal)
{
    start();
    // The shell joins tt''y to tty, while the echoed command keeps the quotes and does not match.
    // The first 9 characters are exactly "/dev/pts/"; the number after them varies.
    EXPECT_EQ(run_and_capture("echo tt''y=$(tty)", "tty=(/dev/pts/[0-9]+)").substr(0, 9), "/dev/pts/");
}

TEST_F(LocalPtyTest, EnvironmentNamesTheTerminal)
{
    start();
    EXPECT_EQ(run_and_capture("echo en''v=$TERM $COLORTERM $TERM_PROGRAM", "env=([^\\n]*)"),
              "xterm-256color truecolor Quorvex");
}

TEST_F(LocalPtyTest, StartsInHome)
{
    start();
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(run_and_capture("echo pw''d=$(pwd)", "pwd=([^\\n]*)"), home);
}

TEST_F(LocalPtyTest, SttySizeFollowsResize)
{
    start();
    // stty prints rows before columns, the other way round from TerminalSize, which starts with
    // the columns.
    EXPECT_EQ(run_and_capture("echo si''ze=$(stty size)", "size=([0-9]+ [0-9]+)"), "24 80");
    engine->resize(TerminalSize{100, 30, 8, 16});
    // A new marker is needed here, since the earlier "size=24 80" is still on the screen and would
    // match at once.
    EXPECT_EQ(run_and_capture("echo si''ze2=$(stty size)", "size2=([0-9]+ [0-9]+)"), "30 100");
}

TEST_F(LocalPtyTest, ExitCodeReachesStatusWithoutReadFailure)
{
    start();
    engine->write_input("exit 7\r");
    ASSERT_TRUE(pump_until(*engine, [&] { return engine->status().kind == TransportStatus::Kind::Exited; }));
    EXPECT_EQ(engine->status().code, 7u);
    EXPECT_EQ(engine->status().signal, std::nullopt);
    ASSERT_TRUE(wait_for_text("[进程已退出，退出码 7]"));
    // On Linux, reading the master side fails with EIO once the shell's side is closed. That has
    // to count as the normal end and not put a read error on the screen.
    EXPECT_EQ(text().find("读取 PTY 失败"), std::string::npos);
}

TEST_F(LocalPtyTest, FloodLargerThanTheParserBudgetArrivesWhole)
{
    start();
    // About 2 MB, several times what the reader may get ahead of the parser.
    engine->write_input("seq 1 300000; echo fl''ood-end\r");
    ASSERT_TRUE(wait_for_text("flood-end"));
    // The last numbers and the marker must follow each other without a gap, which shows that the
    // tail of the flood was neither lost nor reordered.
    EXPECT_NE(text().find("299999\n300000\nflood-end"), std::string::npos);
}

// A process that has ended but was not reaped keeps its entry in /proc, so a zombie still counts
// as existing.
bool process_exists(const std::string& pid)
{
    return std::filesystem::exists("/proc/" + pid);
}

bool wait_for_threads_and_reap(const std::string& shell_pid)
{
    if (!testing_support::wait_for_engine_threads_to_end())
        return false;
    // The transport reaps the shell before its thread ends.
    return !process_exists(shell_pid);
}

// The inner sh prints its own id and then uses exec, which keeps that id, so job_pid names the
// sleep itself. The test kills it at the end, as nothing else would for 1000 seconds.
TEST_F(LocalPtyTest, ClosingWithBackgroundJobEndsAndReapsShell)
{
    start();
    const std::string shell_pid = run_and_capture("echo pi''d=$$", "pid=([0-9]+)");
    // In a session of its own the job escapes the hang-up and keeps the terminal open.
    const std::string job_pid = run_and_capture("setsid sh -c 'echo jo''b=$$; exec sleep 1000' &", "job=([0-9]+)");
    // With an empty id, process_exists would look at /proc/ itself and be true, so a failed
    // capture has to stop the test here.
    ASSERT_FALSE(shell_pid.empty());
    ASSERT_FALSE(job_pid.empty());
    ASSERT_TRUE(process_exists(shell_pid));

    engine.reset(); // closing the tab returns at once
    EXPECT_TRUE(wait_for_threads_and_reap(shell_pid)) << "the transport hung on the background job, or left a zombie";
    EXPECT_TRUE(process_exists(job_pid)) << "the job should have outlived the shell";
    ::kill(std::stoi(job_pid), SIGKILL);
}

TEST_F(LocalPtyTest, ClosingWhileInputIsNotReadDoesNotHang)
{
    start();
    const std::string shell_pid = run_and_capture("echo pi''d=$$", "pid=([0-9]+)");
    ASSERT_FALSE(shell_pid.empty());
    // sleep never reads its input, so what is typed next piles up in the terminal until a write to
    // it can go no further.
    engine->write_input("sleep 1000\r");
    engine->write_input(std::string(1 << 20, 'x')); // far more than the terminal's input queue holds
    engine.reset();
    EXPECT_TRUE(wait_for_threads_and_reap(shell_pid)) << "the transport stayed blocked in a write";
}

TEST_F(LocalPtyTest, MissingShellFailsWithNotice)
{
    // Replaces the fixture's /bin/sh for this test. start() is not used below because it waits for
    // Connected, which never comes here.
    ScopedEnv missing("SHELL", "/nonexistent/shell");
    engine = std::make_unique<TerminalEngine>(std::make_shared<LocalTerminalTarget>());
    ASSERT_TRUE(pump_until(*engine, [&] { return engine->status().kind == TransportStatus::Kind::Failed; }));
    EXPECT_EQ(engine->status().message, "无法启动系统默认 shell");
    EXPECT_TRUE(wait_for_text("[终端错误：无法启动系统默认 shell]"));
}

// Both numbers are clamped on their own: 70000 columns become 65535, and the width of 70000 * 10
// pixels becomes 65535 too. The rows stay 24 and the height is 24 * 16 = 384.
TEST(PtySize, ClampsToSixteenBits)
{
    const platform::PtySize s = pty_size_for(TerminalSize{70000, 24, 10, 16});
    EXPECT_EQ(s.columns, 65535);
    EXPECT_EQ(s.pixel_width, 65535);
    EXPECT_EQ(s.rows, 24);
    EXPECT_EQ(s.pixel_height, 384);
}

} // namespace
} // namespace quorvex::terminal
