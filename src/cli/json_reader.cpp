/*
 * Parses JSON text with the core reader and words its failures as fixed message texts that end in
 * a line and column. A failed parse hands its ParseError to message, which either returns a
 * complete text or joins the context from place_of with what token_fault or token_name says;
 * position_suffix then adds the place. On success the caller decodes the document first and calls
 * check_trailing afterwards, with the same payload, because the document keeps only an offset into
 * it. The functions share no state beyond the arguments they pass on.
 */
#include "cli/json_reader.h"

#include <array>
#include <cstdio>

namespace quorvex::cli::json {

namespace {

using quorvex::core::json::Expected;
using quorvex::core::json::Fault;
using quorvex::core::json::ParseError;
using quorvex::core::json::Token;

constexpr int kMaxDepth = 127;

// Indexed directly by the byte's value, so the order must stay that of the codes 0x00 to 0x1F; an
// index of 0x20 or more would read past the end.
constexpr std::array<const char*, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};

std::string hex_code(unsigned char c)
{
    std::array<char, 9> text{};
    // The precision pads to four digits, so 0x1F gives U+001F: six characters and the terminator,
    // which fit the nine bytes.
    std::snprintf(text.data(), text.size(), "U+%.4X", c);
    return text.data();
}

// The text read up to the fault, control characters written as <U+001F>.
std::string excerpt(std::string_view payload, const ParseError& error)
{
    std::string out;
    // Bounded by the payload as well as by error.end, so an end reported past the last byte reads
    // nothing outside the text.
    for (std::size_t i = error.excerpt; i < error.end && i < payload.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the
        // control-character test below without this cast.
        const auto c = static_cast<unsigned char>(payload[i]);
        if (c <= 0x1F)
            out += "<" + hex_code(c) + ">";
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// What is wrong with a malformed token, in the lexer's words.
std::string token_fault(std::string_view payload, const ParseError& error)
{
    switch (error.fault) {
    case Fault::BadLiteral:
    case Fault::Unexpected: // a byte that begins no token
        return "invalid literal";
    case Fault::DigitAfterMinus:
        return "invalid number; expected digit after '-'";
    case Fault::DigitAfterPoint:
        return "invalid number; expected digit after '.'";
    case Fault::DigitAfterExponent:
        return "invalid number; expected '+', '-', or digit after exponent";
    case Fault::DigitAfterExponentSign:
        return "invalid number; expected digit after exponent sign";
    case Fault::UnterminatedString:
        return "invalid string: missing closing quote";
    case Fault::UnterminatedEscape:
    case Fault::BadEscape:
        return "invalid string: forbidden character after backslash";
    case Fault::BadUnicodeEscape:
        return "invalid string: '\\u' must be followed by 4 hex digits";
    case Fault::LoneHighSurrogate:
        return "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    case Fault::LoneLowSurrogate:
        return "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
    case Fault::ControlCharacter: {
        // Needs error.at to be the offset of the control byte itself, since c also indexes
        // kControlNames without a check.
        const auto c = static_cast<unsigned char>(payload[error.at]);
        std::string escape = "\\u" + hex_code(c).substr(2);
        switch (c) {
        case '\b':
            escape += " or \\b";
            break;
        case '\t':
            escape += " or \\t";
            break;
        case '\n':
            escape += " or \\n";
            break;
        case '\f':
            escape += " or \\f";
            break;
        case '\r':
            escape += " or \\r";
            break;
        default:
            break;
        }
        return "invalid string: control character " + hex_code(c) + " (" + kControlNames[c] + ") must be escaped to " +
               escape;
    }
    case Fault::InvalidUtf8:
        return "invalid string: ill-formed UTF-8 byte";
    case Fault::BadByteOrderMark:
        return "invalid BOM; must be 0xEF 0xBB 0xBF if given";
    // The depth and range faults are answered by message before it gets here, and parse switches
    // the check for unique keys off, so these have no lexer wording.
    case Fault::TooDeep:
    case Fault::DuplicateKey:
    case Fault::NumberOutOfRange:
        break;
    }
    return {};
}

std::string token_name(std::string_view payload, const ParseError& error)
{
    switch (error.found) {
    // A NUL byte is named like the real end, so one in the middle of the text reads as "unexpected
    // end of input".
    case Token::End:
    case Token::Nul:
        return "end of input";
    case Token::BeginObject:
        return "'{'";
    case Token::EndObject:
        return "'}'";
    case Token::BeginArray:
        return "'['";
    case Token::EndArray:
        return "']'";
    case Token::Colon:
        return "':'";
    case Token::Comma:
        return "','";
    case Token::String:
        return "string literal";
    case Token::Number:
        return "number literal";
    case Token::Literal:
        // The three literals share one token kind; the first byte at error.token tells them apart.
        return payload[error.token] == 't'   ? "true literal"
               : payload[error.token] == 'f' ? "false literal"
                                             : "null literal";
    // Has no name because message treats a stray byte as malformed and asks token_fault instead.
    case Token::Stray:
        break;
    }
    return {};
}

// What the reader was in, and the token it wanted, in the parser's words.
struct Place {
    const char* context;
    const char* wanted;
};

Place place_of(Expected expected)
{
    switch (expected) {
    case Expected::Value:
    case Expected::ValueAfterComma:
    case Expected::End:
        return {"value", "'[', '{', or a literal"};
    case Expected::Key:
    case Expected::KeyAfterComma:
        return {"object key", "string literal"};
    case Expected::Colon:
        return {"object separator", "':'"};
    // Only the closing bracket is named, though a comma would do as well: a number found here
    // gives "syntax error while parsing array - unexpected number literal; expected ']'".
    case Expected::CommaOrEndArray:
        return {"array", "']'"};
    case Expected::CommaOrEndObject:
        return {"object", "'}'"};
    }
    return {"value", ""};
}

// The text ends where a token should stand: serde's words, by what was open.
std::string end_of_input(Expected expected)
{
    switch (expected) {
    case Expected::Key:
    case Expected::KeyAfterComma:
    case Expected::CommaOrEndObject:
        return "EOF while parsing an object";
    case Expected::CommaOrEndArray:
        return "EOF while parsing a list";
    case Expected::Value:
    case Expected::ValueAfterComma:
    case Expected::Colon:
    case Expected::End:
        break;
    }
    return "EOF while parsing a value";
}

std::string message(std::string_view payload, const ParseError& error)
{
    // The order of the tests matters: faults with a complete text of their own come first, then
    // the end of the input, and only what remains gets the composed syntax error.
    if (error.fault == Fault::TooDeep)
        return "recursion limit exceeded";
    if (error.fault == Fault::NumberOutOfRange) {
        // The literal alone, read again without the range check.
        quorvex::core::json::Options literal;
        // Lets the second read stop after the number, so for [1e999, 2] it starts at the 1 and
        // quotes just 1e999. The end it returns counts from rest, not from payload; if this read
        // fails, the quotes stay empty.
        literal.whole_text = false;
        const std::string_view rest = payload.substr(error.token);
        const auto number = quorvex::core::json::parse(rest, literal);
        return "[json.exception.out_of_range.406] number overflow parsing '" +
               std::string(rest.substr(0, number ? number->end : 0)) + "'";
    }
    const bool read_to_end = error.end >= payload.size();
    // Limited to Fault::Unexpected, so a number that breaks off after its minus sign keeps the
    // syntax-error wording even at the end of the text.
    const bool end_token = error.fault == Fault::Unexpected && (error.found == Token::End || error.found == Token::Nul);
    if (read_to_end && error.fault == Fault::UnterminatedString)
        return "EOF while parsing a string";
    if (read_to_end && end_token)
        return end_of_input(error.expected);

    const Place place = place_of(error.expected);
    const bool at_value = error.expected == Expected::Value || error.expected == Expected::ValueAfterComma;
    // A stray byte carries Fault::Unexpected too but forms no token, so it is worded by
    // token_fault with the excerpt of what was read.
    const bool malformed = error.fault != Fault::Unexpected || error.found == Token::Stray;
    std::string text = std::string("syntax error while parsing ") + place.context + " - ";
    if (malformed)
        text += token_fault(payload, error) + "; last read: '" + excerpt(payload, error) + "'";
    else
        text += "unexpected " + token_name(payload, error);
    // A malformed token where a value belongs is told without what was wanted.
    if (!(at_value && malformed))
        text += std::string("; expected ") + place.wanted;
    return text;
}

} // namespace

std::string position_suffix(std::string_view payload, std::size_t consumed)
{
    // An offset past the end counts as the end, which keeps the loop inside the payload.
    if (consumed > payload.size())
        consumed = payload.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (payload[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

Result<Document> parse(std::string_view payload)
{
    quorvex::core::json::Options options;
    options.max_depth = kMaxDepth;
    options.unique_keys = false;
    options.byte_order_mark = true;
    options.finite_numbers = true;
    options.whole_text = false;
    auto parsed = quorvex::core::json::parse(payload, options);
    if (!parsed)
        return fail(ErrorKind::Protocol,
                    message(payload, parsed.error()) + position_suffix(payload, parsed.error().end));
    Document document;
    // Taken before the value is moved out of parsed.
    document.trailing_at = parsed->end;
    document.root = std::move(*parsed);
    return document;
}

Result<void> check_trailing(std::string_view payload, const Document& document)
{
    // trailing_at is meaningful only for the payload the document was parsed from.
    if (auto end = quorvex::core::json::expect_end(payload, document.trailing_at); !end)
        return fail(ErrorKind::Protocol, "trailing characters" + position_suffix(payload, end.error().end));
    return {};
}

std::string describe(const Value& value)
{
    switch (value.type) {
    case Value::Type::Null:
        return "unit value";
    case Value::Type::Boolean:
        return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Type::Signed:
        return "integer `" + std::to_string(value.signed_value) + "`";
    case Value::Type::Unsigned:
        return "integer `" + std::to_string(value.unsigned_value) + "`";
    case Value::Type::Float:
        // Uses the text kept with the value, so the number is not reformatted to the six decimals
        // of std::to_string.
        return "floating point `" + value.text + "`";
    case Value::Type::String:
        // The text goes in as it is, so a quote or newline inside the string appears unescaped in
        // the message.
        return "string \"" + value.text + "\"";
    case Value::Type::Array:
        return "sequence";
    case Value::Type::Object:
        return "map";
    }
    return {};
}

} // namespace quorvex::cli::json
