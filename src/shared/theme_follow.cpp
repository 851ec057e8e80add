/*
 * Formats colours for style sheets and connects a widget's restyling to the theme signal.
 */
#include "shared/theme_follow.h"

#include "ui/kit.h"

#include <QWidget>

namespace quorvex::shared {

QString css_color(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

void follow_theme(QWidget* widget, std::function<void()> restyle)
{
    ui::Kit* kit = ui::Kit::instance();
    // Without a kit nothing is connected. Restyle is not run here either, so the caller styles the
    // widget first.
    if (!kit)
        return;
    QObject::connect(&kit->themes(), &ui::ThemeManager::theme_changed, widget,
                     [restyle = std::move(restyle)](const ui::Theme&) { restyle(); });
}

} // namespace quorvex::shared
