// The program's key map: size, order, contexts and the actions it carries.

#include "ui/actions.h"
#include "ui/key_map.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::ui {
namespace {

using namespace explorer;

// Both key and context must match exactly, and a nullopt context matches just the bindings that
// have none. The result points into the list, so the list must outlive it; nullptr means there is
// no such binding.
const KeyBinding* find(const std::vector<KeyBinding>& list, const std::string& key,
                       const std::optional<std::string>& context)
{
    const KeyBinding* found = nullptr;
    for (const KeyBinding& b : list)
        if (b.keystroke == key && b.context == context)
            found = &b;  // the one installed last
    return found;
}

TEST(KeyMap, HoldsOneHundredTwelveBindingsGroupedByContext)
{
    const std::vector<KeyBinding> list = key_bindings();
    // The groups below add up to this: 12 + 8 + 24 + 34 + 34 = 112. It is an assertion because the
    // fixed indices further down, up to 111, would otherwise read past a shorter list.
    ASSERT_EQ(list.size(), 112u);
    // The last branch takes whatever context the others do not name, so a binding with a misspelt
    // context lands in dock_lists and breaks its count of 8.
    int global = 0, dock_lists = 0, terminal = 0, local = 0, remote = 0;
    for (const KeyBinding& b : list) {
        if (!b.context)
            ++global;
        else if (*b.context == "Terminal" || *b.context == "TerminalFind")
            ++terminal;
        else if (*b.context == "LocalFileList > DataTable")
            ++local;
        else if (*b.context == "RemoteFileList > DataTable")
            ++remote;
        else
            ++dock_lists;
    }
    EXPECT_EQ(global, 12);
    EXPECT_EQ(dock_lists, 8);
    EXPECT_EQ(terminal, 24);
    EXPECT_EQ(local, 34);
    EXPECT_EQ(remote, 34);
    // The fixed positions pin the order of the groups. The global bindings fill 0 to 11, and after
    // the 32 for dock lists and terminals the local list starts at 44. Its 34 bindings end at 77,
    // so the remote list starts at 78 and ends at 111. Adding a binding shifts the indices after
    // it, and they have to be changed along with the counts.
    EXPECT_EQ(list[0].keystroke, "ctrl-n");
    EXPECT_EQ(list[10].keystroke, "ctrl-q");
    EXPECT_TRUE(list[10].action->is<Quit>());
    EXPECT_TRUE(list[11].action->is<ToggleDockZoom>());
    EXPECT_EQ(list[44].keystroke, "ctrl-h");
    EXPECT_EQ(list[78].keystroke, "ctrl-h");
    EXPECT_EQ(list[111].keystroke, "shift-end");
}

// One row of the table below: the action that the binding for this key in this context must carry.
// The action is held by a shared pointer so that gtest can copy the row as a test parameter.
struct BindingCase {
    const char* name;
    const char* key;
    const char* context;  // nullptr: none
    std::shared_ptr<const Action> want;
};

// The first field becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores. The context is matched as a whole string, so it has to be spelt exactly
// as in the key map, spaces included.
const BindingCase kBindings[] = {
    {"close_tab_everywhere", "ctrl-w", nullptr, std::make_shared<CloseActiveTab>()},
    {"zoom_out", "ctrl--", nullptr, std::make_shared<ZoomOut>()},
    {"host_enter", "enter", "HostPanel", std::make_shared<ConnectSelected>()},
    {"recent_enter", "enter", "RecentHosts", std::make_shared<ConnectSelected>()},
    {"forward_enter", "enter", "ForwardPanel", std::make_shared<ToggleSelectedForward>()},
    {"credential_enter", "enter", "CredentialPanel", std::make_shared<EditSelectedCredential>()},
    {"terminal_tab", "tab", "Terminal", std::make_shared<quorvex_terminal::SendTab>()},
    {"terminal_backtab", "shift-tab", "Terminal", std::make_shared<quorvex_terminal::SendBackTab>()},
    {"find_escape", "escape", "TerminalFind", std::make_shared<DismissTerminalFind>()},
    // The shell's control keys reach a terminal; the shifted forms do the program's work there.
    {"terminal_ctrl_w_to_shell", "ctrl-w", "Terminal", std::make_shared<PassToFocus>()},
    {"terminal_ctrl_q_to_shell", "ctrl-q", "Terminal", std::make_shared<PassToFocus>()},
    {"terminal_ctrl_b_to_shell", "ctrl-b", "Terminal", std::make_shared<PassToFocus>()},
    {"terminal_ctrl_shift_w_closes", "ctrl-shift-w", "Terminal", std::make_shared<CloseActiveTab>()},
    {"terminal_ctrl_shift_t_opens", "ctrl-shift-t", "Terminal", std::make_shared<NewLocalTerminal>()},
    {"terminal_ctrl_shift_q_quits", "ctrl-shift-q", "Terminal", std::make_shared<Quit>()},
    {"terminal_ctrl_shift_b_host_panel", "ctrl-shift-b", "Terminal", std::make_shared<ToggleHostPanel>()},
    {"terminal_ctrl_n_to_shell", "ctrl-n", "Terminal", std::make_shared<PassToFocus>()},
    {"terminal_ctrl_shift_h_new_host", "ctrl-shift-h", "Terminal", std::make_shared<NewHost>()},
    {"new_group_everywhere", "ctrl-shift-n", nullptr, std::make_shared<NewGroup>()},
    {"terminal_ctrl_k_to_shell", "ctrl-k", "Terminal", std::make_shared<PassToFocus>()},
    {"terminal_ctrl_shift_s_searches", "ctrl-shift-s", "Terminal", std::make_shared<FocusSearch>()},
    {"terminal_ctrl_shift_k_clears", "ctrl-shift-k", "Terminal", std::make_shared<ClearTerminal>()},
    {"find_in_find_bar", "shift-f3", "TerminalFind", std::make_shared<FindPreviousInTerminal>()},
    {"local_enter", "enter", "LocalFileList > DataTable",
     std::make_shared<ExplorerShortcut>(command::OpenCursorEntry{PaneSide::Local})},
    {"local_tab_focuses_remote", "tab", "LocalFileList > DataTable",
     std::make_shared<ExplorerShortcut>(command::FocusPane{PaneSide::Remote})},
    {"remote_tab_focuses_local", "shift-tab", "RemoteFileList > DataTable",
     std::make_shared<ExplorerShortcut>(command::FocusPane{PaneSide::Local})},
    {"remote_shift_pagedown", "shift-pagedown", "RemoteFileList > DataTable",
     std::make_shared<ExplorerShortcut>(command::MoveCursor{CursorMove::PageDown, PaneSide::Remote, true})},
    {"local_backslash_root", "ctrl-\\", "LocalFileList > DataTable",
     std::make_shared<ExplorerShortcut>(command::GoRoot{PaneSide::Local})},
    {"local_bookmark_without_path", "ctrl-d", "LocalFileList > DataTable",
     std::make_shared<ExplorerShortcut>(command::AddBookmark{PaneSide::Local, std::nullopt})},
    {"remote_f7_new_folder", "f7", "RemoteFileList > DataTable",
     std::make_shared<ExplorerShortcut>(command::NewEntry{PaneSide::Remote, NewEntryKind::Folder})},
    {"local_left_is_switched_off", "left", "LocalFileList > DataTable", std::make_shared<NoAction>()},
};

class KeyMapBinding : public testing::TestWithParam<BindingCase> {};

TEST_P(KeyMapBinding, CarriesItsAction)
{
    const BindingCase& c = GetParam();
    // The list needs a name of its own here, because the binding found below points into it.
    const std::vector<KeyBinding> list = key_bindings();
    // A null context becomes nullopt and not an empty string, since find tells a binding without
    // context from one whose context is some text.
    const KeyBinding* b = find(list, c.key, c.context ? std::optional<std::string>(c.context) : std::nullopt);
    ASSERT_NE(b, nullptr);
    // The comparison uses equals and not just the type, because many rows share the type
    // ExplorerShortcut and differ in the command inside. On failure the name of the action found
    // is printed.
    EXPECT_TRUE(b->action->equals(*c.want)) << b->action->name();
}

// A row's name ends the test's name, as in All/KeyMapBinding.CarriesItsAction/host_enter, so a
// single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(All, KeyMapBinding, testing::ValuesIn(kBindings),
                         [](const auto& info) { return std::string(info.param.name); });

// A key means one thing wherever the focus is, unless a terminal needs the
// key itself: the new group keeps ctrl-shift-n inside a terminal.
TEST(KeyMap, NewGroupIsNotRedefinedInsideATerminal)
{
    const std::vector<KeyBinding> list = key_bindings();
    // The lookup does not fall back from a context to the global bindings, so nullptr means that
    // the terminal has no entry of its own. The table above checks that the global one exists.
    EXPECT_EQ(find(list, "ctrl-shift-n", std::string("Terminal")), nullptr);
}

TEST(KeyMap, DeleteAndF8AndSpaceAndInsertCarryEqualActions)
{
    const std::vector<KeyBinding> list = key_bindings();
    const std::optional<std::string> ctx = "LocalFileList > DataTable";
    // The two keys are compared with each other and not with a fixed action, so the pair may
    // change its action as long as both change together.
    EXPECT_TRUE(find(list, "delete", ctx)->action->equals(*find(list, "f8", ctx)->action));
    EXPECT_TRUE(find(list, "space", ctx)->action->equals(*find(list, "insert", ctx)->action));
}

TEST(KeyMap, ContextPredicatesSplitOnTheChildOperator)
{
    EXPECT_EQ(parse_context_predicate("Terminal"), (std::vector<std::string>{"Terminal"}));
    // The spaces around the operator do not belong to the names, and the outer context comes
    // first.
    EXPECT_EQ(parse_context_predicate("LocalFileList > DataTable"),
              (std::vector<std::string>{"LocalFileList", "DataTable"}));
}

}  // namespace
}  // namespace quorvex::ui
