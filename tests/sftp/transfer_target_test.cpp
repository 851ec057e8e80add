/*
 * Table tests for splitting a target path into the folder that receives an entry and the name it
 * gets there. Remote and local paths share one row type, but each has its own suite and table
 * because the rules differ: a bare "new.txt" lands in "/" remotely, while a bare "a.txt" is itself
 * the folder locally. A separate test covers a local name that has no UTF-8 form.
 */
#include "sftp/transfer_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvex::sftp {
namespace {

// An empty `name` means the path gives no entry name of its own; `folder` is then the whole path
// unchanged, as for "/", "//" or a path flagged as an existing folder.
struct SplitCase {
    const char* path;
    bool is_folder;
    const char* folder;
    std::optional<std::string> name;
};

class RemoteTargetSplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(RemoteTargetSplitTable, GivesFolderAndName)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(split_remote_target(c.path, c.is_folder), (RemoteTargetSplit{c.folder, c.name}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteTargetSplitTable,
                         testing::Values(SplitCase{"/data/report.txt", false, "/data", "report.txt"},
                                         SplitCase{"/report.txt", false, "/", "report.txt"},
                                         SplitCase{"/", false, "/", std::nullopt},
                                         SplitCase{"/data/sub/", false, "/data", "sub"},
                                         SplitCase{"/srv/data", true, "/srv/data", std::nullopt},
                                         SplitCase{"//", false, "//", std::nullopt},
                                         SplitCase{"new.txt", false, "/", "new.txt"}));

// A fixture type of its own, since googletest runs every row of a suite through all its TEST_P
// bodies; sharing one would put remote rows through the local split.
class LocalTargetSplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(LocalTargetSplitTable, GivesFolderAndName)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(split_local_target(c.path, c.is_folder), (LocalTargetSplit{c.folder, c.name}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalTargetSplitTable,
                         testing::Values(SplitCase{"/in/a.txt", false, "/in", "a.txt"},
                                         SplitCase{"/in/a.txt/", false, "/in", "a.txt"},
                                         SplitCase{"/a.txt", false, "/", "a.txt"},
                                         SplitCase{"/", false, "/", std::nullopt},
                                         SplitCase{"/in", true, "/in", std::nullopt},
                                         SplitCase{"/in/..", false, "/in/..", std::nullopt},
                                         SplitCase{"a.txt", false, "a.txt", std::nullopt}));

TEST(LocalTargetSplit, ANameThatIsNotUtf8HasItsBytesReplaced)
{
#if defined(_WIN32)
    // A Windows name is UTF-16: what has no UTF-8 form is an unpaired surrogate.
    const auto split = split_local_target(std::filesystem::path(L"/in/a\xD800" L"b.txt"), false);
#else
    // The literal is in two pieces because a hex escape takes every hex digit that follows:
    // "\xFFb" would be read as one escape.
    const auto split = split_local_target("/in/a\xFF" "b.txt", false);
#endif
    EXPECT_EQ(split.folder, "/in");
    // The single byte 0xFF becomes U+FFFD, three bytes in UTF-8 (EF BF BD); the bytes around it
    // stay.
    EXPECT_EQ(split.name, "a\xEF\xBF\xBD" "b.txt");
}

} // namespace
} // namespace quorvex::sftp
