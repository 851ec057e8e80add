/*
 * Checks how settings and desktop state turn into a locale, a theme and change signals. The locale
 * table tests locale_for_language on its own; the fixture tests drive one AppearanceState through
 * apply and then read the result from the shared ui::Kit, the redraw counter and the signals. The
 * fixture replaces the system locale and font list with fixed sources, so the machine running the
 * tests has no say. Theme mode lives in the Kit and outlasts a test, so it is put back to Light
 * before each one.
 */
#include "workspace/appearance.h"

#include "ui/kit.h"

#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::workspace::AppearanceState;
using quorvex::workspace::locale_for_language;
using quorvex::workspace::wanted_theme_mode;

namespace {

struct LocaleCase {
    const char* name;
    settings::Language language;
    // nullopt means the system reported no locale at all, which resolves differently from a locale
    // whose language part is empty.
    std::optional<const char*> system;
    const char* want;
};

// An explicit language wins over the system. Otherwise the part before "-" or "_" is compared with
// zh, ignoring case: "ZH-tw" gives zh-CN whatever its region, but "zho" is a different subtag and
// gives en. No system locale falls back to zh-CN, while "_CN" has an empty language part and gives
// en.
const LocaleCase kLocaleCases[] = {
    {"chinese_setting", settings::Language::ZhCn, "en_US", "zh-CN"},
    {"english_setting", settings::Language::En, "zh_CN", "en"},
    {"system_zh_cn", settings::Language::System, "zh_CN", "zh-CN"},
    {"system_upper_zh_tw", settings::Language::System, "ZH-tw", "zh-CN"},
    {"system_bare_zh", settings::Language::System, "zh", "zh-CN"},
    {"system_three_letters", settings::Language::System, "zho", "en"},
    {"system_english", settings::Language::System, "en_US", "en"},
    {"system_german", settings::Language::System, "de-DE", "en"},
    {"system_missing", settings::Language::System, std::nullopt, "zh-CN"},
    {"system_empty_subtag", settings::Language::System, "_CN", "en"},
};

class LocaleForLanguage : public testing::TestWithParam<LocaleCase>
{
};

TEST_P(LocaleForLanguage, Resolution)
{
    // The missing case is passed on as nullopt; turning it into an empty string would test another
    // row's rule.
    const std::optional<QString> system =
        GetParam().system ? std::optional<QString>(QString::fromUtf8(*GetParam().system)) : std::nullopt;
    EXPECT_EQ(locale_for_language(GetParam().language, system).toStdString(), GetParam().want);
}
// The row names become test names, so they must be unique and use just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, LocaleForLanguage, testing::ValuesIn(kLocaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Appearance : public testing::Test
{
protected:
    void SetUp() override
    {
        ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
        m_state.set_system_locale_source([] { return std::optional<QString>("en_US"); });
        m_state.set_font_families_source([] { return std::set<QString>{"DejaVu Sans Mono"}; });
    }

    static settings::AppSettings with(settings::Appearance appearance)
    {
        settings::AppSettings s;
        s.appearance = appearance;
        return s;
    }

    AppearanceState m_state;
};

TEST_F(Appearance, DarkLightAndSystemSwitchTheThemeTokens)
{
    m_state.apply(with(settings::Appearance::Dark));
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);
    EXPECT_EQ(ui::Kit::theme().background, ui::dark_theme().background);
    // Kept to compare after a round trip through Light. Adjusting an already adjusted colour would
    // give a different alpha the second time.
    const float strengthened = ui::Kit::theme().list_hover.alphaF();

    m_state.apply(with(settings::Appearance::Light));
    EXPECT_EQ(ui::Kit::theme().background, ui::light_theme().background);
    m_state.apply(with(settings::Appearance::Dark));
    EXPECT_FLOAT_EQ(ui::Kit::theme().list_hover.alphaF(), strengthened); // once per switch, never accumulated
    EXPECT_FLOAT_EQ(strengthened, ui::adjusted_hover_alpha(ui::dark_theme().list_hover.alphaF()));

    // The scheme is set first because apply with System resolves against the stored value.
    m_state.set_system_scheme(platform::ColorScheme::Light);
    m_state.apply(with(settings::Appearance::System));
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Light);
    m_state.set_system_scheme(platform::ColorScheme::Dark);
    m_state.apply(with(settings::Appearance::System));
    EXPECT_EQ(ui::Kit::theme().mode, ui::ThemeMode::Dark);
    // The mode is already dark here, so the counter must stand still. The comparison is on the
    // resolved mode: going from System to an explicit Dark below also redraws nothing.
    const int redraws = m_state.redraws();
    m_state.apply(with(settings::Appearance::System)); // a second dark notice changes nothing
    EXPECT_EQ(m_state.redraws(), redraws);

    // With an explicit setting the desktop's preference does not matter.
    m_state.set_system_scheme(platform::ColorScheme::Light);
    m_state.apply(with(settings::Appearance::Dark));
    EXPECT_EQ(m_state.redraws(), redraws);
    EXPECT_EQ(wanted_theme_mode(settings::Appearance::System, platform::ColorScheme::NoPreference),
              ui::ThemeMode::Light);
}

TEST_F(Appearance, PublishesFontAndSizeFormatOnlyWhenTheyChange)
{
    int fonts = 0;
    int formats = 0;
    // These lambdas run directly when the signal is emitted, so the counters are up to date once
    // apply returns.
    QObject::connect(&m_state, &AppearanceState::terminal_font_changed, [&] { ++fonts; });
    QObject::connect(&m_state, &AppearanceState::file_size_format_changed, [&] { ++formats; });
    settings::AppSettings s;
    s.terminal_font.family = "dejavu sans mono"; // differs in case only: not matched
    m_state.apply(s);
    // An unknown family does not suppress the font: the rest is still published, with the family
    // left unset.
    ASSERT_TRUE(m_state.terminal_font().has_value());
    EXPECT_FALSE(m_state.terminal_font()->family.has_value());
    EXPECT_EQ(ui::Kit::init().locale(), "zh-CN"); // the setting, not the system
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(formats, 1);

    const ui::ThemeMode mode = ui::Kit::theme().mode;
    // A change to this one field must raise its own signal and one redraw, and leave the font
    // signal and theme alone.
    s.file_size_format = settings::FileSizeFormat::Short;
    const int redraws = m_state.redraws();
    m_state.apply(s);
    EXPECT_EQ(formats, 2);
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(m_state.redraws(), redraws + 1);
    EXPECT_EQ(ui::Kit::theme().mode, mode);

    // The exact spelling now matches the installed family, and the System language resolves
    // through the fixture's en_US to en.
    s.terminal_font.family = "DejaVu Sans Mono";
    s.language = settings::Language::System;
    m_state.apply(s);
    EXPECT_EQ(m_state.terminal_font()->family, "DejaVu Sans Mono");
    EXPECT_EQ(ui::Kit::init().locale(), "en");
}

} // namespace
