#pragma once

// A small strict JSON reader and the helpers of a writer, for settings.json.
// The reader keeps the line and column of every value and key so that the
// settings decoder can say where a file is wrong. It accepts exactly RFC 8259
// JSON text in UTF-8: no byte-order mark, no comments, no trailing commas,
// nothing but white space after the value, and no key twice in one object.

#include "core/result.h"

#include <cstddef>
#include <optional>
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

// " at line L column C", the suffix of every reader error.
std::string position_text(Position position);

struct Member;

struct Value {
    enum class Type { Null, Boolean, Number, String, Array, Object };

    Type type = Type::Null;
    Position position;
    bool boolean = false;
    std::string text;            // String: the decoded UTF-8; Number: the literal as written
    std::vector<Value> items;    // Array
    std::vector<Member> members; // Object, in file order
};

struct Member {
    std::string key;
    Position key_position;
    Value value;
};

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view type_name(Value::Type type);

// Containers nest at most this deep; deeper input is refused rather than
// recursing without bound.
inline constexpr int kMaxDepth = 128;

// Parses one JSON text. Errors are ErrorKind::InvalidInput with a message
// that ends in position_text().
[[nodiscard]] Result<Value> parse(std::string_view bytes);
// The same with another nesting limit (at most `max_depth` levels).
[[nodiscard]] Result<Value> parse(std::string_view bytes, int max_depth);

// A number literal (valid JSON grammar) as the nearest 32-bit float;
// magnitudes beyond the float range give an infinity, tiny ones zero.
float number_to_float(std::string_view literal);

// Appends `text` as a JSON string: only the quotation mark, the backslash and
// control characters are escaped, everything else stands as UTF-8.
void append_string(std::string& out, std::string_view text);

// Appends the shortest decimal that reads back as the same float, always with
// a fraction part ("13.0", "1.54") and never in exponent form. JSON has no
// infinities or NaN: callers write only finite values.
void append_float(std::string& out, float value);

} // namespace quorvex::settings::json
