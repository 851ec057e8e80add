/*
 * Turns keystroke texts and Qt key events into the same form, a QKeyCombination, so that the
 * dispatcher can compare them with plain equality. parse_keystroke() strips the modifier prefixes
 * and leaves the rest to key_named(); key_of() evens out the different ways Qt reports one key. A
 * change to one side usually needs its counterpart on the other, or bindings silently stop
 * matching.
 */
#include "ui/keystroke.h"

#include <QKeyEvent>

#include <array>
#include <string>
#include <utility>

namespace quorvex::ui {
namespace {

constexpr std::array<std::pair<std::string_view, Qt::Key>, 24> kNamedKeys = {{
    {"enter", Qt::Key_Return},      {"escape", Qt::Key_Escape},   {"tab", Qt::Key_Tab},
    {"backspace", Qt::Key_Backspace}, {"delete", Qt::Key_Delete}, {"insert", Qt::Key_Insert},
    {"space", Qt::Key_Space},       {"up", Qt::Key_Up},           {"down", Qt::Key_Down},
    {"left", Qt::Key_Left},         {"right", Qt::Key_Right},     {"pageup", Qt::Key_PageUp},
    {"pagedown", Qt::Key_PageDown}, {"home", Qt::Key_Home},       {"end", Qt::Key_End},
    {",", Qt::Key_Comma},           {"=", Qt::Key_Equal},         {"-", Qt::Key_Minus},
    {"\\", Qt::Key_Backslash},      {".", Qt::Key_Period},        {"/", Qt::Key_Slash},
    {";", Qt::Key_Semicolon},       {"[", Qt::Key_BracketLeft},   {"]", Qt::Key_BracketRight},
}};

// Tries the table first, then one lower-case letter or digit, then function keys. Qt numbers these
// key ranges consecutively, so 'c' is Key_A + 2 and "f12" is Key_F1 + 11. Capital letters, "f0"
// and "f25" give nothing.
std::optional<Qt::Key> key_named(std::string_view name)
{
    for (const auto& [text, key] : kNamedKeys)
        if (text == name)
            return key;
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return Qt::Key(Qt::Key_A + (name[0] - 'a'));
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return Qt::Key(Qt::Key_0 + (name[0] - '0'));
    // The length test leaves a lone "f" to the letter case above.
    if (name.size() >= 2 && name[0] == 'f') {
        int number = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            number = number * 10 + (c - '0');
        }
        if (number >= 1 && number <= 24)
            return Qt::Key(Qt::Key_F1 + (number - 1));
    }
    return std::nullopt;
}

}  // namespace

std::optional<QKeyCombination> parse_keystroke(std::string_view text)
{
    Qt::KeyboardModifiers modifiers;
    static constexpr std::array<std::pair<std::string_view, Qt::KeyboardModifier>, 5> kModifiers = {{
        {"ctrl-", Qt::ControlModifier},
        {"shift-", Qt::ShiftModifier},
        {"alt-", Qt::AltModifier},
        {"super-", Qt::MetaModifier},
        {"cmd-", Qt::MetaModifier},
    }};
    // The key itself may be "-" ("ctrl--"), so a prefix counts as a modifier
    // only when something follows it.
    bool stripped = true;
    // Repeats until a whole pass strips nothing, which allows any order: "shift-ctrl-c" loses
    // "shift-" in the first pass and "ctrl-" in the second.
    while (stripped) {
        stripped = false;
        for (const auto& [prefix, modifier] : kModifiers) {
            if (text.size() > prefix.size() && text.starts_with(prefix)) {
                modifiers |= modifier;
                text.remove_prefix(prefix.size());
                stripped = true;
            }
        }
    }
    const std::optional<Qt::Key> key = key_named(text);
    if (!key)
        return std::nullopt;
    return QKeyCombination(modifiers, *key);
}

QKeyCombination key_of(const QKeyEvent& event)
{
    Qt::KeyboardModifiers modifiers =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    int key = event.key();
    // Qt reports shift with tab as a key of its own; without this, "shift-tab" would never match.
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        modifiers |= Qt::ShiftModifier;
    }
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return;
    return QKeyCombination(modifiers, Qt::Key(key));
}

}  // namespace quorvex::ui
