#pragma once

// Every user command of the program as an action type, and the registry that
// ties each registered name to its type, its doc string and its
// build-from-JSON operation. 79 types live in the namespace quorvex, the two
// terminal keys in quorvex_terminal; a few of the UI kit's own actions
// (no-op, cancel, confirm, dock zoom) live in quorvex::ui.
//
// Payload-free types build from any JSON value; payload types cannot be built
// from data at all and fail with "<name> cannot be built from JSON".

#include "core/result.h"
#include "ui/action.h"
#include "ui/explorer_command.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <typeindex>

// A payload-free action type.
#define QUORVEX_PLAIN_ACTION(ns, Name)                                        \
    struct Name final : ::quorvex::ui::ActionOf<Name> {                       \
        static constexpr std::string_view kName = #ns "::" #Name;             \
        bool operator==(const Name&) const = default;                         \
    }

// An action type whose payload is one value.
#define QUORVEX_VALUE_ACTION(Name, Type, field)                               \
    struct Name final : ::quorvex::ui::ActionOf<Name> {                       \
        static constexpr std::string_view kName = "quorvex::" #Name;          \
        Type field{};                                                         \
        Name() = default;                                                     \
        explicit Name(Type value) : field(value) {}                           \
        bool operator==(const Name&) const = default;                         \
    }

namespace quorvex::ui {

// Ids of records in the host store (hosts, groups, credentials, forwards).
using RecordId = std::int64_t;
// Ids by which the workspace knows one open center tab of a kind.
using TabId = std::uint64_t;

// The coding agent whose skill file is meant.
enum class SkillAgent : std::uint8_t { Shared = 0, Codex = 1, Claude = 2, OpenCode = 3 };
// The file-size column's format (same codes as the settings file's).
enum class FileSizeFormat : std::uint8_t { Bytes = 0, Kilobytes = 1, Short = 2 };

// One center tab: its kind and, except for the settings tab, its id.
struct CenterTab {
    enum class Kind : std::uint8_t { Terminal = 0, Explorer = 1, LocalTerminal = 2, Settings = 3 };
    Kind kind = Kind::Settings;
    TabId id = 0;  // unused for Settings

    static CenterTab terminal(TabId id) { return {Kind::Terminal, id}; }
    static CenterTab explorer(TabId id) { return {Kind::Explorer, id}; }
    static CenterTab local_terminal(TabId id) { return {Kind::LocalTerminal, id}; }
    static CenterTab settings() { return {Kind::Settings, 0}; }
    // The settings tab has no id, so two of them are always the same tab.
    bool operator==(const CenterTab& other) const
    {
        return kind == other.kind && (kind == Kind::Settings || id == other.id);
    }
};

// Which tabs of the tab bar that holds a tab are closed.
enum class CloseScope : std::uint8_t { Left = 0, Right = 1, Others = 2, All = 3 };

// A row of the host tree and where it is dropped.
struct HostTreeNode {
    enum class Kind : std::uint8_t { Group, Host };
    Kind kind = Kind::Host;
    RecordId id = 0;
    bool operator==(const HostTreeNode&) const = default;
};
struct HostTreeTarget {
    enum class Kind : std::uint8_t { Before, After, IntoGroup, Root };
    Kind kind = Kind::Root;
    HostTreeNode node;     // Before, After
    RecordId group_id = 0;  // IntoGroup
    bool operator==(const HostTreeTarget& other) const
    {
        if (kind != other.kind)
            return false;
        switch (kind) {
        case Kind::Before:
        case Kind::After:
            return node == other.node;
        case Kind::IntoGroup:
            return group_id == other.group_id;
        case Kind::Root:
            return true;
        }
        return false;
    }
};

// The kit's own actions.
struct NoAction final : ActionOf<NoAction> {  // a binding to it switches a key off in its context
    static constexpr std::string_view kName = "ui::NoAction";
    bool operator==(const NoAction&) const = default;
};
struct PassToFocus final : ActionOf<PassToFocus> {  // a binding to it hands its key to the focused widget as typed
    static constexpr std::string_view kName = "ui::PassToFocus";
    bool operator==(const PassToFocus&) const = default;
};
struct Cancel final : ActionOf<Cancel> {  // dismisses the topmost dialog
    static constexpr std::string_view kName = "ui::Cancel";
    bool operator==(const Cancel&) const = default;
};
struct Confirm final : ActionOf<Confirm> {  // confirms the topmost dialog
    static constexpr std::string_view kName = "ui::Confirm";
    bool operator==(const Confirm&) const = default;
};
struct ToggleDockZoom final : ActionOf<ToggleDockZoom> {  // zooms the focused dock panel in or out
    static constexpr std::string_view kName = "dock::ToggleZoom";
    bool operator==(const ToggleDockZoom&) const = default;
};

}  // namespace quorvex::ui

namespace quorvex {

// Application, dock and center tabs
QUORVEX_PLAIN_ACTION(quorvex, Quit);
QUORVEX_PLAIN_ACTION(quorvex, ZoomIn);
QUORVEX_PLAIN_ACTION(quorvex, ZoomOut);
QUORVEX_PLAIN_ACTION(quorvex, ZoomReset);
QUORVEX_PLAIN_ACTION(quorvex, ToggleTheme);
QUORVEX_PLAIN_ACTION(quorvex, ToggleHostPanel);
QUORVEX_PLAIN_ACTION(quorvex, ShowHosts);
QUORVEX_PLAIN_ACTION(quorvex, ShowForwards);
QUORVEX_PLAIN_ACTION(quorvex, ShowCredentials);
QUORVEX_PLAIN_ACTION(quorvex, FocusSearch);
QUORVEX_PLAIN_ACTION(quorvex, OpenSettings);
QUORVEX_PLAIN_ACTION(quorvex, CloseSettings);
QUORVEX_PLAIN_ACTION(quorvex, CloseActiveTab);
struct CloseTabs final : ui::ActionOf<CloseTabs> {
    static constexpr std::string_view kName = "quorvex::CloseTabs";
    ui::CenterTab tab;
    ui::CloseScope scope = ui::CloseScope::All;
    CloseTabs() = default;
    CloseTabs(ui::CenterTab tab, ui::CloseScope scope) : tab(tab), scope(scope) {}
    bool operator==(const CloseTabs&) const = default;
};

// Host tree
QUORVEX_PLAIN_ACTION(quorvex, NewHost);
QUORVEX_PLAIN_ACTION(quorvex, NewGroup);
QUORVEX_PLAIN_ACTION(quorvex, ConnectSelected);
QUORVEX_PLAIN_ACTION(quorvex, ExpandAllGroups);
QUORVEX_PLAIN_ACTION(quorvex, CollapseAllGroups);
QUORVEX_VALUE_ACTION(ConnectHost, ui::RecordId, host_id);
QUORVEX_VALUE_ACTION(DisconnectHost, ui::RecordId, host_id);  // declared for its listener; nothing sends it
QUORVEX_VALUE_ACTION(OpenExplorer, ui::RecordId, host_id);
QUORVEX_VALUE_ACTION(EditHost, ui::RecordId, host_id);
QUORVEX_VALUE_ACTION(DuplicateHost, ui::RecordId, host_id);
QUORVEX_VALUE_ACTION(DeleteHost, ui::RecordId, host_id);
QUORVEX_VALUE_ACTION(CopyHostId, ui::RecordId, host_id);
QUORVEX_VALUE_ACTION(CopyHostAddress, ui::RecordId, host_id);
QUORVEX_VALUE_ACTION(ConnectGroup, ui::RecordId, group_id);
QUORVEX_VALUE_ACTION(NewHostInGroup, ui::RecordId, group_id);
QUORVEX_VALUE_ACTION(NewChildGroup, ui::RecordId, group_id);
QUORVEX_VALUE_ACTION(RenameGroup, ui::RecordId, group_id);
QUORVEX_VALUE_ACTION(DeleteGroup, ui::RecordId, group_id);
struct MoveHostNode final : ui::ActionOf<MoveHostNode> {
    static constexpr std::string_view kName = "quorvex::MoveHostNode";
    ui::HostTreeNode node;
    ui::HostTreeTarget placement;
    MoveHostNode() = default;
    MoveHostNode(ui::HostTreeNode node, ui::HostTreeTarget placement) : node(node), placement(placement) {}
    bool operator==(const MoveHostNode&) const = default;
};

// Remote terminals
QUORVEX_PLAIN_ACTION(quorvex, CopyTerminal);
QUORVEX_PLAIN_ACTION(quorvex, PasteTerminal);
QUORVEX_PLAIN_ACTION(quorvex, ClearTerminal);
QUORVEX_PLAIN_ACTION(quorvex, FindInTerminal);
QUORVEX_PLAIN_ACTION(quorvex, FindNextInTerminal);
QUORVEX_PLAIN_ACTION(quorvex, FindPreviousInTerminal);
QUORVEX_PLAIN_ACTION(quorvex, DismissTerminalFind);
QUORVEX_VALUE_ACTION(CloseTerminal, ui::TabId, terminal_id);
QUORVEX_VALUE_ACTION(ReconnectTerminal, ui::TabId, terminal_id);
QUORVEX_VALUE_ACTION(DisconnectTerminal, ui::TabId, terminal_id);
QUORVEX_VALUE_ACTION(RenameTerminal, ui::TabId, terminal_id);

// Local terminals
QUORVEX_PLAIN_ACTION(quorvex, NewLocalTerminal);
QUORVEX_VALUE_ACTION(CloseLocalTerminal, ui::TabId, local_terminal_id);
QUORVEX_VALUE_ACTION(RestartLocalTerminal, ui::TabId, local_terminal_id);

// SFTP explorer
QUORVEX_VALUE_ACTION(CloseExplorer, ui::TabId, explorer_id);
QUORVEX_VALUE_ACTION(RenameExplorer, ui::TabId, explorer_id);
struct ExplorerShortcut final : ui::ActionOf<ExplorerShortcut> {
    static constexpr std::string_view kName = "quorvex::ExplorerShortcut";
    explorer::ExplorerCommand command;  // names its pane side
    ExplorerShortcut() = default;
    explicit ExplorerShortcut(explorer::ExplorerCommand command) : command(std::move(command)) {}
    bool operator==(const ExplorerShortcut&) const = default;
};
struct ExplorerAction final : ui::ActionOf<ExplorerAction> {
    static constexpr std::string_view kName = "quorvex::ExplorerAction";
    ui::TabId explorer_id = 0;
    explorer::ExplorerCommand command;
    // When present, the command runs only on an explorer panel that holds the
    // same value (dialogs of an earlier connection attempt are ignored).
    std::optional<std::uint64_t> panel_check;
    ExplorerAction() = default;
    ExplorerAction(ui::TabId explorer_id, explorer::ExplorerCommand command,
                   std::optional<std::uint64_t> panel_check = std::nullopt)
        : explorer_id(explorer_id), command(std::move(command)), panel_check(panel_check)
    {
    }
    bool operator==(const ExplorerAction&) const = default;
};
QUORVEX_VALUE_ACTION(SetFileSizeFormat, ui::FileSizeFormat, format);

// Port forwards
QUORVEX_PLAIN_ACTION(quorvex, NewForward);
QUORVEX_PLAIN_ACTION(quorvex, ToggleSelectedForward);
QUORVEX_PLAIN_ACTION(quorvex, SelectPreviousForward);
QUORVEX_PLAIN_ACTION(quorvex, SelectNextForward);
QUORVEX_VALUE_ACTION(StartForward, ui::RecordId, forward_id);
QUORVEX_VALUE_ACTION(StopForward, ui::RecordId, forward_id);
QUORVEX_VALUE_ACTION(EditForward, ui::RecordId, forward_id);
QUORVEX_VALUE_ACTION(DeleteForward, ui::RecordId, forward_id);

// Credentials
QUORVEX_PLAIN_ACTION(quorvex, NewCredential);
QUORVEX_PLAIN_ACTION(quorvex, GenerateCredentialKey);
QUORVEX_PLAIN_ACTION(quorvex, EditSelectedCredential);
QUORVEX_PLAIN_ACTION(quorvex, SelectPreviousCredential);
QUORVEX_PLAIN_ACTION(quorvex, SelectNextCredential);
QUORVEX_VALUE_ACTION(EditCredential, ui::RecordId, credential_id);
QUORVEX_VALUE_ACTION(CopyCredentialPublicKey, ui::RecordId, credential_id);
QUORVEX_VALUE_ACTION(DeleteCredential, ui::RecordId, credential_id);

// External CLI and agent skills
QUORVEX_PLAIN_ACTION(quorvex, InstallCliCommand);
QUORVEX_PLAIN_ACTION(quorvex, RemoveCliCommand);
QUORVEX_PLAIN_ACTION(quorvex, RefreshCliIntegration);
QUORVEX_PLAIN_ACTION(quorvex, CopyAgentSkill);
QUORVEX_VALUE_ACTION(InstallAgentSkill, ui::SkillAgent, agent);
QUORVEX_VALUE_ACTION(RemoveAgentSkill, ui::SkillAgent, agent);

// Updates
QUORVEX_PLAIN_ACTION(quorvex, CheckForUpdates);
QUORVEX_PLAIN_ACTION(quorvex, DownloadUpdate);
QUORVEX_PLAIN_ACTION(quorvex, ShowUpdate);
QUORVEX_PLAIN_ACTION(quorvex, RestartToUpdate);
QUORVEX_PLAIN_ACTION(quorvex, OpenDownloadPage);

}  // namespace quorvex

namespace quorvex_terminal {
QUORVEX_PLAIN_ACTION(quorvex_terminal, SendTab);
QUORVEX_PLAIN_ACTION(quorvex_terminal, SendBackTab);
}  // namespace quorvex_terminal

namespace quorvex::ui {

using BuildAction = Result<std::unique_ptr<Action>> (*)(nlohmann::json value);

// One registration: the registered name, the type identity, the doc string
// (absent for a few types) and the build-from-data operation.
struct ActionInfo {
    std::string_view name;
    std::type_index type;
    std::optional<std::string_view> doc;
    bool has_payload;
    BuildAction build;
};

// The program's 81 action types, in declaration order.
std::span<const ActionInfo> program_actions();
// The kit's own action types.
std::span<const ActionInfo> kit_actions();
// Looks in both lists; nothing for an unknown name.
const ActionInfo* find_action(std::string_view name);
const ActionInfo* find_action(std::type_index type);
// The doc string of an action's type, empty when it has none.
std::string_view action_doc(const Action& action);

// Builds an action of a registered type from a JSON value (consumed).
// An unknown name fails with "unknown action <name>".
[[nodiscard]] Result<std::unique_ptr<Action>> build_action(std::string_view name, nlohmann::json value);

}  // namespace quorvex::ui
