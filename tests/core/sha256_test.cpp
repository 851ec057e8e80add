/*
 * Checks the hash against fixed digests and against the system's sha256sum. The one-shot sha256
 * and the incremental Sha256, fed by update and closed by finish, must agree for the same bytes.
 */
#include "core/sha256.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <string>

using quorvex::digest_hex;
using quorvex::Sha256;
using quorvex::sha256;

namespace {

// Feeds the bytes through standard input. The tool prints 64 hex digits followed by a file name,
// so only the digits are kept.
std::string sha256sum(const std::string& bytes)
{
    const auto result = quorvex::testing_support::run_process({"sha256sum"}, bytes);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out.substr(0, 64);
}

} // namespace

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(digest_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digest_hex(sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The 8 counts digest bytes, which makes 16 hex digits.
    EXPECT_EQ(digest_hex(sha256("abc"), 8), "ba7816bf8f01cfea");
}

// Every length around the one- and two-block padding limits, against
// coreutils, and the same text given in two pieces split anywhere.
TEST(Sha256, AgreesWithSha256sumAcrossBlockEdgesAndSplits)
{
    std::string all;
    // Gives 7, 138, 13 and so on: 200 different byte values, including ones above 127.
    for (int i = 0; i < 200; ++i)
        all.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    // Padding adds at least 9 bytes: 55 + 9 fills one block of 64, while 56 needs a second; 119
    // and 120 do the same at 128.
    for (std::size_t size : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 200u}) {
        const std::string text = all.substr(0, size);
        const std::string expected = sha256sum(text);
        EXPECT_EQ(digest_hex(sha256(text)), expected) << size;
        for (std::size_t split = 0; split <= size; split += 9) {
            Sha256 hash;
            hash.update(std::string_view(text).substr(0, split));
            hash.update(std::string_view(text).substr(split));
            EXPECT_EQ(digest_hex(hash.finish()), expected) << size << " split at " << split;
        }
    }
}
