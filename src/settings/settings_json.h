#pragma once

// settings.json as bytes: the record in the fixed written form, and the
// strict reading of it. Pure functions; no file access.

#include "core/result.h"
#include "settings/app_settings.h"

#include <string>
#include <string_view>

namespace quorvex::settings {

// Every key in table order, two-space indentation, ": " between key and
// value, an absent family as null, no line break after the closing brace.
// Numbers must be finite (normalize() makes them so).
std::string encode_settings(const AppSettings& settings);

// Reads one JSON object (or, for any record, an array of its fields' values
// in declaration order). Unknown keys are skipped with their values; missing
// keys and missing trailing array values take their defaults. A duplicate
// key, a wrong JSON type, an unknown enumeration text or malformed JSON is an
// ErrorKind::InvalidInput error whose message names the line and column.
// The result is not normalised.
[[nodiscard]] Result<AppSettings> decode_settings(std::string_view bytes);

} // namespace quorvex::settings
