/*
 * Checks the local socket listener and client on real Unix sockets in temporary folders, and the
 * choice of the folder that holds the socket. The listener tests first put a stale socket, a live
 * one or a plain file at the path, then look at the kind of failure and at what is left there. The
 * connection tests tell an absent server from one with a full queue. The folder tests change
 * modes, owners and links between calls to runtime_dir, so their steps depend on their order.
 */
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
    // Copies one byte less than the field holds. The address was zeroed above, so the path stays
    // terminated even if it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file and close does not delete it. As listen is never called, the
    // file stays behind and refuses connections.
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
    // The client asks who is at the other end. That is this same process, so the answer must be
    // the current user.
    auto peer = client->peer();
    ASSERT_THAT(peer, Succeeded());
    EXPECT_EQ(peer->kind, PeerIdentity::Kind::CurrentUser);
    EXPECT_EQ(peer->text, "uid " + std::to_string(::getuid()));
    EXPECT_TRUE(is_trusted_server(*peer));
}

TEST(LocalListener, LiveSocketIsLeftAlone)
{
    TempDir dir;
    auto first = LocalListener::listen(dir / "s");
    ASSERT_TRUE(first.has_value());
    // The first listener is still alive here, which is what sets this case apart from the stale
    // socket above.
    auto second = LocalListener::listen(dir / "s");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().failure, ListenFailure::AlreadyServed);
    EXPECT_EQ(second.error().error.message, "另一个 Quorvex 已在提供外部 CLI");
    // Shows that the refused attempt did not delete or replace the socket file of the first
    // listener.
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
    // Only a dead socket may be cleared away; a file of another kind keeps its contents.
    EXPECT_EQ(quorvex::testing_support::read_file(dir / "s"), "keep");
}

TEST(LocalListener, PathTooLongForASocketIsAnError)
{
    // The path has 205 characters, more than the 108 bytes that sun_path offers on Linux.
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
    // Here the file exists but nobody accepts, a different system error from the missing file
    // above; both must come out as NotRunning.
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
    // The connection is kept in a variable so that it goes on filling the queue during the next
    // attempt.
    auto queued = connect_local_socket(dir / "s", {.waits = 0});
    ASSERT_TRUE(queued.has_value()) << "a backlog of 0 still queues one";

    // Two waits of 20 ms pass without an accept, so the attempt gives up after about 40 ms. Error
    // 11 is EAGAIN on Linux.
    auto busy = connect_local_socket(dir / "s", {.waits = 2, .wait = std::chrono::milliseconds(20)});
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().failure, ConnectFailure::Busy);
    EXPECT_THAT(busy.error().error.message, HasSubstr("(os error 11)"));

    // Accepting takes the queued connection and frees its place. The client below may wait up to
    // five times one second, ample time for the thread to get there.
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

// Places under a test folder: the real /run/user and /tmp are not touched.
RuntimeDirPlaces places_in(const TempDir& tmp, bool with_xdg)
{
    // Only names the places and creates none of them, so each test decides which exist and with
    // what mode.
    RuntimeDirPlaces places;
    if (with_xdg)
        places.xdg_runtime_dir = tmp / "xdg";
    places.user_run_dir = tmp / "run-user";
    places.fallback_dir = tmp / ("quorvex-" + std::to_string(::getuid()));
    return places;
}

TEST(RuntimeDir, FallbackIsCreatedPrivateAndChecked)
{
    TempDir tmp;
    const RuntimeDirPlaces places = places_in(tmp, false);
    const auto want = places.fallback_dir;

    // With false the folder is only looked up, so a missing one is an error; with true the next
    // call creates it, and the lookup after that succeeds.
    EXPECT_THAT(runtime_dir(false, places), FailsWith(ErrorKind::Io, HasSubstr("No such file")));
    EXPECT_THAT(runtime_dir(true, places), HasValue(want));
    struct stat st {
    };
    // lstat does not follow links, so the mode is that of the folder itself.
    ASSERT_EQ(::lstat(want.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_THAT(runtime_dir(false, places), HasValue(want));

    // A folder that others can read is refused as it stands; its mode is not quietly tightened.
    ASSERT_EQ(::chmod(want.c_str(), 0755), 0);
    EXPECT_THAT(runtime_dir(true, places), FailsWith(ErrorKind::Io, HasSubstr("运行目录对其他用户开放")));

    std::filesystem::remove(want);
    std::filesystem::create_directory(tmp / "elsewhere");
    // The link leads to a real folder, so the refusal has to come from looking at the link itself.
    std::filesystem::create_directory_symlink(tmp / "elsewhere", want);
    EXPECT_THAT(runtime_dir(true, places), FailsWith(ErrorKind::Io, HasSubstr("运行目录不是文件夹")));
}

TEST(RuntimeDir, FixedFallbackIsNotMovedByTmpdir)
{
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // Two processes with different TMPDIR values therefore still arrive at the same fallback
    // folder.
    EXPECT_EQ(RuntimeDirPlaces::from_environment().fallback_dir,
              std::filesystem::path("/tmp") / ("quorvex-" + std::to_string(::getuid())));
    EXPECT_EQ(RuntimeDirPlaces::from_environment().user_run_dir,
              std::filesystem::path("/run/user") / std::to_string(::getuid()));
}

TEST(RuntimeDir, ServerTakesTheFirstPrivatePlaceAndClientsLookInEach)
{
    TempDir tmp;
    RuntimeDirPlaces places = places_in(tmp, true);
    // This call creates the fallback, which is why it is the one candidate in the next line.
    EXPECT_THAT(runtime_dir(true, places), HasValue(places.fallback_dir)) << "neither xdg nor run-user exists";
    EXPECT_EQ(runtime_dir_candidates(places), std::vector<std::filesystem::path>{places.fallback_dir});

    ASSERT_EQ(::mkdir(places.user_run_dir.c_str(), 0700), 0);
    EXPECT_THAT(runtime_dir(true, places), HasValue(places.user_run_dir));
    ASSERT_EQ(::mkdir(places.xdg_runtime_dir->c_str(), 0755), 0);
    EXPECT_THAT(runtime_dir(true, places), HasValue(places.user_run_dir)) << "an open xdg folder is passed over";
    ASSERT_EQ(::chmod(places.xdg_runtime_dir->c_str(), 0700), 0);
    EXPECT_THAT(runtime_dir(true, places), HasValue(*places.xdg_runtime_dir));
    // All three places now exist and are private, and they are listed in order of preference.
    EXPECT_EQ(runtime_dir_candidates(places),
              (std::vector<std::filesystem::path>{*places.xdg_runtime_dir, places.user_run_dir, places.fallback_dir}));

    // XDG_RUNTIME_DIR naming /run/user/<uid> by another spelling counts once.
    places.xdg_runtime_dir = places.user_run_dir / ".";
    // The spelling from the variable is kept and the plain one dropped.
    EXPECT_EQ(runtime_dir_candidates(places),
              (std::vector<std::filesystem::path>{*places.xdg_runtime_dir, places.fallback_dir}));
}

TEST(RuntimeDir, FallbackOfAnotherOwnerIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    TempDir tmp;
    const RuntimeDirPlaces places = places_in(tmp, false);
    // The mode is right, so the owner changed in the next step is the only ground for refusal.
    ASSERT_EQ(::mkdir(places.fallback_dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(places.fallback_dir.c_str(), 65534, 65534), 0);
    EXPECT_THAT(runtime_dir(true, places), FailsWith(ErrorKind::Io, HasSubstr("运行目录不属于当前用户")));
    EXPECT_TRUE(runtime_dir_candidates(places).empty());
}

} // namespace

namespace {

TEST(RuntimeDir, RelativeXdgRuntimeDirIsIgnored)
{
    // A relative path would mean another folder in each working directory, so the value counts as
    // not set.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_FALSE(RuntimeDirPlaces::from_environment().xdg_runtime_dir.has_value());
}

} // namespace
