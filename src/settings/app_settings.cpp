/*
 * Brings loaded or edited settings into the form the rest of the program can rely on: finite font
 * measures within their limits, and a font family that is either absent or has visible text.
 */
#include "settings/app_settings.h"

#include "core/utf8.h"

#include <algorithm>
#include <cmath>

namespace quorvex::settings {

namespace {

float normalized_size(float size)
{
    // Checked first because NaN would pass through clamp unchanged. Infinities also get the
    // default, not the nearest limit.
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
    return trim_white_space(utf8).empty();
}

AppSettings normalize(AppSettings settings)
{
    TerminalFontSettings& font = settings.terminal_font;
    font.size = normalized_size(font.size);
    font.line_height = normalized_line_height(font.line_height);
    // A blank family becomes "not set", so later code needs to test only for absence.
    if (font.family && is_blank_text(*font.family))
        font.family.reset();
    return settings;
}

} // namespace quorvex::settings
