/*
 * Checks the SFTP packet reader and writer on bytes held in memory, along with the parsing of
 * listing lines and the choice of transfer block sizes. Packet bodies are either spelled out byte
 * by byte or built with PacketWriter and cut back to the part a parser expects. The listing and
 * block-size checks are tables whose rows run as separate parameterized tests. No server or
 * connection is involved, so the cases share no state and can run in any order.
 */
#include "sftp/client.h"
#include "sftp/wire.h"

#include <gtest/gtest.h>

namespace quorvex::sftp {
namespace {

using namespace std::string_literals;

// Server texts arrive as bytes: each malformed part becomes one U+FFFD.
TEST(PacketReader, TextIsDecodedLossily)
{
    // The s suffix keeps the leading NUL bytes, and splitting the literal stops "\x05a" from being
    // read as one hex escape. The length 5 covers a, E6 96, x and 80: a three-byte sequence cut
    // short, then a lone continuation byte.
    const std::string body = "\x00\x00\x00\x05" "a\xE6\x96" "x\x80"s;
    wire::PacketReader reader(body);
    std::string text;
    ASSERT_TRUE(reader.text(text));
    EXPECT_EQ(text, "a\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(PacketReader, RefusesLengthsThePacketDoesNotHold)
{
    // A string claiming 2^31 bytes in a 9-byte body.
    const std::string body = "\x80\x00\x00\x00" "abcde"s;
    wire::PacketReader reader(body);
    std::string_view s;
    EXPECT_FALSE(reader.string(s));
    std::uint32_t n = 0;
    // The five bytes behind the length would be enough for a u32, so this fails only because the
    // earlier failure sticks to the reader.
    EXPECT_FALSE(reader.u32(n)) << "stays failed";

    // A NAME count of 2^31 with a few bytes behind it.
    EXPECT_EQ(wire::parse_name("\x80\x00\x00\x00\x00\x00\x00\x00"s), std::nullopt);
    // Attribute flags promising a size that is not there.
    EXPECT_EQ(wire::parse_attrs("\x00\x00\x00\x01\x00\x00"s), std::nullopt);
    // An extended-attribute count larger than the body.
    EXPECT_EQ(wire::parse_attrs("\x80\x00\x00\x00\x7f\xff\xff\xff"s), std::nullopt);
}

TEST(PacketWriter, AttributesRoundTrip)
{
    wire::Attributes a;
    // Needs more than 32 bits, so a size cut to a u32 would not survive the round trip.
    a.size = 1ull << 40;
    a.uid = 1000;
    a.gid = 100;
    a.permissions = 0100644;
    a.atime = 1;
    a.mtime = 1700000000;
    std::string packet = wire::PacketWriter(wire::kAttrs).u32(7).attributes(a).finish();
    // Length, type, request id, flags, size, uid with gid, permissions, and both times: 41 bytes.
    ASSERT_EQ(packet.size(), 4 + 1 + 4 + 4 + 8 + 8 + 4 + 8);
    // parse_attrs starts at the flags, so length, type and id (4 + 1 + 4) are skipped.
    EXPECT_EQ(wire::parse_attrs(std::string_view(packet).substr(9)), a);
    // Nothing present: just the flags.
    EXPECT_EQ(wire::PacketWriter(wire::kAttrs).attributes({}).finish(), "\x00\x00\x00\x05\x69\x00\x00\x00\x00"s);
}

// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. A want of nullopt means the line is refused.
struct LongNameCase {
    const char* name;
    const char* long_name;
    std::optional<std::pair<std::string, std::string>> want;
};

// The two size rows sit on either side of the 64-bit limit: 2^64 - 1 passes, 2^64 refuses the
// whole line.
const LongNameCase kLongNameCases[] = {
    {"openssh_directory", "drwxr-xr-x    2 alice    staff        4096 Jan  2 03:04 src", std::pair("alice"s, "staff"s)},
    {"acl_mark_after_mode", "-rw-r--r--+ 1 bob users 10 Jan  2 2024 notes", std::pair("bob"s, "users"s)},
    {"tabs_and_nbsp", "lrwxrwxrwx\t1\xC2\xA0u\xE3\x80\x80g 7 Jan 1 00:00 l -> x", std::pair("u"s, "g"s)},
    {"plus_counts", "-rw------- +1 root root +0 Jan 1 00:00 f", std::pair("root"s, "root"s)},
    {"leading_space", "  -rw------- 1 root root 0 x", std::pair("root"s, "root"s)},
    {"door_and_sticky", "Drwxrwxrwt 1 a b 0 x", std::pair("a"s, "b"s)},
    {"just_a_name", "notes.txt", std::nullopt},
    {"bad_type_char", "?rw-r--r-- 1 bob users 10 Jan 2 x", std::nullopt},
    {"bad_perm_char", "-rw-r--r-q 1 bob users 10 Jan 2 x", std::nullopt},
    {"short_mode", "-rw-r--r- 1 bob users 10 Jan 2 x", std::nullopt},
    {"non_numeric_links", "-rw-r--r-- one bob users 10 Jan 2 x", std::nullopt},
    {"non_numeric_size", "-rw-r--r-- 1 bob users 1k Jan 2 x", std::nullopt},
    {"size_overflows", "-rw-r--r-- 1 bob users 18446744073709551616 Jan 2 x", std::nullopt},
    {"size_fits", "-rw-r--r-- 1 bob users 18446744073709551615 Jan 2 x", std::pair("bob"s, "users"s)},
    {"four_fields", "-rw-r--r-- 1 bob users", std::nullopt},
    {"empty", "", std::nullopt},
};

class LongName : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongName, OwnerAndGroup)
{
    EXPECT_EQ(parse_long_name(GetParam().long_name), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, LongName, testing::ValuesIn(kLongNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BlockCase {
    const char* name;
    wire::Limits limits; // packet, read, write, handles
    BlockSizes want;
};

constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

// A zero limit counts as not announced. A packet limit leaves 1024 bytes for the other fields:
// 4096 gives 3072, even for the unannounced write size. A packet of 100 gives 1 instead of
// wrapping below zero.
const BlockCase kBlockCases[] = {
    {"openssh", {262'144, 261'120, 261'120, 19'995}, {261'120, 261'120}},
    {"nothing_set_keeps_the_default", {0, 0, 0, 0}, {32'768, 32'768}},
    {"read_and_write_apart", {0, 100'000, 4096, 0}, {100'000, 4096}},
    {"one_byte", {0, 1, 1, 0}, {1, 1}},
    {"absurd_is_our_largest", {kNoEnd, kNoEnd, kNoEnd, kNoEnd}, {kLargestBlockSize, kLargestBlockSize}},
    {"packet_bounds_both", {4096, 261'120, 0, 0}, {3072, 3072}},
    {"packet_below_the_request_fields", {100, 0, 0, 0}, {1, 1}},
};

class ServerBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(ServerBlocks, FollowTheAnnouncedLimits)
{
    EXPECT_EQ(block_sizes_for(GetParam().limits), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, ServerBlocks, testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerLimits, ParseFourNumbersAndRefuseFewer)
{
    // Drops the length and type bytes, leaving four 8-byte numbers.
    const std::string body = wire::PacketWriter(wire::kExtendedReply).u64(1).u64(2).u64(3).u64(4).finish().substr(5);
    const auto limits = wire::parse_limits(body);
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->packet_length, 1u);
    EXPECT_EQ(limits->read_length, 2u);
    EXPECT_EQ(limits->write_length, 3u);
    EXPECT_EQ(limits->open_handles, 4u);
    // One byte short of the 32 needed.
    EXPECT_FALSE(wire::parse_limits(body.substr(0, 31)));
}

} // namespace
} // namespace quorvex::sftp
