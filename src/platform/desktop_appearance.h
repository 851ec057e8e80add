#pragma once

// The desktop's light or dark preference, and changes to it. On Linux it is
// read from the freedesktop portal (org.freedesktop.portal.Settings,
// namespace "org.freedesktop.appearance", key "color-scheme": 0 no
// preference, 1 dark, 2 light) over the session bus. On Windows it is the
// DWORD "AppsUseLightTheme" under HKEY_CURRENT_USER's Personalize key (0
// dark, 1 light), watched on a thread of its own. Without a portal or the
// value the answer is "no preference", which callers treat as light. Main
// thread only.

#include <QObject>

#include <memory>
#include <optional>
#if defined(_WIN32)
#include <string>
#endif

namespace quorvex::platform {

enum class ColorScheme { NoPreference = 0, Dark = 1, Light = 2 };

class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    explicit DesktopAppearance(QObject* parent = nullptr);
    ~DesktopAppearance() override;

    // Asks the desktop now (on Linux a blocking D-Bus call with a short time-out).
    static ColorScheme read_color_scheme();
    // Starts listening for changes; color_scheme_changed follows each one.
    void watch();

#if defined(_WIN32)
    // The key under HKEY_CURRENT_USER that holds "AppsUseLightTheme".
    static constexpr const char* kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    // Test seam: another key in its place.
    DesktopAppearance(std::string key, QObject* parent);
    static ColorScheme read_color_scheme(const std::string& key);
#endif

Q_SIGNALS:
    void color_scheme_changed(quorvex::platform::ColorScheme scheme);

private:
    class Watch;  // the platform's listener
    std::unique_ptr<Watch> m_watch;
#if defined(_WIN32)
    std::string m_key = kPersonalizeKey;
#endif
};

#if defined(_WIN32)
// The registry's DWORD as a scheme; missing or unknown is no preference.
ColorScheme color_scheme_from_light_theme_value(std::optional<unsigned long> value);
#else
// The portal's number as a scheme; anything unknown is no preference.
ColorScheme color_scheme_from_portal(std::optional<unsigned> value);
#endif

}  // namespace quorvex::platform
