#pragma once

// The user's preferences as one value record, and the key table of
// settings.json: every key, its C++ type and its default are declared here
// once; the file reader and writer walk the same table, in file order.
// Plain values: safe to copy to any thread.

#include "update/update_channel.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvex::settings {

// The codes are carried elsewhere (the payload byte of SetFileSizeFormat),
// so they are fixed; the texts are the file's, compared case-sensitively.
enum class Language : std::uint8_t { System = 0, ZhCn = 1, En = 2 };
enum class Appearance : std::uint8_t { Dark = 0, Light = 1, System = 2 };
enum class FileSizeFormat : std::uint8_t { Bytes = 0, Kilobytes = 1, Short = 2 };
// The updater's vocabulary, kept in settings.json as one of these.
using update::UpdateChannel;

// File texts indexed by code.
inline constexpr std::array<std::string_view, 3> kLanguageTexts = {"system", "zh-CN", "en"};
inline constexpr std::array<std::string_view, 3> kAppearanceTexts = {"dark", "light", "system"};
inline constexpr std::array<std::string_view, 3> kFileSizeFormatTexts = {"bytes", "kilobytes", "short"};

constexpr std::span<const std::string_view> enum_texts(Language)
{
    return kLanguageTexts;
}
constexpr std::span<const std::string_view> enum_texts(Appearance)
{
    return kAppearanceTexts;
}
constexpr std::span<const std::string_view> enum_texts(FileSizeFormat)
{
    return kFileSizeFormatTexts;
}

template <typename E>
concept SettingsEnum = std::is_enum_v<E> && requires(E e)
{
    {
        enum_texts(e)
        } -> std::same_as<std::span<const std::string_view>>;
};

template <SettingsEnum E> constexpr std::string_view enum_text(E value)
{
    return enum_texts(value)[static_cast<std::size_t>(value)];
}

// The value whose text is exactly `text`, if any.
template <SettingsEnum E> constexpr std::optional<E> enum_from_text(std::string_view text)
{
    const auto texts = enum_texts(E{});
    for (std::size_t code = 0; code < texts.size(); ++code) {
        if (texts[code] == text)
            return static_cast<E>(code);
    }
    return std::nullopt;
}

// The value of a one-byte code carried elsewhere (an action payload), if valid.
template <SettingsEnum E> constexpr std::optional<E> enum_from_code(std::uint8_t code)
{
    if (code >= enum_texts(E{}).size())
        return std::nullopt;
    return static_cast<E>(code);
}

// Limits that normalize() enforces on every record the store holds.
inline constexpr float kMinFontSize = 8.0f;
inline constexpr float kMaxFontSize = 32.0f;
inline constexpr float kMinLineHeight = 1.0f;
inline constexpr float kMaxLineHeight = 2.0f;

struct TerminalFontSettings {
    std::optional<std::string> family; // UTF-8; absent: no family chosen
    float size = 13.0f;
    float line_height = 1.54f;

    bool operator==(const TerminalFontSettings&) const = default;
};

struct ExternalCliSettings {
    bool enabled = false;

    bool operator==(const ExternalCliSettings&) const = default;
};

struct UpdateSettings {
    bool automatic = true;
    UpdateChannel channel = UpdateChannel::Beta;

    bool operator==(const UpdateSettings&) const = default;
};

struct AppSettings {
    Language language = Language::ZhCn;
    Appearance appearance = Appearance::System;
    TerminalFontSettings terminal_font;
    ExternalCliSettings external_cli;
    UpdateSettings update;
    FileSizeFormat file_size_format = FileSizeFormat::Kilobytes;

    bool operator==(const AppSettings&) const = default;
};

// The key table. Calls visit(key, member) for each field in declaration
// order, which is also the order in the file. Sections are visited as a
// member of section type; the visitor recurses with for_each_field.
template <typename R, typename Visit>
requires std::same_as<std::remove_const_t<R>, AppSettings>
void for_each_field(R& r, Visit&& visit)
{
    visit(std::string_view("language"), r.language);
    visit(std::string_view("appearance"), r.appearance);
    visit(std::string_view("terminal_font"), r.terminal_font);
    visit(std::string_view("external_cli"), r.external_cli);
    visit(std::string_view("update"), r.update);
    visit(std::string_view("file_size_format"), r.file_size_format);
}

template <typename R, typename Visit>
requires std::same_as<std::remove_const_t<R>, TerminalFontSettings>
void for_each_field(R& r, Visit&& visit)
{
    visit(std::string_view("family"), r.family);
    visit(std::string_view("size"), r.size);
    visit(std::string_view("line_height"), r.line_height);
}

template <typename R, typename Visit>
requires std::same_as<std::remove_const_t<R>, ExternalCliSettings>
void for_each_field(R& r, Visit&& visit)
{
    visit(std::string_view("enabled"), r.enabled);
}

template <typename R, typename Visit>
requires std::same_as<std::remove_const_t<R>, UpdateSettings>
void for_each_field(R& r, Visit&& visit)
{
    visit(std::string_view("automatic"), r.automatic);
    visit(std::string_view("channel"), r.channel);
}

// The record types that for_each_field walks (the top level and its sections).
template <typename T>
concept SettingsRecord = std::same_as<T, AppSettings> || std::same_as<T, TerminalFontSettings> ||
    std::same_as<T, ExternalCliSettings> || std::same_as<T, UpdateSettings>;

// Brings a record within the invariants the store keeps: size a whole number
// from 8 to 32 (13 if not finite); line height from 1.0 to 2.0 with at most
// two decimals (1.54 if not finite); a family that is empty or only Unicode
// white space becomes absent, any other family is kept untrimmed.
// Halves round away from zero. The defaults are left unchanged.
AppSettings normalize(AppSettings settings);

// Unicode White_Space over UTF-8; bytes that are not valid UTF-8 count as
// non-space.
bool is_blank_text(std::string_view utf8);

} // namespace quorvex::settings
