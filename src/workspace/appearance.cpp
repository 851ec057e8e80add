/*
 * Applies the user's settings to what the program shows: theme, language, terminal font and file
 * size format. AppearanceState::apply runs one step for each; a step compares the wanted value
 * with the current one, acts only on a difference and reports whether it did. However many steps
 * changed something, one redraw is requested at the end. The system locale and the installed font
 * families come from replaceable functions.
 */
#include "workspace/appearance.h"

#include "ui/kit.h"

#include <QFontDatabase>
#include <QLocale>

namespace quorvex::workspace {

// Settles on one of two locales. An explicit choice wins; otherwise the part before the first "_"
// or "-" decides, so "zh_TW" gives "zh-CN" and "de_DE" gives "en". An unknown system locale
// (nullopt) gives "zh-CN".
QString locale_for_language(settings::Language language, const std::optional<QString>& system_locale)
{
    switch (language) {
    case settings::Language::ZhCn:
        return QStringLiteral("zh-CN");
    case settings::Language::En:
        return QStringLiteral("en");
    case settings::Language::System:
        break;
    }
    if (!system_locale)
        return QStringLiteral("zh-CN");
    const QString& name = *system_locale;
    qsizetype end = name.size();
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == QLatin1Char('_') || name[i] == QLatin1Char('-')) {
            end = i;
            break;
        }
    }
    const QString subtag = name.left(end);
    return subtag.size() == 2 && subtag.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0 ? QStringLiteral("zh-CN")
                                                                                               : QStringLiteral("en");
}

// An explicit choice ignores the system; when following it, anything but Dark means Light.
ui::ThemeMode wanted_theme_mode(settings::Appearance appearance, platform::ColorScheme system)
{
    switch (appearance) {
    case settings::Appearance::Dark:
        return ui::ThemeMode::Dark;
    case settings::Appearance::Light:
        return ui::ThemeMode::Light;
    case settings::Appearance::System:
        break;
    }
    return system == platform::ColorScheme::Dark ? ui::ThemeMode::Dark : ui::ThemeMode::Light;
}

// Only stores the default sources; neither the locale nor the font database is queried until a
// step needs it.
AppearanceState::AppearanceState(QObject* parent) : QObject(parent)
{
    m_locale_source = []() -> std::optional<QString> {
        const QString name = QLocale::system().name();
        // "C" names no language, so it counts as unknown instead of falling to English.
        if (name.isEmpty() || name == QLatin1String("C"))
            return std::nullopt;
        return name;
    };
    m_families_source = [] {
        const QStringList families = QFontDatabase::families();
        return std::set<QString>(families.begin(), families.end());
    };
}

// Asked anew on every apply, so a new source counts from the next one; it must be callable.
void AppearanceState::set_system_locale_source(std::function<std::optional<QString>()> source)
{
    m_locale_source = std::move(source);
}

void AppearanceState::set_font_families_source(std::function<std::set<QString>()> source)
{
    m_families_source = std::move(source);
    // The cached set belongs to the old source; without the reset its families would still decide.
    m_families.reset();
}

void AppearanceState::apply(const settings::AppSettings& settings)
{
    bool changed = apply_theme(settings);
    // The step stands left of `||` so that it runs even when an earlier one reported a change;
    // swapped, it would be skipped.
    changed = apply_locale(settings) || changed;
    changed = apply_terminal_font(settings) || changed;
    changed = apply_file_size_format(settings) || changed;
    if (!changed)
        return;
    ++m_redraws;
    Q_EMIT redraw_requested();
}

bool AppearanceState::apply_theme(const settings::AppSettings& settings)
{
    ui::Kit& kit = ui::Kit::init();
    const ui::ThemeMode wanted = wanted_theme_mode(settings.appearance, m_system);
    // Compared with the kit's own mode, not a copy kept here, so a mode set elsewhere is also
    // corrected.
    if (kit.themes().mode() == wanted)
        return false;
    // The kit switches to the mode's fresh token set and strengthens its list
    // hover colour once, so the strengthening never accumulates.
    kit.themes().set_mode(wanted);
    return true;
}

bool AppearanceState::apply_locale(const settings::AppSettings& settings)
{
    ui::Kit& kit = ui::Kit::init();
    const QString locale = locale_for_language(settings.language, m_locale_source());
    if (kit.locale() == locale)
        return false;
    kit.set_locale(locale);
    return true;
}

bool AppearanceState::apply_terminal_font(const settings::AppSettings& settings)
{
    settings::TerminalFontSettings font = settings.terminal_font;
    // A family that is not installed is dropped from the copy, leaving the settings as they are.
    // This precedes the comparison, so changing from one missing family to another signals
    // nothing.
    if (font.family && !font_families().contains(QString::fromStdString(*font.family)))
        font.family.reset();
    if (m_terminal_font == font)
        return false;
    // Stored before the signal, so a slot that applies the same settings again finds no difference
    // and the recursion ends.
    m_terminal_font = font;
    Q_EMIT terminal_font_changed(font);
    return true;
}

bool AppearanceState::apply_file_size_format(const settings::AppSettings& settings)
{
    if (m_file_size_format == settings.file_size_format)
        return false;
    m_file_size_format = settings.file_size_format;
    Q_EMIT file_size_format_changed(settings.file_size_format);
    return true;
}

// Filled on first use and kept, so fonts installed later are not seen until the source is
// replaced, which also ends the returned reference's validity.
const std::set<QString>& AppearanceState::font_families()
{
    if (!m_families)
        m_families = m_families_source();
    return *m_families;
}

} // namespace quorvex::workspace
