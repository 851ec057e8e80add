/*
 * Trims and lower-cases search text with ICU. UTF-8 input is converted to ICU's UTF-16 string,
 * worked on there and converted back, so white space and letters outside ASCII follow the Unicode
 * rules.
 */
#include "host/search_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorvex::host {

namespace {

// Positions count UTF-16 units. For U+3000, "web" and a space, start stops at 1 and end at 4,
// which leaves "web". For blank text start reaches end, the second loop does not run and the
// result is empty.
icu::UnicodeString trimmed(const icu::UnicodeString& text)
{
    std::int32_t start = 0;
    std::int32_t end = text.length();
    while (start < end) {
        UChar32 c = text.char32At(start);
        if (!u_isUWhiteSpace(c))
            break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // Steps back a whole code point, so a surrogate pair is never split.
        std::int32_t last = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(last)))
            break;
        end = last;
    }
    return icu::UnicodeString(text, start, end - start);
}

std::string to_utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString from_utf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string fold(const icu::UnicodeString& text)
{
    // toLower changes the string in place, hence the copy.
    icu::UnicodeString copy(text);
    // The root locale gives the language-neutral full mapping.
    copy.toLower(icu::Locale::getRoot());
    return to_utf8(copy);
}

} // namespace

std::string trim_query(std::string_view text)
{
    return to_utf8(trimmed(from_utf8(text)));
}

std::string fold_case(std::string_view text)
{
    return fold(from_utf8(text));
}

std::string fold_query(std::string_view text)
{
    return fold(trimmed(from_utf8(text)));
}

} // namespace quorvex::host
