#pragma once

// Small helpers for widgets that style themselves from theme tokens.
// Main thread only.

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

namespace quorvex::shared {

// A colour in style-sheet form, alpha included.
QString css_color(const QColor& color);
// Runs `restyle` whenever the kit's theme changes, for as long as `widget` lives.
void follow_theme(QWidget* widget, std::function<void()> restyle);

} // namespace quorvex::shared
