/*
 * Exercises LocalFiles on a real directory tree: renaming, creating, trashing, listing, changing
 * modes and finding the home places. The tests set up files with the support helpers, call one
 * operation and then read the disk again, because an operation that fails must also leave existing
 * items as they were. Errors are matched by kind and by the text shown to the user. The trash test
 * relies on XDG_DATA_HOME being set in the environment, while the places test replaces HOME for
 * its own duration.
 */
#include "workspace/local_files.h"

#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

using namespace quorvex;
using quorvex::testing_support::read_file;
using quorvex::testing_support::TempDir;
using quorvex::testing_support::write_file;
using quorvex::workspace::LocalEntryKind;
using quorvex::workspace::LocalFiles;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory and a LocalFiles object to work on it.
class LocalFileOperations : public testing::Test
{
protected:
    // Full path as a string, the form LocalFiles takes; an empty name gives the directory itself.
    std::string at(std::string_view name) const { return (m_dir / name).string(); }
    // Looks an entry up by name, so tests do not depend on the order of the listing. The pointer
    // refers into the listing and is valid as long as that lives; null means no such name.
    const workspace::LocalFileEntry* entry(const workspace::LocalListing& listing, std::string_view name)
    {
        for (const auto& item : listing.entries) {
            if (item.name == name)
                return &item;
        }
        return nullptr;
    }

    TempDir m_dir{"local-files"};
    LocalFiles m_files;
};

TEST_F(LocalFileOperations, RenameNeverReplacesAnExistingItem)
{
    write_file(m_dir / "a.txt", "first");
    write_file(m_dir / "b.txt", "second");
    // Plain POSIX rename would silently replace b.txt, so the refusal and both files' contents are
    // checked.
    EXPECT_THAT(m_files.rename(at("a.txt"), at("b.txt")),
                FailsWith(ErrorKind::AlreadyExists, "已有名为「" + at("b.txt") + "」的项目"));
    EXPECT_EQ(read_file(m_dir / "a.txt"), "first");
    EXPECT_EQ(read_file(m_dir / "b.txt"), "second");

    // A dangling link is an item too.
    fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
    // A check that follows links would find nothing at this name and let the rename overwrite the
    // link; the link itself has to count.
    EXPECT_THAT(m_files.rename(at("a.txt"), at("dangling")),
                FailsWith(ErrorKind::AlreadyExists, HasSubstr("已有名为")));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
    EXPECT_EQ(read_file(m_dir / "a.txt"), "first");

    EXPECT_THAT(m_files.rename(at("a.txt"), at("c.txt")), Succeeded());
    EXPECT_EQ(read_file(m_dir / "c.txt"), "first");
    EXPECT_THAT(m_files.rename(at("missing"), at("d.txt")),
                FailsWith(ErrorKind::NotFound, "「" + at("d.txt") + "」不存在"));
}

TEST_F(LocalFileOperations, CreateFileNeverTruncatesAndCreateDirectoryNeedsItsParent)
{
    write_file(m_dir / "keep.txt", "contents");
    // Opening with truncation would empty the file before any error could be noticed, hence the
    // look at its contents afterwards.
    EXPECT_THAT(m_files.create_file(at("keep.txt")),
                FailsWith(ErrorKind::AlreadyExists, "已有名为「" + at("keep.txt") + "」的项目"));
    EXPECT_EQ(read_file(m_dir / "keep.txt"), "contents");
    EXPECT_THAT(m_files.create_file(at("new.txt")), Succeeded());
    EXPECT_EQ(fs::file_size(m_dir / "new.txt"), 0u);

    // Just the last level is created; a missing parent is an error and is not made on the way.
    EXPECT_THAT(m_files.create_directory(at("missing/child")),
                FailsWith(ErrorKind::NotFound, "「" + at("missing/child") + "」不存在"));
    EXPECT_THAT(m_files.create_directory(at("folder")), Succeeded());
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
}

TEST_F(LocalFileOperations, DeleteMovesToTheTrashWithItsInfoRecord)
{
    write_file(m_dir / "old.log", "log");
    ASSERT_THAT(m_files.move_to_recycle_bin({at("old.log")}), Succeeded());
    EXPECT_FALSE(fs::exists(m_dir / "old.log"));
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr);
    // The desktop trash layout: the item goes to "files", and a record of where it came from goes
    // to "info".
    const fs::path trash = fs::path(data_home) / "Trash";
    // The trash outlives test runs: find this run's record by its path.
    bool found = false;
    for (const auto& info : fs::directory_iterator(trash / "info")) {
        // The line break closes the match, so a record for a longer path that merely starts with
        // this one is not taken for it.
        if (read_file(info.path()).find("Path=" + at("old.log") + "\n") == std::string::npos)
            continue;
        found = true;
        // Both halves share a name: the record old.log.trashinfo has the stem old.log, which is
        // the item's name under "files". The stem also holds when the trash had to choose another
        // name for a duplicate.
        EXPECT_EQ(read_file(trash / "files" / info.path().stem()), "log");
    }
    EXPECT_TRUE(found);

    write_file(m_dir / "kept.txt", "kept");
    // The missing path stands first on purpose, so that kept.txt comes after the failure.
    EXPECT_THAT(m_files.move_to_recycle_bin({at("gone"), at("kept.txt")}),
                FailsWith(ErrorKind::Io, HasSubstr("无法移到废纸篓：")));
    EXPECT_EQ(read_file(m_dir / "kept.txt"), "kept"); // nothing after the failure is touched
}

TEST_F(LocalFileOperations, ListingReportsKindsLinkTargetsAndTimes)
{
    write_file(m_dir / "file.txt", "12345");
    fs::create_directory(m_dir / "dir");
    fs::create_symlink(m_dir / "dir", m_dir / "to-dir");
    fs::create_symlink(m_dir / "deleted", m_dir / "broken");
    write_file(m_dir / "old.txt", "");
    // Times before the epoch are negative: 100 seconds before it is 23:58:20 UTC on 31 December
    // 1969. The listing gives no modification time for such a file.
    struct utimbuf times {
        - 100, -100
    }; // 1969
    ASSERT_EQ(::utime(at("old.txt").c_str(), &times), 0);

    // Goes down into dir and back up, to show that the reported path is the resolved one and not
    // the text passed in.
    auto listing = m_files.list_directory(at("dir/.."));
    ASSERT_THAT(listing, Succeeded());
    EXPECT_EQ(listing->path, fs::canonical(m_dir.path()).string());
    // file.txt, dir, to-dir, broken and old.txt; the "." and ".." entries are not among them.
    EXPECT_EQ(listing->entries.size(), 5u);
    const auto* file = entry(*listing, "file.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kind, LocalEntryKind::File);
    EXPECT_EQ(file->size, 5u);
    EXPECT_TRUE(file->modified.has_value());
    EXPECT_EQ(entry(*listing, "dir")->kind, LocalEntryKind::Folder);
    EXPECT_EQ(entry(*listing, "to-dir")->kind, LocalEntryKind::Link);
    // A link stays a Link in its kind and reports what it leads to separately; a broken link has
    // no target kind.
    EXPECT_EQ(entry(*listing, "to-dir")->link_target, LocalEntryKind::Folder);
    EXPECT_EQ(entry(*listing, "broken")->kind, LocalEntryKind::Link);
    EXPECT_FALSE(entry(*listing, "broken")->link_target.has_value());
    EXPECT_FALSE(entry(*listing, "old.txt")->modified.has_value());
}

TEST_F(LocalFileOperations, ANameThatIsNotUtf8FailsTheWholeListing)
{
    write_file(m_dir / "fine.txt", "");
    // The byte 0xff occurs nowhere in valid UTF-8. The listing fails as a whole and does not leave
    // the name out, although fine.txt beside it is readable.
    write_file(m_dir / std::string("bad-\xff-name"), "");
    EXPECT_THAT(m_files.list_directory(at("")),
                FailsWith(ErrorKind::InvalidInput, "目录包含无法用 UTF-8 表示的文件名"));
    // Here the system's own error text is passed on, with kind Io; number 2 is ENOENT.
    EXPECT_THAT(m_files.list_directory(at("no-such-dir")),
                FailsWith(ErrorKind::Io, "No such file or directory (os error 2)"));
}

TEST_F(LocalFileOperations, PermissionsChangeTheModeBits)
{
    write_file(m_dir / "script.sh", "#!/bin/sh\n");
    // Takes a full st_mode value: 0100000 marks a regular file and 0755 is the permission part.
    // Masking with 07777 below removes the type again, leaving 0755.
    ASSERT_THAT(m_files.set_permissions(at("script.sh"), 0100755), Succeeded());
    struct stat st {
    };
    ASSERT_EQ(::stat(at("script.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_THAT(m_files.set_permissions(at("missing"), 0644),
                FailsWith(ErrorKind::Unsupported, "此系统不支持修改权限"));
}

TEST_F(LocalFileOperations, HomeAndPlaces)
{
    // Set before the calls below, so that home and places are looked up in the temporary
    // directory.
    const testing_support::ScopedEnv home("HOME", m_dir.path().string());
    EXPECT_EQ(m_files.home_directory(), m_dir.path().string());
    fs::create_directory(m_dir / "Desktop");
    fs::create_directory(m_dir / "Downloads");
    // Called after the folders exist: Downloads is offered because it is there, Documents is left
    // out because it is not. The home directory comes first.
    const auto places = m_files.places();
    std::vector<std::string> labels;
    for (const auto& place : places)
        labels.push_back(place.label);
    EXPECT_EQ(labels.front(), "主目录");
    EXPECT_NE(std::find(labels.begin(), labels.end(), "下载"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "文稿"), labels.end()); // no Documents folder
}

} // namespace
