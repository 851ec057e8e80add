/*
 * Feeds JSON texts to parse_manifest and checks its three outcomes: a manifest, a success without
 * one when the schema is too new, and an error text ending in line and column. Two helpers unwrap
 * the result, one expecting success and the other an error, and both record a test failure if the
 * opposite happens. The success helper returns nothing for a newer schema as well as for an error,
 * so the test of that outcome calls the parser directly.
 */
#include "update/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::update {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A failed parse is recorded without ending the test, so callers check the returned optional
// before they read several fields.
std::optional<Manifest> read(std::string_view text)
{
    auto result = parse_manifest(text);
    EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error());
    if (!result || !result->has_value())
        return std::nullopt;
    // The first star opens the result, the second the optional inside it; both were checked above.
    return std::move(**result);
}

// An unexpected success gives an empty string, which then fails the caller's message checks too.
std::string error_of(std::string_view text)
{
    auto result = parse_manifest(text);
    EXPECT_FALSE(result) << text;
    return result ? std::string() : result.error();
}

TEST(ManifestReader, MinimalManifestTakesTheDefaults)
{
    const auto m = read(R"({"schema":1,"channel":"beta","version":"0.2.0"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->channel, UpdateChannel::Beta);
    EXPECT_EQ(m->version.text(), "0.2.0");
    EXPECT_FALSE(m->published_at);
    EXPECT_FALSE(m->minimum_version);
    EXPECT_EQ(m->rollout, 1.0);
    EXPECT_EQ(m->notes, "");
    EXPECT_FALSE(m->notes_url);
    EXPECT_TRUE(m->assets.empty());
    EXPECT_TRUE(m->installers.empty());
    // Space around the object is allowed, and so is a schema below 1.
    EXPECT_TRUE(read(R"(  {"schema":0,"channel":"stable","version":"1.0.0"}
)"));
}

TEST(ManifestReader, ReadsEveryField)
{
    // The size in the first asset is 2^64 - 1, the largest unsigned 64-bit value, and must parse
    // even though that asset is replaced later. Unknown keys are skipped at the top level and
    // within an asset, whatever JSON they hold.
    const auto m = read(R"({
  "schema": 1, "channel": "stable", "version": "1.2.3-beta.1+build.5",
  "published_at": "2026-12-01T10:00:00Z", "minimum_version": "0.1.0", "rollout": 0.25,
  "notes": "## 新功能\n- 更快", "notes_url": "https://example.test/notes",
  "assets": {"linux-x86_64": {"urls": ["https://a/x.AppImage", "https://b/x.AppImage"], "size": 18446744073709551615,
                               "sha256": "ab", "extra": [1, {"deep": null}]},
             "linux-x86_64": {"urls": [], "size": 7, "sha256": "cd"}},
  "installers": {"linux-x86_64": "https://example.test/download"},
  "future": {"any": ["json", 1.5e3]}
})");
    ASSERT_TRUE(m);
    // The part after the plus sign is split at the dots.
    EXPECT_EQ(m->version.build, (std::vector<std::string>{"build", "5"}));
    EXPECT_EQ(*m->published_at, "2026-12-01T10:00:00Z");
    EXPECT_EQ(m->minimum_version->text(), "0.1.0");
    EXPECT_EQ(m->rollout, 0.25);
    EXPECT_EQ(m->notes, "## 新功能\n- 更快");
    // The later asset replaces the earlier one whole: its empty urls list stands, and nothing is
    // merged.
    ASSERT_EQ(m->assets.size(), 1u);
    // A platform key given twice keeps the later asset.
    EXPECT_EQ(m->assets.at("linux-x86_64"), (Asset{{}, 7, "cd"}));
    EXPECT_EQ(m->installers.at("linux-x86_64"), "https://example.test/download");
}

TEST(ManifestReader, NullMeansAbsentOnlyWhereAllowedAndRolloutTakesAnyNumber)
{
    const auto m = read(R"({"schema":1,"channel":"stable","version":"1.0.0","published_at":null,
                            "minimum_version":null,"notes_url":null,"rollout":-1})");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->published_at);
    // The reader passes the number on without limiting it to the range from 0 to 1.
    EXPECT_EQ(m->rollout, -1.0);
    EXPECT_EQ(read(R"({"schema":1,"channel":"stable","version":"1.0.0","rollout":1})")->rollout, 1.0);
}

TEST(ManifestReader, NewerSchemaEndsReadingEarly)
{
    // Both texts hold something that would be a fault in schema 1: a version that is a number, and
    // the channel "Stable". Success shows that reading stops at the schema. 4294967295 is 2^32 -
    // 1, still a valid schema number, whereas one more is an error in the table below.
    for (std::string_view text : {R"({"schema":2,"version":5})", R"({"schema":4294967295,"channel":"Stable"})"}) {
        auto result = parse_manifest(text);
        ASSERT_TRUE(result) << text;
        EXPECT_FALSE(result->has_value()) << text;
    }
}

TEST(ManifestReader, FaultsNameTheFieldAndThePlace)
{
    // The messages are fragments, so a row pins only the part that matters. Some rows draw fine
    // lines: 1.0e6 is a whole number but is refused as a size because it is written as a floating
    // point number; a field repeated within an asset is an error, although a repeated platform key
    // is not; and the value of an unknown field is skipped but must still be valid JSON.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"channel":"stable","version":"1.0.0"})", "missing field `schema` at line 1 column"},
        {R"({"schema":1,"version":"1.0.0"})", "missing field `channel`"},
        {R"({"schema":1,"channel":"stable"})", "missing field `version`"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","version":"1.0.0"})", "duplicate field `version`"},
        {R"({"schema":1,"schema":1,"channel":"stable","version":"1.0.0"})", "duplicate field `schema`"},
        {R"({"schema":1,"channel":"Stable","version":"1.0.0"})", "unknown variant `Stable`, expected `stable` or `beta`"},
        {R"({"schema":1,"channel":"stable","version":"v1.0.0"})", "unexpected character"},
        {R"({"schema":1,"channel":"stable","version":"1.4"})", "unexpected end of input"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","minimum_version":"01.0.0"})", "invalid leading zero"},
        {R"({"schema":4294967296,"channel":"stable","version":"1.0.0"})", "invalid"},
        {R"({"schema":-1,"channel":"stable","version":"1.0.0"})", "invalid value: integer `-1`"},
        {R"({"schema":1.5,"channel":"stable","version":"1.0.0"})", "invalid type: floating point"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","rollout":null})", "invalid type: unit value"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","notes":null})", "invalid type: unit value"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","assets":null})", "invalid type: unit value"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","assets":{"p":{"urls":[],"size":1.0e6,"sha256":""}}})",
         "invalid type: floating point"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","assets":{"p":{"urls":[],"size":-1,"sha256":""}}})",
         "invalid value: integer `-1`"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","assets":{"p":{"urls":[],"size":1}}})",
         "missing field `sha256`"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","assets":{"p":{"urls":[],"urls":[],"size":1,"sha256":""}}})",
         "duplicate field `urls`"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0","unknown":[1,}})", "at line 1 column"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0"} {})", "trailing characters"},
        {R"({"schema":1,"channel":"stable","version":"1.0.0"},)", "trailing characters"},
        {R"("a manifest")", "invalid type: string"},
        {"7", "invalid type: integer"},
        {"", "EOF while parsing"},
    };
    for (const auto& [text, message] : cases) {
        const std::string error = error_of(text);
        EXPECT_THAT(error, HasSubstr(message)) << text;
        // MatchesRegex has to match the whole text, so the position must come last in the message.
        EXPECT_THAT(error, MatchesRegex(".* at line [0-9]+ column [0-9]+")) << text;
    }
}

TEST(ManifestReader, PositionCountsLinesFromOne)
{
    // Column 19 is the closing quote of "Beta": two spaces, nine characters for the key, a colon
    // and a space fill columns 1 to 13, and the value takes 14 to 19.
    EXPECT_THAT(error_of("{\n  \"schema\": 1,\n  \"channel\": \"Beta\",\n  \"version\": \"1.0.0\"\n}"),
                HasSubstr("unknown variant `Beta`, expected `stable` or `beta` at line 3 column 19"));
}

}  // namespace
}  // namespace quorvex::update
