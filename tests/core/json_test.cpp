/*
 * Pins down what the JSON reader accepts, what it refuses and which byte offsets it reports. A
 * table of broken texts drives one parameterised test that compares each field of the resulting
 * error. Separate tests cover the ranges, order and number types of an accepted text, and the
 * options that loosen or tighten parsing. The last one checks the conversion of number text to
 * double at and beyond the limits of the type.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace quorvex::core::json;
using namespace std::string_literals;

namespace {

// Each failure in one table: what was wrong, what the reader looked for, what
// stood there, and the offsets that the messages of the programs are made of.
struct FailCase {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // A std::string and not a C string, because one row contains a NUL byte in the middle.
    std::string text;
    Fault fault;
    Expected expected;
    Token found;
    // Byte offsets: token is where the token found starts, at is where the fault lies, end is just
    // past the last byte read. In these rows excerpt is the start of the last string or number
    // begun, or 0 if there was none; for trailing text it is the start of that text. In ["a",
    // fals] the bad literal starts at 6 but the excerpt at 1, the string before it.
    std::size_t token, at, end, excerpt;
};

const FailCase kFailCases[] = {
    {"empty", "", Fault::Unexpected, Expected::Value, Token::End, 0, 0, 0, 0},
    {"stray_byte", " x", Fault::Unexpected, Expected::Value, Token::Stray, 1, 1, 2, 0},
    {"nul", "[\0]"s, Fault::Unexpected, Expected::Value, Token::Nul, 1, 1, 2, 0},
    {"trailing_comma", "[1,]", Fault::Unexpected, Expected::ValueAfterComma, Token::EndArray, 3, 3, 4, 1},
    {"key_not_string", "{1:2}", Fault::Unexpected, Expected::Key, Token::Number, 1, 1, 3, 1},
    {"key_after_comma", "{\"a\":1,}", Fault::Unexpected, Expected::KeyAfterComma, Token::EndObject, 7, 7, 8, 5},
    {"no_colon", "{\"a\" 1}", Fault::Unexpected, Expected::Colon, Token::Number, 5, 5, 7, 5},
    // A number is known to end only at the byte after it.
    {"leading_zero", "[01]", Fault::Unexpected, Expected::CommaOrEndArray, Token::Number, 2, 2, 4, 2},
    {"number_at_end", "[0 1", Fault::Unexpected, Expected::CommaOrEndArray, Token::Number, 3, 3, 4, 3},
    {"object_cut", "{\"a\":1", Fault::Unexpected, Expected::CommaOrEndObject, Token::End, 6, 6, 6, 5},
    // The token that does not fit is read whole: its own fault comes first.
    {"malformed_where_comma_belongs", "[1 \"\x01\"]", Fault::ControlCharacter, Expected::CommaOrEndArray, Token::String,
     3, 4, 5, 3},
    {"literal_cut", "[tru]", Fault::BadLiteral, Expected::Value, Token::Literal, 1, 1, 5, 0},
    {"literal_at_end", "nul", Fault::BadLiteral, Expected::Value, Token::Literal, 0, 0, 3, 0},
    {"literal_quotes_from_last_string", "[\"a\", fals]", Fault::BadLiteral, Expected::ValueAfterComma, Token::Literal,
     6, 6, 11, 1},
    {"minus_alone", "-]", Fault::DigitAfterMinus, Expected::Value, Token::Number, 0, 1, 2, 0},
    {"point_alone", "1.", Fault::DigitAfterPoint, Expected::Value, Token::Number, 0, 2, 2, 0},
    {"exponent_alone", "1e]", Fault::DigitAfterExponent, Expected::Value, Token::Number, 0, 2, 3, 0},
    {"exponent_sign_alone", "1e+", Fault::DigitAfterExponentSign, Expected::Value, Token::Number, 0, 3, 3, 0},
    {"string_cut", "\"ab", Fault::UnterminatedString, Expected::Value, Token::String, 0, 3, 3, 0},
    {"escape_cut", "\"a\\", Fault::UnterminatedEscape, Expected::Value, Token::String, 0, 3, 3, 0},
    {"bad_escape", "\"\\x\"", Fault::BadEscape, Expected::Value, Token::String, 0, 1, 3, 0},
    {"short_unicode_escape", "\"\\u12g4\"", Fault::BadUnicodeEscape, Expected::Value, Token::String, 0, 5, 6, 0},
    {"low_surrogate_first", "\"\\udc00\"", Fault::LoneLowSurrogate, Expected::Value, Token::String, 0, 1, 7, 0},
    {"high_surrogate_then_text", "\"\\ud800x\"", Fault::LoneHighSurrogate, Expected::Value, Token::String, 0, 1, 8, 0},
    {"high_surrogate_then_backslash", "\"\\ud800\\n\"", Fault::LoneHighSurrogate, Expected::Value, Token::String, 0, 1,
     9, 0},
    {"high_surrogate_then_high", "\"\\ud800\\ud800\"", Fault::LoneHighSurrogate, Expected::Value, Token::String, 0, 1,
     13, 0},
    {"control_character", "{\"k\":\"\t\"}", Fault::ControlCharacter, Expected::Value, Token::String, 5, 6, 7, 5},
    {"control_in_key", "{\"\n\":1}", Fault::ControlCharacter, Expected::Key, Token::String, 1, 2, 3, 1},
    // Bad UTF-8: read up to the byte that showed it, which a lead byte that
    // begins no sequence is itself.
    {"utf8_no_lead", "\"a\x80\"", Fault::InvalidUtf8, Expected::Value, Token::String, 0, 2, 3, 0},
    {"utf8_overlong", "\"\xC0\xAF\"", Fault::InvalidUtf8, Expected::Value, Token::String, 0, 1, 2, 0},
    {"utf8_surrogate", "\"\xED\xA0\x80\"", Fault::InvalidUtf8, Expected::Value, Token::String, 0, 1, 3, 0},
    {"utf8_cut_short", "\"\xF0\x9F\x98\"", Fault::InvalidUtf8, Expected::Value, Token::String, 0, 1, 5, 0},
    {"utf8_cut_at_end", "\"\xE6\x95", Fault::InvalidUtf8, Expected::Value, Token::String, 0, 1, 3, 0},
    {"trailing_text", "{} x", Fault::Unexpected, Expected::End, Token::Stray, 3, 3, 4, 3},
    {"duplicate_key", "{\"a\":1,\"\\u0061\":2}", Fault::DuplicateKey, Expected::KeyAfterComma, Token::String, 7, 7, 15,
     7},
};

// Adds nothing of its own; it only ties the table's row type to the parameterised test.
class JsonFails : public testing::TestWithParam<FailCase>
{
};

TEST_P(JsonFails, SaysWhatWhereAndHowFar)
{
    const FailCase& c = GetParam();
    auto parsed = parse(c.text);
    // Stops here if the text was accepted, since there would be no error to read below.
    ASSERT_FALSE(parsed.has_value());
    const ParseError& e = parsed.error();
    EXPECT_EQ(e.fault, c.fault);
    EXPECT_EQ(e.expected, c.expected);
    EXPECT_EQ(e.found, c.found);
    EXPECT_EQ(e.token, c.token);
    EXPECT_EQ(e.at, c.at);
    EXPECT_EQ(e.end, c.end);
    EXPECT_EQ(e.excerpt, c.excerpt);
}

INSTANTIATE_TEST_SUITE_P(All, JsonFails, testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, KeepsByteRangesOrderAndNumberForms)
{
    const std::string text =
        "{\"b\": [1, -2, -0, 2.5, 18446744073709551616], \"a\": \"\\u00e9\\ud83d\\ude00\", \"a\": null}";
    Options options;
    // The text has the key "a" twice, which the default refuses, as the duplicate_key row shows.
    // With the check off, both members are kept in their written order.
    options.unique_keys = false;
    auto parsed = parse(text, options);
    ASSERT_TRUE(parsed.has_value());
    const Value& root = *parsed;
    EXPECT_EQ(root.start, 0u);
    EXPECT_EQ(root.end, text.size());
    ASSERT_EQ(root.members.size(), 3u);
    // Key ranges include the quotation marks: they stand at 1 and 3, so the range is 1 to 4 with
    // the end exclusive.
    EXPECT_EQ(root.members[0].key_start, 1u);
    EXPECT_EQ(root.members[0].key_end, 4u);
    const Value& items = root.members[0].value;
    EXPECT_EQ(text.substr(items.start, items.end - items.start), "[1, -2, -0, 2.5, 18446744073709551616]");
    ASSERT_EQ(items.items.size(), 5u);
    EXPECT_EQ(items.items[0].type, Value::Type::Unsigned);
    EXPECT_EQ(items.items[0].unsigned_value, 1u);
    EXPECT_EQ(items.items[1].type, Value::Type::Signed);
    EXPECT_EQ(items.items[1].signed_value, -2);
    EXPECT_EQ(items.items[2].type, Value::Type::Unsigned); // "-0" is zero
    EXPECT_EQ(items.items[3].type, Value::Type::Float);
    // The number's own spelling is kept next to its type.
    EXPECT_EQ(items.items[3].text, "2.5");
    // The value is 2 to the power of 64, one more than the largest unsigned 64-bit integer, so it
    // falls back to Float instead of wrapping. Its range still covers its 20 digits.
    EXPECT_EQ(items.items[4].type, Value::Type::Float); // beyond 64 bits
    EXPECT_EQ(items.items[4].end - items.items[4].start, 20u);
    EXPECT_EQ(root.members[1].value.text, "é😀");
    EXPECT_EQ(root.members[2].key, "a");
}

TEST(JsonParse, OptionsOfTheTwoPrograms)
{
    Options lenient;
    lenient.byte_order_mark = true;
    // Lets parse stop after the first value and leave the rest unread; a caller that cares about
    // the rest passes the value's end to expect_end.
    lenient.whole_text = false;
    lenient.finite_numbers = true;
    lenient.max_depth = 2;

    auto skipped = parse("\xEF\xBB\xBF[1] x", lenient);
    ASSERT_TRUE(skipped.has_value());
    // Offsets count from the start of the text including the three bytes of the mark, so [1] spans
    // 3 to 6.
    EXPECT_EQ(skipped->start, 3u);
    EXPECT_EQ(skipped->end, 6u);
    // The space at 6 is skipped and the x at 7 is reported.
    EXPECT_EQ(expect_end("\xEF\xBB\xBF[1] x", skipped->end).error().at, 7u);
    EXPECT_TRUE(expect_end("[1] \r\n\t", 3).has_value());

    auto cut_mark = parse("\xEF\xBBx", lenient);
    ASSERT_FALSE(cut_mark.has_value());
    EXPECT_EQ(cut_mark.error().fault, Fault::BadByteOrderMark);
    EXPECT_EQ(cut_mark.error().end, 3u);                            // up to the byte that is not BF
    EXPECT_EQ(parse("\xEF\xBB\xBF{}").error().found, Token::Stray); // refused unless asked for

    auto huge = parse("[1e400]", lenient);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().fault, Fault::NumberOutOfRange);
    // The number ends at byte 5, but only the bracket at 6 shows that, so reading has reached 7.
    EXPECT_EQ(huge.error().end, 7u);
    EXPECT_TRUE(parse("[1e-400]", lenient).has_value()); // tiny is zero, not out of range
    // Without finite_numbers the range is not checked, and the same text is accepted.
    EXPECT_TRUE(parse("[1e400]").has_value());

    EXPECT_TRUE(parse("[[1]]", lenient).has_value());
    auto deep = parse("[[[1]]]", lenient);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().fault, Fault::TooDeep);
    // With a depth of 2 allowed, the third opening bracket, at offset 2, is the one refused,
    // before its contents are read.
    EXPECT_EQ(deep.error().at, 2u);
    EXPECT_EQ(deep.error().end, 3u);
}

TEST(JsonNumberToDouble, WhateverTheRange)
{
    EXPECT_EQ(number_to_double("1.5"), 1.5);
    EXPECT_EQ(number_to_double("-2e3"), -2000.0);
    EXPECT_EQ(number_to_double("1e400"), std::numeric_limits<double>::infinity());
    // The exponent is far too large for an int, so it must saturate to infinity and not wrap round
    // to a small value.
    EXPECT_EQ(number_to_double("-1e99999999999999999999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(number_to_double("1e-400"), 0.0);
    // Negative zero compares equal to 0.0, so the sign kept after underflow has to be tested
    // separately.
    EXPECT_TRUE(std::signbit(number_to_double("-1e-400")));
}

} // namespace
