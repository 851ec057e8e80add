/*
 * Checks the texts the file panes show for sizes, permissions, times, types and names against
 * literal strings. Each formatter is called directly with a value and its returned string
 * compared, so the tests share no state apart from the process time zone, which the date test
 * depends on. The size table feeds one parameterised test that runs the three size formats on the
 * same byte count.
 */
#include "explorer/formats.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <cstdlib>
#include <ctime>
#endif

namespace quorvex::explorer {
namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* short_text;
    const char* bytes_text;
    const char* kilobytes_text;
};

const SizeCase kSizeCases[] = {
    {0, "0 B", "0 B", "0 KB"},
    {1023, "1023 B", "1,023 B", "1 KB"},
    {1024, "1.0 KB", "1,024 B", "1 KB"},
    {1025, "1.0 KB", "1,025 B", "2 KB"},
    {1536, "1.5 KB", "1,536 B", "2 KB"},
    {102348, "99.9 KB", "102,348 B", "100 KB"}, // just below 99.95 KB
    {102349, "100 KB", "102,349 B", "100 KB"},  // at 99.95 KB the whole-number form starts
    {1047552, "1023 KB", "1,047,552 B", "1,023 KB"},
    {1048064, "1.0 MB", "1,048,064 B", "1,024 KB"},
    {1234567, "1.2 MB", "1,234,567 B", "1,206 KB"},
    {5368709120ull, "5.0 GB", "5,368,709,120 B", "5,242,880 KB"},
    {1125899906842624ull, "1024 TB", "1,125,899,906,842,624 B", "1,099,511,627,776 KB"},
    {18446744073709551615ull, "16777216 TB", "18,446,744,073,709,551,615 B", "18,014,398,509,481,984 KB"},
};

class SizeFormats : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeFormats, AllThreeFormats)
{
    const SizeCase& c = GetParam();
    EXPECT_EQ(format_short_size(c.bytes), c.short_text);
    EXPECT_EQ(format_file_size(FileSizeFormat::Short, c.bytes), c.short_text);
    EXPECT_EQ(format_file_size(FileSizeFormat::Bytes, c.bytes), c.bytes_text);
    EXPECT_EQ(format_file_size(FileSizeFormat::Kilobytes, c.bytes), c.kilobytes_text);
}

// GoogleTest needs a unique name for each case, so a byte count may appear just once in the table.
INSTANTIATE_TEST_SUITE_P(Table, SizeFormats, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param.bytes); });

TEST(GroupDigits, GroupsOfThreeFromTheRight)
{
    EXPECT_EQ(group_digits(0), "0");
    EXPECT_EQ(group_digits(999), "999");
    EXPECT_EQ(group_digits(1000), "1,000");
    EXPECT_EQ(group_digits(100000), "100,000");
    EXPECT_EQ(group_digits(1000000), "1,000,000");
}

TEST(Permissions, SpecialBitsAndTypeBits)
{
    // A special bit replaces the x of its class: lower case if execute is also set, upper case if
    // not. 04755 gives "rws" for the owner and 04644 gives "rwS". The file type bits in 0100644
    // leave no trace in the text.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0755, "rwxr-xr-x"}, {0644, "rw-r--r--"}, {0100644, "rw-r--r--"}, {04755, "rwsr-xr-x"},
        {04644, "rwSr--r--"}, {02745, "rwxr-Sr-x"}, {01777, "rwxrwxrwt"}, {01776, "rwxrwxrwT"},
        {06000, "--S--S---"}, {0, "---------"},
    };
    for (const auto& [mode, text] : cases)
        EXPECT_EQ(format_permissions(mode), text) << std::oct << mode;
}

TEST(LocalDateTime, ShanghaiIsEightHoursAheadWithoutLeadingZeros)
{
    // The test binary runs with TZ=Asia/Shanghai.
#if defined(_WIN32)
    // The C runtime knows no zone names: the same zone in its own form.
    ASSERT_EQ(::_putenv_s("TZ", "CST-8"), 0);
    ::_tzset();
#endif
    // Hours, months and days carry no leading zero, while minutes and seconds keep two digits. The
    // epoch is midnight UTC, hence 8:00:00 here.
    EXPECT_EQ(format_local_datetime(0), "1970/1/1 8:00:00");
    EXPECT_EQ(format_local_datetime(61), "1970/1/1 8:01:01");
    EXPECT_EQ(format_local_datetime(1700000000), "2023/11/15 6:13:20");
    // 2^32 - 1 seconds doesn't fit a signed 32-bit time, so the value must stay 64 bits wide on
    // its way to the calendar conversion.
    EXPECT_EQ(format_local_datetime(4294967295), "2106/2/7 14:28:15");
}

TEST(LocalDateTime, UnrepresentableTimeIsEmpty)
{
    // 2^62 seconds is over a hundred billion years, too large for the int year in struct tm. The
    // failed conversion has to become an empty string.
    EXPECT_EQ(format_local_datetime(std::int64_t(1) << 62), "");
}

FileEntry file(std::string name, EntryKind kind = EntryKind::File)
{
    FileEntry entry;
    entry.name = std::move(name);
    entry.kind = kind;
    return entry;
}

TEST(TypeLabel, ExtensionsKindsAndParent)
{
    EXPECT_EQ(file_type_label(file("archive.tar.gz")), "GZ 文件");
    // A leading dot starts a hidden name and not an extension, and a trailing dot has nothing
    // after it; both fall back to the plain label. In ".config.json" the second dot counts.
    EXPECT_EQ(file_type_label(file(".bashrc")), "文件");
    EXPECT_EQ(file_type_label(file("notes.")), "文件");
    EXPECT_EQ(file_type_label(file("README")), "文件");
    EXPECT_EQ(file_type_label(file(".config.json")), "JSON 文件");
    EXPECT_EQ(file_type_label(file("straße.maß")), "MASS 文件"); // full upper-case mapping
    EXPECT_EQ(file_type_label(file("docs", EntryKind::Directory)), "文件夹");
    FileEntry link = file("to-dir", EntryKind::Symlink);
    link.link_target = EntryKind::Directory;
    // The label of a link comes from its own kind, whatever it points to.
    EXPECT_EQ(file_type_label(link), "链接");
    EXPECT_EQ(file_type_label(parent_entry()), "上级目录");
}

TEST(DisplayName, ControlAndBidiCharactersAreEscaped)
{
    EXPECT_EQ(display_name("plain 名称.txt"), "plain 名称.txt");
    EXPECT_EQ(display_name("a\nb"), "a\\nb");
    EXPECT_EQ(display_name("t\tx"), "t\\tx");
    EXPECT_EQ(display_name("esc\x1b[31m"), "esc\\x1B[31m");
    EXPECT_EQ(display_name("del\x7f"), "del\\x7F");
    EXPECT_EQ(display_name("evil\u202Etxt.exe"), "evil\\u{202E}txt.exe");
    EXPECT_EQ(display_name("c1\u0085"), "c1\\x85");
    EXPECT_EQ(display_name("line\u2028sep"), "line\\u{2028}sep");
}

} // namespace
} // namespace quorvex::explorer
