// The staged installer: what the program entry starts after the event loop.

#include "update/pending_installer.h"

#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;
using testing_support::StderrCapture;
using testing_support::TempDir;

// The launch does not wait for the program, so its output is polled for up to five seconds. The
// size counts as well because the shell creates the file before echo writes to it.
bool wait_for_file(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path) && fs::file_size(path) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(PendingInstaller, NothingStagedPrintsNothing)
{
    StderrCapture err;
    launch_pending_installer();
    EXPECT_EQ(err.text(), "");
}

TEST(PendingInstaller, MissingProgramPrintsOneLine)
{
    stage_pending_installer({"/nonexistent/quorvex-installer", {"/S"}, {}});
    StderrCapture err;
    launch_pending_installer();
    EXPECT_EQ(err.text(), "quorvex: 无法启动更新安装程序：No such file or directory\n");
    // A failed launch also uses up the staged entry, so it is not tried again.
    EXPECT_FALSE(take_pending_installer().has_value());
}

TEST(PendingInstaller, SecondStagingWinsAndRunsWithItsEnvironment)
{
    TempDir dir;
    const fs::path first = dir / "first";
    const fs::path second = dir / "second";
    // With sh -c, the word after the script becomes $0 and the next one $1, the output path.
    stage_pending_installer({"/bin/sh", {"-c", "echo one > \"$1\"", "sh", first.string()}, {}});
    // Replaces the entry above; there is no queue. The script echoes a variable that comes from
    // the staged environment.
    stage_pending_installer(
        {"/bin/sh", {"-c", "echo \"$QUORVEX_UPDATE_SETUP\" > \"$1\"", "sh", second.string()},
         {{"QUORVEX_UPDATE_SETUP", "setup.exe"}}});
    StderrCapture err;
    launch_pending_installer();
    // Fatal, since the file is read next.
    ASSERT_TRUE(wait_for_file(second));
    EXPECT_EQ(testing_support::read_file(second), "setup.exe\n");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace quorvex::update
