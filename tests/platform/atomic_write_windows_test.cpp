// Atomic replacement on Windows: MoveFileExW over an existing file, the
// temporary's name never left behind, the modified time kept.

#include "core/atomic_write.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Counts the direct children only; the iterator leaves out "." and "..". A folder that holds just
// the target therefore gives 1, and a temporary left beside it would give 2.
std::size_t entries_in(const std::filesystem::path& dir)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++count;
    return count;
}

TEST(WindowsAtomicWrite, ReplacesAnExistingFileAndLeavesNoTemporary)
{
    TempDir dir;
    const auto target = dir / "settings.json";
    write_file(target, "old");
    // Both passes write the same target, so each one replaces an existing file: "old" becomes
    // "moved", then "moved" becomes "exchanged". The texts differ so that a pass that wrote
    // nothing can't succeed on the bytes of the one before.
    for (bool exchange : {false, true}) {
        const std::string bytes = exchange ? "exchanged" : "moved";
        ASSERT_THAT(write_file_atomically(target, bytes, {.exchange = exchange}), Succeeded());
        EXPECT_EQ(read_file(target), bytes);
        EXPECT_EQ(entries_in(dir.path()), 1u);
    }
}

TEST(WindowsAtomicWrite, NewFileWithANonAsciiNameAndItsModifiedTime)
{
    TempDir dir;
    const auto target = dir.path() / std::filesystem::path(L"\u751f\u4ea7.txt");
    const timespec when{1700000000, 0};
    ASSERT_THAT(write_file_atomically(target, "x", {.modified_time = when}), Succeeded());
    EXPECT_EQ(read_file(target), "x");
    const auto written = std::filesystem::last_write_time(target);
    // last_write_time counts from the file clock's own epoch, so the value goes through to_sys
    // before it can be compared with the Unix seconds in the timespec.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    EXPECT_EQ(seconds.count(), 1700000000);
}

TEST(WindowsAtomicWrite, FailedRenameKeepsTheOldFile)
{
    TempDir dir;
    const auto target = dir / "hosts.json";
    write_file(target, "old");
    AtomicWriteFailure failure;
    // The lambda takes the place of the rename and returns a nonzero code without touching either
    // path. The new bytes never reach the target, and the single entry counted below shows that
    // the temporary is removed after the failure too.
    auto written = write_file_atomically(target, "new",
                                         {.failure = &failure, .rename_step = [](const auto&, const auto&) { return 13; }});
    EXPECT_THAT(written, FailsWith(ErrorKind::Io, testing::HasSubstr("hosts.json")));
    EXPECT_EQ(failure.step, AtomicWriteStep::Rename);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WindowsAtomicWrite, TemporaryNameTakenByADirectoryFailsAtCreation)
{
    TempDir dir;
    // A directory holds the temporary's name, so no file can be created there and the write ends
    // before any rename.
    std::filesystem::create_directory(dir / "fixed.tmp");
    AtomicWriteFailure failure;
    auto written = write_file_atomically(dir / "f", "x", {.temp_name = "fixed.tmp", .failure = &failure});
    EXPECT_THAT(written, FailsWith(ErrorKind::Io, testing::HasSubstr("无法写入文件")));
    EXPECT_THAT(written.error().detail, testing::HasSubstr("create temporary"));
    EXPECT_EQ(failure.step, AtomicWriteStep::CreateTemporary);
}

} // namespace
} // namespace quorvex
