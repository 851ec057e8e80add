// The transfers' local file calls on Windows: positional reads and writes,
// the size and times set through the handle, status records, listings with
// UTF-8 names and links, the names a server may send that Windows refuses.

#include "platform/local_file.h"
#include "sftp/paths.h"
#include "support/temp_dir.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <io.h>

#include <algorithm>
#include <string>
#include <utility>

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A descriptor closed at the end of the test.
struct OpenFile {
    // Minus one means there is nothing to close. Tests that close early put it back with
    // std::exchange, so the destructor does not close the same number twice.
    int fd = -1;
    // Runs when a failed ASSERT leaves the test early too, so the file is closed before TempDir,
    // declared ahead of it, goes.
    ~OpenFile()
    {
        if (fd >= 0)
            ::_close(fd);
    }
};

// Repeats write_at, which may take fewer bytes than offered, moving text and offset on together.
// It returns void because ASSERT needs that, and a failed ASSERT leaves only this helper, not the
// test that called it.
void write_whole(int fd, std::string_view bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        std::size_t done = 0;
        ASSERT_FALSE(write_at(fd, bytes.data(), bytes.size(), offset, done));
        // A write that reports success but takes nothing would keep this loop going for ever.
        ASSERT_GT(done, 0u);
        bytes.remove_prefix(done);
        offset += done;
    }
}

// Gives back up to `size` bytes; a shorter result means the file ended first. It returns a value,
// so it can only use EXPECT, not ASSERT.
std::string read_range(int fd, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    std::size_t filled = 0;
    while (filled < size) {
        std::size_t done = 0;
        EXPECT_FALSE(read_at(fd, bytes.data() + filled, size - filled, offset + filled, done));
        // Zero bytes is the end of the file. `done` starts at 0 each round, so a failed read that
        // leaves it alone ends the loop too.
        if (done == 0)
            break;
        filled += done;
    }
    // Without the cut, a read at the end would give back the zeros the string was filled with
    // instead of "".
    bytes.resize(filled);
    return bytes;
}

FileStatus status_of(int fd)
{
    FileStatus status;
    EXPECT_FALSE(file_status(fd, status));
    return status;
}

TEST(WindowsLocalFile, PositionalWritesAndReadsLeaveEachOtherAlone)
{
    TempDir dir;
    const fs::path path = dir / "data.bin";
    OpenFile file;
    // The result is an error code, true when it holds an error, so ASSERT_FALSE is the check for
    // success.
    ASSERT_FALSE(open_file(path, FileOpen::WriteNew, file.fd));
    // Out of order, with a hole between: what a download's later blocks do.
    write_whole(file.fd, "tail", 70000);
    write_whole(file.fd, "head", 0);
    // 70000 + 4: the later write at offset 0 must neither be appended nor move the end.
    EXPECT_EQ(status_of(file.fd).st_size, 70004);
    EXPECT_EQ((status_of(file.fd).st_mode & S_IFMT), static_cast<std::uint32_t>(S_IFREG));
    ::_close(std::exchange(file.fd, -1));

    OpenFile reader;
    ASSERT_FALSE(open_file(path, FileOpen::Read, reader.fd));
    // Tail before head: each read must go by the offset it is given, not by where the last one
    // stopped.
    EXPECT_EQ(read_range(reader.fd, 70000, 4), "tail");
    EXPECT_EQ(read_range(reader.fd, 0, 4), "head");
    // Offsets 4 to 6 lie in the hole between the two writes, which reads as zeros.
    EXPECT_EQ(read_range(reader.fd, 4, 3), std::string(3, '\0'));
    // At and past the end a read gives nothing, and no error.
    EXPECT_EQ(read_range(reader.fd, 70004, 10), "");
    // Ten bytes are asked for at 70002 and two are left: the first round gives "il", the next
    // gives nothing and ends the loop.
    EXPECT_EQ(read_range(reader.fd, 70002, 10), "il");
}

TEST(WindowsLocalFile, HandlesAreNotInheritedAndANewFileNeverOpensAnExistingOne)
{
    TempDir dir;
    const fs::path path = dir / "taken.txt";
    write_file(path, "keep");
    OpenFile file;
    const std::error_code refused = open_file(path, FileOpen::WriteNew, file.fd);
    EXPECT_TRUE(refused);
    // The refused open leaves -1 behind, so the same OpenFile can be used again below without
    // losing a descriptor.
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(read_file(path), "keep");

    // Write opens the existing file without cutting it.
    ASSERT_FALSE(open_file(path, FileOpen::Write, file.fd));
    EXPECT_EQ(status_of(file.fd).st_size, 4);
    DWORD flags = 0;
    // The HANDLE is borrowed from the descriptor, which still owns it, so it is not closed here.
    // An inheritable one could be held open by a child process after this one had closed it.
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

    OpenFile missing;
    const std::error_code error = open_file(dir / "nothing-here", FileOpen::Read, missing.fd);
    EXPECT_TRUE(is_not_found(error));
    // 2 is the system's ERROR_FILE_NOT_FOUND; the message must carry the number along with its
    // text.
    EXPECT_NE(error_text(error).find("(os error 2)"), std::string::npos) << error_text(error);
}

TEST(WindowsLocalFile, SizeIsSetBothWaysThroughTheHandle)
{
    TempDir dir;
    const fs::path path = dir / "sized.bin";
    write_file(path, "0123456789");
    OpenFile file;
    ASSERT_FALSE(open_file(path, FileOpen::Write, file.fd));
    ASSERT_FALSE(set_file_size(file.fd, 4));
    EXPECT_EQ(status_of(file.fd).st_size, 4);
    // Growing after the cut is the point: the two new bytes must be zeros, not the old "45".
    ASSERT_FALSE(set_file_size(file.fd, 6));
    EXPECT_EQ(status_of(file.fd).st_size, 6);
    ::_close(std::exchange(file.fd, -1));
    EXPECT_EQ(read_file(path), std::string("0123") + std::string(2, '\0'));
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
// `modified` is seconds and nanoseconds counted from 1970.
struct TimeCase {
    const char* name;
    FileTime modified;
};

class WindowsFileTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(WindowsFileTimes, ModifiedTimeComesBackAsSet)
{
    TempDir dir;
    const fs::path path = dir / "timed.txt";
    write_file(path, "x");
    OpenFile file;
    ASSERT_FALSE(open_file(path, FileOpen::Write, file.fd));
    ASSERT_FALSE(set_file_times(file.fd, GetParam().modified));
    const FileStatus status = status_of(file.fd);
    // Compared exactly, so a case must use a time Windows can hold: its file times count in steps
    // of 100 nanoseconds, and 123456700 is 1234567 of them.
    EXPECT_EQ(status.st_mtim.tv_sec, GetParam().modified.tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, GetParam().modified.tv_nsec);
    ::_close(std::exchange(file.fd, -1));

    // Read once more by path after the descriptor is closed: closing a file opened for writing
    // must not replace the time that was set.
    std::optional<FileStatus> again;
    ASSERT_FALSE(link_status(path, again));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->st_mtim.tv_sec, GetParam().modified.tv_sec);
    EXPECT_EQ(again->st_mtim.tv_nsec, GetParam().modified.tv_nsec);
}

// A time before 1970 keeps its nanoseconds positive: 1.5 seconds before is {-2, 500000000}, that
// is -2 + 0.5. The last case is above 2147483647, the most a signed 32-bit count of seconds holds.
INSTANTIATE_TEST_SUITE_P(Times, WindowsFileTimes,
                         testing::Values(TimeCase{"whole_second", {1700000000, 0}},
                                         TimeCase{"hundred_nanosecond_steps", {1700000000, 123456700}},
                                         // Before 1970 the second below and the time after it.
                                         TimeCase{"before_1970", {-2, 500000000}},
                                         TimeCase{"past_2038", {4102444800, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsLocalFile, ListingGivesUtf8NamesKindsSizesAndTimes)
{
    TempDir dir;
    const fs::path folder = dir / "tree";
    fs::create_directory(folder);
    write_file(folder / fs::path(L"\u751f\u4ea7.txt"), "12345");
    write_file(folder / "plain.bin", "");
    fs::create_directory(folder / "sub");

    std::vector<DirectoryEntry> entries;
    ASSERT_FALSE(list_directory(folder, entries));
    // The test relies on no order from the listing. Strings compare as unsigned bytes, so "p" and
    // "s" come before 0xe7 and the name in Chinese is last.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Three also means that the "." and ".." entries Windows reports are left out.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "plain.bin");
    EXPECT_EQ(entries[0].status.st_mode & S_IFMT, static_cast<std::uint32_t>(S_IFREG));
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_EQ(entries[1].status.st_mode & S_IFMT, static_cast<std::uint32_t>(S_IFDIR));
    EXPECT_EQ(entries[2].name, "\xe7\x94\x9f\xe4\xba\xa7.txt");
    EXPECT_EQ(entries[2].status.st_size, 5);
    // A loose lower bound for a file written just now: it catches a time left at zero or still
    // counted in another unit.
    EXPECT_GT(entries[2].status.st_mtim.tv_sec, 1600000000);

    // An empty folder succeeds with no entries, unlike the file and the missing folder below,
    // which are errors.
    std::vector<DirectoryEntry> empty;
    ASSERT_FALSE(list_directory(folder / "sub", empty));
    EXPECT_TRUE(empty.empty());
    std::vector<DirectoryEntry> not_a_folder;
    EXPECT_TRUE(list_directory(folder / "plain.bin", not_a_folder));
    EXPECT_TRUE(list_directory(folder / "missing", not_a_folder));
}

TEST(WindowsLocalFile, ALinkIsListedAndStatedAsALinkNotFollowed)
{
    QUORVEX_REQUIRE_REAL_WINDOWS("wine 8's CreateSymbolicLinkW reports success but makes no link");
    TempDir dir;
    write_file(dir / "target.txt", "abc");
    fs::create_directory(dir / "inside");
    const fs::path file_link = dir / "file-link";
    const fs::path folder_link = dir / "folder-link";
    // Lets an account that is not elevated make links where Windows is in developer mode;
    // elsewhere the test skips.
    constexpr DWORD kUnprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Both targets are relative, so they are found from the link's own folder. If the first call
    // fails the second is not made, and GetLastError still speaks of the one that failed.
    if (!::CreateSymbolicLinkW(file_link.c_str(), L"target.txt", kUnprivileged) ||
        !::CreateSymbolicLinkW(folder_link.c_str(), L"inside", kUnprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no symbolic links here (CreateSymbolicLinkW: error " << ::GetLastError() << ")";

    for (const fs::path& link : {file_link, folder_link}) {
        std::optional<FileStatus> status;
        ASSERT_FALSE(link_status(link, status));
        ASSERT_TRUE(status);
        EXPECT_TRUE(is_link_mode(status->st_mode)) << link.string();
    }
    std::vector<DirectoryEntry> entries;
    // The folder holds both targets and both links; only the links' names end in "-link", so the
    // name tells which kind each entry must be.
    ASSERT_FALSE(list_directory(dir.path(), entries));
    for (const DirectoryEntry& entry : entries)
        EXPECT_EQ(is_link_mode(entry.status.st_mode), entry.name.ends_with("-link")) << entry.name;
    // A listing never goes through a link, as O_NOFOLLOW would not.
    std::vector<DirectoryEntry> through;
    // The target folder exists and can be listed, so the error comes from the link itself.
    EXPECT_TRUE(list_directory(folder_link, through));
}

TEST(WindowsLocalFile, NothingThereIsNoStatusAndNoError)
{
    TempDir dir;
    // Two answers are kept apart: the error code says whether the question failed, the optional
    // whether anything is there.
    std::optional<FileStatus> status;
    EXPECT_FALSE(link_status(dir / "missing", status));
    EXPECT_FALSE(status);
    // With the parent missing too, Windows gives a different error (3, path not found, instead of
    // 2), and that must also count as nothing there.
    EXPECT_FALSE(link_status(dir / "missing-folder" / "child", status));
    EXPECT_FALSE(status);
}

// std::string's own fill constructor repeats a single char, while one Chinese character here is
// three bytes.
std::string repeated(std::string_view text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

struct NameCase {
    const char* name;
    std::string text;
    bool valid;
};

class WindowsFileName : public testing::TestWithParam<NameCase> {};

TEST_P(WindowsFileName, IsValidFileName)
{
    EXPECT_EQ(is_valid_file_name(GetParam().text), GetParam().valid) << GetParam().text;
}

// The length limit counts UTF-16 units, not bytes: 255 characters of three bytes each are 765
// bytes and still valid, 256 are not. Device names are matched in any letter case on the part
// before the first dot, with spaces at its end dropped, so "COM1 .txt" is refused as COM1, while
// "console.log" merely begins like one.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsFileName,
    testing::Values(NameCase{"plain", "report.txt", true}, NameCase{"cjk", "\xe6\x8a\xa5\xe5\x91\x8a", true},
                    NameCase{"device_in_a_longer_name", "console.log", true},
                    NameCase{"com_zero", "COM0", true}, NameCase{"longest", std::string(255, 'n'), true},
                    NameCase{"longest_in_cjk", repeated("\xe6\x8a\xa5", 255), true},
                    NameCase{"too_long_in_cjk", repeated("\xe6\x8a\xa5", 256), false},
                    NameCase{"too_long", std::string(256, 'n'), false}, NameCase{"empty", "", false},
                    NameCase{"dot_dot", "..", false}, NameCase{"colon", "a:b", false},
                    NameCase{"star", "a*b", false}, NameCase{"question", "what?", false},
                    NameCase{"quote", "say \"hi\"", false}, NameCase{"angle", "a<b>", false},
                    NameCase{"pipe", "a|b", false}, NameCase{"backslash", "a\\b", false},
                    NameCase{"slash", "a/b", false}, NameCase{"control", "tab\there", false},
                    NameCase{"trailing_dot", "name.", false}, NameCase{"trailing_space", "name ", false},
                    NameCase{"con", "con", false}, NameCase{"nul_with_extension", "NUL.txt", false},
                    NameCase{"device_with_two_extensions", "aux.tar.gz", false},
                    NameCase{"lpt9", "Lpt9", false}, NameCase{"com1_spaced", "COM1 .txt", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfers hold local paths as UTF-8 text: a name must come back as
// the same UTF-16 name, never through the ANSI code page.
TEST(WindowsLocalFile, TransferPathTextIsUtf8BothWays)
{
    const std::string name = "\xe7\x94\x9f\xe4\xba\xa7 report.txt";
    const fs::path path = sftp::local_path_of(name);
    EXPECT_EQ(path.native(), L"\u751f\u4ea7 report.txt");
    EXPECT_EQ(sftp::local_path_text(path), name);
    // Joining the folder and the name adds the Windows separator, and the text keeps it as a
    // backslash.
    EXPECT_EQ(sftp::local_path_text(fs::path(L"C:\\dl") / sftp::local_path_of(name)), "C:\\dl\\" + name);
    // Text that is not UTF-8 still names a file.
    EXPECT_EQ(sftp::local_path_of("a\xff").native(), L"a\ufffd");
}

} // namespace
} // namespace quorvex::platform
