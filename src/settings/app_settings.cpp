#include "settings/app_settings.h"

#include <algorithm>
#include <cmath>

namespace quorvex::settings {

namespace {

// Decodes one UTF-8 sequence at `i`; returns false on malformed input.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& out)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    if (i + length > text.size())
        return false;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    out = value;
    return true;
}

// The White_Space property of the Unicode character database.
bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

float normalized_size(float size)
{
    if (!std::isfinite(size))
        return TerminalFontSettings{}.size;
    return std::round(std::clamp(size, kMinFontSize, kMaxFontSize));
}

float normalized_line_height(float line_height)
{
    if (!std::isfinite(line_height))
        return TerminalFontSettings{}.line_height;
    // In f32 arithmetic, like the value itself, so that 1.23 stays the f32 nearest 1.23.
    return std::round(std::clamp(line_height, kMinLineHeight, kMaxLineHeight) * 100.0f) / 100.0f;
}

} // namespace

bool is_blank_text(std::string_view utf8)
{
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = 0;
        if (!next_code_point(utf8, i, c) || !is_unicode_space(c))
            return false;
    }
    return true;
}

AppSettings normalize(AppSettings settings)
{
    TerminalFontSettings& font = settings.terminal_font;
    font.size = normalized_size(font.size);
    font.line_height = normalized_line_height(font.line_height);
    if (font.family && is_blank_text(*font.family))
        font.family.reset();
    return settings;
}

} // namespace quorvex::settings
