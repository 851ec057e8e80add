/*
 * Pins down the explorer's decision functions: which commands need an SFTP session, the wording of
 * dialogs and notices, name checks, remote operations, permission edits, transfer sources and
 * jobs, and bookmark selection. The cases start no window, worker or connection; they pass plain
 * values and compare what comes back. Texts are compared whole, so a single changed character in a
 * message fails a test. Rules with many inputs are tables run through parameterized suites or
 * loops, while the permission tests drive one PermissionEdit through a series of calls whose order
 * matters. The helpers entry and link_to build the listing rows for the permission, properties and
 * transfer tests.
 */
#include "explorer/open_directory_rules.h"
#include "explorer/operation_rules.h"
#include "explorer/permission_edit.h"
#include "explorer/transfer_rules.h"

#include "support/result_matchers.h"

#include <gtest/gtest.h>

namespace quorvex::explorer {
namespace {

using namespace command;
using Names = std::vector<std::string>;
constexpr PaneSide L = PaneSide::Local;
constexpr PaneSide R = PaneSide::Remote;

struct GuardCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    ExplorerCommand command;
    bool blocked;
};
// What counts is whether the work reaches the server, not which pane is named.
// TransferSelection{L} starts in the local pane but is blocked, while CopyPath, SelectAll and
// MoveBookmark on the remote pane still run without a session.
const GuardCase kGuardCases[] = {
    {"refresh_local_runs", Refresh{L}, false},
    {"refresh_remote_blocked", Refresh{R}, true},
    {"open_dialog_remote_blocked", OpenDirectoryDialog{R}, true},
    {"transfer_from_local_blocked", TransferSelection{L}, true},
    {"download_blocked", Download{{"/a"}, "/tmp"}, true},
    {"enqueue_blocked", EnqueueTransfer{}, true},
    {"upload_picker_blocked", ChooseUploadFiles{}, true},
    {"upload_blocked", Upload{{"/a"}, "/srv"}, true},
    {"delete_remote_blocked", DeleteSelection{R}, true},
    {"properties_remote_blocked", ShowProperties{R}, true},
    {"delete_local_runs", DeleteSelection{L}, false},
    {"copy_path_remote_runs", CopyPath{R}, false},
    {"focus_remote_runs", FocusPane{R}, false},
    {"select_all_remote_runs", SelectAll{R}, false},
    {"bookmark_remote_runs", MoveBookmark{R, 1, "/x"}, false},
    {"answer_runs", AnswerConflict{false, QuestionChoice::Skip, 1}, false},
    {"reconnect_runs", Reconnect{}, false},
    {"close_runs", StopAndClose{}, false},
};
class SessionGuard : public ::testing::TestWithParam<GuardCase> {};
TEST_P(SessionGuard, Cases)
{
    EXPECT_EQ(needs_sftp_session(GetParam().command), GetParam().blocked);
}
INSTANTIATE_TEST_SUITE_P(All, SessionGuard, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The third argument selects the sentence about stopped batches in the queue, the fourth the one
// about an automatic reconnect. Either of them being true takes the reconnect button away.
TEST(ConnectionLostNotice, MessageAndButtonFollowTheQueueAndTheWorker)
{
    auto plain = connection_lost_notice("web", std::nullopt, false, false);
    EXPECT_EQ(plain.title, "与 web 的 SFTP 连接已断开");
    EXPECT_EQ(plain.message, "SFTP 已断开。重新连接后再操作远程文件。");
    EXPECT_TRUE(plain.offers_reconnect);

    // With both flags set the queue sentence wins over the reconnecting one. A missing host name
    // falls back to a generic word for the server.
    auto stopped = connection_lost_notice(std::nullopt, "连接超时", true, true);
    EXPECT_EQ(stopped.title, "与 服务器 的 SFTP 连接已断开");
    EXPECT_EQ(stopped.message, "连接超时。传输队列里有停止的批次，点它的「继续」会重新连接并接着传输。");
    EXPECT_FALSE(stopped.offers_reconnect);

    auto busy = connection_lost_notice("web", std::string(), false, true);
    EXPECT_EQ(busy.message, "。正在自动重新连接，请稍候。");
    EXPECT_FALSE(busy.offers_reconnect);
}

// One name is quoted in the title, several are only counted. The description depends on the side
// alone, because a local delete can be undone from the trash and a remote one cannot.
TEST(DeleteConfirmation, TitlesAndDescriptions)
{
    EXPECT_EQ(delete_title({"notes.txt"}), "删除「notes.txt」？");
    EXPECT_EQ(delete_title({"a", "b", "c"}), "删除 3 个项目？");
    EXPECT_EQ(delete_description(L), "项目会移到废纸篓。");
    EXPECT_EQ(delete_description(R), "远程文件无法恢复，目录会连同其中全部内容一起删除。");
}

TEST(NameDialog, TextsByKind)
{
    const NameDialogTexts folder = name_dialog_texts({std::nullopt, NewEntryKind::Folder});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Comparing vectors shows all four texts in one failure.
    EXPECT_EQ((Names{folder.title, folder.label, folder.initial_text, folder.button}),
              (Names{"新建文件夹", "名称", "新建文件夹", "创建"}));
    const NameDialogTexts file = name_dialog_texts({std::nullopt, NewEntryKind::File});
    EXPECT_EQ((Names{file.title, file.label, file.initial_text, file.button}),
              (Names{"新建文件", "名称", "新建文件.txt", "创建"}));
    // A name in the first member makes it a rename and the entry kind no longer matters: Folder is
    // passed here, yet the texts are those for renaming.
    const NameDialogTexts rename = name_dialog_texts({"a.txt", NewEntryKind::Folder});
    EXPECT_EQ((Names{rename.title, rename.label, rename.initial_text, rename.button}),
              (Names{"重命名「a.txt」", "新名称", "a.txt", "重命名"}));
}

struct NameCase {
    const char* name;
    std::string text;
    bool rename;
    // Empty when the name is accepted.
    std::optional<std::string> problem;
};
// Only the blank check ignores spaces; everything else judges the text as typed. So " ." passes
// although "." is refused, and " x " passes although "x" is taken. Comparison is case-sensitive,
// which lets "A.TXT" through. The NUL case gives its length of 3, since a plain literal would end
// after "a".
const NameCase kNameCases[] = {
    {"spaces_only", "   ", false, "名称不能为空"},
    {"ideographic_space_only", "\u3000", false, "名称不能为空"},
    {"dot", ".", false, "名称不能是「.」或「..」"},
    {"dot_dot", "..", false, "名称不能是「.」或「..」"},
    {"space_dot_passes", " .", false, std::nullopt},
    {"three_dots_pass", "...", false, std::nullopt},
    {"slash", "a/b", false, "名称不能包含「/」"},
    {"nul", std::string("a\0b", 3), false, "名称不能包含「/」"},
    {"unchanged", "a.txt", true, "名称未改变"},
    {"taken", "新建文件夹", false, "已有名为「新建文件夹」的项目"},
    {"case_variant_passes", "A.TXT", true, std::nullopt},
    {"backslash_passes", "a\\b", false, std::nullopt},
    {"spaces_kept", " x ", false, std::nullopt},
};
class NameRules : public ::testing::TestWithParam<NameCase> {};
TEST_P(NameRules, Cases)
{
    const NameCase& c = GetParam();
    // A rename starts from "a.txt", which is also in the list of taken names below. The unchanged
    // check must therefore come before the taken check, or keeping the name would be reported as a
    // clash with itself.
    const NameDialogKind kind{c.rename ? std::optional<std::string>("a.txt") : std::nullopt, NewEntryKind::Folder};
    EXPECT_EQ(name_problem(c.text, {"a.txt", "新建文件夹", "x"}, kind), c.problem);
}
INSTANTIATE_TEST_SUITE_P(All, NameRules, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names become full paths under the directory passed in, so the resulting operation no longer
// depends on where the pane goes afterwards.
TEST(PaneOperationRules, RemoteOperationsAreFullPathsOfTheFrozenDirectory)
{
    // The trailing slash is not doubled: "/srv/" and "a" give "/srv/a". The root further down
    // behaves the same, giving "/a".
    auto renamed = remote_operation("/srv/", RenameEntry{"a", "b"});
    ASSERT_THAT(renamed, Succeeded());
    EXPECT_EQ(*renamed, sftp::RemoteOperation(sftp::operation::Rename{"/srv/a", "/srv/b"}));
    // A name with a slash is refused, so an entry name cannot lead to another directory.
    EXPECT_THAT(remote_operation("/srv", RenameEntry{"a", "x/y"}), FailsWith(ErrorKind::InvalidInput, "无效的文件名：x/y"));
    EXPECT_THAT(remote_operation("", DeleteEntries{{"a"}}),
                FailsWith(ErrorKind::InvalidInput, "远程路径不能为空或包含空字符"));
    // The command holds bits to set and bits to clear; the operation holds the bits to set and a
    // mask of all decided bits. Setting 0040 and clearing 0004 gives the mask 0040 | 0004 = 0044,
    // and bits outside it are left alone.
    auto chmod = remote_operation("/", ChangeEntryPermissions{{"a", "b"}, 0040, 0004, true, true});
    ASSERT_THAT(chmod, Succeeded());
    EXPECT_EQ(*chmod, sftp::RemoteOperation(sftp::operation::ChangePermissions{{"/a", "/b"}, 0040, 0044, true, true}));
    auto file = remote_operation("/srv", CreateEntry{"n.txt", NewEntryKind::File});
    EXPECT_EQ(*file, sftp::RemoteOperation(sftp::operation::CreateFile{"/srv/n.txt"}));

    // The label follows from the kind of command alone, so empty commands are enough here.
    EXPECT_EQ(failure_label(DeleteEntries{}), "删除失败");
    EXPECT_EQ(failure_label(ChangeEntryPermissions{}), "修改权限失败");
    // A rename selects the new name, not the old one, and a delete leaves nothing to select.
    EXPECT_EQ(name_to_select(RenameEntry{"a", "b"}), "b");
    EXPECT_EQ(name_to_select(CreateEntry{"c", NewEntryKind::File}), "c");
    EXPECT_EQ(name_to_select(DeleteEntries{{"a"}}), std::nullopt);
}

// Builds a listing row. The mode is the full one with its file type bits, as in 0100644, and
// std::nullopt stands for a row that reports no permissions.
FileEntry entry(std::string name, EntryKind kind, std::optional<std::uint32_t> mode, std::uint64_t size = 0)
{
    FileEntry e;
    e.name = std::move(name);
    e.kind = kind;
    e.permissions = mode;
    e.size = size;
    return e;
}

// Bits on which the entries disagree belong to neither side until the user decides them, and
// undecided bits are never sent.
TEST(PermissionEdit, MixedBitsStayUndecidedUntilChosen)
{
    // The type bits are dropped first. Then 0644 & 0600 = 0600 are the bits both have, and 0644 ^
    // 0600 = 0044 are the mixed ones; while any are left, no octal text can be shown.
    PermissionEdit edit({entry("a", EntryKind::File, 0100644), entry("b", EntryKind::File, 0100600)});
    EXPECT_EQ(edit.mode(), 0600u);
    EXPECT_EQ(edit.mixed(), 0044u);
    EXPECT_EQ(edit.octal_text(), "");
    EXPECT_TRUE(edit.shows_mixed_note());

    edit.toggle(0040, true);
    EXPECT_EQ(edit.octal_text(), "") << "other read is still undecided";
    // Only the toggled 0040 is in the change. The undecided 0004 is in neither set, so each entry
    // would keep its own value.
    auto change = edit.change_for({"a", "b"});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->bits_to_set, 0040u);
    EXPECT_EQ(change->bits_to_clear, 0u);

    // Switching on and off again is not the same as never touching: the bit is now decided as off.
    // The text becomes 0600 | 0040 = 640, and 0004 moves into the bits to clear.
    edit.toggle(0004, true);
    edit.toggle(0004, false);
    EXPECT_EQ(edit.octal_text(), "640");
    EXPECT_FALSE(edit.shows_mixed_note());
    change = edit.change_for({"a", "b"});
    EXPECT_EQ(change->bits_to_set, 0040u);
    EXPECT_EQ(change->bits_to_clear, 0004u);
    EXPECT_FALSE(change->recursive);
}

TEST(PermissionEdit, OnlyAThreeCharacterOctalTextDecidesEveryBit)
{
    // The length is counted in characters, not digits: "0755" is refused for having four, while
    // "+75" has three and reads as 075.
    const std::pair<const char*, std::optional<std::uint32_t>> texts[] = {
        {"7", std::nullopt}, {"75", std::nullopt}, {"755", 0755}, {"0755", std::nullopt},
        {"+75", 075},        {"7a5", std::nullopt}, {"789", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, value] : texts)
        EXPECT_EQ(parse_octal_mode(text), value) << text;

    PermissionEdit edit({entry("f", EntryKind::File, 0100600)});
    EXPECT_EQ(edit.octal_text(), "600");
    // Refused text leaves the edit as it was, so a half-typed number decides nothing.
    EXPECT_FALSE(edit.take_octal("75"));
    EXPECT_EQ(edit.touched(), 0u);
    EXPECT_FALSE(edit.change_for({"f"})) << "nothing decided, nothing sent";
    // Accepted text decides all nine bits, including those that already match. The change sets
    // 0755 and clears the rest, 0777 & ~0755 = 0022.
    EXPECT_TRUE(edit.take_octal("755"));
    EXPECT_EQ(edit.touched(), 0777u);
    const auto change = edit.change_for({"f"});
    EXPECT_EQ(change->bits_to_set, 0755u);
    EXPECT_EQ(change->bits_to_clear, 0022u);
}

TEST(PermissionEdit, LinksHaveNoPermissionsOfTheirOwn)
{
    // A selection of links alone cannot be edited, but its bits can still be shown: 0120777
    // without the type bits is 0777.
    PermissionEdit link({entry("l", EntryKind::Symlink, 0120777)});
    EXPECT_FALSE(link.editable());
    EXPECT_EQ(link.mode(), 0777u);
    EXPECT_EQ(link.disabled_note(), "符号链接没有独立的权限。");
    EXPECT_FALSE(link.change_for({}));

    // The note about missing permissions takes precedence over the one about links when both kinds
    // are selected.
    PermissionEdit unknown({entry("u", EntryKind::File, std::nullopt), entry("l", EntryKind::Symlink, 0120777)});
    EXPECT_EQ(unknown.disabled_note(), "此系统不支持修改权限。");

    // A link beside an ordinary file does not block editing.
    PermissionEdit mixed({entry("l", EntryKind::Symlink, 0120777), entry("f", EntryKind::File, 0100640)});
    EXPECT_TRUE(mixed.editable());
    EXPECT_EQ(mixed.mode(), 0640u);
}

TEST(PermissionEdit, RecursiveWithOnlyTheDirectoryExecuteOption)
{
    PermissionEdit edit({entry("d", EntryKind::Directory, 040750)});
    // The directory execute option is already on without being set here, which is why turning on
    // recursion alone yields a change with no bits to set or clear.
    edit.set_recursive(true);
    auto change = edit.change_for({"d"});
    ASSERT_TRUE(change) << "directory execute alone is a change";
    EXPECT_EQ(*change, (ChangeEntryPermissions{{"d"}, 0, 0, true, true}));
    // With the option off, recursion has nothing to apply and no change is made.
    edit.set_directory_execute(false);
    EXPECT_FALSE(edit.change_for({"d"}));
    edit.set_recursive(false);
    edit.set_directory_execute(true);
    EXPECT_FALSE(edit.change_for({"d"})) << "without recursion the option is not sent";

    // Without a directory in the selection both flags are sent as false, even though recursion was
    // asked for; the toggled 0100 still goes through.
    PermissionEdit file({entry("f", EntryKind::File, 0100644)});
    file.set_recursive(true);
    file.toggle(0100, true);
    EXPECT_EQ(*file.change_for({"f"}), (ChangeEntryPermissions{{"f"}, 0100, 0, false, false}))
        << "recursion needs a directory";
}

// Builds a symlink row whose own size differs from its target's, so a text that used the wrong one
// would show 11 bytes.
FileEntry link_to(std::string name, std::optional<EntryKind> target, std::optional<std::uint64_t> target_size)
{
    FileEntry e = entry(std::move(name), EntryKind::Symlink, 0120777, 11); // 11: the link's own size
    e.link_target = target;
    e.link_target_size = target_size;
    return e;
}

// A link to a file counts with the file's size; a link to a folder, or
// whose target is unknown, has no size, nor does a folder.
TEST(PropertiesTexts, SizeOfFilesAndLinks)
{
    struct SizeCase {
        const char* name;
        std::vector<FileEntry> entries;
        const char* shown;
    };
    // Sizes are summed over the selection: 1024 + 2048 = 3072 bytes, shown as 3.0 KB. One entry
    // without a size turns the whole text into a dash instead of a partial sum.
    const SizeCase cases[] = {
        {"a link to a file", {link_to("l", EntryKind::File, 2048)}, "2.0 KB（2048 字节）"},
        {"a file and a link to one", {entry("f", EntryKind::File, 0, 1024), link_to("l", EntryKind::File, 2048)},
         "3.0 KB（3072 字节）"},
        {"a link to a folder", {link_to("l", EntryKind::Directory, 4096)}, "—"},
        {"a dangling link", {link_to("l", std::nullopt, std::nullopt)}, "—"},
        {"a folder beside a file", {entry("f", EntryKind::File, 0, 1), entry("d", EntryKind::Directory, 0)}, "—"},
    };
    for (const SizeCase& c : cases) {
        // Names the row in a failure, as the cases share one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(properties_size_text(c.entries), c.shown);
    }
}

TEST(PropertiesTexts, TitleSizeAndOwner)
{
    EXPECT_EQ(properties_title({entry("a.txt", EntryKind::File, 0)}), "「a.txt」的属性");
    EXPECT_EQ(properties_title({entry("a", EntryKind::File, 0), entry("b", EntryKind::File, 0)}), "2 个项目的属性");
    const std::vector<FileEntry> files{entry("a", EntryKind::File, 0, 1024), entry("b", EntryKind::File, 0, 1024),
                                       entry("c", EntryKind::File, 0, 1024)};
    EXPECT_EQ(properties_size_text(files), "3.0 KB（3072 字节）");
    EXPECT_EQ(properties_size_text({entry("d", EntryKind::Directory, 0)}), "—");
    // A dash means that no entry has a value. A known owner beside an unknown one counts as a
    // difference.
    EXPECT_EQ(common_text({"root", "root"}), "root");
    EXPECT_EQ(common_text({std::nullopt, std::nullopt}), "—");
    EXPECT_EQ(common_text({"root", std::nullopt}), "（不一致）");
}

TEST(TransferSources, RowsParentsAndFolders)
{
    // The path is split at its last slash, and the two flags say remote and folder.
    const auto a = build_transfer_source("/var/log/a.txt", true, false);
    EXPECT_EQ((Names{a.parent, a.name}), (Names{"/var/log", "a.txt"}));
    // The parent of a top-level entry is "/", not an empty text.
    const auto etc = build_transfer_source("/etc", true, true);
    EXPECT_EQ((Names{etc.parent, etc.name}), (Names{"/", "etc"}));
    const auto bare = build_transfer_source("notes", true, false);
    EXPECT_EQ((Names{bare.parent, bare.name}), (Names{"", "notes"}));
    // The root has no parent and keeps "/" as its name, so the name is not left empty.
    const auto root = build_transfer_source("/", false, true);
    EXPECT_EQ((Names{root.parent, root.name}), (Names{"", "/"}));
    const auto local = build_transfer_source("/home/me/x.txt", false, false);
    EXPECT_EQ((Names{local.parent, local.name}), (Names{"/home/me", "x.txt"}));

    EXPECT_EQ(common_parent({build_transfer_source("/var/log/a", true, false), build_transfer_source("/var/log/b", true, true)}),
              "/var/log");
    EXPECT_EQ(common_parent({build_transfer_source("/a/x", true, false), build_transfer_source("/b/y", true, false)}),
              std::nullopt);

    // Folder flags come from the listing; what it does not know asks the disk (uploads) or is a file.
    FileEntry link = entry("www", EntryKind::Symlink, 0);
    // The row itself is a symlink, so its folder flag has to come from the target's kind.
    link.link_target = EntryKind::Directory;
    const std::vector<FileEntry> listing{entry("..", EntryKind::Directory, 0), entry("src", EntryKind::Directory, 0), link,
                                         entry("f", EntryKind::File, 0)};
    // Rows are matched by directory as well as name: "/other/src" is not taken for the "src"
    // listed under "/srv" and counts as a file. A download passes no disk check, hence the
    // nullptr.
    const auto remote = transfer_sources({"/srv/src", "/srv/www", "/srv/f", "/other/src"}, true, listing, "/srv", nullptr);
    EXPECT_EQ((std::vector<bool>{remote[0].folder, remote[1].folder, remote[2].folder, remote[3].folder}),
              (std::vector<bool>{true, true, false, false}));
#if !defined(_WIN32) // local paths of this system
    // Records the paths put to the disk. "/srv/src" is answered by the listing, so only
    // "/elsewhere" is asked about, and the reply decides its flag.
    std::vector<std::string> asked;
    const auto upload = transfer_sources({"/srv/src", "/elsewhere"}, false, listing, "/srv", [&](const std::string& path) {
        asked.push_back(path);
        return true;
    });
    EXPECT_EQ(asked, (Names{"/elsewhere"}));
    EXPECT_TRUE(upload[1].folder);
#endif
}

TEST(TransferTexts, SummaryAndHeading)
{
    const auto file = build_transfer_source("/a", true, false);
    const auto folder = build_transfer_source("/b", true, true);
    EXPECT_EQ(transfer_count_text({file}), "1 个文件");
    EXPECT_EQ(transfer_count_text({folder}), "1 个文件夹");
    // A mixed selection gives the total and then the split, folders first; a selection of one kind
    // gives just its count.
    EXPECT_EQ(transfer_count_text({folder, folder, file}), "3 个项目（2 个文件夹、1 个文件）");
    EXPECT_EQ(transfer_count_text({}), "0 个文件");
    EXPECT_EQ(transfer_heading(TransferDirection::Download, {file, file}, "u@h:22"), "从 u@h:22 下载 2 个文件");
    EXPECT_EQ(transfer_heading(TransferDirection::Upload, {folder, file, file}, "E"), "上传 3 个项目（1 个文件夹、2 个文件）到 E");

    // A download needs a full local path, so an empty text gets the same answer as a relative one.
    // An upload target only has to be non-empty, and even two spaces pass.
    EXPECT_EQ(transfer_target_problem(TransferDirection::Download, "downloads"), "请输入本机目录的完整路径");
    EXPECT_EQ(transfer_target_problem(TransferDirection::Download, ""), "请输入本机目录的完整路径");
    EXPECT_EQ(transfer_target_problem(TransferDirection::Download, "/home/me"), std::nullopt);
    EXPECT_EQ(transfer_target_problem(TransferDirection::Upload, ""), "请输入目标目录");
    EXPECT_EQ(transfer_target_problem(TransferDirection::Upload, "  "), std::nullopt);
}

// An absolute local folder on this system.
#if defined(_WIN32)
constexpr const char* kLocalFolder = "C:\\tmp";
constexpr const char* kHomeFolder = "C:\\Users\\me";
#else
// The download cases need a path that this platform regards as absolute; "/tmp" has no drive, so
// it would not do on Windows.
constexpr const char* kLocalFolder = "/tmp";
constexpr const char* kHomeFolder = "/home/me";
#endif

struct JobCase {
    const char* name;
    TransferRequest request;
    // Empty when the job is expected to be built.
    std::optional<std::string> problem;
};
// The order of checks differs by direction. An upload with both parts wrong reports the target
// first, a download the sources first. Each download source is looked at before the target: with
// "/a", "" and the relative "tmp", the empty source is reported. A relative target is refused only
// for downloads.
const JobCase kJobCases[] = {
    {"upload_target_before_sources", {TransferDirection::Upload, {}, ""}, "远程路径不能为空或包含空字符"},
    {"upload_without_sources", {TransferDirection::Upload, {}, "/srv"}, "请选择要上传的文件或目录"},
    {"upload_relative_target_passes", {TransferDirection::Upload, {"/a"}, "relative/dir"}, std::nullopt},
    {"download_sources_before_target", {TransferDirection::Download, {}, "tmp"}, "请选择要下载的文件或目录"},
    {"download_second_source_empty", {TransferDirection::Download, {"/a", ""}, "tmp"}, "远程路径不能为空或包含空字符"},
    {"download_relative_target", {TransferDirection::Download, {"/a"}, "tmp"}, "下载目标必须是绝对路径"},
    {"download_absolute_target_passes", {TransferDirection::Download, {"/a"}, kLocalFolder}, std::nullopt},
};
class TransferJob : public ::testing::TestWithParam<JobCase> {};
TEST_P(TransferJob, Cases)
{
    const JobCase& c = GetParam();
    auto job = build_transfer_job(c.request);
    if (c.problem) {
        EXPECT_THAT(job, FailsWith(ErrorKind::InvalidInput, *c.problem));
        return;
    }
    ASSERT_THAT(job, Succeeded());
    // These are the positions of the upload and download alternatives in the command variant, so
    // reordering that variant breaks this check.
    EXPECT_EQ(job->index(), c.request.direction == TransferDirection::Upload ? 2u : 3u);
}
INSTANTIATE_TEST_SUITE_P(All, TransferJob, ::testing::ValuesIn(kJobCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The request inside a job depends on the input alone, so a job built again from the same request
// compares equal.
TEST(TransferJob, BuildingAgainGivesTheSameJob)
{
    const TransferRequest request{TransferDirection::Download, {"/srv/a", "/srv/b"}, kHomeFolder};
    auto first = build_transfer_job(request);
    ASSERT_THAT(first, Succeeded());
    const auto& download = std::get<sftp::command::Download>(*first);
    EXPECT_EQ(download.request.sources, request.sources);
    EXPECT_EQ(download.request.target, std::filesystem::path(kHomeFolder));
    auto second = build_transfer_job(request);
    EXPECT_EQ(std::get<sftp::command::Download>(*second).request, download.request);
}

TEST(OpenDirectoryRules, EnteredPathsResolveLikeTypedPaths)
{
    // Relative text is resolved against the current directory "/srv" and "~" against the home
    // directory. Outer blanks and a trailing slash are dropped, except that "/" stays. Blank text
    // gives an empty path, not the current directory.
    const std::pair<const char*, const char*> remote[] = {
        {"~", "/home/ann"}, {"~/logs", "/home/ann/logs"}, {"data", "/srv/data"},
        {"/var/log/", "/var/log"}, {"/", "/"}, {"  /tmp \t", "/tmp"}, {"   ", ""},
    };
    for (const auto& [text, want] : remote)
        EXPECT_EQ(entered_path(text, "/srv", "/home/ann", true), want) << text;
}

TEST(OpenDirectoryRules, SelectionFollowsTheEnteredPath)
{
    const Names marks{"/a", "/b", "/c"};
    EXPECT_EQ(selected_bookmark(marks, "/b"), 1u);
    EXPECT_EQ(selected_bookmark(marks, "/d"), std::nullopt);
    // Count and result both refer to the list before the removal. Removing 1 of 3 gives 2, the
    // next entry, which moves to index 1 once the removal is done. Removing the last entry gives
    // the one before it.
    EXPECT_EQ(selection_after_removal(3, 1), 2u);
    EXPECT_EQ(selection_after_removal(3, 2), 1u);
    EXPECT_EQ(selection_after_removal(1, 0), std::nullopt);
    // With nothing selected, a step up starts at the last entry and a step down at the first. At
    // either end the selection stays put and does not wrap around.
    EXPECT_EQ(adjacent_bookmark(3, std::nullopt, -1), 2u);
    EXPECT_EQ(adjacent_bookmark(3, std::nullopt, +1), 0u);
    EXPECT_EQ(adjacent_bookmark(3, 0u, -1), 0u);
    EXPECT_EQ(adjacent_bookmark(3, 2u, +1), 2u);
    EXPECT_EQ(adjacent_bookmark(0, std::nullopt, +1), std::nullopt);
}

} // namespace
} // namespace quorvex::explorer
