/*
 * Maps the case of UTF-8 text and searches it regardless of case. Pure ASCII is changed byte by
 * byte; other text goes through UTF-16 and an ICU mapper and back. A step that fails yields an
 * empty string, which the later steps pass on.
 */
#include "explorer/text_case.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>


namespace quorvex::explorer {
namespace {

using Mapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u16string to_utf16(std::string_view text)
{
    std::u16string out(text.size(), u'\0'); // UTF-16 never needs more units than UTF-8 bytes
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, text.data(),
                         int32_t(text.size()), 0xFFFD, nullptr, &error);
    out.resize(U_SUCCESS(error) ? std::size_t(length) : 0);
    return out;
}

std::string to_utf8(const std::u16string& text)
{
    // Three bytes per unit always suffice: a single unit needs at most three, and a surrogate pair
    // needs four for its two units.
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &length, reinterpret_cast<const UChar*>(text.data()),
                       int32_t(text.size()), 0xFFFD, nullptr, &error);
    out.resize(U_SUCCESS(error) ? std::size_t(length) : 0);
    return out;
}

std::u16string map_case(const std::u16string& text, Mapper mapper)
{
    // Mapping can lengthen text. Twenty "ß" upper-cased need 40 units but get 28 here; ICU then
    // reports 40, and the second attempt fits.
    std::u16string out(text.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = mapper(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                      reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), "", &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(length), u'\0');
            continue;
        }
        out.resize(U_SUCCESS(error) ? std::size_t(length) : 0);
        return out;
    }
    return {};
}

bool is_ascii(std::string_view text)
{
    // The cast matters where `char` is signed, as bytes from 0x80 up would compare as negative.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Most file names are ASCII, whose full mapping is the ASCII one.
std::string map_text(std::string_view text, Mapper mapper, char from, char to)
{
    if (!is_ascii(text))
        return to_utf8(map_case(to_utf16(text), mapper));
    std::string out(text);
    for (char& c : out)
        if (c >= from && c <= to)
            c = char(c ^ 0x20);
    return out;
}

} // namespace

std::string lower_case(std::string_view text)
{
    return map_text(text, u_strToLower, 'A', 'Z');
}

std::string upper_case(std::string_view text)
{
    return map_text(text, u_strToUpper, 'a', 'z');
}

bool contains_ignoring_case(std::string_view text, std::string_view query)
{
    if (query.empty())
        return true;
    // This is lower-casing, not case folding, so "strasse" is not found in "Straße".
    return lower_case(text).find(lower_case(query)) != std::string::npos;
}

} // namespace quorvex::explorer
