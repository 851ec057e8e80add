#pragma once

// Helpers shared by the settings panel's widgets.

#include "settings/panel_rules.h"
#include "ui/theme.h"

#include <QColor>
#include <QString>

namespace quorvex::settings {

inline QColor tone_color(TextTone tone, const ui::Theme& theme)
{
    switch (tone) {
    case TextTone::Muted:
        return theme.muted_foreground;
    case TextTone::Success:
        return theme.success;
    case TextTone::Warning:
        return theme.warning;
    case TextTone::Danger:
        return theme.danger;
    }
    return theme.muted_foreground;
}

// A length in style-sheet form.
inline QString css_px(qreal value)
{
    return QString::number(value) + QStringLiteral("px");
}

} // namespace quorvex::settings
