/*
 * Checks that write_file_atomically leaves a target with either its old or its new contents and no
 * temporary file beside it. The tests vary the options for mode, temporary name, flushing and
 * exchange, then inspect the directory from outside. Failures are provoked through a replaced
 * rename step and a missing directory, and the reported step and error number are compared. The
 * last test kills a writing child process to show that an interruption leaves no partial file.
 */
#include "core/atomic_write.h"

#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvex;
using namespace quorvex::testing_support;
using testing::HasSubstr;

namespace {

// The iterator skips "." and "..", so a count of 1 means that the target is alone and no temporary
// was left.
std::size_t count_entries(const std::filesystem::path& dir)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Drops the file type and keeps the permission bits. The struct starts zeroed, so a failed stat
// yields 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicWrite, ReplacesContentsAndLeavesNoTemporary)
{
    TempDir dir;
    // Longer than the new contents, so that overwriting in place without truncation would leave a
    // visible tail.
    write_file(dir / "f", "old contents that are longer");
    ASSERT_THAT(write_file_atomically(dir / "f", "new"), Succeeded());
    EXPECT_EQ(read_file(dir / "f"), "new");
    EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicWrite, AppliesModeDespiteUmask)
{
    TempDir dir;
    // With nothing masked, a file created with wider permissions than requested would show them.
    // The mask belongs to the whole process, so it is put back afterwards.
    mode_t old_mask = ::umask(0);
    ASSERT_THAT(write_file_atomically(dir / "key", "secret", {.mode = 0600}), Succeeded());
    ASSERT_THAT(write_file_atomically(dir / "pub", "x", {.mode = 0644}), Succeeded());
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir / "key"), 0600u);
    EXPECT_EQ(mode_of(dir / "pub"), 0644u);
}

TEST(AtomicWrite, FailedRenameKeepsOldFileAndRemovesTemporary)
{
    TempDir dir;
    write_file(dir / "f", "old");
    AtomicWriteOptions options;
    // Stands in for the rename and returns an error number, which must come back in
    // failure.error_number.
    options.rename_step = [](const auto&, const auto&) { return EIO; };
    AtomicWriteFailure failure;
    options.failure = &failure;
    auto result = write_file_atomically(dir / "f", "new", options);
    EXPECT_THAT(result, FailsWith(ErrorKind::Io, HasSubstr("无法写入文件")));
    EXPECT_EQ(read_file(dir / "f"), "old");
    EXPECT_EQ(count_entries(dir.path()), 1u);
    EXPECT_EQ(failure.step, AtomicWriteStep::Rename);
    EXPECT_EQ(failure.error_number, EIO);
}

TEST(AtomicWrite, UnflushedWriteStillReplacesInOneStep)
{
    TempDir dir;
    write_file(dir / "f", "old");
    ASSERT_THAT(write_file_atomically(dir / "f", "new", {.temp_name = "f.pending", .flush = false}), Succeeded());
    EXPECT_EQ(read_file(dir / "f"), "new");
    EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicWrite, ExchangedWriteReplacesTheOldFileOrMakesANewOne)
{
    TempDir dir;
    for (const char* temp_name : {"f.pending", ""}) {
        const AtomicWriteOptions options{.mode = 0600, .temp_name = temp_name, .flush = false, .exchange = true};
        // Each pass starts without a target, so the first write has nothing to exchange with and
        // the second one does.
        std::filesystem::remove(dir / "f");
        ASSERT_THAT(write_file_atomically(dir / "f", "first", options), Succeeded());
        EXPECT_EQ(read_file(dir / "f"), "first");
        ASSERT_THAT(write_file_atomically(dir / "f", "second", options), Succeeded());
        EXPECT_EQ(read_file(dir / "f"), "second");
        EXPECT_EQ(mode_of(dir / "f"), 0600u);
        EXPECT_EQ(count_entries(dir.path()), 1u) << "the old file is left under the temporary name";
    }
}

TEST(AtomicWrite, FixedTemporaryNameReplacesStaleLeftover)
{
    TempDir dir;
    write_file(dir / "settings.json.tmp", "stale from a crash");
    ASSERT_THAT(write_file_atomically(dir / "settings.json", "{}", {.temp_name = "settings.json.tmp"}), Succeeded());
    EXPECT_EQ(read_file(dir / "settings.json"), "{}");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(AtomicWrite, MissingDirectoryFails)
{
    TempDir dir;
    AtomicWriteFailure failure;
    EXPECT_THAT(write_file_atomically(dir / "no" / "f", "x", {.failure = &failure}),
                FailsWith(ErrorKind::Io, HasSubstr("无法写入文件")));
    // The parent directory does not exist, so the write already stops at creating the temporary,
    // before any rename.
    EXPECT_EQ(failure.step, AtomicWriteStep::CreateTemporary);
    EXPECT_EQ(failure.error_number, ENOENT);
}

TEST(AtomicWrite, KilledWriterNeverLeavesTruncatedFile)
{
    // A child rewrites the file in a loop and is killed at a random moment;
    // the target must always hold one complete version.
    TempDir dir;
    // Different letters and lengths make a cut or mixed file differ from both versions.
    const std::string a(200000, 'a'), b(300000, 'b');
    // Gives the target a complete version before the first child starts, in case a child is killed
    // before its first replacement.
    ASSERT_THAT(write_file_atomically(dir / "f", a), Succeeded());
    const AtomicWriteOptions flushed, exchanged{.temp_name = "f.pending", .flush = false, .exchange = true};
    for (int round = 0; round < 10; ++round) {
        // Even rounds flush, odd rounds exchange. The wait before the kill grows from 20 ms in
        // round 0 to 83 ms in round 9, so the kills land at different points.
        const AtomicWriteOptions& options = round % 2 ? exchanged : flushed;
        pid_t pid = ::fork();
        if (pid == 0) {
            // Never leaves the loop, so the child cannot return into the test framework; only the
            // kill ends it.
            for (int i = 0;; ++i)
                (void)write_file_atomically(dir / "f", i % 2 ? a : b, options);
        }
        ::usleep(20000 + round * 7000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::string now = read_file(dir / "f");
        EXPECT_TRUE(now == a || now == b) << "size " << now.size() << (round % 2 ? ", exchanged" : "");
    }
}
