#include "ui/key_dispatcher.h"

#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/key_context.h"
#include "ui/keystroke.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

#include <cassert>

namespace quorvex::ui {
namespace {

// Whether `predicate` (outermost first) matches the context path ending at `depth`:
// its last name there, each earlier name on the context directly outside.
bool matches_at(const std::vector<QString>& predicate, const std::vector<ContextEntry>& path, std::size_t depth)
{
    if (predicate.size() > depth + 1)
        return false;
    for (std::size_t i = 0; i < predicate.size(); ++i)
        if (path[depth - i].name != predicate[predicate.size() - 1 - i])
            return false;
    return true;
}

}  // namespace

KeyDispatcher::KeyDispatcher(QObject* parent) : QObject(parent) {}

void KeyDispatcher::install(const std::vector<KeyBinding>& bindings)
{
    for (const KeyBinding& binding : bindings) {
        const std::optional<QKeyCombination> key = parse_keystroke(binding.keystroke);
        assert(key && "key map texts are constants the parser knows");
        if (!key)
            continue;
        std::vector<QString> context;
        if (binding.context)
            for (const std::string& name : parse_context_predicate(*binding.context))
                context.push_back(QString::fromStdString(name));
        m_bindings.push_back({binding, *key, std::move(context)});
    }
}

const KeyBinding* KeyDispatcher::match(QKeyCombination key, QWidget* focus) const
{
    const std::vector<ContextEntry> path = context_path(focus);
    for (std::size_t depth = path.size(); depth-- > 0;) {
        for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
            if (it->key == key && !it->context.empty() && matches_at(it->context, path, depth))
                return &it->binding;
    }
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
        if (it->key == key && it->context.empty())
            return &it->binding;
    return nullptr;
}

QString KeyDispatcher::shortcut_text(const Action& action, const QString& context) const
{
    const Compiled* found = nullptr;
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend() && !found; ++it)
        if (!context.isEmpty() && !it->context.empty() && it->context.back() == context &&
            it->binding.action->equals(action))
            found = &*it;
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend() && !found; ++it)
        if (it->context.empty() && it->binding.action->equals(action))
            found = &*it;
    if (!found)
        return {};
    return QKeySequence(found->key).toString(QKeySequence::NativeText);
}

bool KeyDispatcher::take(const QKeyEvent& event, QWidget* focus)
{
    const KeyBinding* binding = match(key_of(event), focus);
    if (!binding)
        return false;
    if (binding->action->is<NoAction>())
        return true;
    if (binding->action->is<PassToFocus>())
        return false;
    return dispatch(*binding->action, focus);
}

bool KeyDispatcher::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    auto* key_event = static_cast<QKeyEvent*>(event);
    // The press after a taken override is ours wherever it is delivered: a
    // binding that moved the focus must not let the press reach the widget
    // that had it.
    if (type == QEvent::KeyPress && m_swallow_press) {
        const bool same = *m_swallow_press == key_of(*key_event);
        m_swallow_press.reset();
        if (same)
            return true;
    }
    // Key events propagate to parents when ignored: act on the first delivery only.
    QWidget* focus = QApplication::focusWidget();
    if (focus ? widget != focus : !widget->isWindow())
        return false;

    if (!take(*key_event, widget))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Accepting keeps Qt's own shortcuts away; the press that follows is ours.
        key_event->accept();
        m_swallow_press = key_of(*key_event);
    }
    return true;
}

}  // namespace quorvex::ui
