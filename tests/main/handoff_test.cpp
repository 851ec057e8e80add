/*
 * Tests what a second start does when an instance may already be listening for the same data
 * directory: hand over and end, wait, or start as usual. The TwoInstances tests run a real probe
 * program and follow the lines it prints; the HandoffExchange tests play the listening side
 * themselves and look at the bytes and the waiting. Both sides find each other through a socket
 * path derived from the data directory. activate_running_instance() returns true when the start is
 * to be given up and false when it is to go on.
 */
#include "main/handoff.h"

#include "child_process.h"
#include "cli/protocol.h"
#include "cli/reply.h"
#include "main/data_dir.h"
#include "platform/local_socket.h"
#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvex;
using quorvex::testing_support::ChildProcess;
using quorvex::testing_support::run_process;
using quorvex::testing_support::ScopedEnv;
using quorvex::testing_support::TempDir;

namespace {

// As the tests here use it, the probe prints "started" and then "serving", prints "activated" when
// another start hands over to it, answers "end" with "ending", and exits once its input is closed.
const std::string kProbe = INSTANCE_PROBE_PATH;

// Gives an empty path after a failed expectation, since a function that returns a value cannot use
// ASSERT.
std::filesystem::path socket_of(const std::filesystem::path& data)
{
    auto path = platform::local_socket_path(app::pipe_name(data), true);
    EXPECT_THAT(path, Succeeded());
    return path.value_or("");
}

sockaddr_un address_of(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path stays terminated even when it is
    // cut to fit.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Probes inherit the variable from the test, so they share one data directory and thereby one
// socket. m_env is initialised from m_data and has to stay declared after it.
class TwoInstances : public testing::Test
{
protected:
    TempDir m_data;
    ScopedEnv m_env{"QUORVEX_DATA_DIR", m_data.path().string()};
};

TEST_F(TwoInstances, SecondHandsOverAndExitsWithoutStartingFirstIsActivated)
{
    ChildProcess first({kProbe});
    ASSERT_EQ(first.read_line(), "started");
    // "serving" must be seen before the second start; until then there may be no listener to hand
    // over to.
    ASSERT_EQ(first.read_line(), "serving");

    // Generous bound for a loaded machine; the hand-off itself gives up after 2 s.
    auto second = run_process({kProbe}, {}, std::chrono::seconds(4));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // No "started" in the output shows that the second one stopped before its own start.
    EXPECT_EQ(second.out, "") << "the second instance must not start";
    EXPECT_EQ(first.read_line(), "activated");

    first.close_input();
    EXPECT_EQ(first.wait(), 0);
}

// A relaunch while the first instance is ending: the hand-off is refused,
// the second start waits for the first to go and then starts (serves) itself.
TEST_F(TwoInstances, AnEndingInstanceRefusesAndTheSecondStartsOnceItHasGone)
{
    ChildProcess first({kProbe});
    ASSERT_EQ(first.read_line(), "started");
    ASSERT_EQ(first.read_line(), "serving");
    // Puts the first instance into its ending state while its listener is still there. Waiting for
    // "ending" makes sure the second start meets that state and not a normal one.
    first.write_line("end");
    ASSERT_EQ(first.read_line(), "ending");

    ChildProcess second({kProbe});
    // Half a second of silence stands for waiting. The second probe can go on after the first has
    // been let go below.
    EXPECT_EQ(second.read_line(std::chrono::milliseconds(500)), std::nullopt)
        << "the second must wait while the first still listens";
    first.close_input();
    EXPECT_EQ(first.wait(), 0);
    // Read after the exit, so this is the true end of the output: had the refused hand-off raised
    // a window, "activated" would still be in the pipe.
    EXPECT_EQ(first.read_line(), std::nullopt) << "an ending instance raises no window";
    EXPECT_EQ(second.read_line(), "started");
    EXPECT_EQ(second.read_line(), "serving");
    second.close_input();
    EXPECT_EQ(second.wait(), 0);
}

// Reaching "serving" is the point here: the probe must not take the leftover file for a running
// instance, and the file must not keep it from listening on the same path.
TEST_F(TwoInstances, StaleSocketMeansANormalStart)
{
    const auto path = socket_of(m_data.path());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // the file stays, nobody listens: what a crash leaves

    ChildProcess probe({kProbe});
    EXPECT_EQ(probe.read_line(), "started");
    EXPECT_EQ(probe.read_line(), "serving");
    probe.close_input();
    EXPECT_EQ(probe.wait(), 0);
}

// A listener of another user at our socket path must not receive a byte,
// and the program starts. (A socket folder open to others is passed over,
// so the listener is bound here by root and listens as the other user,
// which is who the kernel then reports.)
TEST_F(TwoInstances, ListenerOfAnotherUserGetsNothingAndTheProgramStarts)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    TempDir runtime;
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    // Built by hand from the runtime directory set just above, so that the foreign listener sits
    // exactly where the probe will look.
    const auto path = runtime / app::pipe_name(m_data.path());
    const sockaddr_un address = address_of(path);

    // ready tells the test that the listener is up, control tells the listener that the test is
    // done, and result brings back its counts. Each side closes the ends it does not use.
    int ready[2], control[2], result[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(control), 0);
    ASSERT_EQ(::pipe(result), 0);
    pid_t listener = ::fork();
    ASSERT_GE(listener, 0);
    // The child leaves through _exit on all of its paths. A normal return would run the test
    // framework and the destructors a second time, and remove the temporary directories under the
    // parent.
    if (listener == 0) {
        ::close(ready[0]);
        ::close(control[1]);
        ::close(result[0]);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(11);
        // Group before user: once the user id is given up, the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        if (::listen(fd, 8) != 0)
            ::_exit(11);
        (void)::write(ready[1], "R", 1);
        long total = 0;
        int connections = 0;
        // Reads a connection to its end; the clients have gone once the test
        // says it is done, so this never blocks for long.
        auto drain = [&](int connection) {
            char buffer[256];
            ssize_t got;
            while ((got = ::read(connection, buffer, sizeof buffer)) > 0)
                total += got;
            ::close(connection);
        };
        // Nothing is ever written to control. Closing its last write end makes poll report a
        // hang-up on control[0], which is why revents is tested for any bit and why the child has
        // closed its own copy of control[1].
        pollfd fds[2] = {{fd, POLLIN, 0}, {control[0], POLLIN, 0}};
        for (;;) {
            // Twenty seconds without an event, or an error, also ends the loop, so the child
            // cannot outlive a broken test for long.
            if (::poll(fds, 2, 20000) <= 0)
                break;
            if (fds[0].revents) {
                ++connections;
                drain(::accept(fd, nullptr, nullptr));
            }
            if (fds[1].revents) {
                // The test is done: take what is still queued, then report.
                ::fcntl(fd, F_SETFL, O_NONBLOCK);
                // With the socket non-blocking, accept() returns -1 once the queue is empty and
                // the loop ends.
                for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) {
                    ++connections;
                    drain(c);
                }
                break;
            }
        }
        std::string report = std::to_string(connections) + " " + std::to_string(total);
        (void)::write(result[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(control[0]);
    ::close(result[1]);
    char byte = 0;
    // Blocks until the child listens. If the child gave up early, its end of the pipe is closed,
    // read() returns 0 and the test stops here.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    auto probe = run_process({kProbe}, {}, std::chrono::seconds(10));
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    // The probe starts because nobody of its own user answered, yet it cannot serve, as the path
    // is taken by the other listener.
    EXPECT_EQ(probe.out, "started\nserver: 另一个 Quorvex 已在提供外部 CLI\n");

    ::close(control[1]);
    // Zeroed and read with one byte to spare, so sscanf finds a terminated string.
    char report[64] = {};
    ASSERT_GT(::read(result[0], report, sizeof report - 1), 0);
    int status = 0;
    ::waitpid(listener, &status, 0);
    int connections = 0;
    long total = -1;
    ASSERT_EQ(std::sscanf(report, "%d %ld", &connections, &total), 2) << report;
    // Without this the zero bytes below would prove nothing, because a probe that never connected
    // would pass as well.
    EXPECT_GE(connections, 1) << "the probe did reach the foreign listener";
    EXPECT_EQ(total, 0) << "bytes written to another user's listener";
    ::close(ready[0]);
    ::close(result[0]);
}

// Stands in for the running instance inside the test process. The listener is up before the test
// body begins, so a hand-off can connect at once and wait in the queue until accept() is called.
// m_data is declared first and so destroyed last, after the listener that lives by its path.
class HandoffExchange : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pipe = app::pipe_name(m_data.path());
        auto listener = platform::LocalListener::listen(socket_of(m_data.path()));
        ASSERT_TRUE(listener.has_value()) << listener.error().error.message;
        m_listener.emplace(std::move(*listener));
    }

    TempDir m_data;
    std::string m_pipe;
    std::optional<platform::LocalListener> m_listener;
};

TEST(Handoff, NoRunningInstanceMeansStart)
{
    TempDir data;
    EXPECT_FALSE(app::activate_running_instance(app::pipe_name(data.path())));
}

TEST_F(HandoffExchange, SendsExactlyTheActivateFrameAndAcceptsTheAnswer)
{
    // Runs on another thread because the call blocks until it is answered, while this thread has
    // to accept and answer.
    auto handed_off = std::async(std::launch::async, [&] { return app::activate_running_instance(m_pipe); });
    auto stream = m_listener->accept(std::chrono::seconds(10));
    ASSERT_THAT(stream, Succeeded());
    ASSERT_TRUE(stream->is_open());
    // A frame is the letter J, the payload length in four bytes with the highest first, then the
    // JSON. Here 0x2b is 43, the length of the text that follows. The explicit 5 is needed because
    // the header contains zero bytes, at which the string would otherwise end.
    const std::string want = std::string("J\x00\x00\x00\x2b", 5) + R"({"version":2,"request":{"type":"activate"}})";
    std::string got(want.size(), '\0');
    std::size_t filled = 0;
    // A stream may deliver the frame in pieces, so reading goes on until the expected length is
    // there; a read of 0 means the other side closed too early.
    while (filled < got.size()) {
        auto n = stream->read_some(std::as_writable_bytes(std::span(got.data() + filled, got.size() - filled)));
        ASSERT_THAT(n, Succeeded());
        ASSERT_GT(*n, 0u);
        filled += *n;
    }
    EXPECT_EQ(got, want);
    // 0x14 is 20, the length of this JSON answer.
    const std::string answer = std::string("J\x00\x00\x00\x14", 5) + R"({"type":"activated"})";
    ASSERT_THAT(stream->write_all(std::as_bytes(std::span(answer.data(), answer.size()))), Succeeded());
    EXPECT_TRUE(handed_off.get());
}

// Answered "not_running": the start goes on, once the listener has gone or
// the bound has passed.
TEST_F(HandoffExchange, ARefusalKeepsTheStartAndWaitsForTheListenerToGo)
{
    app::HandoffOptions options;
    // Short times keep the test quick: the caller looks every 10 ms whether the listener has gone
    // and gives up after 300 ms. The listener lives until the end of the test, so it is the bound
    // that ends the wait.
    options.gone_poll = std::chrono::milliseconds(10);
    options.ending_wait = std::chrono::milliseconds(300);
    auto handed_off = std::async(std::launch::async, [&] { return app::activate_running_instance(m_pipe, options); });
    auto stream = m_listener->accept(std::chrono::seconds(10));
    ASSERT_THAT(stream, Succeeded());
    const auto payload = cli::protocol::encode_reply(
        cli::protocol::error_reply(cli::protocol::ErrorCode::NotRunning, "Quorvex 正在退出"));
    ASSERT_THAT(payload, Succeeded());
    const auto length = static_cast<std::uint32_t>(payload->size());
    // The same header built from a computed length: each char keeps the low eight bits of its
    // shift, so 300 would become 0, 0, 1, 44.
    const std::string answer = std::string{'J', char(length >> 24), char(length >> 16), char(length >> 8), char(length)} +
                               *payload;
    ASSERT_THAT(stream->write_all(std::as_bytes(std::span(answer.data(), answer.size()))), Succeeded());
    // Still listening: the start waits out its bound, then goes on.
    EXPECT_EQ(handed_off.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    EXPECT_FALSE(handed_off.get());
}

// The listener is ours but no thread can be made to ask it: the start ends
// all the same, at once, and nothing is written.
TEST_F(HandoffExchange, AThreadThatCannotStartStillEndsTheStart)
{
    app::HandoffOptions options;
    bool asked = false;
    // Replaces the thread start with one that fails. The name is compared so that the flag proves
    // this very thread was asked for.
    options.start_thread = [&](std::string name, std::function<void(std::stop_token)>) -> Result<NamedThread> {
        asked = name == "quorvex-activate";
        return fail(ErrorKind::Unavailable, "Resource temporarily unavailable (os error 11)");
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(app::activate_running_instance(m_pipe, options));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "no answer is waited for";
    EXPECT_TRUE(asked);
    // The connection made by the hand-off is still in the queue although its other end is closed,
    // so it can be accepted afterwards. A read of 0 is the end of the stream.
    auto stream = m_listener->accept(std::chrono::seconds(10));
    ASSERT_THAT(stream, Succeeded());
    std::array<char, 8> buffer{};
    auto got = stream->read_some(std::as_writable_bytes(std::span(buffer)));
    ASSERT_THAT(got, Succeeded());
    EXPECT_EQ(*got, 0u) << "the connection was closed without a byte";
}

TEST_F(HandoffExchange, SilentServerStillEndsTheStartAfterTheWait)
{
    app::HandoffOptions options;
    // The stream stays open and unanswered until the test ends, so the 50 ms limit is what lets
    // the call return.
    options.answer_wait = std::chrono::milliseconds(50);
    auto handed_off = std::async(std::launch::async, [&] { return app::activate_running_instance(m_pipe, options); });
    auto stream = m_listener->accept(std::chrono::seconds(10));
    ASSERT_THAT(stream, Succeeded());
    EXPECT_TRUE(handed_off.get()) << "owner accepted: the start is given up whatever the answer";
}

TEST_F(HandoffExchange, ServerClosingWithoutAnswerStillEndsTheStart)
{
    auto handed_off = std::async(std::launch::async, [&] { return app::activate_running_instance(m_pipe); });
    auto stream = m_listener->accept(std::chrono::seconds(10));
    ASSERT_THAT(stream, Succeeded());
    // Here the caller meets the end of the stream and not a time-out, and the default options
    // apply. The outcome is the same: a connection was accepted, so the start is given up.
    stream->close();
    EXPECT_TRUE(handed_off.get());
}

} // namespace
