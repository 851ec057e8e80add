#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

using quorvex::is_valid_utf8;

TEST(Utf8, StrictRules)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xE6\x95\xB0\xE6\x8D\xAE", true},   // 数据
        {"\xF0\x9F\x98\x80", true},           // U+1F600
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
        {"\xC0\x80", false},                  // overlong NUL
        {"\xE0\x80\xAF", false},              // overlong '/'
        {"\xED\xA0\x80", false},              // a surrogate
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\x80", false},                      // a lone continuation byte
        {"\xE6\x95", false},                  // cut short at the end
        {"\xE6\x95" "a", false},              // cut short before ASCII
        {"\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}

// ASCII is skipped a word at a time: a bad or good sequence must be seen at
// every offset within and across those words, and at the very end.
TEST(Utf8, SequencesAtEveryOffsetOfLongAsciiText)
{
    for (std::size_t at = 0; at <= 24; ++at) {
        const std::string before(at, 'a'), after(24 - at, 'b');
        EXPECT_TRUE(is_valid_utf8(before + "\xE6\x95\xB0" + after)) << at;
        EXPECT_FALSE(is_valid_utf8(before + "\xFF" + after)) << at;
        EXPECT_FALSE(is_valid_utf8(before + "\xED\xA0\x80" + after)) << at;
        EXPECT_FALSE(is_valid_utf8(before + after + "\xE6\x95")) << at;
    }
}
