// The local pane's disk on Windows: a folder's listing with its files and
// folders, from its own spelling and from the user's home.

#include "explorer/local_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvex::explorer {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder holding one subfolder and one file of four bytes, and TearDown
// removes it again.
class LocalDiskWindows : public testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("qv-local-disk-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        // A folder of the same name may be left from an interrupted run, and extra files in it
        // would break the entry count.
        fs::remove_all(root);
        fs::create_directories(root / "folder");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads its size.
        std::ofstream(root / "file.txt") << "four";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

TEST_F(LocalDiskWindows, ListsAFolderWithItsFilesAndFolders)
{
    LocalDisk disk;
    // The same folder is given with native separators, with a trailing backslash and with forward
    // slashes; all three must list alike.
    for (const std::string& spelling : {root.string(), root.string() + "\\", root.generic_string()}) {
        const auto listed = disk.list_directory(spelling);
        ASSERT_TRUE(listed) << spelling << ": " << listed.error().message << " / " << listed.error().detail;
        // A count of two also shows that "." and ".." are filtered out.
        ASSERT_EQ(listed->entries.size(), 2u) << spelling;
        auto file = std::find_if(listed->entries.begin(), listed->entries.end(),
                                 [](const LocalFileEntry& e) { return e.name == "file.txt"; });
        ASSERT_NE(file, listed->entries.end());
        EXPECT_EQ(file->kind, LocalEntryKind::File);
        EXPECT_EQ(file->size, 4u);
    }
}

TEST_F(LocalDiskWindows, ListsTheHomeFolder)
{
    LocalDisk disk;
    const std::string home = disk.home_directory();
    const auto listed = disk.list_directory(home);
    // The contents of the real home folder are unknown, so the test asks just for a successful
    // listing.
    ASSERT_TRUE(listed) << home << ": " << listed.error().message << " / " << listed.error().detail;
}

} // namespace
} // namespace quorvex::explorer
