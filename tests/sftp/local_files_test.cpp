/*
 * Checks that LocalFiles runs its calls one after another on a single named thread, and that
 * local_fs reports an item's own kind, mode and time without following links. The thread tests
 * drive a coroutine to its end with block_on and then count threads by name, so no other
 * LocalFiles may be alive in the process meanwhile. The file system tests mostly build real items
 * in a temporary folder and compare what lstat_path, metadata_of and list_directory return for
 * them.
 */
#include "sftp/local_files.h"
#include "sftp/local_fs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace quorvex::sftp {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(LocalFiles, RunsCallsInOrderOnItsOwnThread)
{
    LocalFiles files;
    const auto caller = std::this_thread::get_id();
    // The captures live in the lambda object, not in the coroutine's frame, so body has to stay
    // alive until block_on returns.
    auto body = [&]() -> Task<std::vector<int>> {
        std::vector<int> seen;
        for (int i = 0; i < 50; ++i) {
            auto call = [i, caller] {
                EXPECT_NE(std::this_thread::get_id(), caller);
                EXPECT_EQ(current_thread_name(), std::string(LocalFiles::kThreadName));
                return i;
            };
            seen.push_back(co_await files.run(std::move(call)));
        }
        co_return seen;
    };
    const std::vector<int> seen = block_on(body());
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(count_threads_named(LocalFiles::kThreadName), 1u);
}

TEST(LocalFiles, ACallWhoseWaiterWentAwayStillRunsAndTheThreadEnds)
{
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        LocalFiles files;
        auto body = [&]() -> Task<void> {
            auto slow = [ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ++*ran;
            };
            // The time limit abandons the wait; the call itself goes on.
            (void)co_await with_timeout(files.run(std::move(slow)), std::chrono::milliseconds(1));
        };
        block_on(body());
    }
    // The limit is 1 ms and the call sleeps for 50, so a count of 1 here means that the end of the
    // block, where LocalFiles is destroyed, waited for the call.
    EXPECT_EQ(ran->load(), 1);
    EXPECT_EQ(count_threads_named(LocalFiles::kThreadName), 0u);
}

TEST(LocalFileSystem, KindsComeFromTheItemItself)
{
    TempDir dir;
    testing_support::write_file(dir / "file", "12345");
    ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
    fs::create_directory(dir / "dir");
    fs::create_symlink("dir", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").native();
    // sun_path is a small fixed array and the copy below has no bound of its own. Strictly less
    // leaves at least one byte of the zeroed address as the terminator.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(sock);

    auto kind_of = [&](const char* name) {
        auto st = local_fs::lstat_path(dir / name);
        EXPECT_TRUE(st && *st) << name;
        return local_fs::metadata_of(**st);
    };
    const FileMetadata file = kind_of("file");
    EXPECT_EQ(file.kind, FileKind::File);
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(*file.permissions & 07777, 0640u);
    EXPECT_TRUE(file.modified);
    EXPECT_EQ(kind_of("dir").kind, FileKind::Directory);
    EXPECT_EQ(kind_of("link").kind, FileKind::Symlink);
    EXPECT_EQ(kind_of("fifo").kind, FileKind::Other);
    EXPECT_EQ(kind_of("sock").kind, FileKind::Other);
    // An absolute right-hand side replaces the left one, so the path looked up is /dev/null
    // itself, a character device, and not something below dir.
    EXPECT_EQ(kind_of("/dev/null").kind, FileKind::Other);

    auto missing = local_fs::lstat_path(dir / "missing");
    ASSERT_TRUE(missing);
    // The result has two layers: a missing item is a success that holds nothing, while a path that
    // runs through a regular file is an error.
    EXPECT_FALSE(*missing);
    auto below_file = local_fs::lstat_path(dir / "file" / "x");
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error().message, "Not a directory (os error 20)");
}

TEST(LocalFileSystem, TimesOutsideTheUnsignedSecondsHaveNoModifiedTime)
{
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    st.st_mtim.tv_sec = -1;
    EXPECT_FALSE(local_fs::metadata_of(st).modified);
    st.st_mtim.tv_sec = std::int64_t{1} << 32;
    EXPECT_FALSE(local_fs::metadata_of(st).modified);
    // The last second that fits 32 bits, 4294967295. The nanoseconds are dropped; rounding them up
    // would carry the time past the range.
    st.st_mtim.tv_sec = (std::int64_t{1} << 32) - 1;
    st.st_mtim.tv_nsec = 999'999'999;
    EXPECT_EQ(local_fs::metadata_of(st).modified, 0xFFFFFFFFu);
}

TEST(LocalFileSystem, ListingGivesEveryChildWithItsOwnMetadata)
{
    TempDir dir;
    testing_support::write_file(dir / ".hidden", "");
    fs::create_directory(dir / "sub");
    // The target does not exist, so this child has a status only if the listing looks at the link
    // itself.
    fs::create_symlink("/nonexistent", dir / "dangling");
    auto listed = local_fs::list_directory(dir.path());
    ASSERT_TRUE(listed);
    std::vector<std::pair<std::string, FileKind>> seen;
    for (const auto& child : *listed) {
        ASSERT_TRUE(child.status) << child.name;
        seen.push_back({child.name, local_fs::metadata_of(*child.status).kind});
    }
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, FileKind>> want = {
        {".hidden", FileKind::File}, {"dangling", FileKind::Symlink}, {"sub", FileKind::Directory}};
    EXPECT_EQ(seen, want);

    // A link to a directory is not listed through.
    fs::create_symlink(dir.path(), dir / "self");
    auto through_link = local_fs::list_directory(dir / "self");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().message, "Not a directory (os error 20)");
}

} // namespace
} // namespace quorvex::sftp
