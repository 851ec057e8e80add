#pragma once

// The desktop's light or dark preference, read from the freedesktop portal
// (org.freedesktop.portal.Settings, namespace "org.freedesktop.appearance",
// key "color-scheme": 0 no preference, 1 dark, 2 light) over the session
// bus, and watched for changes. Without a portal the answer is "no
// preference", which callers treat as light. Main thread only.

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace quorvex::platform {

enum class ColorScheme { NoPreference = 0, Dark = 1, Light = 2 };

class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    explicit DesktopAppearance(QObject* parent = nullptr);

    // Asks the portal now (a blocking D-Bus call with a short time-out).
    static ColorScheme read_color_scheme();
    // Starts listening for the portal's SettingChanged signal.
    void watch();

Q_SIGNALS:
    void color_scheme_changed(quorvex::platform::ColorScheme scheme);

private Q_SLOTS:
    void on_setting_changed(const QString& ns, const QString& key, const QDBusVariant& value);
};

// The portal's number as a scheme; anything unknown is no preference.
ColorScheme color_scheme_from_portal(std::optional<unsigned> value);

}  // namespace quorvex::platform
