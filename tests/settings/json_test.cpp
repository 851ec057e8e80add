/*
 * Checks how settings numbers and strings pass between text and memory. Number literals are read
 * to the nearest float, with overflow going to infinity and underflow to a signed zero. Floats are
 * written in their shortest plain decimal form and read back to the same value. A last test
 * escapes a string and parses it again, so writer and reader are held to each other.
 */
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

struct FloatCase {
    const char* name;
    const char* literal;
    float want;
};

// In scaled_mantissa the exponent alone exceeds a float's range, but 0.001 times 1e40 is 1e37,
// which fits. Range must be judged on the whole value, not on the exponent.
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
    // -0.0f equals 0.0f, so the comparison above cannot tell them apart; the sign bit can.
    EXPECT_EQ(std::signbit(got), std::signbit(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(All, JsonNumberToFloat, testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* name;
    float value;
    const char* want;
};

// Whole values keep ".0", and no row uses an exponent: 1e20f is written with all the digits of the
// float nearest to it.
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
    // Reading the text back ensures that the shortest form has not dropped a digit the value
    // needs.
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
    auto back = json::parse_located(out);
    ASSERT_THAT(back, Succeeded());
    EXPECT_EQ(back->text, text);
}

} // namespace
