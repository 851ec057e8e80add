#pragma once

// The pure rules behind the settings pages: the options of each choice and
// how a choice's value text maps to the record, the font and size options,
// the line-height text, the About item's status colour and action button,
// the agent skill rows, and the fixed texts of the pages. No widgets: the
// pages render what these return.

#include "cli/cli_integration.h"
#include "core/text.h"
#include "settings/app_settings.h"
#include "update/updater.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

namespace quorvex::settings {

struct ChoiceOption {
    QString value; // what the getter returns and the setter takes
    QString label; // what the drop-down shows
    bool operator==(const ChoiceOption&) const = default;
};

// "（默认）", appended without a blank to the label of a default option.
inline constexpr char kDefaultMarker[] = QT_TRANSLATE_NOOP("Quorvex", "（默认）");

// 跟随系统 / 简体中文 / English.
std::vector<ChoiceOption> language_options();
// 深色 / 浅色 / 跟随系统.
std::vector<ChoiceOption> appearance_options();
// 稳定版 / Beta.
std::vector<ChoiceOption> channel_options();

// The value texts are the file's ("system", "zh-CN", ...); parsing is exact.
QString choice_value(Language language);
QString choice_value(Appearance appearance);
QString choice_value(UpdateChannel channel);
template <SettingsEnum E> std::optional<E> parse_choice(const QString& value)
{
    return enum_from_text<E>(value.toStdString());
}

// The family drop-down: the monospace list in its order, the default family
// first when the list lacks it, labelled with the marker; `current` (the
// family in effect) is added at the end when it is neither, so that the
// drop-down can show it.
std::vector<ChoiceOption> family_options(const QStringList& monospace, const QString& default_family,
                                         const QString& current);
// Unset for the default family, else the name.
std::optional<std::string> family_setting(const QString& value, const QString& default_family);

// "8" to "32"; 13 labelled "13（默认）".
std::vector<ChoiceOption> size_options();
inline constexpr float kDefaultFontSize = 13.0f;
inline constexpr float kDefaultLineHeight = 1.54f;
QString size_value(float size);
// Absent when the text is no number.
std::optional<float> parse_size(const QString& value);
// The stored 32-bit value in its shortest decimal form, read as a double,
// so 1.54f shows as 1.54 (0 when unreadable).
double line_height_value(float line_height);
// The shortest decimal text of a double ("1.54", "2").
QString short_decimal(double value);

// The seven sample lines of the font preview.
QStringList preview_lines();

// ---- About.

enum class TextTone : std::uint8_t { Muted, Success, Warning, Danger };
TextTone status_tone(update::StatusTone tone);

struct AboutAction {
    enum class Kind : std::uint8_t { None, ShowUpdate, OpenDownloadPage, DownloadUpdate, CheckForUpdates };
    Kind kind = Kind::None;
    QString id;
    QString label;
    bool primary = false;
    bool enabled = true;
    bool busy = false;         // the busy indicator (a check is running)
    bool refresh_icon = false; // the refresh icon before the label
    bool operator==(const AboutAction&) const = default;
};
// The first rule that matches: Ready, a manual update, an update with a
// blocker, a downloadable update, Disabled (no button), else the check.
AboutAction about_action(const update::UpdateStatus& status);

// "v0.1.0-beta.4", also for "0.1.0-beta.4+git20261227.093000.5da4812".
QString version_text(std::string_view package_version);
// "<7 hex> · YYYY-MM-DD（Linux · x64）".
QString build_text(std::string_view commit, std::string_view date, const QString& platform);
// "Linux · x64" for this build's processor.
QString platform_label();

// ---- External CLI.

struct SkillAgentInfo {
    cli::integration::SkillAgent agent;
    QString id;   // "skill-<id>", "skill-status-<id>"
    QString name; // shown
};
std::vector<SkillAgentInfo> skill_agents();

struct SkillRow {
    enum class Button : std::uint8_t { None, Install, Update, Remove };
    QString text;
    TextTone tone = TextTone::Muted;
    Button button = Button::None;
    bool shows_check_icon = false;
    bool operator==(const SkillRow&) const = default;
};
// `skill_file`: the agent's SKILL.md; absent without paths.
SkillRow skill_row(const std::optional<cli::integration::IntegrationReport>& report,
                   const std::optional<std::filesystem::path>& skill_file, cli::integration::SkillAgent agent);

} // namespace quorvex::settings
