// The terminal's character widths against ICU: a few code points of every
// general category, including the combining marks of Indic and Southeast
// Asian scripts that a table written by hand once got wrong, then every
// code point.

#include "terminal/terminal.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

namespace quorvex::terminal {
namespace {

// Columns as the programs writing to a terminal count them (wcwidth): marks
// and format characters none, except format characters that print a sign;
// conjoining Hangul vowels and finals none; East Asian W and F two.
int icu_width(UChar32 c)
{
    if (c == 0x00AD || u_hasBinaryProperty(c, UCHAR_PREPENDED_CONCATENATION_MARK))
        return 1;
    const auto hangul = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (hangul == U_HST_VOWEL_JAMO || hangul == U_HST_TRAILING_JAMO)
        return 0;
    const auto category = static_cast<UCharCategory>(u_charType(c));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
        return 0;
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) ? 2 : 1;
}

struct Sample {
    char32_t code_point;
    int want;
};

struct CategoryCase {
    const char* name;
    UCharCategory category;
    std::vector<Sample> samples;
};

// Every category that reaches the printing path: control characters (Cc)
// go to the parser, and surrogates (Cs) are never decoded.
const CategoryCase kCategoryCases[] = {
    {"Lu", U_UPPERCASE_LETTER, {{U'A', 1}, {0x0410, 1}, {0xFF21, 2}}},
    {"Ll", U_LOWERCASE_LETTER, {{U'a', 1}, {0x03B1, 1}, {0x1D41A, 1}}},
    {"Lt", U_TITLECASE_LETTER, {{0x01C5, 1}, {0x1F88, 1}}},
    {"Lm", U_MODIFIER_LETTER, {{0x02B0, 1}, {0x3005, 2}, {0xFF70, 1}}},
    {"Lo", U_OTHER_LETTER,
     {{0x4E2D, 2}, {0xAC00, 2}, {0x05D0, 1}, {0x0E01, 1}, {0x3042, 2}, {0x20000, 2}, {0x1100, 2}, {0x1160, 0},
      {0x11A8, 0}, {0xD7B0, 0}}},
    {"Mn", U_NON_SPACING_MARK,
     {{0x0301, 0}, {0x09C1, 0}, {0x0BCD, 0}, {0x0C3E, 0}, {0x0EB1, 0}, {0x1037, 0}, {0x17B7, 0}, {0x0D41, 0},
      {0x1A56, 0}, {0xFE0F, 0}, {0xE0100, 0}}},
    {"Mc", U_COMBINING_SPACING_MARK, {{0x0903, 1}, {0x09BE, 1}, {0x0BBF, 1}, {0x102B, 1}}},
    {"Me", U_ENCLOSING_MARK, {{0x20DD, 0}, {0x0488, 0}}},
    {"Nd", U_DECIMAL_DIGIT_NUMBER, {{U'0', 1}, {0x0660, 1}, {0xFF10, 2}}},
    {"Nl", U_LETTER_NUMBER, {{0x2160, 1}, {0x3007, 2}}},
    {"No", U_OTHER_NUMBER, {{0x00B2, 1}, {0x2460, 1}, {0x3248, 1}}},
    {"Zs", U_SPACE_SEPARATOR, {{U' ', 1}, {0x00A0, 1}, {0x3000, 2}}},
    {"Zl", U_LINE_SEPARATOR, {{0x2028, 1}}},
    {"Zp", U_PARAGRAPH_SEPARATOR, {{0x2029, 1}}},
    {"Cf", U_FORMAT_CHAR, {{0x200B, 0}, {0x200D, 0}, {0xFEFF, 0}, {0xE0001, 0}, {0x00AD, 1}, {0x0600, 1}}},
    {"Co", U_PRIVATE_USE_CHAR, {{0xE000, 1}, {0xF0000, 1}}},
    {"Cn", U_UNASSIGNED, {{0x0378, 1}, {0x3FFFD, 2}}},
    {"Pc", U_CONNECTOR_PUNCTUATION, {{U'_', 1}, {0xFF3F, 2}}},
    {"Pd", U_DASH_PUNCTUATION, {{U'-', 1}, {0x2014, 1}, {0x301C, 2}}},
    {"Ps", U_START_PUNCTUATION, {{U'(', 1}, {0x3008, 2}}},
    {"Pe", U_END_PUNCTUATION, {{U')', 1}, {0x3009, 2}}},
    {"Pi", U_INITIAL_PUNCTUATION, {{0x00AB, 1}, {0x2018, 1}}},
    {"Pf", U_FINAL_PUNCTUATION, {{0x00BB, 1}, {0x2019, 1}}},
    {"Po", U_OTHER_PUNCTUATION, {{U'!', 1}, {0x3002, 2}, {0xFF01, 2}}},
    {"Sm", U_MATH_SYMBOL, {{U'+', 1}, {0x2200, 1}}},
    {"Sc", U_CURRENCY_SYMBOL, {{U'$', 1}, {0x20AC, 1}, {0xFFE5, 2}}},
    {"Sk", U_MODIFIER_SYMBOL, {{U'^', 1}, {0x1F3FB, 2}}},
    {"So", U_OTHER_SYMBOL, {{0x00A9, 1}, {0x2603, 1}, {0x2614, 2}, {0x1F600, 2}}},
};

class CharWidthByCategory : public testing::TestWithParam<CategoryCase>
{
};

TEST_P(CharWidthByCategory, AgreesWithIcu)
{
    for (const Sample& s : GetParam().samples) {
        const auto c = static_cast<UChar32>(s.code_point);
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c);
        ASSERT_EQ(u_charType(c), GetParam().category) << "the sample is of its row's category";
        EXPECT_EQ(icu_width(c), s.want);
        EXPECT_EQ(char_width(s.code_point), s.want);
    }
}

INSTANTIATE_TEST_SUITE_P(All, CharWidthByCategory, testing::ValuesIn(kCategoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CharWidth, AgreesWithIcuOnEveryCodePoint)
{
    int mismatches = 0;
    for (UChar32 c = 0x20; c <= 0x10FFFF && mismatches < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue; // never decoded
        if (char_width(char32_t(c)) != icu_width(c)) {
            ADD_FAILURE() << "width of U+" << std::hex << c;
            ++mismatches;
        }
    }
}

} // namespace
} // namespace quorvex::terminal
