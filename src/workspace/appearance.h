#pragma once

// Appearance: makes the running program follow the appearance settings and
// the desktop's light or dark preference: the theme mode, the locale of the
// kit's own texts, and two values it publishes for the views that read them
// (the terminal font and the file-size format). Each step compares before it
// writes, so a repeated apply changes nothing and emits nothing. Main thread
// only.

#include "platform/desktop_appearance.h"
#include "settings/app_settings.h"
#include "ui/theme.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <set>

namespace quorvex::workspace {

// "zh-CN" or "en". For System: "zh-CN" without a system locale or when the
// locale's first subtag is "zh" (ASCII case ignored), else "en".
QString locale_for_language(settings::Language language, const std::optional<QString>& system_locale);
// The theme mode the settings ask for, given the desktop's preference
// (no preference counts as light).
ui::ThemeMode wanted_theme_mode(settings::Appearance appearance, platform::ColorScheme system);

class AppearanceState : public QObject
{
    Q_OBJECT

public:
    explicit AppearanceState(QObject* parent = nullptr);

    void apply(const settings::AppSettings& settings);
    void set_system_scheme(platform::ColorScheme scheme) { m_system = scheme; }
    platform::ColorScheme system_scheme() const { return m_system; }
    // Test seams: the system's locale name and its installed font families.
    void set_system_locale_source(std::function<std::optional<QString>()> source);
    void set_font_families_source(std::function<std::set<QString>()> source);

    // Published values; absent before the first apply.
    const std::optional<settings::TerminalFontSettings>& terminal_font() const { return m_terminal_font; }
    const std::optional<settings::FileSizeFormat>& file_size_format() const { return m_file_size_format; }
    // Number of applies that changed something (each asked for one redraw).
    int redraws() const { return m_redraws; }

Q_SIGNALS:
    void terminal_font_changed(const quorvex::settings::TerminalFontSettings& font);
    void file_size_format_changed(quorvex::settings::FileSizeFormat format);
    void redraw_requested();

private:
    bool apply_theme(const settings::AppSettings& settings);
    bool apply_locale(const settings::AppSettings& settings);
    bool apply_terminal_font(const settings::AppSettings& settings);
    bool apply_file_size_format(const settings::AppSettings& settings);
    const std::set<QString>& font_families();

    platform::ColorScheme m_system = platform::ColorScheme::NoPreference;
    std::function<std::optional<QString>()> m_locale_source;
    std::function<std::set<QString>()> m_families_source;
    std::optional<std::set<QString>> m_families; // gathered once
    std::optional<settings::TerminalFontSettings> m_terminal_font;
    std::optional<settings::FileSizeFormat> m_file_size_format;
    int m_redraws = 0;
};

} // namespace quorvex::workspace
