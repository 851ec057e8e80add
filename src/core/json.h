#pragma once

// The one strict JSON reader, for settings.json, transfer records, the pipe
// protocol and the update feed. It accepts RFC 8259 JSON text in UTF-8: no
// comments, no trailing commas, nothing but white space after the value. It
// keeps every member of an object in file order and the byte range of every
// value and key, so that a decoder can say where a document is wrong.
//
// A failure is a ParseError: what went wrong, what the reader was looking for
// and what stood there, and three byte offsets. The settings file and the
// transfer records word it by line and character (json_position.h); the pipe
// protocol words it as its peers expect, beside its own code.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::core::json {

struct Member;

struct Value {
    enum class Type { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0; // Unsigned: an integer from 0 to 2^64-1 ("-0" too)
    std::int64_t signed_value = 0;    // Signed: a negative integer that fits 64 bits
    // String: the decoded UTF-8. A number: its literal as written; Float is
    // any other number (a fraction, an exponent, an integer beyond 64 bits).
    std::string text;
    std::vector<Value> items;    // Array
    std::vector<Member> members; // Object, in text order; a key may repeat unless the reader refuses it
    std::size_t start = 0;       // the value's first byte
    std::size_t end = 0;         // one past its last byte

    bool is_number() const { return type == Type::Unsigned || type == Type::Signed || type == Type::Float; }
};

struct Member {
    std::string key;
    std::size_t key_start = 0; // the opening quotation mark
    std::size_t key_end = 0;   // one past the closing one
    Value value;
};

// What the reader was looking for when it failed.
enum class Expected : std::uint8_t {
    Value,            // the document's value, a member's value, an array's first item
    ValueAfterComma,  // an array's next item
    Key,              // an object's first key
    KeyAfterComma,    // an object's next key
    Colon,            // after a key
    CommaOrEndArray,  // after an item
    CommaOrEndObject, // after a member's value
    End,              // after the document's value: only white space
};

// The token that stood there, told by its first byte.
enum class Token : std::uint8_t {
    End, // the end of the text
    Nul, // a NUL byte
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Colon,
    Comma,
    String,
    Number,
    Literal, // t, f or n
    Stray,   // a byte that begins no token
};

enum class Fault : std::uint8_t {
    Unexpected,       // the token is not what was expected
    TooDeep,          // containers nested deeper than the limit
    DuplicateKey,     // a key the object already has (Options::unique_keys)
    NumberOutOfRange, // beyond the range of a double (Options::finite_numbers)
    // The token itself is malformed:
    BadLiteral,             // not the whole of true, false or null
    DigitAfterMinus,        // "-" not followed by a digit
    DigitAfterPoint,        // "." not followed by a digit
    DigitAfterExponent,     // "e" not followed by a sign or a digit
    DigitAfterExponentSign, // "e+" or "e-" not followed by a digit
    UnterminatedString,     // the text ends inside a string
    UnterminatedEscape,     // the text ends right after a backslash
    BadEscape,              // a backslash before anything but " \ / b f n r t u
    BadUnicodeEscape,       // "\u" not followed by four hexadecimal digits
    LoneHighSurrogate,      // a high surrogate escape without a low one after it
    LoneLowSurrogate,       // a low surrogate escape without a high one before it
    ControlCharacter,       // U+0000 to U+001F not escaped
    InvalidUtf8,            // bytes in a string that form no character
    BadByteOrderMark,       // the start of a byte-order mark, not all of it (Options::byte_order_mark)
};

struct ParseError {
    Fault fault = Fault::Unexpected;
    Expected expected = Expected::Value;
    Token found = Token::End;
    std::size_t token = 0; // where the token in question begins
    // Where the fault lies: the token's start, or inside a malformed string or
    // number the byte that broke it (a surrogate: its escape's backslash; bad
    // UTF-8: its first byte).
    std::size_t at = 0;
    // How far the text had been read when the fault showed: past the token
    // found (a number also past the byte that ended it), or past the byte that
    // broke a malformed one; never beyond the text.
    std::size_t end = 0;
    // The start of the text that led up to the fault, for a message that
    // quotes it: the token when it is a string or a number, else the last
    // string or number before it (or the text's start).
    std::size_t excerpt = 0;
    std::string key; // DuplicateKey: the key, decoded
};

struct Options {
    int max_depth = 128;          // containers nest at most this deep
    bool unique_keys = true;      // refuse a key twice in one object
    bool byte_order_mark = false; // skip a leading UTF-8 byte-order mark
    bool finite_numbers = false;  // refuse numbers beyond the range of a double
    bool whole_text = true;       // refuse anything but white space after the value
};

// Parses one JSON value from the start of `text`.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text, const Options& options = {});

// Succeeds when only JSON white space follows `from`; else the error names
// the first other byte (Expected::End).
[[nodiscard]] std::expected<void, ParseError> expect_end(std::string_view text, std::size_t from);

// A number literal (valid JSON grammar) as the nearest double, whatever the
// C locale: magnitudes beyond the double range give an infinity, tiny ones
// zero, each with the literal's sign.
double number_to_double(std::string_view literal);

} // namespace quorvex::core::json
