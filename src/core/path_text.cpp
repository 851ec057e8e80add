/*
 * Converts between filesystem paths and UTF-8 text. The two strict conversions turn a
 * filesystem_error into nullopt; the display form tries the strict one first and, if that fails,
 * decodes the UTF-16 units itself.
 */
#include "core/path_text.h"

#include "core/utf8.h"

namespace quorvex {

std::optional<std::string> path_to_utf8(const std::filesystem::path& path)
{
    try {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt; // an unpaired surrogate in a UTF-16 name
    }
}

std::string path_to_display_text(const std::filesystem::path& path)
{
    if (auto text = path_to_utf8(path))
        return replace_invalid_utf8(*text);
    // Only a UTF-16 name gets here; wstring() is then its own form.
    std::string shown;
    const std::wstring wide = path.wstring();
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = static_cast<char32_t>(wide[i]) & 0xffff;
        const bool high = unit >= 0xd800 && unit <= 0xdbff;
        // At the end of the name 0 stands in, which is no low surrogate, so a trailing high one
        // becomes U+FFFD.
        const char32_t next = i + 1 < wide.size() ? static_cast<char32_t>(wide[i + 1]) & 0xffff : 0;
        if (high && next >= 0xdc00 && next <= 0xdfff) {
            // Each half carries 10 bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            append_utf8(shown, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
            // Skips the low half, which would otherwise be shown again as U+FFFD.
            ++i;
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            append_utf8(shown, U'\uFFFD');
        } else {
            append_utf8(shown, unit);
        }
    }
    return shown;
}

std::optional<std::filesystem::path> path_from_utf8(std::string_view text)
{
    try {
        return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

} // namespace quorvex
