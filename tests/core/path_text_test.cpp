// Paths as UTF-8 text and back, the same on both systems; and on Windows a
// name that has no UTF-8 form.

#include "core/path_text.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

bool has_utf16_names()
{
    return sizeof(std::filesystem::path::value_type) == 2;
}

struct RoundTripCase {
    const char* name;
    const char* text;
};

const RoundTripCase kRoundTrips[] = {
    {"ascii", "dist/app.tar"},
    {"cjk", "\xE7\x94\x9F\xE4\xBA\xA7.txt"},   // 生产.txt
    {"latin", "caf\xC3\xA9.txt"},               // café.txt
    {"astral", "\xF0\x9F\x98\x80/x"},           // U+1F600 (a surrogate pair on Windows)
};

class PathText : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(PathText, Utf8RoundTripsAndNamesTheSameCharacters)
{
    auto path = path_from_utf8(GetParam().text);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path_to_utf8(*path), std::string(GetParam().text));
    EXPECT_EQ(path_to_display_text(*path), GetParam().text);
    // On Windows not the code page's reading of the bytes: "café" is four
    // characters, not five. On Linux the name is the bytes themselves.
    if (!has_utf16_names()) {
        EXPECT_EQ(path->string(), GetParam().text);
    } else if (std::string_view(GetParam().name) == "latin") {
        EXPECT_EQ(path->filename().wstring(), L"caf\u00e9.txt");
    }
}

INSTANTIATE_TEST_SUITE_P(All, PathText, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathText, UnpairedSurrogateHasNoUtf8FormAndShowsAsReplacement)
{
    if (!has_utf16_names())
        GTEST_SKIP() << "only UTF-16 file names can hold an unpaired surrogate";
    const std::filesystem::path path(std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b");
    EXPECT_EQ(path_to_utf8(path), std::nullopt);
    EXPECT_EQ(path_to_display_text(path), "C:\\a\xEF\xBF\xBD" "b");
}

TEST(PathText, BytesThatAreNotUtf8)
{
    if (has_utf16_names()) {
        EXPECT_EQ(path_from_utf8("caf\xE9"), std::nullopt) << "Windows cannot take them as a name";
        return;
    }
    // Linux names are bytes: they pass unchanged both ways.
    auto path = path_from_utf8("caf\xE9");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->string(), "caf\xE9");
    EXPECT_EQ(path_to_utf8(*path), std::string("caf\xE9"));
    EXPECT_EQ(path_to_display_text(*path), "caf\xEF\xBF\xBD");
}

} // namespace
} // namespace quorvex
