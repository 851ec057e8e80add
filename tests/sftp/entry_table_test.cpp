// The compact entry table: every entry it hands out has the paths, error
// and metadata the planners would have given it as a full entry, in the
// same order, also after a retry replaced one of them.

#include "sftp/batch.h"
#include "sftp/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::sftp {
namespace {

namespace fs = std::filesystem;

FileMetadata metadata_of(FileKind kind, std::uint64_t size = 0, std::optional<std::uint32_t> modified = std::nullopt,
                         std::optional<std::uint32_t> permissions = std::nullopt)
{
    return FileMetadata{kind, size, modified, permissions};
}

// One item of a tree: its name below its folder (an index into the items
// before it), or a selected item with its own paths when `parent` is -1.
struct Item {
    int parent = -1;
    std::string name; // or, for a selected item, its remote path
    std::string local; // a selected item's local path
    FileMetadata metadata;
    std::optional<std::string> error;
};

struct TreeCase {
    std::string label;
    std::vector<Item> items;
};

// Builds the table and, beside it, the full entries as the planners join
// their paths (sftp::join_remote_path and path / name).
template <typename Entry> std::pair<EntryTable<Entry>, std::vector<Entry>> build(const std::vector<Item>& items)
{
    EntryTable<Entry> table;
    std::vector<Entry> full;
    for (const Item& item : items) {
        Entry entry;
        if (item.parent < 0) {
            entry.remote_path = item.name;
            entry.local_path = item.local;
            table.add_whole(entry.remote_path, entry.local_path, item.error, item.metadata);
        } else {
            const Entry& parent = full[static_cast<std::size_t>(item.parent)];
            entry.remote_path = *join_remote_path(parent.remote_path, item.name);
            entry.local_path = parent.local_path / item.name;
            table.add_child(static_cast<std::uint32_t>(item.parent), item.name, item.error, item.metadata);
        }
        entry.planning_error = item.error;
        entry.metadata = item.metadata;
        full.push_back(entry);
    }
    return {std::move(table), std::move(full)};
}

template <typename Entry> void expect_same(const EntryTable<Entry>& table, const std::vector<Entry>& full)
{
    ASSERT_EQ(table.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(table.at(i), full[i]) << "entry " << i << ": " << full[i].remote_path;
        EXPECT_EQ(table[i], full[i]) << "kept entry " << i;
        EXPECT_EQ(table.metadata(i), full[i].metadata);
        EXPECT_EQ(table.has_planning_error(i), full[i].planning_error.has_value());
    }
    std::size_t i = 0;
    for (const Entry& entry : table)
        EXPECT_EQ(entry, full[i++]);
    EXPECT_EQ(i, full.size());
}

std::vector<Item> deep_chain(std::size_t levels)
{
    std::vector<Item> items{{-1, "/srv/deep", "/t/deep", metadata_of(FileKind::Directory), std::nullopt}};
    for (std::size_t level = 0; level < levels; ++level)
        items.push_back({static_cast<int>(level), "level-" + std::to_string(level) + "-node_modules", "",
                         metadata_of(level + 1 == levels ? FileKind::File : FileKind::Directory, level), std::nullopt});
    return items;
}

class EntryTableTrees : public testing::TestWithParam<TreeCase>
{
};

TEST_P(EntryTableTrees, HandsOutWhatTheFullEntriesHeldInTheirOrder)
{
    {
        auto [table, full] = build<DownloadEntry>(GetParam().items);
        expect_same(table, full);
    }
    auto [table, full] = build<UploadEntry>(GetParam().items);
    expect_same(table, full);
}

const FileMetadata kFolder = metadata_of(FileKind::Directory, 0, 1'700'000'000u, 040755u);
const FileMetadata kFile = metadata_of(FileKind::File, 12, 4'000'000'000u, 0100644u);

INSTANTIATE_TEST_SUITE_P(
    Trees, EntryTableTrees,
    testing::Values(
        TreeCase{"Nested",
                 {{-1, "/srv/a", "/t/a", kFolder, std::nullopt},
                  {0, "B", "", kFile, std::nullopt},
                  {0, "sub", "", kFolder, std::nullopt},
                  {2, "x", "", kFile, std::nullopt},
                  {0, "z", "", metadata_of(FileKind::Symlink), std::nullopt},
                  {-1, "/srv/ab", "/t/ab", kFile, std::nullopt}}},
        // A selected folder with trailing slashes, the server's root, a local
        // target that ends in a separator or holds "..": the joins decide.
        TreeCase{"NamesNeedingJoins",
                 {{-1, "/srv/logs//", "/t/logs", kFolder, std::nullopt},
                  {0, "2026 04.log", "", kFile, std::nullopt},
                  {-1, "/", "/t/", kFolder, std::nullopt},
                  {2, "etc", "", kFolder, std::nullopt},
                  {3, "名称 -x", "", kFile, std::nullopt},
                  {-1, "relative/dir", "/t/up/../here/", kFolder, std::nullopt},
                  {5, ".hidden", "", kFile, std::nullopt},
                  {-1, "/srv/root-less", "", kFolder, std::nullopt},
                  {7, "child", "", kFile, std::nullopt}}},
        TreeCase{"PlanningErrors",
                 {{-1, "/srv/a", "/t/a", kFolder, std::nullopt},
                  {0, "deep", "", kFolder, "目录层级超过 3 层，其中的内容未下载"},
                  {0, "long1", "", {}, "路径超过 250 字节，无法下载"},
                  {0, "long2", "", {}, "路径超过 250 字节，无法下载"},
                  {0, std::string(256, 'n'), "", {}, "名称「…」在本机无效"},
                  {-1, "/srv/missing", "/t/missing", {}, "远程项目不存在"},
                  {-1, "/srv/x", "/t/x", kFile, std::nullopt}}},
        TreeCase{"AChainOf300Levels", deep_chain(300)}),
    [](const testing::TestParamInfo<TreeCase>& info) { return info.param.label; });

TEST(EntryTable, ARetryPutsTheNewEntriesInThePlaceOfTheOldOneAndTheRestStaysAsItWas)
{
    // The folder "retry" failed at planning; a later one lies below another folder.
    auto [table, full] = build<DownloadEntry>({{-1, "/srv/a", "/t/a", kFolder, std::nullopt},
                                               {0, "before", "", kFile, std::nullopt},
                                               {0, "retry", "", kFolder, "Permission denied"},
                                               {0, "later", "", kFolder, std::nullopt},
                                               {3, "inside", "", kFile, std::nullopt},
                                               {-1, "/srv/b", "/t/b", kFile, std::nullopt}});
    // The re-plan: the folder under its own paths, and what it holds now.
    auto [replanned, added] = build<DownloadEntry>({{-1, "/srv/a/retry", "/t/a/retry", kFolder, std::nullopt},
                                                    {0, "one", "", kFile, std::nullopt},
                                                    {0, "two", "", kFolder, std::nullopt},
                                                    {2, "three", "", kFile, "No such file"}});
    const DownloadEntry& kept = table[4]; // built before the change
    EXPECT_EQ(kept.remote_path, "/srv/a/later/inside");
    const std::uint64_t generation = table.generation();
    table.replace(2, std::move(replanned));
    full.erase(full.begin() + 2);
    full.insert(full.begin() + 2, added.begin(), added.end());
    EXPECT_NE(table.generation(), generation);
    expect_same(table, full);
    EXPECT_EQ(table[7].remote_path, "/srv/a/later/inside"); // what was kept is built again
}

TEST(EntryTable, HoldsADeepTreeInAFractionOfItsPaths)
{
    // 2,048 leaf folders of 25 files each, 12 levels deep, paths near 300 bytes.
    EntryTable<DownloadEntry> table;
    const std::string root = "/home/user/projects/a-rather-long-project-name/node_modules";
    table.add_whole(root, "/home/user/Downloads/a-rather-long-project-name/node_modules", std::nullopt, kFolder);
    std::vector<std::uint32_t> level{0};
    for (int depth = 1; depth < 12; ++depth) {
        std::vector<std::uint32_t> next;
        const int fan_out = 2;
        for (std::uint32_t folder : level) {
            for (int i = 0; i < fan_out; ++i)
                next.push_back(table.add_child(folder, "package-" + std::to_string(i) + "-node_modules", std::nullopt,
                                               kFolder));
        }
        level = std::move(next);
    }
    for (std::uint32_t folder : level) {
        for (int i = 0; i < 25; ++i)
            table.add_child(folder, "module-file-" + std::to_string(i) + ".js", std::nullopt, kFile);
    }
    ASSERT_GT(table.size(), 50'000u);
    const DownloadEntry last = table.at(table.size() - 1);
    const std::uint64_t path_bytes = last.remote_path.size() + last.local_path.native().size();
    EXPECT_GT(path_bytes, 500u);
    // Full entries would hold both paths of every entry and a component per level.
    EXPECT_LT(table.held_bytes(), table.size() * 80);
}

TEST(EntryTable, GrowsItsShareInStepsAndGivesBackWhatItNoLongerHolds)
{
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 20);
    MemoryShare share(budget);
    EXPECT_TRUE(cover_bytes(share, 10));
    EXPECT_EQ(budget->in_use(), 256u * 1024); // one step for many small growths
    EXPECT_TRUE(cover_bytes(share, 200 * 1024));
    EXPECT_EQ(budget->in_use(), 256u * 1024);
    EXPECT_TRUE(cover_bytes(share, 900 * 1024)); // the last step fits only as what is needed
    EXPECT_EQ(budget->in_use(), 900u * 1024);
    EXPECT_FALSE(cover_bytes(share, (1 << 20) + 1));
    EXPECT_EQ(budget->in_use(), 900u * 1024);
    settle_bytes(share, 1000);
    EXPECT_EQ(budget->in_use(), 1000u);
    EXPECT_EQ(budget_spent_text(share),
              "程序为服务器数据预留的内存（1 MiB）已用尽，已停止：请等其他传输或列表完成后再试");
}

} // namespace
} // namespace quorvex::sftp
