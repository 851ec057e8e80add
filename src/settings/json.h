#pragma once

// JSON for settings.json: the core reader with its errors worded by line
// and column (core/json_position.h), and the helpers of a writer.

#include "core/json_position.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::settings::json {

using quorvex::core::json::Member;
using quorvex::core::json::parse_located;
using quorvex::core::json::position_at;
using quorvex::core::json::position_text;
using quorvex::core::json::type_name;
using quorvex::core::json::Value;

// A number literal (valid JSON grammar) as the nearest 32-bit float;
// magnitudes beyond the float range give an infinity, tiny ones zero.
float number_to_float(std::string_view literal);

// Appends the shortest decimal that reads back as the same float, always with
// a fraction part ("13.0", "1.54") and never in exponent form. JSON has no
// infinities or NaN: callers write only finite values.
void append_float(std::string& out, float value);

} // namespace quorvex::settings::json
