// The Recycle Bin and the known folders on Windows.

#include "platform/desktop_files.h"
#include "platform/user_folders.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsKnownFolders, HomeIsTheProfileFolder)
{
    auto home = known_folder(KnownFolder::Home);
    ASSERT_TRUE(home.has_value());
    auto profile = environment_variable("USERPROFILE");
    ASSERT_TRUE(profile.has_value());
    // The cast to char8_t makes the path read the variable as UTF-8 instead of in the active code
    // page, which matters for a profile name outside ASCII. Comparing wide strings avoids a
    // conversion back.
    EXPECT_EQ(home->wstring(), fs::path(reinterpret_cast<const char8_t*>(profile->c_str())).wstring());
    // The others exist or are absent, never a file or an empty path.
    for (KnownFolder folder : {KnownFolder::Desktop, KnownFolder::Documents, KnownFolder::Downloads}) {
        if (auto path = known_folder(folder)) {
            EXPECT_TRUE(fs::is_directory(*path)) << path->string();
        }
    }
}

TEST(WindowsRecycleBin, AFileAndAFolderLeaveTheirPlace)
{
    testing_support::TempDir dir;
    const fs::path file = dir.path() / L"\u6587\u4ef6.txt";
    // The unnamed stream closes at once; a handle still open could keep the file from being moved.
    std::ofstream(file) << "x";
    const fs::path folder = dir.path() / "folder";
    // The folder has a file one level down, so the move has to take a whole tree and not just an
    // empty directory.
    fs::create_directories(folder / "inner");
    std::ofstream(folder / "inner" / "a") << "a";

    ASSERT_TRUE(move_to_trash(file).has_value());
    ASSERT_TRUE(move_to_trash(folder).has_value());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(WindowsRecycleBin, AMissingItemIsAnErrorThatNamesIt)
{
    testing_support::TempDir dir;
    // The parent exists and only the item is missing, so the error concerns the item itself.
    auto moved = move_to_trash(dir.path() / "absent");
    ASSERT_FALSE(moved.has_value());
    EXPECT_NE(moved.error().detail.find("absent"), std::string::npos);
    EXPECT_FALSE(moved.error().message.empty());
}

} // namespace
} // namespace quorvex::platform
