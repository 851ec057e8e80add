/*
 * Turns the colour texts of the OSC sequences into 8-bit RGB and builds the replies to colour
 * queries. Both accepted spellings are only cut into components here; one helper checks and scales
 * the digits, so a single bad component leaves the whole text without a colour. The reply side is
 * a closure that owns its two strings, so it can be called later, once the colour is known.
 */
#include "terminal/color_text.h"

#include "core/hex.h"

#include <charconv>

namespace quorvex::terminal {

namespace {

// 1 to 4 digits, scaled to 8 bits (xterm rounds to the nearest).
std::optional<std::uint8_t> parse_hex_component(std::string_view s)
{
    if (s.empty() || s.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    // from_chars stops at the first non-digit without an error, so the end is compared too: "1g"
    // would otherwise pass as 1.
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    // The largest value of that many digits is the divisor: "8" gives (8 * 255 + 7) / 15 = 136,
    // and "f" or "ffff" gives 255.
    const unsigned max = (1u << (4 * s.size())) - 1;
    return std::uint8_t((value * 255 + max / 2) / max);
}

} // namespace

std::optional<Rgb> parse_color_text(std::string_view color_text)
{
    if (color_text.starts_with("rgb:")) {
        color_text.remove_prefix(4);
        const auto s1 = color_text.find('/');
        const auto s2 = s1 == std::string_view::npos ? s1 : color_text.find('/', s1 + 1);
        if (s2 == std::string_view::npos)
            return std::nullopt;
        auto r = parse_hex_component(color_text.substr(0, s1));
        auto g = parse_hex_component(color_text.substr(s1 + 1, s2 - s1 - 1));
        auto b = parse_hex_component(color_text.substr(s2 + 1));
        if (!r || !g || !b)
            return std::nullopt;
        return Rgb{*r, *g, *b};
    }
    if (color_text.starts_with('#') && (color_text.size() == 7 || color_text.size() == 4)) {
        const std::size_t n = (color_text.size() - 1) / 3;
        auto r = parse_hex_component(color_text.substr(1, n));
        auto g = parse_hex_component(color_text.substr(1 + n, n));
        auto b = parse_hex_component(color_text.substr(1 + 2 * n, n));
        if (!r || !g || !b)
            return std::nullopt;
        return Rgb{*r, *g, *b};
    }
    return std::nullopt;
}

ColorFormatter make_color_formatter(std::string selector, std::string terminator)
{
    return [selector = std::move(selector), terminator = std::move(terminator)](Rgb c) {
        std::string out = "\x1b]" + selector + ";rgb:";
        // Four digits a component, as xterm replies.
        const std::uint8_t components[] = {c.r, c.g, c.b};
        for (std::size_t i = 0; i < 3; ++i) {
            if (i > 0)
                out.push_back('/');
            // The byte written twice is its exact 16-bit scaling: AB becomes ABAB, which reads
            // back as AB.
            append_hex(out, components[i]);
            append_hex(out, components[i]);
        }
        out += terminator;
        return out;
    };
}

} // namespace quorvex::terminal
