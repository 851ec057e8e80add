#pragma once

// Keystroke texts in the key map's notation ("ctrl-shift-c", "shift-escape",
// "alt-left", "ctrl--", "ctrl-\\"), parsed once into a key and modifiers and
// compared with key events.

#include <QKeyCombination>

#include <optional>
#include <string_view>

class QKeyEvent;

namespace quorvex::ui {

std::optional<QKeyCombination> parse_keystroke(std::string_view text);

// The event's key with only the modifiers that bindings name (keypad and
// group switches dropped; Backtab read as shift-tab, keypad enter as enter).
QKeyCombination key_of(const QKeyEvent& event);

}  // namespace quorvex::ui
