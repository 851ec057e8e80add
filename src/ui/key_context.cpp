/*
 * Each widget carries its context name as a dynamic property, so any QWidget can have one without
 * subclassing, and context_path() gathers the names by climbing the parents.
 */
#include "ui/key_context.h"

#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace quorvex::ui {
namespace {
constexpr const char* kProperty = "quorvexKeyContext";
}

void set_key_context(QWidget* widget, const QString& name) { widget->setProperty(kProperty, name); }

QString key_context(const QWidget* widget) { return widget->property(kProperty).toString(); }

std::vector<ContextEntry> context_path(QWidget* focus)
{
    std::vector<ContextEntry> path;
    for (QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        QString name = key_context(widget);
        if (!name.isEmpty())
            path.push_back({std::move(name), widget});
    }
    // The climb collects innermost first; KeyDispatcher counts depth from the outermost.
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace quorvex::ui
