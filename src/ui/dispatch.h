#pragma once

// Action dispatch. An action starts at a widget (by default the focused one)
// and bubbles up through its ancestors to the window, then to the
// application-wide handlers. At each step the handlers that widget registered
// for the action's type run, newest first; the first that handles it ends
// the walk. Handlers belong to the object they were registered on and go
// away with it. Main thread only.

#include "ui/action.h"

#include <functional>
#include <memory>
#include <typeindex>

class QAction;
class QObject;
class QString;
class QWidget;

namespace quorvex::ui {

// Returns true when it handled the action (the walk stops), false to let it bubble on.
using ActionHandler = std::function<bool(const Action&)>;

void on_action(QObject* owner, std::type_index type, ActionHandler handler);

// Typed form: a handler returning void always handles the action; one
// returning bool decides.
template <typename T, typename F>
void on_action(QObject* owner, F&& handler)
{
    on_action(owner, std::type_index(typeid(T)),
              [fn = std::forward<F>(handler)](const Action& action) mutable -> bool {
                  const T& typed = static_cast<const T&>(action);
                  if constexpr (std::is_same_v<decltype(fn(typed)), bool>)
                      return fn(typed);
                  else {
                      fn(typed);
                      return true;
                  }
              });
}

// Application-wide handlers, consulted after the window.
void on_global_action(std::type_index type, ActionHandler handler);
template <typename T, typename F>
void on_global_action(F&& handler)
{
    on_global_action(std::type_index(typeid(T)),
                     [fn = std::forward<F>(handler)](const Action& action) mutable -> bool {
                         const T& typed = static_cast<const T&>(action);
                         if constexpr (std::is_same_v<decltype(fn(typed)), bool>)
                             return fn(typed);
                         else {
                             fn(typed);
                             return true;
                         }
                     });
}

// Dispatches from `origin`, or from the focused widget (else the active
// window) when `origin` is null. Returns whether a handler took it.
bool dispatch(const Action& action, QWidget* origin = nullptr);

// Dispatches after the current event has been handled (the action is kept
// until then). Dropped silently when `origin` is gone by then.
void dispatch_later(std::unique_ptr<Action> action, QWidget* origin = nullptr);

// Whether some handler along the path from `origin` would receive this type.
bool has_handler(std::type_index type, QWidget* origin = nullptr);

// A menu or toolbar entry that dispatches a copy of `action` from
// `origin` (the focus when null). Its objectName is the action's registered
// name and its tooltip the action's doc string.
QAction* make_qaction(const Action& action, const QString& text, QObject* parent, QWidget* origin = nullptr);

}  // namespace quorvex::ui
