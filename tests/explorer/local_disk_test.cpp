/*
 * Runs the local disk operations on real files in a temporary directory and then checks the disk
 * itself, not just the returned result. A failing call is expected to leave existing files as they
 * were, so many checks read the contents or modes back afterwards. Calls that take several paths
 * work through them in order and stop at the first failure, keeping what was done before it. Links
 * are handled as items of their own: renaming, trashing and changing permissions act on or skip
 * the link and leave its target alone.
 */
#include "explorer/local_disk.h"

#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

using namespace quorvex;
using quorvex::explorer::LocalDisk;
using quorvex::explorer::LocalEntryKind;
using quorvex::testing_support::read_file;
using quorvex::testing_support::TempDir;
using quorvex::testing_support::write_file;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class LocalFileOperations : public testing::Test
{
protected:
    // An empty name gives the temporary directory itself, which the listing tests use.
    std::string at(std::string_view name) const { return (m_dir / name).string(); }
    // The returned pointer points into the listing and is valid as long as the listing lives and
    // its entries don't change. It is null when no entry has that name.
    const explorer::LocalFileEntry* entry(const explorer::LocalListing& listing, std::string_view name)
    {
        for (const auto& item : listing.entries) {
            if (item.name == name)
                return &item;
        }
        return nullptr;
    }

    TempDir m_dir{"local-files"};
    LocalDisk m_files;
};

TEST_F(LocalFileOperations, RenameNeverReplacesAnExistingItem)
{
    write_file(m_dir / "a.txt", "first");
    write_file(m_dir / "b.txt", "second");
    EXPECT_THAT(m_files.rename(at("a.txt"), at("b.txt")),
                FailsWith(ErrorKind::AlreadyExists, "已有名为「b.txt」的项目"));
    EXPECT_EQ(read_file(m_dir / "a.txt"), "first");
    EXPECT_EQ(read_file(m_dir / "b.txt"), "second");

    // A dangling link is an item too.
    fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
    // A check that follows links would find nothing at the dangling target and let the rename
    // replace the link, as plain POSIX rename does.
    EXPECT_THAT(m_files.rename(at("a.txt"), at("dangling")),
                FailsWith(ErrorKind::AlreadyExists, HasSubstr("已有名为")));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
    EXPECT_EQ(read_file(m_dir / "a.txt"), "first");

    EXPECT_THAT(m_files.rename(at("a.txt"), at("c.txt")), Succeeded());
    EXPECT_EQ(read_file(m_dir / "c.txt"), "first");
    EXPECT_THAT(m_files.rename(at("missing"), at("d.txt")), FailsWith(ErrorKind::NotFound, "「d.txt」不存在"));
}

TEST_F(LocalFileOperations, CreateFileNeverTruncatesAndCreateDirectoryNeedsItsParent)
{
    write_file(m_dir / "keep.txt", "contents");
    EXPECT_THAT(m_files.create_file(at("keep.txt")), FailsWith(ErrorKind::AlreadyExists, "已有名为「keep.txt」的项目"));
    EXPECT_EQ(read_file(m_dir / "keep.txt"), "contents");
    EXPECT_THAT(m_files.create_file(at("new.txt")), Succeeded());
    EXPECT_EQ(fs::file_size(m_dir / "new.txt"), 0u);

    // Just the last component is created. The missing parent is not made on the way, and the
    // message names the child that was asked for.
    EXPECT_THAT(m_files.create_directory(at("missing/child")), FailsWith(ErrorKind::NotFound, "「child」不存在"));
    EXPECT_THAT(m_files.create_directory(at("folder")), Succeeded());
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
}

// The trash records whose Path= names `item`, with the trashed file's name.
std::vector<std::pair<fs::path, std::string>> trash_records_of(const fs::path& trash, const std::string& item)
{
    std::vector<std::pair<fs::path, std::string>> found;
    // The record for files/old.log is info/old.log.trashinfo, so taking the stem drops the last
    // suffix and gives the name of the trashed file.
    for (const auto& info : fs::directory_iterator(trash / "info")) {
        const std::string record = read_file(info.path());
        // The line breaks on both sides make the whole line match; without the last one, a search
        // for "a" would also find "ab".
        if (record.find("\nPath=" + item + "\n") != std::string::npos)
            found.emplace_back(trash / "files" / info.path().stem(), record);
    }
    return found;
}

TEST_F(LocalFileOperations, DeleteMovesToTheTrashWithItsInfoRecord)
{
    // A data home that does not exist yet: the trash is made, private.
    const fs::path data_home = m_dir / "data";
    // The trash is located through XDG_DATA_HOME. Pointing it into the temporary directory keeps
    // the test out of the user's real trash.
    const testing_support::ScopedEnv xdg("XDG_DATA_HOME", data_home.string());
    write_file(m_dir / "old.log", "log");
    ASSERT_THAT(m_files.move_to_recycle_bin({at("old.log")}), Succeeded());
    EXPECT_FALSE(fs::exists(m_dir / "old.log"));
    const fs::path trash = data_home / "Trash";
    for (const char* folder : {"files", "info"})
        EXPECT_EQ(fs::status(trash / folder).permissions(), fs::perms::owner_all) << folder;
    auto records = trash_records_of(trash, at("old.log"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(read_file(records[0].first), "log");
    // With position 0, rfind can match at the start of the record alone, so this checks the
    // prefix.
    EXPECT_EQ(records[0].second.rfind("[Trash Info]\nPath=", 0), 0u) << records[0].second;
    // Matching just the century keeps the check independent of the day the test runs.
    EXPECT_NE(records[0].second.find("\nDeletionDate=20"), std::string::npos) << records[0].second;

    // The same name again gets a name of its own; odd bytes are escaped in Path=.
    write_file(m_dir / "old.log", "second");
    write_file(m_dir / "a\nb", "newline");
    write_file(m_dir / "a", "just a");
    // An unescaped newline would end the Path= line early and make the record name "a", a file
    // that really exists here. That is why "a" is created too and checked to be untouched
    // afterwards.
    ASSERT_THAT(m_files.move_to_recycle_bin({at("old.log"), at("a\nb")}), Succeeded());
    // The number goes before the extension, so the trashed file keeps its type.
    EXPECT_TRUE(fs::exists(trash / "files" / "old.2.log"));
    records = trash_records_of(trash, at("a") + "%0Ab");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(read_file(records[0].first), "newline");
    EXPECT_EQ(read_file(m_dir / "a"), "just a");

    // A link is trashed itself; its target stays.
    fs::create_directory(m_dir / "target");
    fs::create_directory_symlink(m_dir / "target", m_dir / "link");
    ASSERT_THAT(m_files.move_to_recycle_bin({at("link")}), Succeeded());
    EXPECT_TRUE(fs::is_directory(m_dir / "target"));
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));

    write_file(m_dir / "kept.txt", "kept");
    // The missing path comes first in the list, so the call fails before it reaches kept.txt.
    EXPECT_THAT(m_files.move_to_recycle_bin({at("gone"), at("kept.txt")}),
                FailsWith(ErrorKind::Io, "无法移到废纸篓：No such file or directory"));
    EXPECT_EQ(read_file(m_dir / "kept.txt"), "kept"); // nothing after the failure is touched
}

TEST_F(LocalFileOperations, ListingReportsKindsLinkTargetsAndTimes)
{
    write_file(m_dir / "file.txt", "12345");
    fs::create_directory(m_dir / "dir");
    fs::create_symlink(m_dir / "dir", m_dir / "to-dir");
    fs::create_symlink(m_dir / "deleted", m_dir / "broken");
    fs::create_symlink(m_dir / "file.txt", m_dir / "to-file");
    write_file(m_dir / "old.txt", "");
    // A time before 1970 is negative, and the listing reports it as absent instead of as a date.
    struct utimbuf times {
        - 100, -100
    }; // 1969
    ASSERT_EQ(::utime(at("old.txt").c_str(), &times), 0);

    // The path goes through a subdirectory and back, so the listing has to return the resolved
    // path and not the text it was given.
    auto listing = m_files.list_directory(at("dir/.."));
    ASSERT_THAT(listing, Succeeded());
    EXPECT_EQ(listing->path, fs::canonical(m_dir.path()).string());
    // The six entries are those created above; "." and ".." are not among them.
    EXPECT_EQ(listing->entries.size(), 6u);
    const auto* file = entry(*listing, "file.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kind, LocalEntryKind::File);
    EXPECT_EQ(file->size, 5u);
    EXPECT_TRUE(file->modified.has_value());
    EXPECT_EQ(entry(*listing, "dir")->kind, LocalEntryKind::Folder);
    EXPECT_EQ(entry(*listing, "to-dir")->kind, LocalEntryKind::Link);
    EXPECT_EQ(entry(*listing, "to-dir")->link_target, LocalEntryKind::Folder);
    EXPECT_EQ(entry(*listing, "broken")->kind, LocalEntryKind::Link);
    // A link whose target is gone doesn't fail the listing. Its target kind and size are left
    // empty.
    EXPECT_FALSE(entry(*listing, "broken")->link_target.has_value());
    EXPECT_FALSE(entry(*listing, "broken")->link_target_size.has_value());
    EXPECT_EQ(entry(*listing, "to-file")->link_target, LocalEntryKind::File);
    EXPECT_EQ(entry(*listing, "to-file")->link_target_size, 5u) << "the target's size, beside the link's own";
    // The size of a link is the length of the path stored in it, and this absolute path is longer
    // than five characters.
    EXPECT_NE(entry(*listing, "to-file")->size, 5u);
    EXPECT_FALSE(entry(*listing, "old.txt")->modified.has_value());
}

TEST_F(LocalFileOperations, ANameThatIsNotUtf8FailsTheWholeListing)
{
    write_file(m_dir / "fine.txt", "");
    // The byte 0xFF never occurs in UTF-8. One such name fails the call even though fine.txt could
    // be listed.
    write_file(m_dir / std::string("bad-\xff-name"), "");
    EXPECT_THAT(m_files.list_directory(at("")),
                FailsWith(ErrorKind::InvalidInput, "目录包含无法用 UTF-8 表示的文件名"));
    // A directory that can't be opened is reported as Io with the system's text and error number,
    // unlike the NotFound of the create and rename calls.
    EXPECT_THAT(m_files.list_directory(at("no-such-dir")),
                FailsWith(ErrorKind::Io, "No such file or directory (os error 2)"));
}

// Uses lstat so that a link reports its own mode, and masks off the file type, leaving the nine
// permission bits plus setuid, setgid and sticky. If lstat fails, the expectation records it and
// the zeroed struct gives 0.
mode_t mode_of(const fs::path& path)
{
    struct stat st {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(LocalFileOperations, ListingCarriesEachEntrysOwnMode)
{
    write_file(m_dir / "private.txt", "");
    fs::permissions(m_dir / "private.txt", fs::perms(0640));
    auto listing = m_files.list_directory(at(""));
    ASSERT_THAT(listing, Succeeded());
    // The listing keeps the file type bits, so a regular file with 0640 reads 0100640. mode_of
    // strips them.
    EXPECT_EQ(entry(*listing, "private.txt")->mode, 0100640u);
}

struct ModeCase {
    const char* name;
    mode_t before;
    bool directory;
    explorer::PermissionChange change;
    mode_t after;
};
// A change holds the bits to set, the mask of bits it may touch, whether to recurse, and whether
// directories gain execute where they have read. In the first case 0644 without 0044 is 0600, and
// setting 0040 gives 0640. The execute step looks at the mode after the bits are set: 0750 first
// becomes 0754, and the new read bit for others then brings its execute bit, giving 0755.
const ModeCase kModeCases[] = {
    {"set_and_clear", 0644, false, {0040, 0044, false, false}, 0640},
    {"typed_mode_over_everything", 0600, false, {0755, 0777, false, false}, 0755},
    {"special_bits_outside_the_mask_stay", 04755, false, {0, 0022, false, false}, 04755},
    {"directory_execute_follows_read", 0750, true, {0004, 0004, true, true}, 0755},
    {"no_directory_execute_for_files", 0640, false, {0, 0, true, true}, 0640},
};
class ChangedMode : public testing::TestWithParam<ModeCase>
{
};
TEST_P(ChangedMode, Cases)
{
    const ModeCase& c = GetParam();
    EXPECT_EQ(explorer::changed_mode(c.before, c.change, c.directory), c.after);
}
INSTANTIATE_TEST_SUITE_P(All, ChangedMode, testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalFileOperations, PermissionsChangeModeBitsAndNeverFollowLinks)
{
    write_file(m_dir / "script.sh", "#!/bin/sh\n");
    fs::permissions(m_dir / "script.sh", fs::perms(0644));
    ASSERT_THAT(m_files.set_permissions({at("script.sh")}, {0755, 0777, false, false}), Succeeded());
    EXPECT_EQ(mode_of(m_dir / "script.sh"), 0755u);

    // Recursive with only X: directories gain x where they have r; files
    // and everything behind a link keep their modes.
    TempDir outside("outside");
    write_file(outside / "secret", "");
    fs::permissions(outside / "secret", fs::perms(0600));
    fs::create_directories(m_dir / "tree/sub");
    write_file(m_dir / "tree/file", "");
    write_file(m_dir / "tree/sub/deep", "");
    fs::permissions(m_dir / "tree/file", fs::perms(0644));
    fs::permissions(m_dir / "tree/sub/deep", fs::perms(0640));
    fs::permissions(m_dir / "tree/sub", fs::perms(0740));
    fs::permissions(m_dir / "tree", fs::perms(0744));
    fs::create_symlink(outside / "secret", m_dir / "tree/link-to-file");
    fs::create_directory_symlink(outside.path(), m_dir / "tree/link-to-dir");
    // Saved because the test doesn't set this mode itself; it is compared again after the
    // recursive change.
    const mode_t outside_mode = mode_of(outside.path());
    ASSERT_THAT(m_files.set_permissions({at("tree")}, {0, 0, true, true}), Succeeded());
    // Each class is treated separately: 0744 has read for all three and becomes 0755, while 0740
    // below has none for others and becomes 0750.
    EXPECT_EQ(mode_of(m_dir / "tree"), 0755u);
    EXPECT_EQ(mode_of(m_dir / "tree/sub"), 0750u);
    EXPECT_EQ(mode_of(m_dir / "tree/file"), 0644u);
    EXPECT_EQ(mode_of(m_dir / "tree/sub/deep"), 0640u);
    EXPECT_EQ(mode_of(outside / "secret"), 0600u);
    EXPECT_EQ(mode_of(outside.path()), outside_mode);

    // A directory that loses its owner's x is still walked.
    ASSERT_THAT(m_files.set_permissions({at("tree")}, {0, 0111, true, false}), Succeeded());
    EXPECT_EQ(mode_of(m_dir / "tree"), 0644u);
    // Without execute on tree, an ordinary user can't look up tree/sub, so the bit has to return
    // before the next check.
    fs::permissions(m_dir / "tree", fs::perms(0755));
    EXPECT_EQ(mode_of(m_dir / "tree/sub"), 0640u);

    // A link given itself is left alone.
    ASSERT_THAT(m_files.set_permissions({at("tree/link-to-file")}, {0777, 0777, false, false}), Succeeded());
    EXPECT_EQ(mode_of(outside / "secret"), 0600u);

    // The kernel refuses a mode change on this /proc file. The script comes first in the list and
    // keeps its new mode 0600, since nothing is rolled back.
    EXPECT_THAT(m_files.set_permissions({at("script.sh"), "/proc/1/comm"}, {0600, 0777, false, false}),
                FailsWith(ErrorKind::Unsupported, "此系统不支持修改权限"));
    EXPECT_EQ(mode_of(m_dir / "script.sh"), 0600u);
}

TEST_F(LocalFileOperations, HomeAndPlaces)
{
    // Both variables point into the temporary directory, so neither the real home nor its
    // user-dirs.dirs can affect the result.
    const testing_support::ScopedEnv home("HOME", m_dir.path().string());
    const testing_support::ScopedEnv config("XDG_CONFIG_HOME", (m_dir / "config").string());
    EXPECT_EQ(m_files.home_directory(), m_dir.path().string());
    fs::create_directories(m_dir / "config");
    fs::create_directory(m_dir / "桌面");
    fs::create_directory(m_dir / "Downloads");
    // Download switched off the xdg-user-dirs way; no Documents folder at all.
    write_file(m_dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                                                "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                                "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
    std::vector<std::string> labels;
    std::vector<std::string> paths;
    for (const auto& place : m_files.places()) {
        labels.push_back(place.label);
        paths.push_back(place.path);
    }
    // Documents is left out because its folder doesn't exist. The download entry names the home
    // directory itself, which means it is disabled, and the existing Downloads folder must not be
    // offered in its place.
    EXPECT_EQ(labels, (std::vector<std::string>{"主目录", "桌面"}));
    EXPECT_EQ(paths.back(), (m_dir / "桌面").string());
}

} // namespace
