// Two real windowed programs on one data directory: the second hands its
// start to the first and ends without opening a window.

#include "child_process.h"
#include "main/data_dir.h"
#include "platform/local_socket.h"
#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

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

}  // namespace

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
