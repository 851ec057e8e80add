// The local terminal on the pseudo-console: the shell's output and exit
// status, the added environment, a resize, and a waker that ends a
// blocked read.

#include "platform/pty.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quorvex::platform {
namespace {

using namespace std::chrono_literals;

// Reads the shell's output on a thread of its own until it ends.
class OutputCollector {
public:
    // Splits the pair that create gives: the reader moves into the thread, the waker stays here
    // for finish(). If create fails no thread starts, and finish() just returns the empty output.
    explicit OutputCollector(const PtyProcess& shell)
    {
        auto created = PtyReader::create(shell.output_handle());
        EXPECT_TRUE(created.has_value());
        if (!created)
            return;
        m_waker.emplace(std::move(created->second));
        // The thread holds `this`, so the collector must stay where it is until finish() has
        // joined it.
        m_thread = std::thread([this, reader = std::move(created->first)]() mutable {
            char buffer[4096];
            for (;;) {
                // The read blocks without the lock held, so wait_for() and text() can look at the
                // output meanwhile. An error or zero bytes ends the thread.
                auto n = reader.read(buffer);
                if (!n || *n == 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_output.append(buffer, *n);
                m_grown.notify_all();
            }
        });
    }
    // A std::thread destroyed while joinable ends the program, and this one still uses the members
    // declared after it.
    ~OutputCollector() { finish(); }

    // Wakes the reader and waits for it.
    const std::string& finish()
    {
        if (m_thread.joinable()) {
            // Wake first: join alone could wait for ever on a blocked read. After the join the
            // thread is no longer joinable, so a second call, such as the destructor's, skips both
            // steps.
            m_waker->wake();
            m_thread.join();
        }
        // Needs no lock, as nothing writes the output any more.
        return m_output;
    }
    // Whether the output comes to hold `text` within the time.
    bool wait_for(const std::string& text, std::chrono::seconds limit = 30s)
    {
        std::unique_lock lock(m_mutex);
        // Searches everything collected so far, so text that came before the call, or was split
        // over two reads, is found as well.
        return m_grown.wait_for(lock, limit, [&] { return m_output.find(text) != std::string::npos; });
    }
    // Returns a copy made under the lock, since the thread may still be appending.
    std::string text()
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }

private:
    // Empty until create has succeeded; finish() uses it only when the thread was started, which
    // comes after.
    std::optional<PtyWaker> m_waker;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_grown;
    std::string m_output;
};

// Polls try_wait. An empty result means either that the call failed or that the time ran out.
std::optional<ExitStatus> wait_for_exit(PtyProcess& shell, std::chrono::seconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = shell.try_wait();
        // Two layers: the outer one is empty when the call failed, the inner one while the shell
        // still runs.
        if (!status)
            return std::nullopt;
        if (*status)
            return *status;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

constexpr const char* kWineStreams = "wine 8 does not connect the shell's standard streams to the pseudo-console";

TEST(WindowsPseudoConsole, TheShellsExitCodeIsKept)
{
    auto shell = PtyProcess::spawn({}, {}, "cmd.exe /c exit 3");
    ASSERT_TRUE(shell.has_value()) << shell.error().message << " " << shell.error().detail;
    auto status = wait_for_exit(*shell);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{3, std::nullopt}));
    // Asking again gives the same answer.
    EXPECT_EQ(shell->try_wait().value(), status);
}

TEST(WindowsPseudoConsole, TheShellSeesTheAddedVariables)
{
    QUORVEX_REQUIRE_REAL_WINDOWS(kWineStreams);
    // cmd.exe replaces the variable itself, so "seen-Quorvex" appears only if the variable reached
    // its environment.
    auto shell = PtyProcess::spawn({}, {{"TERM_PROGRAM", "Quorvex"}}, "cmd.exe /c echo seen-%TERM_PROGRAM%& exit 3");
    ASSERT_TRUE(shell.has_value()) << shell.error().message << " " << shell.error().detail;
    OutputCollector output(*shell);
    EXPECT_TRUE(output.wait_for("seen-Quorvex")) << output.text();
    auto status = wait_for_exit(*shell);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (ExitStatus{3, std::nullopt}));
}

TEST(WindowsPseudoConsole, InputReachesTheShell)
{
    QUORVEX_REQUIRE_REAL_WINDOWS(kWineStreams);
    auto shell = PtyProcess::spawn({.rows = 24, .columns = 80}, {}, "cmd.exe");
    ASSERT_TRUE(shell.has_value()) << shell.error().message << " " << shell.error().detail;
    OutputCollector output(*shell);
    // The substring of length 0 is empty, so the command prints "typed-in" although the typed line
    // never holds that text. The carriage return stands for the Enter key.
    const std::string line = "echo typed-%COMSPEC:~0,0%in\r";
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sent < line.size() && std::chrono::steady_clock::now() < deadline) {
        // May take only part of the line, so the rest is offered again until the deadline.
        auto n = shell->write_some(std::span(line).subspan(sent));
        ASSERT_TRUE(n.has_value()) << n.error().message;
        sent += *n;
    }
    // The echoed line holds the variable's name; only the command's output has "typed-in".
    EXPECT_TRUE(output.wait_for("typed-in")) << output.text();
}

TEST(WindowsPseudoConsole, TheConsoleTakesANewSize)
{
    QUORVEX_REQUIRE_REAL_WINDOWS("wine 8 does not implement ResizePseudoConsole");
    auto shell = PtyProcess::spawn({.rows = 24, .columns = 80}, {}, "cmd.exe");
    ASSERT_TRUE(shell.has_value()) << shell.error().message << " " << shell.error().detail;
    auto resized = shell->resize({.rows = 40, .columns = 120});
    EXPECT_TRUE(resized.has_value()) << resized.error().message;
}

TEST(WindowsPseudoConsole, AKilledShellEndsAndTheWakerEndsABlockedRead)
{
    auto shell = PtyProcess::spawn({}, {}, "cmd.exe");
    ASSERT_TRUE(shell.has_value()) << shell.error().message << " " << shell.error().detail;
    OutputCollector output(*shell);
    auto foreground = PtyForeground::of(*shell);
    ASSERT_TRUE(foreground.has_value());
    // cmd.exe sits at its prompt and has started nothing.
    EXPECT_FALSE(foreground->runs_program());
    shell->kill();
    // Asked once, without polling: after kill() returns, the exit status must already be there.
    auto status = shell->try_wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->has_value());
    // The console is still open: only the waker ends the read.
    (void)output.finish();
}

} // namespace
} // namespace quorvex::platform
