#pragma once

// Key contexts: a name on a widget ("HostPanel", "Terminal", "DataTable")
// that key bindings can be limited to. A binding in context "HostPanel"
// applies while the focus is on that widget or inside it.

#include <QString>

#include <vector>

class QWidget;

namespace quorvex::ui {

void set_key_context(QWidget* widget, const QString& name);
// Empty when the widget has none.
QString key_context(const QWidget* widget);

// The contexts from the window down to `focus` (inclusive), outermost first,
// with the widget that carries each.
struct ContextEntry {
    QString name;
    QWidget* widget;
};
std::vector<ContextEntry> context_path(QWidget* focus);

}  // namespace quorvex::ui
