/*
 * Checks how a POSIX mode word becomes a file kind, through a table of cases, and how kinds map to
 * names and back, through a round trip.
 */
#include "sftp/entry.h"

#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

struct KindCase {
    const char* name;
    std::optional<std::uint32_t> mode;
    FileKind want;
};

// The type bits alone decide: 0104755 carries setuid but is still a regular file, while 0755 has
// permissions and no type, so it ends as Other, like an absent mode.
const KindCase kKindCases[] = {
    {"regular_file", 0100644, FileKind::File},
    {"setuid_file", 0104755, FileKind::File},
    {"directory", 040755, FileKind::Directory},
    {"sticky_directory", 041777, FileKind::Directory},
    {"symlink", 0120777, FileKind::Symlink},
    {"fifo", 010644, FileKind::Other},
    {"socket", 0140755, FileKind::Other},
    {"block_device", 060660, FileKind::Other},
    {"no_type_bits", 0755, FileKind::Other},
    {"no_mode", std::nullopt, FileKind::Other},
};

class FileKindFromMode : public testing::TestWithParam<KindCase> {};

TEST_P(FileKindFromMode, Cases) { EXPECT_EQ(file_kind_from_mode(GetParam().mode), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(All, FileKindFromMode, testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileKindName, RoundTripsEveryKindAndRefusesOthers)
{
    for (FileKind kind : {FileKind::File, FileKind::Directory, FileKind::Symlink, FileKind::Other})
        EXPECT_EQ(file_kind_from_name(file_kind_name(kind)), kind);
    // Since this is refused, FileKind::File must go by another spelling than "file".
    EXPECT_EQ(file_kind_from_name("file"), std::nullopt);
    EXPECT_EQ(file_kind_from_name(""), std::nullopt);
}

} // namespace
} // namespace quorvex::sftp
