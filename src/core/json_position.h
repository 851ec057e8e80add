#pragma once

// The reader's errors worded by line and column, as the settings file and
// the transfer records report them: "expected ':' at line 2 column 7". The
// column counts characters (code points), not bytes. A document is refused
// with a byte-order mark or a key twice in one object.

#include "core/json.h"
#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::core::json {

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

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view type_name(Value::Type type);

// Containers nest at most this deep unless the caller says otherwise;
// deeper input is refused rather than recursing without bound.
inline constexpr int kMaxDepth = 128;

// Parses one JSON text, refusing a key twice in one object and containers
// nested deeper than `max_depth` levels. Errors are ErrorKind::InvalidInput
// with a message that ends in position_text().
[[nodiscard]] Result<Value> parse_located(std::string_view bytes, int max_depth = kMaxDepth);

} // namespace quorvex::core::json
