/*
 * Strict UTF-8 decoding in two steps: one function judges the bytes at the front of a view, and
 * the other turns that verdict into a code point or kInvalidSequence and advances the caller's
 * index, by at least one byte even on bad input.
 */
#include "unicode_text.h"

namespace quorvex::console {

int utf8_sequence_at(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong U+0000, so the second byte starts at A0.
        if (lead == 0xE0)
            low = 0xA0;
        // ED A0 80 would be the surrogate U+D800.
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        // F4 90 80 80 would be U+110000, past the last code point.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size())
            return 0;
        const unsigned char b = byte(static_cast<std::size_t>(i));
        const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        // The misfit itself is not counted: E2 82 41 gives -2, and 41 is read afresh.
        if (!fits)
            return -i;
    }
    return length;
}

char32_t next_code_point(std::string_view text, std::size_t& i)
{
    const int n = utf8_sequence_at(text.substr(i));
    if (n <= 0) {
        // A tail cut short, such as E2 82 at the end, is consumed whole.
        i = n == 0 ? text.size() : i + static_cast<std::size_t>(-n);
        return kInvalidSequence;
    }
    const auto byte = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t c = 0;
    switch (n) {
    case 1:
        c = byte(0);
        break;
    case 2:
        c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        break;
    case 3:
        c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        break;
    default:
        c = (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
        break;
    }
    i += static_cast<std::size_t>(n);
    return c;
}

} // namespace quorvex::console
