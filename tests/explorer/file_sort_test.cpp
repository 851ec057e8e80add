/*
 * Sorts small in-memory listings by each column and compares the resulting name order with a
 * literal list. Specs become entries, make_sort_row turns these into rows with a precomputed
 * folded name, and sort_rows reorders the same vector in place. A second sort in a test therefore
 * starts from the result of the first, which matters where ties keep their earlier order.
 * Directories stay ahead of files in both directions, and other columns fall back to the name on a
 * tie.
 */
#include "explorer/file_sort.h"

#include <gtest/gtest.h>

namespace quorvex::explorer {
namespace {

// Fields are filled by position in brace lists, so a test that needs a late field such as
// permissions must spell out the defaults before it. Reordering the fields would silently change
// what those lists mean.
struct Spec {
    const char* name;
    EntryKind kind = EntryKind::File;
    std::optional<EntryKind> target = std::nullopt;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified = std::nullopt;
    std::optional<std::string> owner = std::nullopt;
    std::optional<std::uint32_t> permissions = std::nullopt;
};

// Rows go through make_sort_row because sort_rows reads the folded name stored beside the entry,
// not just the entry itself.
std::vector<SortRow> rows_of(std::initializer_list<Spec> specs)
{
    std::vector<SortRow> rows;
    for (const Spec& s : specs) {
        FileEntry e;
        e.name = s.name;
        e.kind = s.kind;
        e.link_target = s.target;
        e.size = s.size;
        e.modified = s.modified;
        e.owner = s.owner;
        e.permissions = s.permissions;
        rows.push_back(make_sort_row(std::move(e)));
    }
    return rows;
}

std::vector<std::string> names(const std::vector<SortRow>& rows)
{
    std::vector<std::string> out;
    for (const SortRow& row : rows)
        out.push_back(row.entry.name);
    return out;
}

using Names = std::vector<std::string>;
constexpr EntryKind Dir = EntryKind::Directory;
constexpr EntryKind Link = EntryKind::Symlink;

TEST(SortByName, DirectoriesFirstInBothDirectionsWithParentOnTop)
{
    auto rows = rows_of({{".."}, {"b.txt"}, {"Zeta", Dir}, {"a.txt"}, {"alpha", Dir}, {"dirlink", Link, Dir},
                         {"filelink", Link, EntryKind::File}, {"unknown-link", Link}});
    // rows_of makes ".." an ordinary file entry. The real parent entry has to replace it before
    // the row counts as the parent and stays on top in both directions.
    rows[0].entry = parent_entry();
    sort_rows(rows, "name", false);
    EXPECT_EQ(names(rows), (Names{"..", "alpha", "dirlink", "Zeta", "a.txt", "b.txt", "filelink", "unknown-link"}));
    sort_rows(rows, "name", true);
    // Only the order inside each group turns round. A link whose target is a directory moves with
    // the directories, while one with an unknown target sorts among the files.
    EXPECT_EQ(names(rows), (Names{"..", "Zeta", "dirlink", "alpha", "unknown-link", "filelink", "b.txt", "a.txt"}));
}

TEST(SortByName, NamesDifferingOnlyInCaseKeepTheListingOrderBothWays)
{
    auto rows = rows_of({{"readme"}, {"README"}, {"Readme"}});
    sort_rows(rows, "name", false);
    EXPECT_EQ(names(rows), (Names{"readme", "README", "Readme"}));
    // A descending sort can't be an ascending one read backwards: the three names fold to the same
    // key, and equal rows must keep their order in this direction too.
    sort_rows(rows, "name", true);
    EXPECT_EQ(names(rows), (Names{"readme", "README", "Readme"}));
}

TEST(SortByName, FoldedNamesOrderPrefixesAndDigits)
{
    auto rows = rows_of({{"abcd"}, {"B.txt"}, {"abc"}, {"a2.txt"}});
    sort_rows(rows, "name", false);
    // Digits sort before letters and a prefix before the longer name. "B.txt" comes last because
    // it compares as "b.txt"; by raw bytes, B (0x42) would put it before "a2.txt" (0x61).
    EXPECT_EQ(names(rows), (Names{"a2.txt", "abc", "abcd", "B.txt"}));
}

TEST(SortByName, FinalSigmaFoldsLikeTheLowerCaseSpelling)
{
    // ICU's full mapping gives "οδος" for "ΟΔΟΣ"; a per-character mapping
    // would give "οδοσ" and sort it after "οδος" instead of beside it.
    EXPECT_EQ(make_sort_row(FileEntry{.name = "ΟΔΟΣ"}).folded_name, "οδος");
    auto rows = rows_of({{"ΟΔΟΣ"}, {"οδοσα"}, {"οδος"}});
    sort_rows(rows, "name", false);
    // The first two names fold to the same text and keep their input order. The third follows
    // because ς (U+03C2) sorts before σ (U+03C3).
    EXPECT_EQ(names(rows), (Names{"ΟΔΟΣ", "οδος", "οδοσα"}));
}

TEST(SortByModified, AbsentTimesFirstAscendingAndLastDescendingWithinTheirGroup)
{
    auto rows = rows_of({{"new", EntryKind::File, std::nullopt, 0, 200}, {"none-b"}, {"old", EntryKind::File, std::nullopt, 0, 100},
                         {"none-a"}, {"dir", Dir, std::nullopt, 0, 50}, {"dir-none", Dir}});
    sort_rows(rows, "modified", false);
    // Ties on an absent time are settled by name, so none-a comes before none-b although it was
    // added later.
    EXPECT_EQ(names(rows), (Names{"dir-none", "dir", "none-a", "none-b", "old", "new"}));
    sort_rows(rows, "modified", true);
    EXPECT_EQ(names(rows), (Names{"dir", "dir-none", "new", "old", "none-b", "none-a"}));
}

TEST(SortByOwner, ByteOrderIsCaseSensitiveAndAbsentOwnersComeFirst)
{
    auto rows = rows_of({{"x", EntryKind::File, std::nullopt, 0, std::nullopt, "alice"},
                         {"y", EntryKind::File, std::nullopt, 0, std::nullopt, "Bob"},
                         {"z"}});
    sort_rows(rows, "owner", false);
    // B is 0x42 and a is 0x61, so "Bob" sorts before "alice". Owners are not folded the way names
    // are.
    EXPECT_EQ(names(rows), (Names{"z", "y", "x"}));
}

TEST(SortBySize, DescendingKeepsDirectoriesFirstAndEqualSizesFallBackToReversedNames)
{
    auto rows = rows_of({{"small", EntryKind::File, std::nullopt, 1}, {"big", EntryKind::File, std::nullopt, 9},
                         {"b-same", EntryKind::File, std::nullopt, 5}, {"a-same", EntryKind::File, std::nullopt, 5},
                         {"d1", Dir, std::nullopt, 4096}, {"d2", Dir, std::nullopt, 8192}});
    sort_rows(rows, "size", true);
    EXPECT_EQ(names(rows), (Names{"d2", "d1", "big", "b-same", "a-same", "small"}));
}

TEST(SortByType, LabelsCompareByteWise)
{
    auto rows = rows_of({{"dirlink", Link, Dir}, {"plain"}, {"notes.txt"}, {"folder", Dir}, {"filelink", Link, EntryKind::File}});
    sort_rows(rows, "type", false);
    // Among the directories, 文件夹 (first byte E6) precedes the link label 链接 (E9). Among the files,
    // "TXT 文件" starts with 0x54 and so precedes 文件 and then 链接.
    EXPECT_EQ(names(rows), (Names{"folder", "dirlink", "notes.txt", "plain", "filelink"}));
}

TEST(SortByRights, FollowsTheBytesOfThePermissionText)
{
    auto rows = rows_of({{"rwx", EntryKind::File, std::nullopt, 0, std::nullopt, std::nullopt, 0700},
                         {"none", EntryKind::File, std::nullopt, 0, std::nullopt, std::nullopt, 0},
                         {"absent"},
                         {"setuid-no-x", EntryKind::File, std::nullopt, 0, std::nullopt, std::nullopt, 04600}});
    sort_rows(rows, "rights", false);
    // The texts are "---------", "rwS------" and "rwx------". '-' sorts before 'r', and the
    // capital S (0x53) of a setuid bit without execute sorts before x (0x78).
    EXPECT_EQ(names(rows), (Names{"absent", "none", "setuid-no-x", "rwx"}));
}

TEST(SortRows, UnknownKeyOrdersByNameAndShortListsStay)
{
    auto rows = rows_of({{"b"}, {"a"}});
    sort_rows(rows, "no-such-column", false);
    EXPECT_EQ(names(rows), (Names{"a", "b"}));
    auto pair = rows_of({{"zz"}, {"aa"}});
    pair[0].entry = parent_entry();
    sort_rows(pair, "name", true);
    // The parent row holds its place in a descending sort even when there is just one other row.
    EXPECT_EQ(names(pair), (Names{"..", "aa"}));
}

TEST(CompareEntries, FoldsOnTheCall)
{
    FileEntry upper{.name = "ΟΔΟΣ"};
    FileEntry lower{.name = "οδος"};
    // Plain entries carry no folded name, so the comparison has to fold both sides itself. Zero
    // means a tie, which leaves the order to the caller.
    EXPECT_EQ(compare_entries("name", false, upper, lower), 0);
    EXPECT_LT(compare_entries("name", false, FileEntry{.name = "Bob"}, FileEntry{.name = "carol"}), 0);
}

} // namespace
} // namespace quorvex::explorer
