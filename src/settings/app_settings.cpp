#include "settings/app_settings.h"

#include "core/utf8.h"

#include <algorithm>
#include <cmath>

namespace quorvex::settings {

namespace {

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
        const Utf8Char c = decode_utf8(utf8, i);
        if (!c.valid || !is_unicode_space(c.code_point))
            return false;
        i += c.length;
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
