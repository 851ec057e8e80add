/*
 * Checks how SemVer reads, writes and orders versions. Accepted texts must come back unchanged
 * from text(), and refused ones must give an error containing a given phrase. Ordering is tested
 * on neighbours in an ascending list. The helper v() records a test failure for an unreadable text
 * and returns a default version, so the remaining checks still run.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace quorvex::update {
namespace {

SemVer v(std::string_view text)
{
    Result<SemVer> parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : SemVer{};
}

TEST(SemVer, ReadsTheWholeTextAndWritesItBack)
{
    // 18446744073709551615 is the largest 64-bit value. Leading zeros are fine in build metadata
    // (007) and in an identifier with letters (0a).
    for (std::string_view text : {"0.1.0-beta.4", "1.2.3", "1.2.3-beta.1+build.5", "1.0.0+007", "18446744073709551615.0.0",
                                  "1.0.0-x-y.0a"})
        EXPECT_EQ(v(text).text(), text);
    const SemVer parsed = v("1.2.3-beta.1+build.5");
    EXPECT_EQ(parsed.major, 1u);
    EXPECT_EQ(parsed.pre, (std::vector<std::string>{"beta", "1"}));
    EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "5"}));
}

TEST(SemVer, RefusesWhatIsNotExactlyAVersion)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"v1.2.3", "unexpected character"},
        {" 1.2.3", "unexpected character"},
        {"1.2.3 ", "unexpected character"},
        {"1.4", "unexpected end of input"},
        {"01.2.3", "invalid leading zero in major"},
        {"1.2.3-01", "invalid leading zero in pre-release"},
        {"1.2.3-", "empty identifier"},
        {"1.2.3+a..b", "empty identifier"},
        {"1.2.3-be$ta", "unexpected character"},
        {"18446744073709551616.0.0", "exceeds u64::MAX"},
        {"", "empty string"},
    };
    for (const auto& [text, message] : cases) {
        Result<SemVer> parsed = SemVer::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error().message.find(message), std::string::npos) << text << ": " << parsed.error().message;
    }
}

TEST(SemVer, OrdersPreReleasesAndBuildMetadata)
{
    // Each is older than the next.
    const std::string_view ascending[] = {
        "0.1.0-alpha", "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta.4",
        // Builds between two releases, by commit time (the hashes do not sort).
        "0.1.0-beta.4+git20261227.093000.fffffff", "0.1.0-beta.4+git20261227.093001.0000000",
        "0.1.0-beta.4+git20261228.000000.1234abc", "0.1.0-beta.10", "0.1.0-rc.1",
        "0.1.0", "0.1.0+2", "0.1.0+10", "0.1.0+a", "0.1.1", "0.2.0", "1.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    }
    EXPECT_NE(v("1.4.0+7"), v("1.4.0"));
    EXPECT_EQ(v("1.4.0-beta.2+x"), v("1.4.0-beta.2+x"));
    // Leading zeros of build numbers do not make them longer, but the texts still differ.
    EXPECT_LT(v("1.0.0+2"), v("1.0.0+010"));
    EXPECT_NE(v("1.0.0+01"), v("1.0.0+1"));
}

}  // namespace
}  // namespace quorvex::update
