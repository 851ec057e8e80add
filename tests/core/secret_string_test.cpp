/*
 * Checks that a SecretString compares by content, and that both ways of handing a secret over,
 * moving and take, leave the source empty.
 */
#include "core/secret_string.h"

#include <gtest/gtest.h>

using quorvex::SecretString;

TEST(SecretString, HoldsBytesAndComparesByContent)
{
    SecretString a("pa ss"), b(std::string_view("pa ss")), c("other");
    EXPECT_EQ(a.reveal(), "pa ss");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == SecretString("pa sS")); // the last byte differs
    // A matching prefix is not enough: the lengths differ.
    EXPECT_FALSE(a == SecretString("pa s"));
    EXPECT_FALSE(SecretString() == a);
    EXPECT_EQ(SecretString(), SecretString(""));
    EXPECT_TRUE(SecretString().empty());
}

TEST(SecretString, MoveEmptiesSourceAndTakeWipesInput)
{
    SecretString a("secret");
    SecretString b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_EQ(b.reveal(), "secret");

    std::string typed = "hunter22";
    // Fetched before take, so the loop below can look at the old storage after typed has become
    // empty.
    const char* buffer = typed.data();
    SecretString taken = SecretString::take(typed);
    EXPECT_EQ(taken.reveal(), "hunter22");
    EXPECT_TRUE(typed.empty());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(buffer[i], '\0');  // SSO buffer wiped in place
}
