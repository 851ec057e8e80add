// Action declarations: registry entries, doc strings byte for byte,
// building from JSON, equality and clones.

#include "ui/actions.h"

#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace quorvex::ui {
namespace {

using ::testing::HasSubstr;

// One expected row of the action registry. The same rows serve twice: the registry test walks them
// by index against program_actions(), and ActionDeclaration runs once per row, looking the action
// up by name. A row therefore fixes position, name, doc string and whether the action can be built
// from JSON, all at once.
struct ActionCase {
    // Must match the registered name in full, namespace prefix included, because it is the lookup
    // key for find_action and build_action and also the start of the expected error message.
    const char* name;
    const char* doc;  // nullptr: the type has no doc string
    // True when the action carries data. It selects the branch in the build test: true expects
    // build_action to refuse every value tried, false expects it to succeed with each of them.
    bool payload;
};

// Every program action in declaration order.
const ActionCase kActions[] = {
    {"quorvex::Quit", "Quit the application.", false},
    {"quorvex::ZoomIn", "Increase the application base font (interface zoom).", false},
    {"quorvex::ZoomOut", "Decrease the application base font (interface zoom).", false},
    {"quorvex::ZoomReset", "Reset the application base font.", false},
    {"quorvex::ToggleTheme", "Switch between the light and dark theme.", false},
    {"quorvex::ToggleHostPanel", "Show or hide the left dock, whichever list it is showing.", false},
    {"quorvex::ShowHosts", "Show the host list in the left dock.", false},
    {"quorvex::ShowForwards", "Show the port-forwarding list in the left dock.", false},
    {"quorvex::ShowCredentials", "Show the credential list in the left dock.", false},
    {"quorvex::FocusSearch", "Move keyboard focus to the search field of the list the left dock\nis showing.", false},
    {"quorvex::OpenSettings", "Open the settings tab, or bring it forward if it is already open.", false},
    {"quorvex::CloseSettings", "Close the settings tab.", false},
    {"quorvex::CloseActiveTab", "Close the center tab displayed most recently (the one \xE2\x8C\x98W acts on).", false},
    {"quorvex::CloseTabs", "Close several tabs of the tab bar that holds `tab`, each through its own\nclose path.", true},
    {"quorvex::NewHost", "Open the new-host dialog for a host at the root of the tree.", false},
    {"quorvex::NewGroup", "Open the new-group dialog for a top-level group.", false},
    {"quorvex::ConnectSelected", "Connect the host selected in the focused host list.", false},
    {"quorvex::ExpandAllGroups", "Expand every group in the host tree.", false},
    {"quorvex::CollapseAllGroups", "Collapse every group in the host tree.", false},
    {"quorvex::ConnectHost", "Open a new terminal connection for a host.", true},
    {"quorvex::DisconnectHost", "Mark a host disconnected.", true},
    {"quorvex::OpenExplorer", "Open a new SFTP tab for a host, like a new terminal connection.", true},
    {"quorvex::EditHost", "Open the edit-host dialog for a host.", true},
    {"quorvex::DuplicateHost", "Duplicate a host in the same group.", true},
    {"quorvex::DeleteHost", "Ask for confirmation, then delete a host.", true},
    {"quorvex::CopyHostId", "Copy a host's public id to the clipboard, for another tool to\nname the machine by.", true},
    {"quorvex::CopyHostAddress", "Copy a host's address (an IP address or a host name) to the\nclipboard.", true},
    {"quorvex::ConnectGroup", "Open a terminal connection for every host in this group's subtree.", true},
    {"quorvex::NewHostInGroup", "Open the new-host dialog with this group pre-selected.", true},
    {"quorvex::NewChildGroup", "Open the new-group dialog for a group nested inside this one.", true},
    {"quorvex::RenameGroup", "Open the rename-group dialog.", true},
    {"quorvex::DeleteGroup", "Ask for confirmation, then delete a group with everything inside it.", true},
    {"quorvex::MoveHostNode", "Move a host-tree row by dropping it beside a peer or into a group.", true},
    {"quorvex::CopyTerminal", "Copy the active terminal selection.", false},
    {"quorvex::PasteTerminal", "Paste the clipboard into the active terminal.", false},
    {"quorvex::ClearTerminal", "Clear the active terminal's screen and scrollback, keeping the\nprompt line.", false},
    {"quorvex::FindInTerminal", "Open the active terminal's find bar, or select its query again.", false},
    {"quorvex::FindNextInTerminal", "Focus the next match down (newer output) in the active terminal.", false},
    {"quorvex::FindPreviousInTerminal", "Focus the next match up (older output) in the active terminal.", false},
    {"quorvex::DismissTerminalFind", "Close the active terminal's find bar and its highlights.", false},
    {"quorvex_terminal::SendTab", nullptr, false},
    {"quorvex_terminal::SendBackTab", nullptr, false},
    {"quorvex::CloseTerminal", "Close one remote terminal connection and its tab.", true},
    {"quorvex::ReconnectTerminal", "Reconnect one remote terminal using the host's latest settings.", true},
    {"quorvex::DisconnectTerminal", "Disconnect one remote terminal, keeping its tab to reconnect from.", true},
    {"quorvex::RenameTerminal", "Open the dialog that gives one remote terminal tab its own title.", true},
    {"quorvex::NewLocalTerminal", "Open a new local login-shell terminal.", false},
    {"quorvex::CloseLocalTerminal", "Close a local terminal tab and terminate its child process.", true},
    {"quorvex::RestartLocalTerminal", "Restart a local terminal with a fresh emulator and PTY.", true},
    {"quorvex::CloseExplorer", "Close one SFTP tab.", true},
    {"quorvex::RenameExplorer", "Open the dialog that gives one SFTP tab its own title.", true},
    {"quorvex::ExplorerShortcut",
     "A file-list key binding. The binding carries the pane side, and the\nworkspace sends it to the explorer that holds focus.",
     true},
    {"quorvex::ExplorerAction", nullptr, true},
    {"quorvex::SetFileSizeFormat", "Show the SFTP \xE5\xA4\xA7\xE5\xB0\x8F column in another format, from its title's menu.", true},
    {"quorvex::NewForward", "Open the new-forward dialog.", false},
    {"quorvex::ToggleSelectedForward", "Start the forward selected in the forward list, or stop it if it\nis running.", false},
    {"quorvex::SelectPreviousForward", "Move the forward list's selection to the row above.", false},
    {"quorvex::SelectNextForward", "Move the forward list's selection to the row below.", false},
    {"quorvex::StartForward", "Start a port forward over a connection of its own.", true},
    {"quorvex::StopForward", "Stop a running port forward and log out its connection.", true},
    {"quorvex::EditForward", "Open the edit-forward dialog.", true},
    {"quorvex::DeleteForward", "Ask for confirmation, then delete a port-forwarding rule.", true},
    {"quorvex::NewCredential", "Open the new-credential dialog.", false},
    {"quorvex::GenerateCredentialKey", "Open the new-credential dialog at a key it generates.", false},
    {"quorvex::EditSelectedCredential", "Open the edit dialog of the credential selected in the credential\nlist.", false},
    {"quorvex::SelectPreviousCredential", "Move the credential list's selection to the row above.", false},
    {"quorvex::SelectNextCredential", "Move the credential list's selection to the row below.", false},
    {"quorvex::EditCredential", "Open the edit-credential dialog.", true},
    {"quorvex::CopyCredentialPublicKey", "Copy the public half of a key credential's key, for a server's\n`authorized_keys`.", true},
    {"quorvex::DeleteCredential",
     "Ask for confirmation, then delete a credential. The hosts using it\ngo back to logging in on their own.", true},
    {"quorvex::InstallCliCommand", "Put the `quorvex-cli` command on the PATH.", false},
    {"quorvex::RemoveCliCommand", "Take the `quorvex-cli` command off the PATH.", false},
    {"quorvex::RefreshCliIntegration", "Look again at what of the external CLI is installed.", false},
    {"quorvex::CopyAgentSkill", "Copy the agent skill's text to the clipboard.", false},
    {"quorvex::InstallAgentSkill", "Install (or update) the agent skill for one agent.", true},
    {"quorvex::RemoveAgentSkill", "Remove the agent skill of one agent.", true},
    {"quorvex::CheckForUpdates", "Look for a newer Quorvex now.", false},
    {"quorvex::DownloadUpdate", "Download the newer Quorvex that was found.", false},
    {"quorvex::ShowUpdate", "Show the newer Quorvex: what changed, and restarting into it.", false},
    {"quorvex::RestartToUpdate", "Restart into the downloaded Quorvex.", false},
    {"quorvex::OpenDownloadPage", "Open the page to download Quorvex by hand.", false},
};

// Compares the registry with the table position by position, so inserting or moving an action on
// one side only makes the names disagree from that index on. Adding an action means adding its row
// at the same position and raising the literal counts here; the payload count changes only if the
// new action carries data.
TEST(ActionRegistry, HoldsEightyOneProgramTypesInOrderWithDistinctIdentities)
{
    const auto actions = program_actions();
    // This has to stop the test on failure, since the loop below indexes kActions with positions
    // taken from the registry; a longer registry would read past the end of the table.
    ASSERT_EQ(actions.size(), std::size(kActions));
    // The size check above passes if a row vanishes from both sides together. The literal catches
    // that case, so a change in the number of actions has to be made here as well.
    ASSERT_EQ(actions.size(), 81u);
    std::set<std::type_index> types;
    std::size_t payloads = 0;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i].name, kActions[i].name) << i;
        // Collects the type identities in a set, which drops repeats. If two entries shared one
        // type, the 81 inserts would leave 80 members and the check after the loop would fail,
        // even with all names correct.
        types.insert(actions[i].type);
        // Counts the registry's own flag, not the table's. The total is checked against a literal
        // here, while the flag of each single action is compared with its row in the parameterised
        // test.
        payloads += actions[i].has_payload ? 1 : 0;
    }
    EXPECT_EQ(types.size(), 81u);
    EXPECT_EQ(payloads, 35u);
}

// Holds no state of its own; it exists so that each table row becomes a separate test with its own
// name, and a failure in one action does not hide the others.
class ActionDeclaration : public testing::TestWithParam<ActionCase> {};

// For one row, checks the registry entry first and then what build_action makes of several JSON
// values. The entry found at the start is used again at the end, to confirm that the built object
// has the registered type.
TEST_P(ActionDeclaration, DocStringAndBuildFromJson)
{
    const ActionCase& c = GetParam();
    const ActionInfo* info = find_action(c.name);
    // Ends the test for this row when the name is not registered, because the lines below
    // dereference the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->has_payload, c.payload);
    // A missing doc string has to be reported as an empty optional, not as an optional holding an
    // empty string. SendTab, SendBackTab and ExplorerAction are the rows that take the second
    // branch.
    if (c.doc)
        EXPECT_EQ(info->doc, std::optional<std::string_view>(c.doc));
    else
        EXPECT_EQ(info->doc, std::nullopt);

    // Covers an object, a number, a string and null. An action without data must build from each
    // of them, so the value has no say in whether it succeeds. One with data must refuse them all,
    // including the object with an id, which looks like what an id action such as ConnectHost
    // might accept.
    for (const nlohmann::json& value :
         {nlohmann::json::object({{"id", 7}}), nlohmann::json(3), nlohmann::json("x"), nlohmann::json(nullptr)}) {
        Result<std::unique_ptr<Action>> built = build_action(c.name, value);
        if (c.payload) {
            // Must be fatal, as the next line reads the error, which is there only when the build
            // failed.
            ASSERT_FALSE(built.has_value());
            // The whole message is compared, not a part of it. For ConnectHost it is
            // "quorvex::ConnectHost cannot be built from JSON", so rewording the text breaks this
            // test for every row with a payload.
            EXPECT_EQ(built.error().message, std::string(c.name) + " cannot be built from JSON");
            continue;
        }
        // Stops before the result is dereferenced, and prints the build error as the reason.
        ASSERT_TRUE(built.has_value()) << built.error().message;
        EXPECT_EQ((*built)->name(), c.name);
        EXPECT_EQ((*built)->type(), info->type);
        // Asking a built action for its doc string gives plain text, so here a missing one shows
        // up as an empty view, unlike the empty optional in the registry entry. SendTab, for
        // example, expects nullopt above and an empty view here.
        EXPECT_EQ(action_doc(**built), c.doc ? std::string_view(c.doc) : std::string_view());
    }
}

// Makes one test per row and names it after the action. GoogleTest accepts only letters, digits
// and underscores in these names and requires them to be unique, so the colons have to go:
// "quorvex::Quit" becomes "quorvexQuit". Underscores are dropped too, giving
// "quorvexterminalSendTab". Two actions whose names differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(All, ActionDeclaration, testing::ValuesIn(kActions), [](const auto& info) {
    std::string name = info.param.name;
    std::string out;
    for (char ch : name)
        if (std::isalnum(static_cast<unsigned char>(ch)))
            out += ch;
    return out;
});

// The JSON passed is a valid empty object, so the name alone causes the failure. The error has to
// be of kind NotFound and repeat the name that was asked for.
TEST(ActionRegistry, UnknownNameIsRefused)
{
    EXPECT_THAT(build_action("quorvex::Nope", nlohmann::json::object()),
                FailsWith(ErrorKind::NotFound, HasSubstr("quorvex::Nope")));
}

// Two actions are equal only if both the type and the id agree. ConnectHost(5) and EditHost(5)
// hold the same id and still differ, and actions without data are told apart by type alone.
TEST(ActionEquality, IdActionsCompareTypeAndId)
{
    EXPECT_TRUE(ConnectHost(5).equals(ConnectHost(5)));
    EXPECT_FALSE(ConnectHost(5).equals(ConnectHost(6)));
    EXPECT_FALSE(ConnectHost(5).equals(EditHost(5)));
    EXPECT_TRUE(Quit().equals(Quit()));
    EXPECT_FALSE(Quit().equals(ZoomIn()));
}

TEST(ActionEquality, CloseTabsComparesKindIdThenScopeAndSettingsByScopeAlone)
{
    // Gives the settings tab an explicit id of 1, so that the next check, against id 99, shows
    // that the id is ignored for this kind of tab.
    const CloseTabs settings_all(CenterTab{CenterTab::Kind::Settings, 1}, CloseScope::All);
    EXPECT_TRUE(settings_all.equals(CloseTabs(CenterTab{CenterTab::Kind::Settings, 99}, CloseScope::All)));
    // With settings tabs on both sides, the scope is what separates them: Left against All.
    EXPECT_FALSE(CloseTabs(CenterTab::settings(), CloseScope::Left).equals(settings_all));
    EXPECT_TRUE(CloseTabs(CenterTab::terminal(4), CloseScope::Right).equals(CloseTabs(CenterTab::terminal(4), CloseScope::Right)));
    // For the other kinds the id does count. This pair differs in the id alone, the next in the
    // kind alone, with id 4 on both sides, and the last in the scope alone.
    EXPECT_FALSE(CloseTabs(CenterTab::terminal(4), CloseScope::Right).equals(CloseTabs(CenterTab::terminal(5), CloseScope::Right)));
    EXPECT_FALSE(CloseTabs(CenterTab::terminal(4), CloseScope::Right).equals(CloseTabs(CenterTab::explorer(4), CloseScope::Right)));
    EXPECT_FALSE(CloseTabs(CenterTab::local_terminal(4), CloseScope::Others).equals(CloseTabs(CenterTab::local_terminal(4), CloseScope::All)));
}

TEST(ActionEquality, ExplorerActionComparesIdCommandAndPanelCheck)
{
    using namespace explorer;
    // Built without the third argument. Each of the checks against it below changes one thing at a
    // time: the panel check, the id, the side, the command and finally the action type.
    const ExplorerAction base(3, command::Refresh{PaneSide::Remote});
    EXPECT_TRUE(base.equals(ExplorerAction(3, command::Refresh{PaneSide::Remote})));
    // Leaving out the panel check is not the same as passing 0. Zero is a value in its own right,
    // so it must not be used to mean that no check was given.
    EXPECT_FALSE(base.equals(ExplorerAction(3, command::Refresh{PaneSide::Remote}, 0)));
    EXPECT_FALSE(base.equals(ExplorerAction(4, command::Refresh{PaneSide::Remote})));
    EXPECT_FALSE(base.equals(ExplorerAction(3, command::Refresh{PaneSide::Local})));
    EXPECT_FALSE(base.equals(ExplorerAction(3, command::GoUp{PaneSide::Remote})));
    EXPECT_TRUE(ExplorerAction(3, command::StopAndClose{}, 9).equals(ExplorerAction(3, command::StopAndClose{}, 9)));
    EXPECT_FALSE(ExplorerAction(3, command::StopAndClose{}, 9).equals(ExplorerAction(3, command::StopAndClose{}, 8)));
    // Both sides hold the same command, yet an ExplorerShortcut never equals an ExplorerAction
    // here, because the types differ.
    EXPECT_FALSE(base.equals(ExplorerShortcut(command::Refresh{PaneSide::Remote})));
}

// Which parts of the target count depends on its kind. The host and group nodes share the id 2, so
// in each pair where they are swapped the node kind is the only difference.
TEST(ActionEquality, MoveHostNodeComparesOnlyTheFieldsOfItsPlacementForm)
{
    const HostTreeNode host{HostTreeNode::Kind::Host, 2};
    const HostTreeNode group{HostTreeNode::Kind::Group, 2};
    // For IntoGroup the node in the middle is ignored: one target holds the host, the other the
    // group, and they are equal because the last value is 5 in both.
    EXPECT_TRUE(MoveHostNode(host, {HostTreeTarget::Kind::IntoGroup, host, 5})
                    .equals(MoveHostNode(host, {HostTreeTarget::Kind::IntoGroup, group, 5})));
    // For Before the node is the peer to drop beside, so the same swap now makes the moves
    // unequal.
    EXPECT_FALSE(MoveHostNode(host, {HostTreeTarget::Kind::Before, host, 0})
                     .equals(MoveHostNode(host, {HostTreeTarget::Kind::Before, group, 0})));
    // The targets are both default-made and match, which leaves the moved node to decide. Equal
    // ids are not enough; its kind has to agree too.
    EXPECT_FALSE(MoveHostNode(host, {}).equals(MoveHostNode(group, {})));
}

// Destroys the source before reading the clone, so a clone that only pointed at the source's
// command would be reading dead memory. The paths must be the clone's own copies.
TEST(ActionClone, CloneOfExplorerShortcutOutlivesItsSource)
{
    using namespace explorer;
    std::unique_ptr<Action> clone;
    {
        auto source = std::make_unique<ExplorerShortcut>(
            command::Download{{"/srv/a", "/srv/b"}, "/home/me"});
        clone = source->clone();
        // Has to run inside the block, while the source still exists. It also shows that equality
        // looks at the command's contents, as the two are separate objects.
        EXPECT_TRUE(clone->equals(*source));
    }
    const auto* copy = clone->as<ExplorerShortcut>();
    // Confirms that the clone kept its concrete type behind the Action pointer, and stops before
    // the null pointer would be dereferenced.
    ASSERT_NE(copy, nullptr);
    // std::get throws if the command holds another alternative, so reaching the path checks proves
    // that the clone still holds a Download.
    const auto& download = std::get<command::Download>(copy->command);
    EXPECT_EQ(download.remote_paths, (std::vector<std::string>{"/srv/a", "/srv/b"}));
    EXPECT_EQ(download.local_target, "/home/me");
}

}  // namespace
}  // namespace quorvex::ui
