/*
 * Draws 2000 ids and checks the length, alphabet and distinctness of what random_alphanumeric_id
 * returns.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <set>

TEST(RandomId, SixteenCharactersFromTheAlphabetAndDistinct)
{
    std::set<std::string> seen;
    std::set<char> chars;
    for (int i = 0; i < 2000; ++i) {
        std::string id = quorvex::random_alphanumeric_id();
        ASSERT_EQ(id.size(), 16u);
        for (char c : id) {
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << id;
            chars.insert(c);
        }
        seen.insert(id);
    }
    // A repeated id would leave the set smaller than the number of draws.
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(chars.size(), 62u);  // 32000 draws reach every character
}
