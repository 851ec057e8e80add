/*
 * Keeps the catalogue of action types and answers questions about it: by name, by type, by
 * documentation text, and by building an action from a name plus JSON. Two tables, one for the
 * program and one for the kit, are filled from small templates that turn an action type into an
 * ActionInfo row. Each row carries a pointer to a build function, so build_action needs only a
 * name lookup and one call, with no switch over types. The tables are built on first use and stay
 * unchanged afterwards, which is why the lookups can hand out plain pointers into them.
 */
#include "ui/actions.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorvex::ui {
namespace {

// The builder behind every payload-free row. Data is dropped rather than checked, so a Quit row
// handed {"x": 1} still yields a Quit and no error. T must be default-constructible.
template <typename T>
Result<std::unique_ptr<Action>> build_plain(nlohmann::json value)
{
    (void)value;  // payload-free types ignore the data; it is released here
    return std::make_unique<T>();
}

// Has the same signature as build_plain, so a row can hold either one and the caller needn't know
// which. It lets a payload type be listed and found by name while refusing to invent the payload.
template <typename T>
Result<std::unique_ptr<Action>> build_refused(nlohmann::json value)
{
    (void)value;  // payload types cannot come from data: the value is released unused
    // The name is copied into a std::string first because the message is put together with +, and
    // the error then owns its text.
    return fail(ErrorKind::InvalidInput, std::string(T::kName) + " cannot be built from JSON");
}

// `doc` is stored as a view, not copied, so it must outlive the table; the string literals passed
// below do.
template <typename T>
ActionInfo plain(std::string_view doc)
{
    return {T::kName, std::type_index(typeid(T)), doc, false, &build_plain<T>};
}

// Leaves the doc as nullopt, for actions that are registered but have no text to show. action_doc
// turns that into an empty view.
template <typename T>
ActionInfo plain_undocumented()
{
    return {T::kName, std::type_index(typeid(T)), std::nullopt, false, &build_plain<T>};
}

// Takes an optional doc, unlike plain, so a payload type without text can pass std::nullopt, as
// ExplorerAction does. The `true` in the row marks a type that carries data and goes together with
// build_refused.
template <typename T>
ActionInfo payload(std::optional<std::string_view> doc)
{
    return {T::kName, std::type_index(typeid(T)), doc, true, &build_refused<T>};
}

// An action type missing from both tables can't be found by name or type, and build_action reports
// it as NotFound. List a type that carries data with payload, not plain: if it has a default
// constructor, plain would compile and hand out an action with a default payload.
std::vector<ActionInfo> make_program_actions()
{
    using namespace quorvex;
    // The order here is the order program_actions() exposes, so moving a row is visible to whoever
    // walks the span.
    return {
        plain<Quit>("Quit the application."),
        plain<ZoomIn>("Increase the application base font (interface zoom)."),
        plain<ZoomOut>("Decrease the application base font (interface zoom)."),
        plain<ZoomReset>("Reset the application base font."),
        plain<ToggleTheme>("Switch between the light and dark theme."),
        plain<ToggleHostPanel>("Show or hide the left dock, whichever list it is showing."),
        plain<ShowHosts>("Show the host list in the left dock."),
        plain<ShowForwards>("Show the port-forwarding list in the left dock."),
        plain<ShowCredentials>("Show the credential list in the left dock."),
        plain<FocusSearch>("Move keyboard focus to the search field of the list the left dock\nis showing."),
        plain<OpenSettings>("Open the settings tab, or bring it forward if it is already open."),
        plain<CloseSettings>("Close the settings tab."),
        plain<CloseActiveTab>("Close the center tab displayed most recently (the one \u2318W acts on)."),
        payload<CloseTabs>("Close several tabs of the tab bar that holds `tab`, each through its own\nclose path."),

        plain<NewHost>("Open the new-host dialog for a host at the root of the tree."),
        plain<NewGroup>("Open the new-group dialog for a top-level group."),
        plain<ConnectSelected>("Connect the host selected in the focused host list."),
        plain<ExpandAllGroups>("Expand every group in the host tree."),
        plain<CollapseAllGroups>("Collapse every group in the host tree."),
        payload<ConnectHost>("Open a new terminal connection for a host."),
        payload<DisconnectHost>("Mark a host disconnected."),
        payload<OpenExplorer>("Open a new SFTP tab for a host, like a new terminal connection."),
        payload<EditHost>("Open the edit-host dialog for a host."),
        payload<DuplicateHost>("Duplicate a host in the same group."),
        payload<DeleteHost>("Ask for confirmation, then delete a host."),
        payload<CopyHostId>("Copy a host's public id to the clipboard, for another tool to\nname the machine by."),
        payload<CopyHostAddress>("Copy a host's address (an IP address or a host name) to the\nclipboard."),
        payload<ConnectGroup>("Open a terminal connection for every host in this group's subtree."),
        payload<NewHostInGroup>("Open the new-host dialog with this group pre-selected."),
        payload<NewChildGroup>("Open the new-group dialog for a group nested inside this one."),
        payload<RenameGroup>("Open the rename-group dialog."),
        payload<DeleteGroup>("Ask for confirmation, then delete a group with everything inside it."),
        payload<MoveHostNode>("Move a host-tree row by dropping it beside a peer or into a group."),

        plain<CopyTerminal>("Copy the active terminal selection."),
        plain<PasteTerminal>("Paste the clipboard into the active terminal."),
        plain<ClearTerminal>("Clear the active terminal's screen and scrollback, keeping the\nprompt line."),
        plain<FindInTerminal>("Open the active terminal's find bar, or select its query again."),
        plain<FindNextInTerminal>("Focus the next match down (newer output) in the active terminal."),
        plain<FindPreviousInTerminal>("Focus the next match up (older output) in the active terminal."),
        plain<DismissTerminalFind>("Close the active terminal's find bar and its highlights."),
        plain_undocumented<quorvex_terminal::SendTab>(),
        plain_undocumented<quorvex_terminal::SendBackTab>(),
        payload<CloseTerminal>("Close one remote terminal connection and its tab."),
        payload<ReconnectTerminal>("Reconnect one remote terminal using the host's latest settings."),
        payload<DisconnectTerminal>("Disconnect one remote terminal, keeping its tab to reconnect from."),
        payload<RenameTerminal>("Open the dialog that gives one remote terminal tab its own title."),

        plain<NewLocalTerminal>("Open a new local login-shell terminal."),
        payload<CloseLocalTerminal>("Close a local terminal tab and terminate its child process."),
        payload<RestartLocalTerminal>("Restart a local terminal with a fresh emulator and PTY."),

        payload<CloseExplorer>("Close one SFTP tab."),
        payload<RenameExplorer>("Open the dialog that gives one SFTP tab its own title."),
        payload<ExplorerShortcut>("A file-list key binding. The binding carries the pane side, and the\n"
                                  "workspace sends it to the explorer that holds focus."),
        payload<ExplorerAction>(std::nullopt),
        payload<SetFileSizeFormat>("Show the SFTP \u5927\u5c0f column in another format, from its title's menu."),

        plain<NewForward>("Open the new-forward dialog."),
        plain<ToggleSelectedForward>("Start the forward selected in the forward list, or stop it if it\nis running."),
        plain<SelectPreviousForward>("Move the forward list's selection to the row above."),
        plain<SelectNextForward>("Move the forward list's selection to the row below."),
        payload<StartForward>("Start a port forward over a connection of its own."),
        payload<StopForward>("Stop a running port forward and log out its connection."),
        payload<EditForward>("Open the edit-forward dialog."),
        payload<DeleteForward>("Ask for confirmation, then delete a port-forwarding rule."),

        plain<NewCredential>("Open the new-credential dialog."),
        plain<GenerateCredentialKey>("Open the new-credential dialog at a key it generates."),
        plain<EditSelectedCredential>("Open the edit dialog of the credential selected in the credential\nlist."),
        plain<SelectPreviousCredential>("Move the credential list's selection to the row above."),
        plain<SelectNextCredential>("Move the credential list's selection to the row below."),
        payload<EditCredential>("Open the edit-credential dialog."),
        payload<CopyCredentialPublicKey>(
            "Copy the public half of a key credential's key, for a server's\n`authorized_keys`."),
        payload<DeleteCredential>(
            "Ask for confirmation, then delete a credential. The hosts using it\ngo back to logging in on their own."),

        plain<InstallCliCommand>("Put the `quorvex-cli` command on the PATH."),
        plain<RemoveCliCommand>("Take the `quorvex-cli` command off the PATH."),
        plain<RefreshCliIntegration>("Look again at what of the external CLI is installed."),
        plain<CopyAgentSkill>("Copy the agent skill's text to the clipboard."),
        payload<InstallAgentSkill>("Install (or update) the agent skill for one agent."),
        payload<RemoveAgentSkill>("Remove the agent skill of one agent."),

        plain<CheckForUpdates>("Look for a newer Quorvex now."),
        plain<DownloadUpdate>("Download the newer Quorvex that was found."),
        plain<ShowUpdate>("Show the newer Quorvex: what changed, and restarting into it."),
        plain<RestartToUpdate>("Restart into the downloaded Quorvex."),
        plain<OpenDownloadPage>("Open the page to download Quorvex by hand."),
    };
}

// NoAction and PassToFocus are ordinary rows: looking them up gives a real entry, which is
// different from the nullptr of an unknown name.
std::vector<ActionInfo> make_kit_actions()
{
    return {
        plain<NoAction>("Do nothing: switches a key off where it is bound."),
        plain<PassToFocus>("Hand the key to the focused element as typed, past the bindings further out."),
        plain<Cancel>("Dismiss the topmost dialog."),
        plain<Confirm>("Confirm the topmost dialog."),
        plain<ToggleDockZoom>("Zoom the focused dock panel in or out."),
    };
}

// A function-local static is filled by the first caller, and C++ makes concurrent first calls wait
// for it. It also avoids depending on the initialisation order of other source files.
const std::vector<ActionInfo>& program_table()
{
    static const std::vector<ActionInfo> table = make_program_actions();
    return table;
}

const std::vector<ActionInfo>& kit_table()
{
    static const std::vector<ActionInfo> table = make_kit_actions();
    return table;
}

}  // namespace

// The span views the static vector without copying it. Since the vector is const and never grows,
// the span and pointers to its rows stay valid until static destruction at exit.
std::span<const ActionInfo> program_actions() { return program_table(); }
std::span<const ActionInfo> kit_actions() { return kit_table(); }

// An exact, case-sensitive match by linear search. The returned pointer refers to a table row; the
// caller doesn't own it.
const ActionInfo* find_action(std::string_view name)
{
    // Program rows come before kit rows, so if a name were listed twice the earlier row would win.
    for (const auto* table : {&program_table(), &kit_table()})
        for (const ActionInfo& info : *table)
            if (info.name == name)
                return &info;
    return nullptr;
}

// Matches the type_index that Action::type() reports, so any value of a listed type leads to its
// row whatever its payload.
const ActionInfo* find_action(std::type_index type)
{
    for (const auto* table : {&program_table(), &kit_table()})
        for (const ActionInfo& info : *table)
            if (info.type == type)
                return &info;
    return nullptr;
}

// The view points at the row's text rather than into `action`, so it remains usable after the
// action is destroyed.
std::string_view action_doc(const Action& action)
{
    const ActionInfo* info = find_action(action.type());
    // An unlisted type and a listed one without a doc, such as SendTab, both give an empty view;
    // callers can't tell them apart here.
    if (!info || !info->doc)
        return {};
    return *info->doc;
}

// Fails in two distinct ways: NotFound when no row has the name, InvalidInput when the row is a
// payload type. With ConnectHost, for example, the row is found, build_refused runs, and the error
// says it cannot be built from JSON, whatever `value` holds.
Result<std::unique_ptr<Action>> build_action(std::string_view name, nlohmann::json value)
{
    const ActionInfo* info = find_action(name);
    if (!info)
        return fail(ErrorKind::NotFound, "unknown action " + std::string(name));
    // The JSON is moved along, so the builder owns it and releases it on return, on success and
    // refusal alike.
    return info->build(std::move(value));
}

}  // namespace quorvex::ui
