#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

using quorvex::cut_utf8;
using quorvex::decode_utf8;
using quorvex::escape_control_characters;
using quorvex::is_valid_utf8;
using quorvex::replace_invalid_utf8;
using quorvex::trim_white_space;
using quorvex::utf8_boundary_before;
using quorvex::Utf8Char;
using namespace std::string_literals;

// The decoder's rules, in one table: what one step at the start of the text
// gives. Not valid: U+FFFD and the maximal subpart's length.
TEST(Utf8, DecodesOneStep)
{
    struct Case {
        std::string text;
        char32_t code_point;
        int length;
        bool valid;
        bool incomplete;
    };
    const Case cases[] = {
        {"a", U'a', 1, true, false},
        {"\0x"s, 0, 1, true, false},
        {"\x7F", 0x7F, 1, true, false},
        {"\xC2\x80", 0x80, 2, true, false},                 // smallest two-byte
        {"\xDF\xBF", 0x7FF, 2, true, false},
        {"\xE0\xA0\x80", 0x800, 3, true, false},            // smallest three-byte
        {"\xE6\x95\xB0", 0x6570, 3, true, false},           // 数
        {"\xED\x9F\xBF", 0xD7FF, 3, true, false},           // just below the surrogates
        {"\xEE\x80\x80", 0xE000, 3, true, false},           // just above them
        {"\xEF\xBF\xBD", 0xFFFD, 3, true, false},           // U+FFFD itself is text
        {"\xF0\x90\x80\x80", 0x10000, 4, true, false},      // smallest four-byte
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, false},
        // malformed sequences
        {"\x80", 0xFFFD, 1, false, false},                  // a lone continuation byte
        {"\xBF" "a", 0xFFFD, 1, false, false},
        {"\xC1\xBF", 0xFFFD, 1, false, false},              // C0 and C1 start nothing
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false, false},      // nor do F5 to FF
        {"\xFF", 0xFFFD, 1, false, false},
        {"\xE6" "a", 0xFFFD, 1, false, false},                  // ASCII where a continuation belongs
        {"\xE6\x95" "a", 0xFFFD, 2, false, false},
        {"\xF0\x9F\x98" "a", 0xFFFD, 3, false, false},
        // overlongs
        {"\xC0\xAF", 0xFFFD, 1, false, false},
        {"\xE0\x80\xAF", 0xFFFD, 1, false, false},
        {"\xE0\x9F\xBF", 0xFFFD, 1, false, false},
        {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false, false},
        // surrogates and above U+10FFFF
        {"\xED\xA0\x80", 0xFFFD, 1, false, false},
        {"\xED\xBF\xBF", 0xFFFD, 1, false, false},
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false, false},
        // truncated tails: a stream waits for the rest
        {"\xC3", 0xFFFD, 1, false, true},
        {"\xE6\x95", 0xFFFD, 2, false, true},
        {"\xF0\x9F\x98", 0xFFFD, 3, false, true},
        {"\xED", 0xFFFD, 1, false, true},
    };
    for (const Case& c : cases) {
        const Utf8Char got = decode_utf8(c.text, 0);
        const std::string shown = testing::PrintToString(c.text);
        EXPECT_EQ(got.code_point, c.code_point) << shown;
        EXPECT_EQ(got.length, c.length) << shown;
        EXPECT_EQ(got.valid, c.valid) << shown;
        EXPECT_EQ(got.incomplete, c.incomplete) << shown;
        EXPECT_EQ(is_valid_utf8(c.text.substr(0, std::size_t(c.length))), c.valid) << shown;
    }
}

TEST(Utf8, LossyTextHasOneReplacementPerMaximalSubpart)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"文件", "文件"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\x80z", "a" + fffd + "z"},
        {"caf\xE9", "caf" + fffd},
        {"\xE6\x96", fffd},
        {"\xE6\x96x", fffd + "x"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"a\0b"s, "a\0b"s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replace_invalid_utf8(c.text), c.shown) << testing::PrintToString(c.text);
}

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

TEST(Utf8, CutTextEndsBetweenCharactersWithAnEllipsisWithinTheLimit)
{
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::string_view kept;
    };
    const Case cases[] = {
        {"short", 5, "short"},
        {"abcdef", 5, "ab…"},
        {"数据数据", 9, "数据…"},
        {"数据数据", 8, "数…"},
        {"a数据", 6, "a…"},    // room 3: 数 would be split after a
        {"ab数据", 7, "ab…"},  // room 4: cut inside 数
        {"abc数据x", 9, "abc数…"}, // room 6: 数 ends exactly there
        {"😀😀", 7, "😀…"},             // four-byte characters
        {"\x80\x80\x80\x80\x80x", 5, "\x80\x80…"}, // stray continuation bytes are characters of their own
        {"\xe6\x95\xe6\x95\xe6\x95", 5, "\xe6\x95…"}, // a cut-short sequence is kept whole or not at all
        {"\xe6\x95\xe6\x95x", 4, "…"},
    };
    for (const Case& c : cases) {
        const std::string cut = cut_utf8(c.text, c.limit);
        EXPECT_EQ(cut, c.kept) << testing::PrintToString(std::string(c.text)) << " to " << c.limit;
        EXPECT_LE(cut.size(), c.limit);
    }
}

TEST(Utf8, BoundaryBeforeACutNeverSplitsACharacterOrABrokenRun)
{
    struct Case {
        std::string_view text;
        std::size_t at;
        std::size_t boundary;
    };
    const Case cases[] = {
        {"abc", 1, 1},
        {"abc", 3, 3},
        {"abc", 9, 3},                  // past the end: the end
        {"a数b", 1, 1},                 // before the character
        {"a数b", 2, 1},                 // inside it
        {"a数b", 3, 1},
        {"a数b", 4, 4},                 // after it
        {"😀", 3, 0},                   // three continuation bytes back
        {"\x80\x80\x80\x80\x80", 4, 4}, // stray continuation bytes are characters of their own
        {"\xe6\x95x", 1, 0},            // a cut-short sequence is replaced as one
        {"\xed\xa0\x80", 2, 2},          // a surrogate is replaced three times
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_boundary_before(c.text, c.at), c.boundary)
            << testing::PrintToString(std::string(c.text)) << " at " << c.at;
}

TEST(Utf8, TrimmedTextLosesUnicodeWhiteSpaceAtBothEndsOnly)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {" \t\r\n\v\fa b\n", "a b"},
        {"\u3000\u00a0\u2002名字\u2028\u0085\u205f", "名字"},
        {"\u200b x \u200b", "\u200b x \u200b"}, // ZERO WIDTH SPACE is not White_Space
        {" \xa0", "\xa0"},                        // a stray byte is not space
        {"  ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(quorvex::trim_trailing_white_space("\u3000 a\u3000 "), "\u3000 a");
}
