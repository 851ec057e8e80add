/*
 * Builds the two tables of key bindings and splits context predicates into names. The lists are
 * filled in order through add(), with actions held as shared constant objects.
 * KeyDispatcher::install() later parses each keystroke and predicate, and its match() walks from
 * the innermost context outwards, reading the list from the end at each depth. The position of an
 * entry therefore decides only between bindings of one key that match at the same depth. Entries
 * without a context are tried after all the others.
 */
#include "ui/key_map.h"

#include "ui/actions.h"

#include <array>
#include <string_view>
#include <utility>

namespace quorvex::ui {
namespace {

// The primary modifier of this platform.
constexpr std::string_view kPrimary = "ctrl";

// The key may carry further modifiers: "shift-n" becomes "ctrl-shift-n". For "-" the result is
// "ctrl--", which parse_keystroke() reads as ctrl with the minus key.
std::string primary(std::string_view key) { return std::string(kPrimary) + "-" + std::string(key); }

template <typename T, typename... Args>
std::shared_ptr<const Action> make(Args&&... args)
{
    return std::make_shared<const T>(std::forward<Args>(args)...);
}

// Leaving out the context makes the binding a fallback: the dispatcher reaches it only when no
// context around the focus binds the same key.
void add(std::vector<KeyBinding>& list, std::string keystroke, std::shared_ptr<const Action> action,
         std::optional<std::string> context = std::nullopt)
{
    list.push_back({std::move(keystroke), std::move(action), std::move(context)});
}

std::shared_ptr<const Action> shortcut(explorer::ExplorerCommand command)
{
    return make<ExplorerShortcut>(std::move(command));
}

// Runs once for each pane with the same keys. Only the context name and the side inside each
// command differ, so a key acts on the pane that holds the focus.
void add_file_list_block(std::vector<KeyBinding>& list, explorer::PaneSide side, const std::string& list_context)
{
    using namespace explorer::command;
    // Both names must be neighbours in the context path. Widgets without a context name may lie
    // between them, since context_path() leaves those out, but a named one in between breaks the
    // match.
    const std::string context = list_context + " > DataTable";
    const explorer::PaneSide other = explorer::other_side(side);
    add(list, "ctrl-h", shortcut(GoHome{side}), context);
    add(list, "backspace", shortcut(GoUp{side}), context);
    add(list, primary("\\"), shortcut(GoRoot{side}), context);
    add(list, primary("r"), shortcut(Refresh{side}), context);
    add(list, "alt-left", shortcut(GoBack{side}), context);
    add(list, "alt-right", shortcut(GoForward{side}), context);
    add(list, primary("d"), shortcut(AddBookmark{side, std::nullopt}), context);
    add(list, "f2", shortcut(Rename{side}), context);
    add(list, "f7", shortcut(NewEntry{side, explorer::NewEntryKind::Folder}), context);
    add(list, "delete", shortcut(DeleteSelection{side}), context);
    add(list, "f8", shortcut(DeleteSelection{side}), context);
    add(list, "f9", shortcut(ShowProperties{side}), context);
    add(list, "f5", shortcut(TransferSelection{side}), context);
    add(list, "space", shortcut(ToggleSelection{side}), context);
    add(list, "insert", shortcut(ToggleSelection{side}), context);
    add(list, primary("a"), shortcut(SelectAll{side}), context);
    add(list, primary("o"), shortcut(OpenDirectoryDialog{side}), context);
    add(list, "enter", shortcut(OpenCursorEntry{side}), context);
    // Both directions lead to the same place, the other pane. Bound here, the key is dispatched
    // before the table or Qt's focus chain sees it.
    add(list, "tab", shortcut(FocusPane{other}), context);
    add(list, "shift-tab", shortcut(FocusPane{other}), context);
    // The table's own left and right keys do nothing inside a file list.
    add(list, "left", make<NoAction>(), context);
    add(list, "right", make<NoAction>(), context);

    // The texts must be names that parse_keystroke() knows, because install() asserts on others
    // and, with assertions off, skips the binding.
    static constexpr std::array<std::pair<std::string_view, explorer::CursorMove>, 6> kMoves = {{
        {"up", explorer::CursorMove::Up},
        {"down", explorer::CursorMove::Down},
        {"pageup", explorer::CursorMove::PageUp},
        {"pagedown", explorer::CursorMove::PageDown},
        {"home", explorer::CursorMove::First},
        {"end", explorer::CursorMove::Last},
    }};
    // Each move is bound twice, plain and with shift, and the command's last flag is true for the
    // shifted form. "pageup" gives "pageup" and "shift-pageup", so six moves make twelve bindings.
    for (const auto& [key, move] : kMoves) {
        add(list, std::string(key), shortcut(MoveCursor{move, side, false}), context);
        add(list, "shift-" + std::string(key), shortcut(MoveCursor{move, side, true}), context);
    }
}

}  // namespace

std::vector<KeyBinding> key_bindings()
{
    std::vector<KeyBinding> list;
    // 44 bindings are added directly below and 34 by each of the two file list blocks: 44 + 2 * 34
    // = 112. The reservation only saves reallocations; a new binding works without changing it,
    // but the count in the header goes stale.
    list.reserve(112);

    // These apply everywhere, unless a context around the focus binds the same key, as the
    // terminal does with ctrl-n further down.
    add(list, primary("n"), make<NewHost>());
    add(list, primary("shift-n"), make<NewGroup>());
    add(list, primary("b"), make<ToggleHostPanel>());
    add(list, primary("k"), make<FocusSearch>());
    add(list, primary("t"), make<NewLocalTerminal>());
    add(list, primary("w"), make<CloseActiveTab>());
    add(list, primary(","), make<OpenSettings>());
    add(list, primary("="), make<ZoomIn>());
    add(list, primary("-"), make<ZoomOut>());
    add(list, primary("0"), make<ZoomReset>());
    add(list, primary("q"), make<Quit>());
    add(list, "shift-escape", make<ToggleDockZoom>());
    // Enter, up and down have no binding without a context, so outside the contexts that name them
    // they stay with the focused widget.
    add(list, "enter", make<ConnectSelected>(), "HostPanel");
    add(list, "enter", make<ConnectSelected>(), "RecentHosts");
    add(list, "enter", make<ToggleSelectedForward>(), "ForwardPanel");
    add(list, "up", make<SelectPreviousForward>(), "ForwardPanel");
    add(list, "down", make<SelectNextForward>(), "ForwardPanel");
    add(list, "enter", make<EditSelectedCredential>(), "CredentialPanel");
    add(list, "up", make<SelectPreviousCredential>(), "CredentialPanel");
    add(list, "down", make<SelectNextCredential>(), "CredentialPanel");

    add(list, "ctrl-shift-c", make<CopyTerminal>(), "Terminal");
    add(list, "ctrl-shift-v", make<PasteTerminal>(), "Terminal");
    add(list, "ctrl-shift-k", make<ClearTerminal>(), "Terminal");
    add(list, "escape", make<DismissTerminalFind>(), "TerminalFind");
    add(list, "ctrl-shift-f", make<FindInTerminal>(), "Terminal");
    add(list, "f3", make<FindNextInTerminal>(), "Terminal");
    add(list, "shift-f3", make<FindPreviousInTerminal>(), "Terminal");
    // Repeated for the find bar, because a "Terminal" binding matches there only if a Terminal
    // context encloses the bar.
    add(list, "ctrl-shift-f", make<FindInTerminal>(), "TerminalFind");
    add(list, "f3", make<FindNextInTerminal>(), "TerminalFind");
    add(list, "shift-f3", make<FindPreviousInTerminal>(), "TerminalFind");
    add(list, "tab", make<quorvex_terminal::SendTab>(), "Terminal");
    add(list, "shift-tab", make<quorvex_terminal::SendBackTab>(), "Terminal");

    // Shells and full-screen programs read these control keys (delete word,
    // tmux's prefix, kill line, ...): inside a terminal they reach it as their
    // control bytes, and the shifted forms of Linux terminals do the program's work.
    for (std::string_view key : {"n", "b", "k", "t", "w", "q"})
        add(list, primary(key), make<PassToFocus>(), "Terminal");
    add(list, primary("shift-t"), make<NewLocalTerminal>(), "Terminal");
    add(list, primary("shift-w"), make<CloseActiveTab>(), "Terminal");
    add(list, primary("shift-q"), make<Quit>(), "Terminal");
    add(list, primary("shift-b"), make<ToggleHostPanel>(), "Terminal");
    // Ctrl-shift-n keeps its one meaning, the new group, inside a terminal
    // too, and ctrl-shift-k is the terminal's clear: the new host and the
    // search take letters of their own here (h for host, s for search). Ctrl
    // with shift sends the same control byte as ctrl alone, so the shell
    // loses nothing (ctrl-shift-s no longer stops the output, ctrl-s still does).
    add(list, primary("shift-h"), make<NewHost>(), "Terminal");
    add(list, primary("shift-s"), make<FocusSearch>(), "Terminal");

    add_file_list_block(list, explorer::PaneSide::Local, "LocalFileList");
    add_file_list_block(list, explorer::PaneSide::Remote, "RemoteFileList");
    return list;
}

// Kit::init() installs these before anything else, so a program binding for escape in "Dialog"
// would win the tie.
std::vector<KeyBinding> kit_key_bindings()
{
    std::vector<KeyBinding> list;
    add(list, "escape", make<Cancel>(), "Dialog");
    return list;
}

// Cuts at each '>' and trims spaces, no other white space. "LocalFileList > DataTable" is cut at
// index 14: the first part trims to "LocalFileList", 15 characters are dropped, and the rest trims
// to "DataTable". Empty parts are skipped, so a blank predicate gives an empty list, which the
// dispatcher treats as a binding without context.
std::vector<std::string> parse_context_predicate(const std::string& predicate)
{
    std::vector<std::string> names;
    std::string_view rest = predicate;
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    };
    while (true) {
        const std::size_t at = rest.find('>');
        const std::string_view part = trim(rest.substr(0, at));
        if (!part.empty())
            names.emplace_back(part);
        // Checked after the part is stored, since the last name has no '>' behind it.
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + 1);
    }
    return names;
}

}  // namespace quorvex::ui
