/*
 * Turns JSON text into a tree of values by recursive descent, stopping at the first fault. parse()
 * builds a Reader whose methods share one cursor, m_at: parse_value() picks a branch from the next
 * byte, containers recurse through it, and strings, numbers and literals go to scanners that leave
 * the cursor just past what they took. A token in the wrong place is run through the same
 * scanners, so a malformed one is reported as malformed rather than as misplaced. expect_end() and
 * number_to_double() need no Reader and can be called on their own.
 */
#include "core/json.h"

#include "core/hex.h"
#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace quorvex::core::json {

namespace {

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// These four are the white space JSON allows; a form feed or a vertical tab is left to be reported
// as a stray byte.
bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Classifies by the first byte alone: "nope" is a Literal and "-x" a Number here, and the scanners
// find out later that they are malformed. An offset at or past the end gives Token::End, so
// callers need no bounds check of their own.
Token token_at(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return Token::End;
    switch (text[at]) {
    case '\0':
        return Token::Nul;
    case '{':
        return Token::BeginObject;
    case '}':
        return Token::EndObject;
    case '[':
        return Token::BeginArray;
    case ']':
        return Token::EndArray;
    case ':':
        return Token::Colon;
    case ',':
        return Token::Comma;
    case '"':
        return Token::String;
    case 't':
    case 'f':
    case 'n':
        return Token::Literal;
    case '-':
        return Token::Number;
    default:
        return is_digit(static_cast<unsigned char>(text[at])) ? Token::Number : Token::Stray;
    }
}

// Reads one document: the cursor is not reset, so a second call of document() would carry on where
// the first stopped. The text and the options are referred to, not copied, and must outlive the
// reader.
class Reader
{
public:
    Reader(std::string_view text, const Options& options) : m_text(text), m_options(options) {}

    std::expected<Value, ParseError> document()
    {
        // No JSON value starts with 0xEF, so with the option on this byte commits the reader to a
        // whole mark. With it off, parse_value() refuses the byte as a stray.
        if (m_options.byte_order_mark && !m_text.empty() && static_cast<unsigned char>(m_text[0]) == 0xEF) {
            // substr() clamps, so a text of one or two bytes compares unequal. The count below
            // follows the bytes: EF alone gives 1, EF 41 gives 2, EF BB 41 gives 3.
            if (m_text.substr(0, 3) != "\xEF\xBB\xBF") {
                // The bytes are read one at a time up to the first that does not fit.
                const std::size_t read = m_text.size() < 2 || static_cast<unsigned char>(m_text[1]) != 0xBB
                                             ? std::min<std::size_t>(m_text.size(), 2)
                                             : std::min<std::size_t>(m_text.size(), 3);
                return std::unexpected(
                    ParseError{Fault::BadByteOrderMark, Expected::Value, Token::Stray, 0, 0, read, 0, {}});
            }
            m_at = 3;
        }
        auto value = parse_value(Expected::Value, 0);
        if (!value)
            return value;
        // With whole_text off, whatever follows the value is left unread, and value.end tells the
        // caller where it begins.
        if (m_options.whole_text) {
            if (auto end = expect_end(m_text, m_at); !end)
                return std::unexpected(std::move(end).error());
        }
        return value;
    }

private:
    using Failure = std::unexpected<ParseError>;

    // End offsets are worked out as one past the byte examined, which may not exist: at the end of
    // a 5-byte text, 6 comes back as 5.
    std::size_t capped(std::size_t at) const { return std::min(at, m_text.size()); }
    // Not bounds-checked, so `at` must be known to lie inside the text.
    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(m_text[at]); }

    // A fault inside the token that starts at `token`.
    Failure malformed(Fault fault, Expected expected, Token found, std::size_t token, std::size_t at, std::size_t end,
                      std::size_t excerpt) const
    {
        return Failure(ParseError{fault, expected, found, token, at, capped(end), excerpt, {}});
    }

    void skip_space()
    {
        while (m_at < m_text.size() && is_space(byte(m_at)))
            ++m_at;
    }

    // The token at m_at does not fit: read it whole, so that the error can
    // say what it was and how far the text was read, or how it is malformed.
    Failure unexpected(Expected expected)
    {
        const std::size_t start = m_at;
        const Token found = token_at(m_text, start);
        std::size_t end = start + 1;
        std::size_t excerpt = m_last_scalar;
        switch (found) {
        case Token::End:
            end = m_text.size();
            break;
        case Token::String: {
            std::string scratch;
            // The decoded text is thrown away; the scan is run for its end offset and its faults.
            // `[1 "a` gives UnterminatedString, not Unexpected, with the expectation passed in.
            if (auto scanned = scan_string(expected, scratch); !scanned)
                return Failure(std::move(scanned).error());
            end = m_at;
            excerpt = start;
            break;
        }
        case Token::Number: {
            Value scratch;
            // The range check is off, so a misplaced 1e999 is reported as unexpected whatever
            // finite_numbers says.
            if (auto scanned = scan_number(expected, scratch, false); !scanned)
                return Failure(std::move(scanned).error());
            end = m_at + 1; // a number is known to end only at the byte after it
            excerpt = start;
            break;
        }
        case Token::Literal: {
            Value scratch;
            if (auto scanned = scan_literal(expected, scratch); !scanned)
                return Failure(std::move(scanned).error());
            end = m_at;
            break;
        }
        case Token::Nul:
        case Token::BeginObject:
        case Token::EndObject:
        case Token::BeginArray:
        case Token::EndArray:
        case Token::Colon:
        case Token::Comma:
        case Token::Stray:
            break;
        }
        return Failure(ParseError{Fault::Unexpected, expected, found, start, start, capped(end), excerpt, {}});
    }

    // `depth` counts the containers already open around this value, 0 for the document's own.
    // White space is skipped before `start` is taken, so start to end covers the value alone.
    std::expected<Value, ParseError> parse_value(Expected expected, int depth)
    {
        skip_space();
        Value value;
        value.start = m_at;
        switch (token_at(m_text, m_at)) {
        case Token::BeginObject:
        case Token::BeginArray:
            // Checked before descending, so max_depth also bounds the recursion. With a limit of
            // 2, `[[[` fails at the third bracket, where depth is 2 and 2 + 1 exceeds the limit.
            if (depth + 1 > m_options.max_depth)
                return Failure(ParseError{
                    Fault::TooDeep, expected, token_at(m_text, m_at), m_at, m_at, capped(m_at + 1), m_last_scalar, {}});
            if (byte(m_at) == '{') {
                if (auto parsed = parse_object(value, depth + 1); !parsed)
                    return Failure(std::move(parsed).error());
            } else if (auto parsed = parse_array(value, depth + 1); !parsed) {
                return Failure(std::move(parsed).error());
            }
            break;
        case Token::String:
            value.type = Value::Type::String;
            if (auto scanned = scan_string(expected, value.text); !scanned)
                return Failure(std::move(scanned).error());
            break;
        case Token::Number:
            if (auto scanned = scan_number(expected, value, m_options.finite_numbers); !scanned)
                return Failure(std::move(scanned).error());
            break;
        case Token::Literal:
            if (auto scanned = scan_literal(expected, value); !scanned)
                return Failure(std::move(scanned).error());
            break;
        case Token::End:
        case Token::Nul:
        case Token::EndObject:
        case Token::EndArray:
        case Token::Colon:
        case Token::Comma:
        case Token::Stray:
            return unexpected(expected);
        }
        value.end = m_at;
        return value;
    }

    // Entered with the cursor on the opening bracket, left with it past the closing one. `depth`
    // already counts this array, so it goes to the items unchanged.
    std::expected<void, ParseError> parse_array(Value& value, int depth)
    {
        value.type = Value::Type::Array;
        ++m_at; // '['
        skip_space();
        if (token_at(m_text, m_at) == Token::EndArray) {
            ++m_at;
            return {};
        }
        Expected item = Expected::Value;
        while (true) {
            auto parsed = parse_value(item, depth);
            if (!parsed)
                return Failure(std::move(parsed).error());
            value.items.push_back(std::move(*parsed));
            skip_space();
            const Token next = token_at(m_text, m_at);
            if (next == Token::EndArray) {
                ++m_at;
                return {};
            }
            if (next != Token::Comma)
                return unexpected(Expected::CommaOrEndArray);
            ++m_at;
            // The empty array was settled before the loop, so a closing bracket found where an
            // item is due means a trailing comma, as at offset 3 of `[1,]`.
            item = Expected::ValueAfterComma;
        }
    }

    std::expected<void, ParseError> parse_object(Value& value, int depth)
    {
        value.type = Value::Type::Object;
        ++m_at; // '{'
        skip_space();
        if (token_at(m_text, m_at) == Token::EndObject) {
            ++m_at;
            return {};
        }
        std::unordered_set<std::string> keys;
        Expected key = Expected::Key;
        while (true) {
            skip_space();
            if (token_at(m_text, m_at) != Token::String)
                return unexpected(key);
            Member member;
            member.key_start = m_at;
            if (auto scanned = scan_string(key, member.key); !scanned)
                return Failure(std::move(scanned).error());
            member.key_end = m_at;
            // The && leaves the set empty when repeats are allowed. The check comes before the
            // colon and the value are read, so a repeated key is reported even when what follows
            // it is malformed.
            if (m_options.unique_keys && !keys.insert(member.key).second)
                return Failure(ParseError{Fault::DuplicateKey, key, Token::String, member.key_start, member.key_start,
                                          member.key_end, member.key_start, member.key});
            skip_space();
            if (token_at(m_text, m_at) != Token::Colon)
                return unexpected(Expected::Colon);
            ++m_at;
            auto parsed = parse_value(Expected::Value, depth);
            if (!parsed)
                return Failure(std::move(parsed).error());
            member.value = std::move(*parsed);
            value.members.push_back(std::move(member));
            skip_space();
            const Token next = token_at(m_text, m_at);
            if (next == Token::EndObject) {
                ++m_at;
                return {};
            }
            if (next != Token::Comma)
                return unexpected(Expected::CommaOrEndObject);
            ++m_at;
            key = Expected::KeyAfterComma;
        }
    }

    // Needs the cursor on t, f or n; that byte alone picks the word to match. For null the value
    // is left untouched, so it must arrive as a default Value, whose type is Null.
    std::expected<void, ParseError> scan_literal(Expected expected, Value& value)
    {
        const std::size_t start = m_at;
        std::string_view word = "null";
        if (byte(start) == 't') {
            word = "true";
            value.type = Value::Type::Boolean;
            value.boolean = true;
        } else if (byte(start) == 'f') {
            word = "false";
            value.type = Value::Type::Boolean;
        }
        // The first byte is already matched. For "trux" the mismatch is at k = 3, so the fault's
        // end is start + 4, just past the x.
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (start + k >= m_text.size() || m_text[start + k] != word[k])
                return malformed(Fault::BadLiteral, expected, Token::Literal, start, start, start + k + 1,
                                 m_last_scalar);
        }
        // The byte after the word is not examined: "truex" yields true and leaves the x to
        // whatever is read next.
        m_at = start + word.size();
        return {};
    }

    // Walks the JSON grammar to find where the literal ends, and only then converts it, because
    // from_chars() alone would take forms such as "1." that JSON refuses.
    std::expected<void, ParseError> scan_number(Expected expected, Value& value, bool finite)
    {
        const std::size_t start = m_at;
        m_last_scalar = start;
        const auto fault = [&](Fault f, std::size_t at) {
            return malformed(f, expected, Token::Number, start, at, at + 1, start);
        };
        const auto digit_at = [&](std::size_t at) { return at < m_text.size() && is_digit(byte(at)); };
        std::size_t i = start;
        if (byte(i) == '-')
            ++i;
        if (!digit_at(i))
            return fault(Fault::DigitAfterMinus, i);
        // A leading zero ends the integer part: "012" gives 0 and leaves the cursor on the 1.
        if (byte(i) == '0') {
            ++i;
        } else {
            while (digit_at(i))
                ++i;
        }
        bool integer = true;
        if (i < m_text.size() && byte(i) == '.') {
            integer = false;
            ++i;
            if (!digit_at(i))
                return fault(Fault::DigitAfterPoint, i);
            while (digit_at(i))
                ++i;
        }
        if (i < m_text.size() && (byte(i) == 'e' || byte(i) == 'E')) {
            integer = false;
            ++i;
            if (i < m_text.size() && (byte(i) == '+' || byte(i) == '-')) {
                ++i;
                if (!digit_at(i))
                    return fault(Fault::DigitAfterExponentSign, i);
            } else if (!digit_at(i)) {
                return fault(Fault::DigitAfterExponent, i);
            }
            while (digit_at(i))
                ++i;
        }
        m_at = i;
        value.text.assign(m_text.substr(start, i - start));
        const char* first = value.text.data();
        const char* last = first + value.text.size();
        value.type = Value::Type::Float;
        if (integer && value.text.front() == '-') {
            std::int64_t n = 0;
            if (std::from_chars(first, last, n).ec == std::errc()) {
                // "-0" becomes Unsigned, with unsigned_value at its default 0.
                // -9223372036854775808 still fits as Signed; one lower is out of range and stays
                // Float.
                value.type = n == 0 ? Value::Type::Unsigned : Value::Type::Signed;
                value.signed_value = n;
            }
        } else if (integer) {
            // 18446744073709551615 is the largest that fits; the next integer stays Float, its
            // digits kept in `text`.
            std::uint64_t n = 0;
            if (std::from_chars(first, last, n).ec == std::errc()) {
                value.type = Value::Type::Unsigned;
                value.unsigned_value = n;
            }
        }
        // Integers that fitted 64 bits skip the check, being finite as doubles. 1e400 converts to
        // infinity and is refused; 1e-400 converts to zero and passes.
        if (finite && value.type == Value::Type::Float && !std::isfinite(number_to_double(value.text)))
            return Failure(
                ParseError{Fault::NumberOutOfRange, expected, Token::Number, start, start, capped(i + 1), start, {}});
        return {};
    }

    // Four hexadecimal digits at `at`, or the offset of the first byte that is not one.
    std::expected<char32_t, std::size_t> hex4(std::size_t at) const
    {
        char32_t code = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // The end of the text counts as a failed digit, so the offset returned may equal the
            // text's size.
            const int digit = at + k < m_text.size() ? hex_digit(byte(at + k)) : -1;
            if (digit < 0)
                return std::unexpected(at + k);
            code = code * 16 + static_cast<char32_t>(digit);
        }
        return code;
    }

    // Needs the cursor on the opening quotation mark and an empty `out`, since decoded bytes are
    // appended. On a fault the cursor stays where it was and `out` may hold part of the string.
    std::expected<void, ParseError> scan_string(Expected expected, std::string& out)
    {
        const std::size_t start = m_at;
        const std::size_t size = m_text.size();
        m_last_scalar = start;
        const auto fault = [&](Fault f, std::size_t at, std::size_t end) {
            return malformed(f, expected, Token::String, start, at, end, start);
        };
        std::size_t i = start + 1;
        while (true) {
            if (i >= size)
                return fault(Fault::UnterminatedString, size, size);
            const unsigned char c = byte(i);
            if (c == '"') {
                m_at = i + 1;
                return {};
            }
            if (c == '\\') {
                const std::size_t escape = i;
                if (i + 1 >= size)
                    return fault(Fault::UnterminatedEscape, size, size);
                const unsigned char kind = byte(i + 1);
                i += 2;
                switch (kind) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(static_cast<char>(kind));
                    continue;
                case 'b':
                    out.push_back('\b');
                    continue;
                case 'f':
                    out.push_back('\f');
                    continue;
                case 'n':
                    out.push_back('\n');
                    continue;
                case 'r':
                    out.push_back('\r');
                    continue;
                case 't':
                    out.push_back('\t');
                    continue;
                case 'u':
                    break;
                default:
                    return fault(Fault::BadEscape, escape, i);
                }
                const auto first = hex4(i);
                if (!first)
                    return fault(Fault::BadUnicodeEscape, first.error(), first.error() + 1);
                i += 4;
                char32_t code = *first;
                // The low half of a valid pair is consumed together with its high half below, so
                // one met here has no partner.
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return fault(Fault::LoneLowSurrogate, escape, i);
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // The next two bytes must be "\u": each is read only if the one before fits.
                    if (i >= size || byte(i) != '\\')
                        return fault(Fault::LoneHighSurrogate, escape, i + 1);
                    if (i + 1 >= size || byte(i + 1) != 'u')
                        return fault(Fault::LoneHighSurrogate, escape, i + 2);
                    const auto second = hex4(i + 2);
                    if (!second)
                        return fault(Fault::BadUnicodeEscape, second.error(), second.error() + 1);
                    i += 6;
                    if (*second < 0xDC00 || *second > 0xDFFF)
                        return fault(Fault::LoneHighSurrogate, escape, i);
                    code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
                }
                append_utf8(out, code);
                continue;
            }
            // Must follow the quotation mark and backslash tests and precede the ASCII run, which
            // would otherwise copy control characters. 0x7F is not refused.
            if (c < 0x20)
                return fault(Fault::ControlCharacter, i, i + 1);
            if (c < 0x80) {
                // Plain ASCII is copied a run at a time, up to the first byte that another branch
                // must handle.
                std::size_t run = i + 1;
                while (run < size && byte(run) >= 0x20 && byte(run) < 0x80 && byte(run) != '"' && byte(run) != '\\')
                    ++run;
                out.append(m_text.substr(i, run - i));
                i = run;
                continue;
            }
            const Utf8Char decoded = decode_utf8(m_text, i);
            if (!decoded.valid) {
                // Each byte is read only if the ones before it fit: a byte that
                // begins no sequence is the last one read, else the one after
                // the longest start of a sequence.
                const bool begins_none = c < 0xC2 || c > 0xF4;
                return fault(Fault::InvalidUtf8, i, begins_none ? i + 1 : i + decoded.length + 1);
            }
            out.append(m_text.substr(i, decoded.length));
            i += decoded.length;
        }
    }

    std::string_view m_text;
    const Options& m_options;
    std::size_t m_at = 0;
    std::size_t m_last_scalar = 0; // where the last string or number began
};

// The decimal exponent of the first non-zero digit is positive for the
// magnitudes that overflow and negative for those that underflow.
bool literal_overflows(std::string_view literal)
{
    // Tracks the power of ten of the first non-zero digit. For "1500e400" the three digits after
    // the 1 give 3, and 400 more makes 403: overflow. For "0.001e-400" the three places after the
    // point give -3, and the exponent makes it -403: underflow.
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
        // from_chars() accepts a minus sign but no plus.
        if (*first == '+')
            ++first;
        const auto [ptr, ec] = std::from_chars(first, literal.data() + literal.size(), exponent);
        (void)ptr;
        // The exponent does not fit a long long, so its sign alone decides: 1e99999999999999999999
        // overflows, and with a minus it does not.
        if (ec == std::errc::result_out_of_range)
            return *first != '-';
        leading_exponent += exponent;
    }
    // Meant for literals already known to lie outside the double range, whose exponents are far
    // from zero, so the exact boundary does not matter.
    return leading_exponent >= 0;
}

} // namespace

// The result owns its strings and refers to the text by offset, so the text need not outlive the
// call.
std::expected<Value, ParseError> parse(std::string_view text, const Options& options)
{
    return Reader(text, options).document();
}

std::expected<void, ParseError> expect_end(std::string_view text, std::size_t from)
{
    // A `from` at or beyond the size leaves nothing to check and succeeds.
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!is_space(static_cast<unsigned char>(text[i])))
            return std::unexpected(ParseError{Fault::Unexpected, Expected::End, token_at(text, i), i, i, i + 1, i, {}});
    }
    return {};
}

double number_to_double(std::string_view literal)
{
    // from_chars() leaves `value` alone when the result is out of range and does not say in which
    // direction, so the literal is examined again to choose between infinity and zero.
    double value = 0.0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec == std::errc())
        return value;
    const bool negative = literal.starts_with('-');
    if (literal_overflows(literal))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return negative ? -0.0 : 0.0;
}

} // namespace quorvex::core::json
