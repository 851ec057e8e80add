#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

using quorvex::escape_control_characters;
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

TEST(Utf8, ControlCharactersAreEscapedAndTheRestKept)
{
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\x1b[31m", "\\x1B[31m"}, // ESC: a sequence shows as text
        {"a\r\n\tb", "a\\r\\n\\tb"},
        {std::string_view("\0\x01\x1f", 3), "\\x00\\x01\\x1F"},
        {"\x7f", "\\x7F"}, // DEL
        {"\xc2\x9bJ", "\\x9BJ"}, // C1 CSI
        {"\xc2\x80\xc2\x9f", "\\x80\\x9F"},
        {"a\xe2\x80\xae" "b", "a\\u{202E}b"}, // right-to-left override
        {"\xe2\x80\xa8", "\\u{2028}"},     // line separator
        {"\xc2\xa0", "\xc2\xa0"},          // U+00A0 is no control
        {"数据", "数据"},
        {"\xff\xc2", "\xff\xc2"}, // invalid bytes are kept
        {"\xc0\x9b", "\xc0\x9b"}, // an overlong ESC is no character
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_control_characters(c.text), c.shown) << testing::PrintToString(std::string(c.text));
}
