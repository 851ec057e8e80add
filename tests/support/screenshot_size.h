#pragma once

// The window size a screenshot tool was asked for with --size=WxH.

#include <QSize>
#include <QString>
#include <QStringList>

namespace quorvex::testing_support {

inline QSize screenshot_size(const QStringList& arguments, QSize fallback)
{
    for (const QString& argument : arguments)
        if (argument.startsWith(QStringLiteral("--size="))) {
            const QStringList parts = argument.mid(7).split(QLatin1Char('x'));
            if (parts.size() == 2)
                return QSize(parts[0].toInt(), parts[1].toInt());
        }
    return fallback;
}

} // namespace quorvex::testing_support
