#pragma once

// A strict JSON reader for the pipe protocol's decoders. Unlike a plain
// document parse it keeps every member of an object in order (so that a
// repeated member can be refused) and the byte offset where each value ends
// (so that a decoding error can say where it was found).

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::cli::json {

struct Member;

struct Value {
    enum class Type { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    std::string text; // a string's value, or a float's literal
    std::vector<Value> items;
    std::vector<Member> members;
    std::size_t end = 0; // bytes of the payload consumed when the value ended
};

struct Member {
    std::string key;
    std::size_t key_end = 0;
    Value value;
};

struct Document {
    Value root;
    std::size_t trailing_at = 0; // first byte after the root value
};

// Parses exactly one JSON value (objects and arrays at most 127 deep).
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
