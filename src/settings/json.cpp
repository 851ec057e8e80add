#include "settings/json.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace quorvex::settings::json {

float number_to_float(std::string_view literal)
{
    const char* first = literal.data();
    const char* last = first + literal.size();
    float value = 0.0f;
    if (std::from_chars(first, last, value).ec == std::errc())
        return value;
    // Out of the float range. A double may still hold it (a float subnormal).
    const double wide = quorvex::core::json::number_to_double(literal);
    if (std::fabs(wide) <= std::numeric_limits<float>::max())
        return static_cast<float>(wide);
    return std::signbit(wide) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

void append_float(std::string& out, float value)
{
    assert(std::isfinite(value) && "JSON cannot hold infinities or NaN");
    char buffer[64];
    // Fixed notation with no precision is the shortest form that reads back
    // as the same float.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    assert(ec == std::errc() && "64 characters hold any fixed-notation float");
    const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out += digits;
    if (digits.find('.') == std::string_view::npos)
        out += ".0";
}

} // namespace quorvex::settings::json
