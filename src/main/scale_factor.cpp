#include "main/scale_factor.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace quorvex::app {
namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Qt reads the value as QByteArray::toDouble does: surrounding white space
// allowed, the rest must be one number in the C locale.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool drops_scale_factor(std::string_view value)
{
    std::string_view text = trimmed(value);
    if (!text.empty() && text.front() == '+')  // from_chars takes no plus sign, Qt does
        text.remove_prefix(1);
    if (text.empty())
        return false;
    double factor = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    return !std::isfinite(factor) || factor < 1.0;
}

}  // namespace quorvex::app
