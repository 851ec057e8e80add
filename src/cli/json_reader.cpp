#include "cli/json_reader.h"

#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvex::cli::json {

namespace {

constexpr std::size_t kMaxDepth = 127;

// Hands the payload to the JSON lexer one byte at a time and records how many
// bytes it has taken, which is where each SAX event happened.
class CountingIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* position, const char* base, std::size_t* consumed)
        : m_position(position), m_base(base), m_consumed(consumed)
    {
    }
    reference operator*() const { return *m_position; }
    CountingIterator& operator++()
    {
        ++m_position;
        *m_consumed = static_cast<std::size_t>(m_position - m_base);
        return *this;
    }
    CountingIterator operator++(int)
    {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return m_position == other.m_position; }
    bool operator!=(const CountingIterator& other) const { return m_position != other.m_position; }

private:
    const char* m_position;
    const char* m_base;
    std::size_t* m_consumed;
};

using Sax = nlohmann::json_sax<nlohmann::json>;

class TreeBuilder final : public Sax
{
public:
    TreeBuilder(std::string_view payload, const std::size_t* consumed) : m_payload(payload), m_consumed(consumed) {}

    bool null() override { return add(Value{}); }
    bool boolean(bool value) override
    {
        Value v;
        v.type = Value::Type::Boolean;
        v.boolean = value;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t value) override
    {
        Value v;
        v.type = value < 0 ? Value::Type::Signed : Value::Type::Unsigned;
        v.signed_value = value;
        v.unsigned_value = static_cast<std::uint64_t>(value);
        return add(std::move(v), number_end());
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        Value v;
        v.type = Value::Type::Unsigned;
        v.unsigned_value = value;
        return add(std::move(v), number_end());
    }
    bool number_float(number_float_t, const string_t& literal) override
    {
        Value v;
        v.type = Value::Type::Float;
        v.text = literal;
        return add(std::move(v), number_end());
    }
    bool string(string_t& value) override
    {
        Value v;
        v.type = Value::Type::String;
        v.text = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t&) override { return add(Value{}); }
    bool start_object(std::size_t) override { return open(Value::Type::Object); }
    bool key(string_t& name) override
    {
        m_stack.back().pending_key = std::move(name);
        m_stack.back().pending_key_end = *m_consumed;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::Type::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override
    {
        m_error = syntax_message(ex.what()) + position_suffix(m_payload, *m_consumed);
        return false;
    }

    std::optional<Value>& root() { return m_root; }
    const std::string& error() const { return m_error; }

private:
    struct Open {
        Value value;
        std::string pending_key;
        std::size_t pending_key_end = 0;
    };

    // The lexer has read one byte past a number to see where it ends.
    std::size_t number_end() const
    {
        std::size_t end = *m_consumed;
        if (end > 0 && end <= m_payload.size()) {
            char last = m_payload[end - 1];
            bool part_of_number =
                (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
            if (!part_of_number)
                --end;
        }
        return end;
    }

    bool add(Value value, std::optional<std::size_t> end = std::nullopt)
    {
        value.end = end.value_or(*m_consumed);
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        Open& top = m_stack.back();
        if (top.value.type == Value::Type::Object) {
            top.value.members.push_back(Member{std::move(top.pending_key), top.pending_key_end, std::move(value)});
            top.pending_key.clear();
        } else {
            top.value.items.push_back(std::move(value));
        }
        return true;
    }

    bool open(Value::Type type)
    {
        if (m_stack.size() >= kMaxDepth) {
            m_error = "recursion limit exceeded" + position_suffix(m_payload, *m_consumed);
            return false;
        }
        Open entry;
        entry.value.type = type;
        m_stack.push_back(std::move(entry));
        return true;
    }

    bool close()
    {
        Value value = std::move(m_stack.back().value);
        m_stack.pop_back();
        return add(std::move(value));
    }

    std::string syntax_message(std::string_view what) const
    {
        const bool at_end = *m_consumed >= m_payload.size();
        if (at_end && what.find("missing closing quote") != std::string_view::npos)
            return "EOF while parsing a string";
        if (at_end && what.find("unexpected end of input") != std::string_view::npos) {
            if (m_stack.empty() || !m_stack.back().pending_key.empty() ||
                what.find("parsing value") != std::string_view::npos)
                return "EOF while parsing a value";
            return m_stack.back().value.type == Value::Type::Object ? "EOF while parsing an object"
                                                                    : "EOF while parsing a list";
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error ..." -> "syntax error ..."
        if (auto colon = what.find(": "); colon != std::string_view::npos)
            what.remove_prefix(colon + 2);
        return std::string(what);
    }

    std::string_view m_payload;
    const std::size_t* m_consumed;
    std::vector<Open> m_stack;
    std::optional<Value> m_root;
    std::string m_error;
};

} // namespace

std::string position_suffix(std::string_view payload, std::size_t consumed)
{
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
    std::size_t consumed = 0;
    TreeBuilder builder(payload, &consumed);
    const char* base = payload.data();
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(CountingIterator(base, base, &consumed),
                                       CountingIterator(base + payload.size(), base, &consumed), &builder,
                                       nlohmann::json::input_format_t::json, /*strict=*/false);
    } catch (const std::exception& e) {
        return fail(ErrorKind::Protocol, std::string(e.what()) + position_suffix(payload, consumed));
    }
    if (!ok || !builder.root()) {
        std::string message = builder.error();
        if (message.empty())
            message = "EOF while parsing a value" + position_suffix(payload, consumed);
        return fail(ErrorKind::Protocol, std::move(message));
    }
    Document document;
    document.root = std::move(*builder.root());
    document.trailing_at = document.root.end;
    return document;
}

Result<void> check_trailing(std::string_view payload, const Document& document)
{
    for (std::size_t i = document.trailing_at; i < payload.size(); ++i) {
        char c = payload[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        return fail(ErrorKind::Protocol, "trailing characters" + position_suffix(payload, i + 1));
    }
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
        return "floating point `" + value.text + "`";
    case Value::Type::String:
        return "string \"" + value.text + "\"";
    case Value::Type::Array:
        return "sequence";
    case Value::Type::Object:
        return "map";
    }
    return {};
}

} // namespace quorvex::cli::json
