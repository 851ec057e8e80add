#pragma once

// JSON for the pipe protocol's decoders and the update feed: the core reader
// with its errors worded as the protocol's peers expect them (serde's "EOF
// while parsing ..." and nlohmann-json's syntax errors, each ending in " at
// line L column C" with C in bytes). Every member of an object is kept in
// order, so that a decoder can refuse a repeated one, and each value's end,
// so that a decoding error can say where it was found. A leading byte-order
// mark is skipped.

#include "core/json.h"
#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::cli::json {

using Value = quorvex::core::json::Value;
using Member = quorvex::core::json::Member;

struct Document {
    Value root;
    std::size_t trailing_at = 0; // first byte after the root value
};

// Parses exactly one JSON value (objects and arrays at most 127 deep), and
// nothing after it: check_trailing looks there once the value is decoded.
// Failure messages end with " at line L column C".
[[nodiscard]] Result<Document> parse(std::string_view payload);

// " at line L column C" for the byte offset `consumed` (C counts the bytes of
// the line up to and including the last consumed one).
std::string position_suffix(std::string_view payload, std::size_t consumed);

// Fails with "trailing characters" unless only JSON white space follows.
[[nodiscard]] Result<void> check_trailing(std::string_view payload, const Document& document);

// How a decoding message names a value that was found: integer `5`,
// floating point `1.5`, string "x", boolean `true`, unit value, sequence, map.
std::string describe(const Value& value);

} // namespace quorvex::cli::json
