/*
 * Parses JSON and turns a failure into one message that ends with a line and a column.
 * parse_located() runs the reader and hands its error to describe(), which picks the wording and
 * the byte to blame, first by what was expected and then by the fault. position_at() then converts
 * that byte offset by counting through the text from its start. The error holds offsets only, so
 * the wording needs the very bytes that were parsed.
 */
#include "core/json_position.h"

#include "core/hex.h"
#include "core/utf8.h"

#include <algorithm>
#include <utility>

namespace quorvex::core::json {

// Columns count characters, not bytes: UTF-8 continuation bytes, 10xxxxxx in binary, are passed
// over. In a second line ` "é" x` the x is seven bytes in but six characters along, so its column
// is 6. An offset past the end is taken as the end.
Position position_at(std::string_view text, std::size_t offset)
{
    Position position;
    offset = std::min(offset, text.size());
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++position.column;
        }
    }
    return position;
}

// Begins with a space so that it can be appended directly to a message.
std::string position_text(Position position)
{
    return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// The names carry their article to fit into a sentence, and the three number types share one, as
// JSON knows a single number type.
std::string_view type_name(Value::Type type)
{
    switch (type) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Boolean:
        return "a boolean";
    case Value::Type::Unsigned:
    case Value::Type::Signed:
    case Value::Type::Float:
        return "a number";
    case Value::Type::String:
        return "a string";
    case Value::Type::Array:
        return "an array";
    case Value::Type::Object:
        return "an object";
    }
    unreachable("json value type");
}

namespace {

// Writes the low 16 bits as four digits; the casts drop the higher ones.
std::string hex4(char32_t c)
{
    std::string out;
    append_hex(out, static_cast<unsigned char>(c >> 8), HexLetters::Upper);
    append_hex(out, static_cast<unsigned char>(c), HexLetters::Upper);
    return out;
}

// How an unexpected character is named in an error: 'x' when printable ASCII,
// else its code point.
std::string describe_character(char32_t c)
{
    // The space is left out of the quoted range and appears as U+0020.
    if (c >= 0x21 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    std::string hex = hex4(c);
    // Above 0xFFFF two more digits go in front: 0x1F600 gives "F600", then "01" from "0001", so
    // "U+01F600".
    if (c > 0xFFFF)
        hex = hex4(c >> 16).substr(2) + hex;
    return "U+" + hex;
}

// A character where no value can start.
std::string unexpected_character(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return "unexpected end of input";
    const Utf8Char decoded = decode_utf8(text, at);
    if (!decoded.valid)
        return "invalid UTF-8";
    // parse_located() leaves the byte_order_mark option off, so a text that starts with a mark
    // ends up here.
    if (decoded.code_point == 0xFEFF)
        return "unexpected byte-order mark";
    return "unexpected character " + describe_character(decoded.code_point);
}

// What is wrong inside a string, number or literal, said of error.at.
std::string malformed_token(std::string_view text, const ParseError& error)
{
    switch (error.fault) {
    case Fault::BadLiteral: {
        const char first = text[error.token];
        return std::string("invalid literal, expected ") + (first == 't' ? "true" : first == 'f' ? "false" : "null");
    }
    case Fault::DigitAfterMinus:
        return "invalid number, expected a digit";
    case Fault::DigitAfterPoint:
        return "invalid number, expected a digit after '.'";
    case Fault::DigitAfterExponent:
    case Fault::DigitAfterExponentSign:
        return "invalid number, expected a digit in the exponent";
    case Fault::UnterminatedString:
    case Fault::UnterminatedEscape:
        return "unexpected end of input in a string";
    case Fault::BadEscape:
        return "invalid escape sequence";
    case Fault::BadUnicodeEscape:
        // The reader reports the text's size as the offset when the text ends among the four
        // digits, so this also keeps the two cases apart.
        return error.at >= text.size() ? "unexpected end of input in a \\u escape"
                                       : "invalid \\u escape, expected a hexadecimal digit";
    case Fault::LoneHighSurrogate:
    case Fault::LoneLowSurrogate:
        return "unpaired surrogate in a \\u escape";
    case Fault::ControlCharacter:
        return "control character " + describe_character(static_cast<unsigned char>(text[error.at])) + " in a string";
    case Fault::InvalidUtf8:
        return "invalid UTF-8 in a string";
    // describe() words the first three itself or sends them elsewhere; the last two need options
    // that parse_located() leaves off.
    case Fault::Unexpected:
    case Fault::TooDeep:
    case Fault::DuplicateKey:
    case Fault::NumberOutOfRange:
    case Fault::BadByteOrderMark:
        break;
    }
    unreachable("not a fault inside a token");
}

// The message and the byte it names. Where the reader wanted punctuation or
// the end, only the first byte of what stood there counts.
std::pair<std::string, std::size_t> describe(std::string_view text, const ParseError& error, int max_depth)
{
    const bool at_end = error.found == Token::End;
    // The expectation is tested before the fault: `[1 "a` is an unterminated string to the reader,
    // yet it is worded as a missing ',' or ']' at the quotation mark.
    switch (error.expected) {
    case Expected::End:
        return {"trailing characters after the JSON value", error.token};
    case Expected::Colon:
        return {"expected ':'", error.token};
    case Expected::CommaOrEndArray:
        return {at_end ? "unexpected end of input, expected ',' or ']'" : "expected ',' or ']'", error.token};
    case Expected::CommaOrEndObject:
        return {at_end ? "unexpected end of input, expected ',' or '}'" : "expected ',' or '}'", error.token};
    case Expected::Key:
    case Expected::KeyAfterComma:
        // A duplicate key is also a String token, so it must be caught before the next test, which
        // would pass it to malformed_token().
        if (error.fault == Fault::DuplicateKey)
            return {"duplicate key \"" + error.key + "\"", error.at};
        if (error.found == Token::String)
            return {malformed_token(text, error), error.at};
        if (at_end)
            return {"unexpected end of input, expected a key", error.token};
        if (error.expected == Expected::KeyAfterComma && error.found == Token::EndObject)
            return {"trailing comma", error.token};
        return {"expected a string key", error.token};
    case Expected::Value:
    case Expected::ValueAfterComma:
        if (error.fault == Fault::TooDeep)
            return {"nesting deeper than " + std::to_string(max_depth) + " levels", error.at};
        // TooDeep has to be ruled out first, since malformed_token() has no wording for it.
        if (error.fault != Fault::Unexpected)
            return {malformed_token(text, error), error.at};
        // `[1,]` is blamed on the closing bracket, whereas `[1,,2]` falls through to an unexpected
        // ',' at the second comma.
        if (error.expected == Expected::ValueAfterComma && error.found == Token::EndArray)
            return {"trailing comma", error.token};
        return {unexpected_character(text, error.token), error.token};
    }
    unreachable("json expectation");
}

} // namespace

Result<Value> parse_located(std::string_view bytes, int max_depth)
{
    Options options;
    options.max_depth = max_depth;
    auto parsed = parse(bytes, options);
    if (!parsed) {
        // Gets the same max_depth as the reader, so the limit quoted is the one applied.
        auto [what, at] = describe(bytes, parsed.error(), max_depth);
        return fail(ErrorKind::InvalidInput, std::move(what) + position_text(position_at(bytes, at)));
    }
    return std::move(*parsed);
}

} // namespace quorvex::core::json
