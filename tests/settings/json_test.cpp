#include "settings/json.h"

#include "core/json_writer.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace quorvex;
using namespace quorvex::settings;
using testing::HasSubstr;

namespace {

struct RejectCase {
    const char* name;
    std::string input;
    const char* message; // the whole error text
};

std::string nested_arrays(int count)
{
    return std::string(static_cast<std::size_t>(count), '[') + std::string(static_cast<std::size_t>(count), ']');
}

const RejectCase kRejectCases[] = {
    {"empty", "", "unexpected end of input at line 1 column 1"},
    {"nan", "NaN", "unexpected character 'N' at line 1 column 1"},
    {"infinity", "[Infinity]", "unexpected character 'I' at line 1 column 2"},
    {"plus_sign", "+1", "unexpected character '+' at line 1 column 1"},
    {"leading_dot", ".5", "unexpected character '.' at line 1 column 1"},
    {"no_fraction_digits", "1.", "invalid number, expected a digit after '.' at line 1 column 3"},
    {"no_exponent_digits", "1e+", "invalid number, expected a digit in the exponent at line 1 column 4"},
    {"leading_zero", "[01]", "expected ',' or ']' at line 1 column 3"},
    {"trailing_comma_array", "[1,\n ]", "trailing comma at line 2 column 2"},
    {"missing_colon", "{\"a\" 1}", "expected ':' at line 1 column 6"},
    {"single_quotes", "{'a': 1}", "expected a string key at line 1 column 2"},
    {"comment", "/* c */ {}", "unexpected character '/' at line 1 column 1"},
    {"bad_escape", "\"\\x\"", "invalid escape sequence at line 1 column 2"},
    {"lone_high_surrogate", "\"\\ud800\"", "unpaired surrogate in a \\u escape at line 1 column 2"},
    {"lone_low_surrogate", "\"ab\\udc00\"", "unpaired surrogate in a \\u escape at line 1 column 4"},
    {"truncated_literal", "tru", "invalid literal, expected true at line 1 column 1"},
    {"overlong_utf8", "\"\xC0\xAF\"", "invalid UTF-8 in a string at line 1 column 2"},
    {"encoded_surrogate", "\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
    {"two_values", "1 2", "trailing characters after the JSON value at line 1 column 3"},
    {"escaped_duplicate_key", "{\"a\": 1, \"\\u0061\": 2}", "duplicate key \"a\" at line 1 column 10"},
    {"duplicate_in_nested_object", "{\"x\": [{\"k\": 1, \"k\": 2}]}", "duplicate key \"k\" at line 1 column 17"},
    {"nesting_too_deep", nested_arrays(json::kMaxDepth + 1), "nesting deeper than 128 levels at line 1 column 129"},
    // Inputs that the pipe protocol words otherwise (tests/cli/envelope_test.cpp):
    // here the byte that is wrong, counted in characters.
    {"bad_literal_in_member", "{\"version\":tru}", "invalid literal, expected true at line 1 column 12"},
    {"string_after_value", "{\"version\":2 \"request\":{}}", "expected ',' or '}' at line 1 column 14"},
    {"tab_in_string", "{\"a\":\"\u00e9\tb\"}", "control character U+0009 in a string at line 1 column 8"},
    {"key_without_colon_at_end", "{\"version\"", "expected ':' at line 1 column 11"},
    {"trailing_comma_object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"high_surrogate_alone", "{\"a\":\"\\ud800x\"}", "unpaired surrogate in a \\u escape at line 1 column 7"},
    {"minus_alone", "{\"a\":-}", "invalid number, expected a digit at line 1 column 7"},
    {"cut_byte_order_mark", "\xEF\xBB{}", "invalid UTF-8 at line 1 column 1"},
    {"byte_order_mark", "\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
    {"stray_after_item", "[1 x]", "expected ',' or ']' at line 1 column 4"},
    {"nul_as_item", std::string("[\"a\",\0]", 7), "unexpected character U+0000 at line 1 column 6"},
    {"leading_zero_alone", "01", "trailing characters after the JSON value at line 1 column 2"},
};

class JsonRejects : public testing::TestWithParam<RejectCase>
{
};

TEST_P(JsonRejects, WithLineAndColumn)
{
    EXPECT_THAT(json::parse(GetParam().input), FailsWith(ErrorKind::InvalidInput, GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(All, JsonRejects, testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, KeepsPositionsOrderAndDecodedText)
{
    const std::string text = " {\n  \"b\": [true, null],\r\n  \"a\": \"\\u4e2d\\ud83d\\ude00\\n\\/\"\n}\n";
    auto parsed = json::parse(text);
    ASSERT_THAT(parsed, Succeeded());
    const json::Value& root = *parsed;
    EXPECT_EQ(root.type, json::Value::Type::Object);
    EXPECT_EQ(json::position_at(text, root.start), (json::Position{1, 2}));
    ASSERT_EQ(root.members.size(), 2u);
    EXPECT_EQ(root.members[0].key, "b");
    EXPECT_EQ(json::position_at(text, root.members[0].key_start), (json::Position{2, 3}));
    ASSERT_EQ(root.members[0].value.items.size(), 2u);
    EXPECT_TRUE(root.members[0].value.items[0].boolean);
    EXPECT_EQ(json::position_at(text, root.members[0].value.items[1].start), (json::Position{2, 15}));
    EXPECT_EQ(root.members[1].key, "a");
    EXPECT_EQ(root.members[1].value.text, "中😀\n/");
}

TEST(JsonParse, AcceptsNestingUpToTheLimit)
{
    EXPECT_THAT(json::parse(nested_arrays(json::kMaxDepth)), Succeeded());
}

struct FloatCase {
    const char* name;
    const char* literal;
    float want;
};

const FloatCase kFloatCases[] = {
    {"whole", "13", 13.0f},
    {"fraction", "1.54", 1.54f},
    {"exponent", "1.3e1", 13.0f},
    {"scaled_mantissa", "0.001e40", 1e37f},
    {"subnormal", "1e-40", 1e-40f},
    {"overflow", "1e39", std::numeric_limits<float>::infinity()},
    {"negative_overflow", "-1e39", -std::numeric_limits<float>::infinity()},
    {"double_overflow", "1e400", std::numeric_limits<float>::infinity()},
    {"long_mantissa_overflow", "123456789012345678901234567890123456789012", std::numeric_limits<float>::infinity()},
    {"huge_exponent", "1e99999999999999999999999", std::numeric_limits<float>::infinity()},
    {"underflow", "1e-50", 0.0f},
    {"huge_negative_exponent", "-1e-99999999999999999999999", -0.0f},
};

class JsonNumberToFloat : public testing::TestWithParam<FloatCase>
{
};

TEST_P(JsonNumberToFloat, Cases)
{
    const float got = json::number_to_float(GetParam().literal);
    EXPECT_EQ(got, GetParam().want);
    EXPECT_EQ(std::signbit(got), std::signbit(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(All, JsonNumberToFloat, testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* name;
    float value;
    const char* want;
};

const FormatCase kFormatCases[] = {
    {"whole_gets_fraction", 13.0f, "13.0"},
    {"default_line_height", 1.54f, "1.54"},
    {"two_decimals", 1.23f, "1.23"},
    {"shortest", 0.1f, "0.1"},
    {"no_exponent_large", 1e20f, "100000002004087734272.0"},
    {"no_exponent_small", 1e-7f, "0.0000001"},
    {"negative_zero", -0.0f, "-0.0"},
};

class JsonAppendFloat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(JsonAppendFloat, ShortestRoundTrip)
{
    std::string out;
    json::append_float(out, GetParam().value);
    EXPECT_EQ(out, GetParam().want);
    EXPECT_EQ(json::number_to_float(out), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(All, JsonAppendFloat, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonAppendString, EscapesOnlyQuotesBackslashesAndControls)
{
    const std::string text = "a\"b\\c/\n\t\x01\x1f\x7f 中😀";
    std::string out;
    core::json::append_string(out, text);
    EXPECT_EQ(out, "\"a\\\"b\\\\c/\\n\\t\\u0001\\u001f\x7f 中😀\"");
    auto back = json::parse(out);
    ASSERT_THAT(back, Succeeded());
    EXPECT_EQ(back->text, text);
}

} // namespace
