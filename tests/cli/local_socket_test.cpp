#include "platform/local_socket.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvex;
using namespace quorvex::platform;
using quorvex::testing_support::ScopedEnv;
using quorvex::testing_support::TempDir;
using quorvex::testing_support::write_file;
using testing::HasSubstr;

namespace {

// A socket file that nobody listens on any more, as a crashed server leaves it.
void make_stale_socket(const std::filesystem::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(LocalListener, StaleSocketIsReplaced)
{
    TempDir dir;
    const auto path = dir / "s";
    make_stale_socket(path);
    auto listener = LocalListener::listen(path);
    ASSERT_TRUE(listener.has_value()) << listener.error().error.message;
    auto client = connect_local_socket(path);
    ASSERT_TRUE(client.has_value()) << client.error().error.message;
    auto peer = client->peer();
    ASSERT_THAT(peer, Succeeded());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_TRUE(is_trusted_server(*peer));
}

TEST(LocalListener, LiveSocketIsLeftAlone)
{
    TempDir dir;
    auto first = LocalListener::listen(dir / "s");
    ASSERT_TRUE(first.has_value());
    auto second = LocalListener::listen(dir / "s");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().failure, ListenFailure::AlreadyServed);
    EXPECT_EQ(second.error().error.message, "另一个 Quorvex 已在提供外部 CLI");
    EXPECT_TRUE(connect_local_socket(dir / "s").has_value());
}

TEST(LocalListener, OtherFileAtThePathIsNotRemoved)
{
    TempDir dir;
    write_file(dir / "s", "keep");
    auto listener = LocalListener::listen(dir / "s");
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error().failure, ListenFailure::Other);
    EXPECT_THAT(listener.error().error.message, HasSubstr("套接字路径已被其他文件占用"));
    EXPECT_EQ(quorvex::testing_support::read_file(dir / "s"), "keep");
}

TEST(LocalListener, PathTooLongForASocketIsAnError)
{
    auto listener = LocalListener::listen("/tmp/" + std::string(200, 'x'));
    ASSERT_FALSE(listener.has_value());
    EXPECT_THAT(listener.error().error.message, HasSubstr("套接字路径过长"));
}

TEST(ConnectLocalSocket, MissingAndStaleSocketsMeanNotRunning)
{
    TempDir dir;
    auto missing = connect_local_socket(dir / "none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().failure, ConnectFailure::NotRunning);
    make_stale_socket(dir / "stale");
    auto stale = connect_local_socket(dir / "stale");
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().failure, ConnectFailure::NotRunning);
}

TEST(ConnectLocalSocket, FullQueueIsBusyUntilTheServerAccepts)
{
    TempDir dir;
    auto listener = LocalListener::listen(dir / "s", /*backlog=*/0);
    ASSERT_TRUE(listener.has_value());
    auto queued = connect_local_socket(dir / "s", {.waits = 0});
    ASSERT_TRUE(queued.has_value()) << "a backlog of 0 still queues one";

    auto busy = connect_local_socket(dir / "s", {.waits = 2, .wait = std::chrono::milliseconds(20)});
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().failure, ConnectFailure::Busy);
    EXPECT_THAT(busy.error().error.message, HasSubstr("(os error 11)"));

    std::thread acceptor([&] { (void)listener->accept(); });
    auto waited = connect_local_socket(dir / "s", {.waits = 5, .wait = std::chrono::milliseconds(1000)});
    acceptor.join();
    EXPECT_TRUE(waited.has_value()) << waited.error().error.message;
}

TEST(RuntimeDir, XdgRuntimeDirIsUsed)
{
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_THAT(local_socket_path("quorvex-cli-0123456789abcdef", false),
                HasValue(dir / "quorvex-cli-0123456789abcdef"));
}

TEST(RuntimeDir, FallbackIsCreatedPrivateAndChecked)
{
    TempDir tmp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto want = tmp / ("quorvex-" + std::to_string(::getuid()));

    EXPECT_THAT(runtime_dir(false), FailsWith(ErrorKind::Io, HasSubstr("No such file")));
    EXPECT_THAT(runtime_dir(true), HasValue(want));
    struct stat st {
    };
    ASSERT_EQ(::lstat(want.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_THAT(runtime_dir(false), HasValue(want));

    ASSERT_EQ(::chmod(want.c_str(), 0755), 0);
    EXPECT_THAT(runtime_dir(true), FailsWith(ErrorKind::Io, HasSubstr("运行目录对其他用户开放")));

    std::filesystem::remove(want);
    std::filesystem::create_directory(tmp / "elsewhere");
    std::filesystem::create_directory_symlink(tmp / "elsewhere", want);
    EXPECT_THAT(runtime_dir(true), FailsWith(ErrorKind::Io, HasSubstr("运行目录不是文件夹")));
}

TEST(RuntimeDir, FallbackOfAnotherOwnerIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    TempDir tmp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto dir = tmp / "quorvex-0";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_THAT(runtime_dir(true), FailsWith(ErrorKind::Io, HasSubstr("运行目录不属于当前用户")));
}

} // namespace

namespace {

TEST(RuntimeDir, RelativeXdgRuntimeDirIsIgnored)
{
    TempDir tmp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/run");
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    EXPECT_THAT(runtime_dir(true), HasValue(tmp / ("quorvex-" + std::to_string(::getuid()))));
}

} // namespace
