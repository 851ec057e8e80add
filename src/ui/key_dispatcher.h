#pragma once

// The application's one key dispatcher. As an event filter on the
// application it sees every key before the focused widget does, finds the
// binding that applies at the focus (the deepest matching context wins, then
// the binding installed last; bindings without context come last) and
// dispatches its action from the focused widget. A key whose action some
// handler took never reaches the widget, so the program's bindings outrank a
// table's or an input's own keys, and tab in a terminal never moves focus.
// A binding to ui::NoAction swallows its key; one to ui::PassToFocus hands it
// to the focused widget, so that the bindings further out do not apply.
// Unhandled actions let the key through. Main thread only.

#include "ui/key_map.h"

#include <QKeyCombination>
#include <QObject>

#include <optional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace quorvex::ui {

class KeyDispatcher : public QObject
{
    Q_OBJECT

public:
    explicit KeyDispatcher(QObject* parent = nullptr);

    // Appends bindings in order (later ones win ties). A binding whose
    // keystroke cannot be parsed is a programming error.
    void install(const std::vector<KeyBinding>& bindings);
    std::size_t size() const { return m_bindings.size(); }

    // The binding that a key would trigger with the focus on `focus`.
    const KeyBinding* match(QKeyCombination key, QWidget* focus) const;

    // The key that triggers `action` in `context` (a binding whose predicate
    // ends in that name, else one without context), for tooltips and menus:
    // "Ctrl+Shift+N". Empty when no binding carries the action there.
    QString shortcut_text(const Action& action, const QString& context = {}) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Compiled {
        KeyBinding binding;
        QKeyCombination key;
        std::vector<QString> context;  // outermost first; empty: everywhere
    };

    // True when the key was taken (dispatched and handled, or switched off).
    bool take(const QKeyEvent& event, QWidget* focus);

    std::vector<Compiled> m_bindings;
    std::optional<QKeyCombination> m_swallow_press;
};

}  // namespace quorvex::ui
