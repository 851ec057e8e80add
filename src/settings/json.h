#pragma once

// JSON for settings.json and the transfer records: the core reader with its
// errors worded by line and column, and the helpers of a writer. A file is
// refused with a byte-order mark or a key twice in one object.

#include "core/json.h"
#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::settings::json {

// 1-based; the column counts characters (code points), not bytes.
struct Position {
    int line = 1;
    int column = 1;

    bool operator==(const Position&) const = default;
};

// The line and column of the byte at `offset` in `text`.
Position position_at(std::string_view text, std::size_t offset);

// " at line L column C", the suffix of every reader error.
std::string position_text(Position position);

using Value = quorvex::core::json::Value;
using Member = quorvex::core::json::Member;

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view type_name(Value::Type type);

// Containers nest at most this deep; deeper input is refused rather than
// recursing without bound.
inline constexpr int kMaxDepth = 128;

// Parses one JSON text, refusing a key twice in one object. Errors are
// ErrorKind::InvalidInput with a message that ends in position_text().
[[nodiscard]] Result<Value> parse(std::string_view bytes);
// The same with another nesting limit (at most `max_depth` levels).
[[nodiscard]] Result<Value> parse(std::string_view bytes, int max_depth);

// A number literal (valid JSON grammar) as the nearest 32-bit float;
// magnitudes beyond the float range give an infinity, tiny ones zero.
float number_to_float(std::string_view literal);

// Appends the shortest decimal that reads back as the same float, always with
// a fraction part ("13.0", "1.54") and never in exponent form. JSON has no
// infinities or NaN: callers write only finite values.
void append_float(std::string& out, float value);

} // namespace quorvex::settings::json
