#pragma once

// The program's key map: one ordered list of bindings, each a keystroke in
// the "ctrl-shift-c" notation, an action value and an optional context
// predicate ("Terminal", or "LocalFileList > DataTable": a DataTable context
// directly inside a LocalFileList context). Built once at start-up and never
// changed. Plain values; the key dispatcher (ui/key_dispatcher.h) matches them.

#include "ui/action.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::ui {

struct KeyBinding {
    std::string keystroke;
    std::shared_ptr<const Action> action;
    std::optional<std::string> context;  // absent: applies wherever the focus is
};

// The program's 112 bindings, in installation order.
std::vector<KeyBinding> key_bindings();

// The kit's own bindings for its widgets (dialogs), installed before the program's.
std::vector<KeyBinding> kit_key_bindings();

// The context names of a predicate, outermost first: "A > B" gives {A, B}.
std::vector<std::string> parse_context_predicate(const std::string& predicate);

}  // namespace quorvex::ui
