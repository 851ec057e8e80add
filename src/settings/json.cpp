#include "settings/json.h"

#include "core/utf8.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace quorvex::settings::json {

std::string position_text(Position position)
{
    return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

std::string_view type_name(Value::Type type)
{
    switch (type) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Boolean:
        return "a boolean";
    case Value::Type::Number:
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

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

std::string hex4(char32_t c)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kDigits[(c >> shift) & 0xF]);
    return out;
}

// How an unexpected character is named in an error: 'x' when printable ASCII,
// else its code point.
std::string describe_character(char32_t c)
{
    if (c >= 0x21 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    std::string hex = hex4(c);
    if (c > 0xFFFF)
        hex = hex4(c >> 16).substr(2) + hex;
    return "U+" + hex;
}

class Parser
{
public:
    Parser(std::string_view bytes, int max_depth) : m_bytes(bytes), m_max_depth(max_depth) {}

    Result<Value> parse_document()
    {
        skip_space();
        Value value = QV_TRY(parse_value(0));
        skip_space();
        if (!at_end())
            return error("trailing characters after the JSON value");
        return value;
    }

private:
    bool at_end() const { return m_index >= m_bytes.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(m_bytes[m_index]); }

    void bump()
    {
        const unsigned char c = peek();
        ++m_index;
        if (c == '\n') {
            ++m_position.line;
            m_position.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++m_position.column;
        }
    }

    std::unexpected<Error> error_at(Position position, std::string what) const
    {
        return fail(ErrorKind::InvalidInput, std::move(what) + position_text(position));
    }
    std::unexpected<Error> error(std::string what) const { return error_at(m_position, std::move(what)); }

    // Names the character at the current position (for "unexpected ..." errors).
    std::unexpected<Error> unexpected_character()
    {
        if (at_end())
            return error("unexpected end of input");
        const Utf8Char decoded = decode_utf8(m_bytes, m_index);
        if (!decoded.valid)
            return error("invalid UTF-8");
        const char32_t c = decoded.code_point;
        if (c == 0xFEFF)
            return error("unexpected byte-order mark");
        return error("unexpected character " + describe_character(c));
    }

    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            bump();
    }

    Result<Value> parse_value(int depth)
    {
        if (at_end())
            return error("unexpected end of input");
        Value value;
        value.position = m_position;
        switch (peek()) {
        case '{':
            return parse_object(std::move(value), depth + 1);
        case '[':
            return parse_array(std::move(value), depth + 1);
        case '"':
            value.type = Value::Type::String;
            value.text = QV_TRY(parse_string());
            return value;
        case 't':
            QV_TRY(expect_literal("true"));
            value.type = Value::Type::Boolean;
            value.boolean = true;
            return value;
        case 'f':
            QV_TRY(expect_literal("false"));
            value.type = Value::Type::Boolean;
            return value;
        case 'n':
            QV_TRY(expect_literal("null"));
            return value;
        default:
            break;
        }
        if (peek() == '-' || is_digit(peek())) {
            value.type = Value::Type::Number;
            value.text = QV_TRY(parse_number());
            return value;
        }
        return unexpected_character();
    }

    Result<void> expect_literal(std::string_view literal)
    {
        const Position start = m_position;
        for (char expected : literal) {
            if (at_end() || peek() != static_cast<unsigned char>(expected))
                return error_at(start, "invalid literal, expected " + std::string(literal));
            bump();
        }
        return {};
    }

    Result<void> enter(int depth) const
    {
        if (depth > m_max_depth)
            return error("nesting deeper than " + std::to_string(m_max_depth) + " levels");
        return {};
    }

    Result<Value> parse_array(Value value, int depth)
    {
        QV_TRY(enter(depth));
        value.type = Value::Type::Array;
        bump(); // '['
        skip_space();
        if (!at_end() && peek() == ']') {
            bump();
            return value;
        }
        while (true) {
            skip_space();
            if (!at_end() && peek() == ']')
                return error("trailing comma");
            value.items.push_back(QV_TRY(parse_value(depth)));
            skip_space();
            if (at_end())
                return error("unexpected end of input, expected ',' or ']'");
            if (peek() == ']') {
                bump();
                return value;
            }
            if (peek() != ',')
                return error("expected ',' or ']'");
            bump();
        }
    }

    Result<Value> parse_object(Value value, int depth)
    {
        QV_TRY(enter(depth));
        value.type = Value::Type::Object;
        bump(); // '{'
        skip_space();
        if (!at_end() && peek() == '}') {
            bump();
            return value;
        }
        std::unordered_set<std::string> keys;
        while (true) {
            skip_space();
            if (at_end())
                return error("unexpected end of input, expected a key");
            if (peek() == '}')
                return error("trailing comma");
            if (peek() != '"')
                return error("expected a string key");
            Member member;
            member.key_position = m_position;
            member.key = QV_TRY(parse_string());
            if (!keys.insert(member.key).second)
                return error_at(member.key_position, "duplicate key \"" + member.key + "\"");
            skip_space();
            if (at_end() || peek() != ':')
                return error("expected ':'");
            bump();
            skip_space();
            member.value = QV_TRY(parse_value(depth));
            value.members.push_back(std::move(member));
            skip_space();
            if (at_end())
                return error("unexpected end of input, expected ',' or '}'");
            if (peek() == '}') {
                bump();
                return value;
            }
            if (peek() != ',')
                return error("expected ',' or '}'");
            bump();
        }
    }

    Result<std::string> parse_number()
    {
        const std::size_t start = m_index;
        if (peek() == '-')
            bump();
        if (at_end() || !is_digit(peek()))
            return error("invalid number, expected a digit");
        if (peek() == '0') {
            bump();
        } else {
            while (!at_end() && is_digit(peek()))
                bump();
        }
        if (!at_end() && peek() == '.') {
            bump();
            if (at_end() || !is_digit(peek()))
                return error("invalid number, expected a digit after '.'");
            while (!at_end() && is_digit(peek()))
                bump();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            bump();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                bump();
            if (at_end() || !is_digit(peek()))
                return error("invalid number, expected a digit in the exponent");
            while (!at_end() && is_digit(peek()))
                bump();
        }
        return std::string(m_bytes.substr(start, m_index - start));
    }

    Result<char32_t> parse_hex4()
    {
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end())
                return error("unexpected end of input in a \\u escape");
            const unsigned char c = peek();
            int digit = -1;
            if (is_digit(c))
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return error("invalid \\u escape, expected a hexadecimal digit");
            value = value * 16 + static_cast<char32_t>(digit);
            bump();
        }
        return value;
    }

    // After the backslash and 'u'; joins a surrogate pair.
    Result<char32_t> parse_unicode_escape(Position escape_start)
    {
        const char32_t first = QV_TRY(parse_hex4());
        if (first >= 0xDC00 && first <= 0xDFFF)
            return error_at(escape_start, "unpaired surrogate in a \\u escape");
        if (first < 0xD800 || first > 0xDBFF)
            return first;
        if (m_bytes.substr(m_index, 2) != "\\u")
            return error_at(escape_start, "unpaired surrogate in a \\u escape");
        bump();
        bump();
        const char32_t second = QV_TRY(parse_hex4());
        if (second < 0xDC00 || second > 0xDFFF)
            return error_at(escape_start, "unpaired surrogate in a \\u escape");
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    Result<void> parse_escape(std::string& out)
    {
        const Position start = m_position;
        bump(); // backslash
        if (at_end())
            return error("unexpected end of input in a string");
        const unsigned char c = peek();
        bump();
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(static_cast<char>(c));
            return {};
        case 'b':
            out.push_back('\b');
            return {};
        case 'f':
            out.push_back('\f');
            return {};
        case 'n':
            out.push_back('\n');
            return {};
        case 'r':
            out.push_back('\r');
            return {};
        case 't':
            out.push_back('\t');
            return {};
        case 'u':
            append_utf8(out, QV_TRY(parse_unicode_escape(start)));
            return {};
        default:
            return error_at(start, "invalid escape sequence");
        }
    }

    Result<std::string> parse_string()
    {
        bump(); // opening quotation mark
        std::string out;
        while (true) {
            if (at_end())
                return error("unexpected end of input in a string");
            const unsigned char c = peek();
            if (c == '"') {
                bump();
                return out;
            }
            if (c == '\\') {
                QV_TRY(parse_escape(out));
                continue;
            }
            if (c < 0x20)
                return error("control character " + describe_character(c) + " in a string");
            const Utf8Char decoded = decode_utf8(m_bytes, m_index);
            if (!decoded.valid)
                return error("invalid UTF-8 in a string");
            const std::size_t end = m_index + decoded.length;
            out.append(m_bytes.substr(m_index, decoded.length));
            while (m_index < end)
                bump();
        }
    }

    std::string_view m_bytes;
    int m_max_depth = kMaxDepth;
    std::size_t m_index = 0;
    Position m_position;
};

// The decimal exponent of the first non-zero digit is positive for the
// magnitudes that overflow a float and negative for those that underflow.
bool literal_overflows(std::string_view literal)
{
    long long leading_exponent = 0;
    bool seen_nonzero = false;
    bool in_fraction = false;
    std::size_t i = literal.starts_with('-') ? 1 : 0;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
        const char c = literal[i];
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        if (seen_nonzero) {
            if (!in_fraction)
                ++leading_exponent;
            continue;
        }
        if (in_fraction)
            --leading_exponent;
        seen_nonzero = c != '0';
    }
    if (i < literal.size()) {
        long long exponent = 0;
        const char* first = literal.data() + i + 1;
        if (*first == '+')
            ++first;
        const auto [ptr, ec] = std::from_chars(first, literal.data() + literal.size(), exponent);
        (void)ptr;
        if (ec == std::errc::result_out_of_range)
            return *first != '-';
        leading_exponent += exponent;
    }
    return leading_exponent >= 0;
}

} // namespace

Result<Value> parse(std::string_view bytes)
{
    return parse(bytes, kMaxDepth);
}

Result<Value> parse(std::string_view bytes, int max_depth)
{
    return Parser(bytes, max_depth).parse_document();
}

float number_to_float(std::string_view literal)
{
    const char* first = literal.data();
    const char* last = first + literal.size();
    float value = 0.0f;
    if (std::from_chars(first, last, value).ec == std::errc())
        return value;
    // Out of the float range. A double may still hold it (a float subnormal).
    double wide = 0.0;
    if (std::from_chars(first, last, wide).ec == std::errc() && std::fabs(wide) <= std::numeric_limits<float>::max())
        return static_cast<float>(wide);
    const bool negative = literal.starts_with('-');
    if (literal_overflows(literal))
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return negative ? -0.0f : 0.0f;
}

void append_string(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
            continue;
        }
        out.push_back(ch);
    }
    out.push_back('"');
}

void append_float(std::string& out, float value)
{
    assert(std::isfinite(value) && "JSON cannot hold infinities or NaN");
    char buffer[64];
    // Fixed notation with no precision is the shortest form that reads back
    // as the same float.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    assert(ec == std::errc() && "64 characters hold any fixed-notation float");
    const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out += digits;
    if (digits.find('.') == std::string_view::npos)
        out += ".0";
}

} // namespace quorvex::settings::json
