// Two real windowed programs on one data directory: the second hands its
// start to the first and ends without opening a window. --help and
// --version print and end at once, without a display and without asking a
// running instance.

#include "child_process.h"
#include "main/data_dir.h"
#include "platform/local_socket.h"
#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <poll.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvex;
using namespace std::chrono_literals;

// Start-up and answer, well under the 2 s the hand-off waits at most on top
// of start-up. Under the sanitizers the program's own start-up takes seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kStartedAndAnswered = 15s;
#else
constexpr auto kStartedAndAnswered = 5s;
#endif
using quorvex::testing_support::ChildProcess;
using quorvex::testing_support::ProcessResult;
using quorvex::testing_support::run_process;
using quorvex::testing_support::ScopedEnv;
using quorvex::testing_support::TempDir;

namespace {

const std::string kQuorvex = QUORVEX_PROGRAM_PATH;

bool socket_accepts(const std::filesystem::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool wait_until_serving(const std::filesystem::path& path, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (socket_accepts(path))
            return true;
        std::this_thread::sleep_for(50ms);  // polling a socket another process creates
    }
    return false;
}

// A listener on the data directory's socket that never accepts: a start that
// tried to hand over would connect to it and wait for an answer.
class SilentListener
{
public:
    explicit SilentListener(const std::filesystem::path& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~SilentListener() { ::close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool listening() const { return m_listening; }
    bool was_connected() const
    {
        pollfd pending{.fd = m_fd, .events = POLLIN, .revents = 0};
        return ::poll(&pending, 1, 0) == 1;
    }

private:
    int m_fd = -1;
    bool m_listening = false;
};

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    // What standard output holds.
    std::vector<std::string> shows;
};

std::string option_case_name(const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; }

const std::string kVersionLine = "quorvex " QUORVEX_VERSION_TEXT "\n";

const OptionCase kOptionCases[] = {
    {"LongVersion", {"--version"}, {kVersionLine}},
    {"ShortVersion", {"-V"}, {kVersionLine}},
    {"LongHelp", {"--help"}, {"Usage: quorvex [OPTIONS]", "-h,--help", "-V,--version", "QUORVEX_DATA_DIR"}},
    {"ShortHelp", {"-h"}, {"Usage: quorvex [OPTIONS]"}},
    {"AfterQtOptions", {"-platform", "xcb", "--version"}, {kVersionLine}},
};

class ProgramOptions : public ::testing::TestWithParam<OptionCase>
{
protected:
    std::vector<std::string> command() const
    {
        std::vector<std::string> argv{kQuorvex};
        argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
        return argv;
    }
    void expect_printed(const ProcessResult& run) const
    {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& text : GetParam().shows)
            EXPECT_THAT(run.out, ::testing::HasSubstr(text));
        if (GetParam().shows.front() == kVersionLine) {
            EXPECT_EQ(run.out, kVersionLine);
        }
    }
};

}  // namespace

// No display and no platform: a program that went on to the UI toolkit would
// fail here, and one that asked the listener would wait for its answer.
TEST_P(ProgramOptions, PrintAndEndWithoutADisplayOrAHandOff)
{
    TempDir data;
    ScopedEnv env{"QUORVEX_DATA_DIR", data.path().string()};
    ScopedEnv platform{"QT_QPA_PLATFORM", std::nullopt};
    ScopedEnv display{"DISPLAY", std::nullopt};
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    auto socket = platform::local_socket_path(app::pipe_name(data.path()), true);
    ASSERT_THAT(socket, Succeeded());
    SilentListener listener(*socket);
    ASSERT_TRUE(listener.listening());

    const auto started = std::chrono::steady_clock::now();
    const ProcessResult run = run_process(command(), {}, 30s);
    expect_printed(run);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kStartedAndAnswered);
    EXPECT_FALSE(listener.was_connected()) << "the start asked the running instance";
    EXPECT_TRUE(std::filesystem::is_empty(data.path())) << "the data directory was used";
}

INSTANTIATE_TEST_SUITE_P(RealInstances, ProgramOptions, ::testing::ValuesIn(kOptionCases), option_case_name);

TEST(RealInstances, VersionAndHelpPrintWhileAnInstanceRuns)
{
    TempDir data;
    ScopedEnv env{"QUORVEX_DATA_DIR", data.path().string()};
    auto socket = platform::local_socket_path(app::pipe_name(data.path()), true);
    ASSERT_THAT(socket, Succeeded());
    ChildProcess first({kQuorvex});
    ASSERT_TRUE(wait_until_serving(*socket, 30s)) << "the first program never served its CLI socket";

    const ProcessResult version = run_process({kQuorvex, "--version"}, {}, 30s);
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, kVersionLine);
    const ProcessResult help = run_process({kQuorvex, "--help"}, {}, 30s);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_THAT(help.out, ::testing::HasSubstr("Usage: quorvex [OPTIONS]"));
    EXPECT_TRUE(socket_accepts(*socket)) << "the first program must still serve";
}

TEST(RealInstances, SecondProgramHandsOverAndExitsFirstKeepsRunning)
{
    TempDir data;
    ScopedEnv env{"QUORVEX_DATA_DIR", data.path().string()};
    auto socket = platform::local_socket_path(app::pipe_name(data.path()), true);
    ASSERT_THAT(socket, Succeeded());

    ChildProcess first({kQuorvex});
    ASSERT_TRUE(wait_until_serving(*socket, 30s)) << "the first program never served its CLI socket";

    const auto started = std::chrono::steady_clock::now();
    auto second = run_process({kQuorvex}, {}, 30s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_LT(took, kStartedAndAnswered) << "the hand-off gives up after 2 s";
    EXPECT_TRUE(socket_accepts(*socket)) << "the first program must still serve";
    EXPECT_FALSE(std::filesystem::exists(data.path() / "settings.json.tmp"));
}

// Two starts at the same moment: before either serves its socket, one takes
// the data directory and the other waits for it to serve, hands over and
// ends. Several rounds, since the order of the two varies.
TEST(RealInstances, TwoStartsAtOnceLeaveExactlyOneRunning)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir data;
        ScopedEnv env{"QUORVEX_DATA_DIR", data.path().string()};
        auto socket = platform::local_socket_path(app::pipe_name(data.path()), true);
        ASSERT_THAT(socket, Succeeded());

        ChildProcess a({kQuorvex});
        ChildProcess b({kQuorvex});
        ASSERT_TRUE(wait_until_serving(*socket, 30s)) << "neither program served the CLI socket";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (a.running() && b.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);  // polling two other processes' state
        ChildProcess& ended = a.running() ? b : a;
        ChildProcess& kept = a.running() ? a : b;
        ASSERT_FALSE(ended.running()) << "both programs stayed running on one data directory";
        EXPECT_EQ(ended.wait(), 0) << "the later start hands over";
        EXPECT_TRUE(kept.running());
        EXPECT_TRUE(socket_accepts(*socket)) << "the program that stayed must serve";
    }
}
