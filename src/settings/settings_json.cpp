/*
 * Writes the settings record as indented JSON and reads it back. Both directions walk
 * for_each_field, so a field added to that table is written and read without a change here,
 * provided its type has a JSON form. In each direction a value function chooses the form by C++
 * type and a record function visits the fields, and the two call each other to descend into
 * sections. Reading fills a default record and stops at the first error, which carries the key
 * path and position.
 */
#include "settings/settings_json.h"

#include "core/json_writer.h"
#include "settings/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>

namespace quorvex::settings {

namespace {

// Used only in the static_asserts of branches that no field type reaches,
// which clang counts as unused.
template <typename> [[maybe_unused]] inline constexpr bool kUnsupportedField = false;

// ---- writing ----

void indent(std::string& out, int depth)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Declared ahead because write_value() and write_record() call each other.
template <SettingsRecord R> void write_record(std::string& out, const R& record, int depth);

template <typename T> void write_value(std::string& out, const T& value, int depth)
{
    if constexpr (SettingsRecord<T>) {
        write_record(out, value, depth);
    } else if constexpr (SettingsEnum<T>) {
        // enum_text() indexes its table without a bounds check, so the field must hold a declared
        // enumerator.
        core::json::append_string(out, enum_text(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, float>) {
        // The number must be finite, which append_float() asserts; normalize() brings a record to
        // that state.
        json::append_float(out, value);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        if (value)
            core::json::append_string(out, *value);
        else
            out += "null";
    } else {
        // The condition depends on T, so it fails only when a field of an unhandled type is
        // instantiated, and then at compile time.
        static_assert(kUnsupportedField<T>, "a settings field type without a JSON form");
    }
}

template <SettingsRecord R> void write_record(std::string& out, const R& record, int depth)
{
    out += "{\n";
    bool first = true;
    for_each_field(record, [&](std::string_view key, const auto& field) {
        // The comma goes before every field but the first, since JSON allows none after the last.
        if (!first)
            out += ",\n";
        first = false;
        indent(out, depth + 1);
        core::json::append_string(out, key);
        out += ": ";
        write_value(out, field, depth + 1);
    });
    out += "\n";
    // The brace lines up with the line that opened the record: a section's keys are indented by
    // four spaces and its closing brace by two.
    indent(out, depth);
    out += "}";
}

// ---- reading ----

// How a field is named in errors: "terminal_font.size"; the whole file has
// no key of its own.
std::string field_label(std::string_view path)
{
    return path.empty() ? std::string("the settings") : "\"" + std::string(path) + "\"";
}

std::string child_path(std::string_view parent, std::string_view key)
{
    // An empty parent is the top level: "update" stays "update", and "channel" below it becomes
    // "update.channel".
    return parent.empty() ? std::string(key) : std::string(parent) + "." + std::string(key);
}

// The text must be the whole document that the value was parsed from, because value.start is
// turned into a position within it.
std::unexpected<Error> wrong_type(std::string_view text, const json::Value& value, std::string_view expected,
                                  std::string_view path)
{
    return fail(ErrorKind::InvalidInput, "invalid type: " + std::string(json::type_name(value.type)) + ", expected " +
                                             std::string(expected) + " for " + field_label(path) +
                                             json::position_text(json::position_at(text, value.start)));
}

template <SettingsEnum E>
std::unexpected<Error> unknown_enum_text(std::string_view text, const json::Value& value, std::string_view path)
{
    std::string choices;
    // This loop variable hides the document parameter of the same name; after the loop,
    // position_at() gets the document again.
    for (std::string_view text : enum_texts(E{})) {
        if (!choices.empty())
            choices += ", ";
        choices += "\"" + std::string(text) + "\"";
    }
    std::string shown;
    core::json::append_string(shown, value.text);
    return fail(ErrorKind::InvalidInput, "unknown value " + shown + " for " + field_label(path) + ", expected one of " +
                                             choices + json::position_text(json::position_at(text, value.start)));
}

template <SettingsRecord R>
Result<void> read_record(std::string_view text, const json::Value& value, std::string_view path, R& out);

template <typename T>
Result<void> read_value(std::string_view text, const json::Value& value, std::string_view path, T& out)
{
    using Type = json::Value::Type;
    if constexpr (SettingsRecord<T>) {
        return read_record(text, value, path, out);
    } else if constexpr (SettingsEnum<T>) {
        if (value.type != Type::String)
            return wrong_type(text, value, "a string", path);
        std::optional<T> parsed = enum_from_text<T>(value.text);
        if (!parsed)
            return unknown_enum_text<T>(text, value, path);
        out = *parsed;
        return {};
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.type != Type::Boolean)
            return wrong_type(text, value, "a boolean", path);
        out = value.boolean;
        return {};
    } else if constexpr (std::is_same_v<T, float>) {
        if (!value.is_number())
            return wrong_type(text, value, "a number", path);
        // A literal beyond the float range, such as 1e99, is accepted here and becomes an
        // infinity; replacing it is normalize()'s work.
        out = json::number_to_float(value.text);
        return {};
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        // Null clears the field, whereas a missing key leaves it as it was.
        if (value.type == Type::Null) {
            out.reset();
            return {};
        }
        if (value.type != Type::String)
            return wrong_type(text, value, "a string or null", path);
        out = value.text;
        return {};
    } else {
        static_assert(kUnsupportedField<T>, "a settings field type without a JSON form");
    }
}

template <SettingsRecord R>
Result<void> read_object(std::string_view text, const json::Value& value, std::string_view path, R& out)
{
    // Fields whose keys do not occur keep the value already in the record. Should a key occur
    // twice, the later value overwrites the earlier, and a repeated section merges field by field.
    for (const json::Member& member : value.members) {
        Result<void> result;
        // Keys outside the table are skipped with their values.
        for_each_field(out, [&](std::string_view key, auto& field) {
            if (result && key == member.key)
                result = read_value(text, member.value, child_path(path, key), field);
        });
        QV_TRY(result);
    }
    return {};
}

// Reads a record given as an array, matching values to fields by position in table order: ["en",
// "dark"] sets language and appearance and leaves the other fields alone.
template <SettingsRecord R>
Result<void> read_array(std::string_view text, const json::Value& value, std::string_view path, R& out)
{
    Result<void> result;
    std::size_t index = 0;
    for_each_field(out, [&](std::string_view key, auto& field) {
        // The walk cannot be broken off, so after a failure the remaining visits do nothing and
        // the first error survives.
        if (result && index < value.items.size())
            result = read_value(text, value.items[index], child_path(path, key), field);
        // Counted even past the last value, so that the walk ends with the number of fields.
        ++index;
    });
    QV_TRY(result);
    const std::size_t field_count = index;
    // For terminal_font, with three fields, a fourth value is an error reported at items[3]. A bad
    // value among the first three is reported before this.
    if (value.items.size() > field_count)
        return fail(ErrorKind::InvalidInput,
                    "too many values for " + field_label(path) + ", expected at most " + std::to_string(field_count) +
                        json::position_text(json::position_at(text, value.items[field_count].start)));
    return {};
}

template <SettingsRecord R>
Result<void> read_record(std::string_view text, const json::Value& value, std::string_view path, R& out)
{
    switch (value.type) {
    case json::Value::Type::Object:
        return read_object(text, value, path, out);
    case json::Value::Type::Array:
        return read_array(text, value, path, out);
    // Null is no substitute for a section: like the other scalars, it ends in the type error
    // below.
    case json::Value::Type::Null:
    case json::Value::Type::Boolean:
    case json::Value::Type::Unsigned:
    case json::Value::Type::Signed:
    case json::Value::Type::Float:
    case json::Value::Type::String:
        break;
    }
    return wrong_type(text, value, "an object", path);
}

} // namespace

std::string encode_settings(const AppSettings& settings)
{
    std::string out;
    // Only saves reallocations; a longer text still grows the string.
    out.reserve(320);
    write_record(out, settings, 0);
    return out;
}

Result<AppSettings> decode_settings(std::string_view bytes)
{
    const json::Value document = QV_TRY(json::parse_located(bytes));
    AppSettings settings;
    // The empty path marks the top level, so child keys get no prefix. The result is not
    // normalized here, so sizes outside the limits reach the caller.
    QV_TRY(read_record(bytes, document, {}, settings));
    return settings;
}

} // namespace quorvex::settings
