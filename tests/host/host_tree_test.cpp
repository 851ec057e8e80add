// The host tree's rules without widgets: item ids, search, rows, counts,
// drop rules, delete sentences, parent choices and tooltip placement.

#include "host/host_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvex::host {
namespace {

using ::testing::ElementsAre;

// Leaving out the parent gives an empty optional, which places the group at the top level.
GroupRecord group(GroupId id, std::string name, std::optional<GroupId> parent = {}, std::int64_t sort = 0)
{
    return GroupRecord{id, std::move(name), parent, sort, false};
}

// The address ends in the id, so host 2 gets an address ending in .2, and the tooltip test relies
// on this. The port keeps the record's default, which that test expects to be 22.
HostRecord host(HostId id, std::string name, std::optional<GroupId> group_id = {}, std::int64_t sort = 0)
{
    HostRecord record;
    record.id = id;
    record.name = std::move(name);
    record.group_id = group_id;
    record.sort_order = sort;
    record.address = "10.0.0." + std::to_string(id);
    record.username = "root";
    return record;
}

// Item ids flattened depth first, with "+" marking an expanded group.
std::vector<std::string> flatten(const std::vector<TreeItem>& items)
{
    std::vector<std::string> out;
    for (const TreeItem& item : items) {
        out.push_back(item.id + (item.expanded ? "+" : ""));
        // Each level adds two spaces to everything its recursive call returned, so a row at depth
        // 2 starts with four spaces. The indent lets one flat list check both nesting and order.
        for (std::string& child : flatten(item.children))
            out.push_back("  " + child);
    }
    return out;
}

// An empty `want` means the text must be refused.
struct ParseCase {
    const char* name;
    const char* text;
    std::optional<HostNode> want;
};
// Ids are read as unsigned 64-bit numbers and then stored as signed ones. The largest, 2^64 - 1,
// therefore comes back as -1, while one more no longer fits and is refused. A single plus sign and
// leading zeros are accepted; a minus sign, a second plus or trailing text is not.
const ParseCase kParseCases[] = {
    {"group", "g:12", HostNode::group(12)},
    {"host", "s:7", HostNode::host(7)},
    {"plus_sign", "s:+7", HostNode::host(7)},
    {"leading_zero_digits", "g:007", HostNode::group(7)},
    {"max_u64", "s:18446744073709551615", HostNode::host(-1)},
    {"overflow", "s:18446744073709551616", std::nullopt},
    {"empty_number", "g:", std::nullopt},
    {"minus", "g:-1", std::nullopt},
    {"two_plus", "g:++1", std::nullopt},
    {"other_prefix", "h:1", std::nullopt},
    {"long_prefix", "gg:1", std::nullopt},
    {"no_colon", "g1", std::nullopt},
    {"trailing_text", "g:1x", std::nullopt},
};
class TreeItemIdParse : public ::testing::TestWithParam<ParseCase>
{
};
TEST_P(TreeItemIdParse, Cases)
{
    EXPECT_EQ(parse_tree_item_id(GetParam().text), GetParam().want);
}
// The row's name becomes part of the test name, so GoogleTest needs it to be unique within the
// table and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(All, TreeItemIdParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The host prefix is "s", not "h"; the parse table above refuses "h:1".
TEST(TreeItemId, FormatsAndParsesBack)
{
    EXPECT_EQ(tree_item_id(HostNodeKind::Group, 3), "g:3");
    EXPECT_EQ(tree_item_id(HostNodeKind::Host, 42), "s:42");
    EXPECT_EQ(parse_tree_item_id(tree_item_id(HostNodeKind::Host, 42)), HostNode::host(42));
}

// `query` is what gets typed, the next four fields fill the host record, and `want` tells whether
// that host should be found.
struct SearchCase {
    const char* name;
    const char* query;
    const char* host_name;
    const char* address;
    const char* user;
    const char* notes;
    bool want;
};
// Matching is by substring after both ends of the query are trimmed and case is ignored, over
// name, address and user but not notes or port. The case mapping may change the length: U+0130
// becomes an i followed by U+0307, so it finds a name spelled with that pair but not the plain
// "ist".
const SearchCase kSearchCases[] = {
    {"empty_matches", "", "web", "a", "u", "", true},
    {"spaces_only_matches", "  \u3000 ", "web", "a", "u", "", true},
    {"name", "eb", "web", "a", "u", "", true},
    {"address", "10.1", "web", "10.1.2.3", "u", "", true},
    {"user", "deploy", "web", "a", "deploy", "", true},
    {"capitals_find_user", "DEPLOY", "web", "a", "deploy", "", true},
    {"capitals_find_address", "EXAMPLE", "web", "db.example.org", "u", "", true},
    {"notes_do_not_match", "secret", "web", "a", "u", "secret box", false},
    {"port_does_not_match", "22", "web", "a", "u", "", false},
    {"ideographic_space_trimmed", "\u3000web\u3000", "web", "a", "u", "", true},
    {"inner_space_kept", "w eb", "web", "a", "u", "", false},
    {"cyrillic_capitals", "СЕРВЕР", "сервер-1", "a", "u", "", true},
    {"dotted_capital_i_full_mapping", "\u0130", "i\u0307stanbul", "a", "u", "", true},
    {"dotted_capital_i_not_plain_i", "\u0130", "ist", "a", "u", "", false},
    {"final_sigma", "ΟΔΟΣ", "οδος", "a", "u", "", true},
    {"fullwidth_letters", "ＷＥＢ", "ｗｅｂ", "a", "u", "", true},
};
class HostSearch : public ::testing::TestWithParam<SearchCase>
{
};
TEST_P(HostSearch, Cases)
{
    const SearchCase& c = GetParam();
    // The helper's address and user are overwritten below, so that only the text in the table can
    // cause a match.
    HostRecord record = host(1, c.host_name);
    record.address = c.address;
    record.username = c.user;
    record.notes = c.notes;
    EXPECT_EQ(matches_query(record, c.query), c.want);
}
INSTANTIATE_TEST_SUITE_P(All, HostSearch, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// U+3000 is the ideographic space, which a trim limited to ASCII would leave in place. A query
// made only of such space counts as no filter.
TEST(HostSearch, FilteringIgnoresUnicodeWhiteSpace)
{
    EXPECT_FALSE(is_filtering(" \u3000\t"));
    EXPECT_TRUE(is_filtering(" a "));
    EXPECT_EQ(trim_query("\u3000 name \u3000"), "name");
}

// Group 4 leads with sort 0, then 3 and 5 tie at 1 and fall back to id. Among top-level hosts, 1
// leads with sort -1, then 2 and 9 tie at 0. Host 8 names group 99, which does not exist, so it
// gets no row. Group 6 is collapsed, yet its host 7 is still listed as a child.
TEST(TreeRows, GroupsBeforeHostsInSortOrderThenId)
{
    std::vector<GroupRecord> groups = {group(5, "b", {}, 1), group(3, "a", {}, 1), group(4, "first", {}, 0),
                                       group(6, "child", 4, 0)};
    std::vector<HostRecord> hosts = {host(9, "h9", {}, 0), host(2, "h2", {}, 0), host(1, "h1", {}, -1),
                                     host(7, "inner", 6, 0), host(8, "orphan", 99, 0)};
    auto rows = flatten(build_tree_items(std::nullopt, 0, groups, hosts, "", false, {4}));
    EXPECT_THAT(rows, ElementsAre("g:4+", "  g:6", "    s:7", "g:3", "g:5", "s:1", "s:2", "s:9"));
}

// Only host 2 matches, and it sits in group 3 inside group 2, so both groups stay and are expanded
// although the expanded set is empty.
TEST(TreeRows, FilteringHidesEmptyGroupsAndExpandsTheRest)
{
    std::vector<GroupRecord> groups = {group(1, "web servers"), group(2, "db"), group(3, "inner", 2)};
    std::vector<HostRecord> hosts = {host(1, "alpha", 1), host(2, "webby", 3), host(3, "gamma", {})};
    // "web" names group 1 but no host in it: the group is not shown.
    auto rows = flatten(build_tree_items(std::nullopt, 0, groups, hosts, "WEB", true, {}));
    EXPECT_THAT(rows, ElementsAre("g:2+", "  g:3+", "    s:2"));
    // With a blank query nothing is hidden, and the expanded set decides again: only group 3 is
    // open.
    auto blank = flatten(build_tree_items(std::nullopt, 0, groups, hosts, " \u3000", false, {3}));
    EXPECT_THAT(blank, ElementsAre("g:1", "  s:1", "g:2", "  g:3+", "    s:2", "s:3"));
}

// Groups 1 and 2 are each other's parent, so neither can be reached from the top level and only
// group 3 is built.
TEST(TreeRows, CyclicParentsEndTheBuild)
{
    std::vector<GroupRecord> groups = {group(1, "a", 2), group(2, "b", 1), group(3, "top")};
    auto rows = flatten(build_tree_items(std::nullopt, 0, groups, {}, "", false, {}));
    EXPECT_THAT(rows, ElementsAre("g:3"));
    // Walking up from group 1 would go round for ever without a stop. The check limits the result
    // to 5 ids for these 3 groups and leaves the exact list open.
    EXPECT_THAT(ancestor_group_ids(groups, {}, HostNode::group(1)).size(), ::testing::Le(groups.size() + 2));
}

// A host's own group counts among its ancestors, but a group is not its own ancestor. Anything at
// the top level has none.
TEST(TreeRows, AncestorsOfHostsAndGroups)
{
    std::vector<GroupRecord> groups = {group(1, "a"), group(2, "b", 1), group(3, "c", 2)};
    std::vector<HostRecord> hosts = {host(1, "h", 3), host(2, "top")};
    EXPECT_THAT(ancestor_group_ids(groups, hosts, HostNode::host(1)), ElementsAre(2, 1, 3));
    EXPECT_THAT(ancestor_group_ids(groups, hosts, HostNode::group(3)), ElementsAre(1, 2));
    EXPECT_TRUE(ancestor_group_ids(groups, hosts, HostNode::host(2)).empty());
    EXPECT_TRUE(ancestor_group_ids(groups, hosts, HostNode::group(1)).empty());
}

// Counts include hosts in subgroups: group 1 has two of its own plus the one in group 2, which
// makes 3. Group 3 holds no hosts and has no entry at all, so readers of the map must treat a
// missing key as zero.
TEST(RowData, CountsTooltipsAndOs)
{
    std::vector<GroupRecord> groups = {group(1, "a"), group(2, "b", 1), group(3, "empty")};
    std::vector<HostRecord> hosts = {host(1, "x", 1), host(2, "y", 1), host(3, "z", 2), host(4, "top")};
    // An empty user still leaves the "@" in the tooltip text.
    hosts[0].username = "";
    hosts[0].port = 2222;
    hosts[1].notes = "rack 4";
    hosts[1].os = OsKind::Debian;
    TreeRowData data = build_tree_row_data(groups, hosts, "\u3000");
    EXPECT_EQ(data.group_host_counts.at(1), 3u);
    EXPECT_EQ(data.group_host_counts.at(2), 1u);
    EXPECT_FALSE(data.group_host_counts.contains(3));
    EXPECT_EQ(data.host_tooltips.at(1), (HostTooltip{"@10.0.0.1:2222", ""}));
    EXPECT_EQ(data.host_tooltips.at(2), (HostTooltip{"root@10.0.0.2:22", "rack 4"}));
    // Only host 2 was given an OS, and hosts without one are left out of the map.
    EXPECT_EQ(data.host_os.size(), 1u);
    EXPECT_EQ(data.group_parents.at(2), std::optional<GroupId>(1));
    EXPECT_FALSE(data.filtering);
}

// Groups: 1 (top) > 2 > 3; 4 (top). Hosts are 10 and 11.
const std::unordered_map<GroupId, std::optional<GroupId>> kParents = {
    {1, std::nullopt}, {2, 1}, {3, 2}, {4, std::nullopt}};

// `fraction` is the pointer's height within the row, from 0 at the top to 1 at the bottom. An
// empty `want` means the drop is refused.
struct DropCase {
    const char* name;
    HostNode dragged;
    HostNode row;
    double fraction;
    std::optional<HostTreeTarget> want;
};
const DropCase kDropCases[] = {
    {"host_over_group_top", HostNode::host(10), HostNode::group(1), 0.05, HostTreeTarget::into_group(1)},
    {"host_over_group_bottom", HostNode::host(10), HostNode::group(1), 0.95, HostTreeTarget::into_group(1)},
    {"host_over_host_upper", HostNode::host(10), HostNode::host(11), 0.49, HostTreeTarget::before(HostNode::host(11))},
    {"host_over_host_half", HostNode::host(10), HostNode::host(11), 0.5, HostTreeTarget::after(HostNode::host(11))},
    {"host_over_itself", HostNode::host(10), HostNode::host(10), 0.2, std::nullopt},
    {"group_over_host_refused", HostNode::group(4), HostNode::host(11), 0.3, std::nullopt},
    {"group_upper_quarter", HostNode::group(4), HostNode::group(1), 0.1, HostTreeTarget::before(HostNode::group(1))},
    {"group_exact_quarter", HostNode::group(4), HostNode::group(1), 0.25, HostTreeTarget::before(HostNode::group(1))},
    {"group_middle", HostNode::group(4), HostNode::group(1), 0.5, HostTreeTarget::into_group(1)},
    {"group_exact_three_quarters", HostNode::group(4), HostNode::group(1), 0.75,
     HostTreeTarget::after(HostNode::group(1))},
    {"group_into_itself", HostNode::group(1), HostNode::group(1), 0.5, std::nullopt},
    {"group_beside_itself", HostNode::group(1), HostNode::group(1), 0.1, std::nullopt},
    {"group_into_descendant_cycle", HostNode::group(1), HostNode::group(3), 0.5, std::nullopt},
    {"group_beside_descendant_cycle", HostNode::group(1), HostNode::group(3), 0.9, std::nullopt},
    {"group_beside_own_parent", HostNode::group(3), HostNode::group(2), 0.1,
     HostTreeTarget::before(HostNode::group(2))},
    {"group_into_other_branch", HostNode::group(4), HostNode::group(3), 0.5, HostTreeTarget::into_group(3)},
    {"group_unknown_row", HostNode::group(4), HostNode::group(99), 0.1, std::nullopt},
};
class DropRules : public ::testing::TestWithParam<DropCase>
{
};
TEST_P(DropRules, Cases)
{
    const DropCase& c = GetParam();
    std::optional<DropTarget> got = drop_target_for(c.dragged, c.row, c.fraction, kParents);
    // A refused drop ends here, since the checks below read through `got`.
    if (!c.want) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->row, c.row);
    EXPECT_EQ(got->placement, *c.want);
}
INSTANTIATE_TEST_SUITE_P(All, DropRules, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `tabs` tells whether the host has open tabs; the three counts are for transfer batches, port
// forwards and hosts that use this one as a jump host.
struct HostBodyCase {
    const char* name;
    bool tabs;
    std::size_t transfers, forwards, jumps;
    const char* want;
};
// A zero count drops its sentence, and with nothing to warn about the body is empty. Transfers are
// mentioned only together with open tabs: 5 batches without tabs give no text.
const HostBodyCase kHostBodyCases[] = {
    {"nothing", false, 0, 0, 0, ""},
    {"tabs_transfers_forward", true, 2, 1, 0,
     "会一并关闭该主机已打开的终端和 SFTP 标签。将停止 2 个传输批次并保留续传进度。将同时删除经由该主机的 1 "
     "条端口转发。"},
    {"transfers_need_tabs", false, 5, 0, 0, ""},
    {"jump_users", false, 0, 0, 3, "有 3 台主机把它用作跳板主机，删除后要重新选择跳板主机才能连接。"},
};
class DeleteHostBody : public ::testing::TestWithParam<HostBodyCase>
{
};
TEST_P(DeleteHostBody, Cases)
{
    const HostBodyCase& c = GetParam();
    EXPECT_EQ(delete_host_body(c.tabs, c.transfers, c.forwards, c.jumps), c.want);
}
INSTANTIATE_TEST_SUITE_P(All, DeleteHostBody, ::testing::ValuesIn(kHostBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `jumps` counts hosts outside the group that connect through hosts inside it, as the expected
// text says.
struct GroupBodyCase {
    const char* name;
    std::size_t hosts, subgroups;
    bool tabs;
    std::size_t transfers, forwards, jumps;
    const char* want;
};
// Unlike the body for a single host, transfers are reported here even when no tabs are open. The
// first sentence joins hosts and subgroups and names only the counts above zero. The "everything"
// row fixes the order: deletions, tabs, transfers, forwards, then jump hosts.
const GroupBodyCase kGroupBodyCases[] = {
    {"empty_group", 0, 0, false, 0, 0, 0, ""},
    {"hosts_and_subgroups", 3, 2, false, 0, 0, 0, "将同时删除其中的 3 台主机和 2 个子分组。"},
    {"subgroups_only", 0, 2, false, 0, 0, 0, "将同时删除其中的 2 个子分组。"},
    {"hosts_only", 4, 0, false, 0, 0, 0, "将同时删除其中的 4 台主机。"},
    {"transfers_without_tabs", 1, 0, false, 2, 0, 0, "将同时删除其中的 1 台主机。将停止 2 个传输批次并保留续传进度。"},
    {"everything", 2, 1, true, 1, 3, 4,
     "将同时删除其中的 2 台主机和 1 个子分组。已打开的终端和 SFTP 标签会一并关闭。将停止 1 个传输批次并保留续传进度。"
     "这些主机的 3 条端口转发会一并删除。分组外有 4 台主机经由这些主机跳转，删除后要重新选择跳板主机才能连接。"},
};
class DeleteGroupBody : public ::testing::TestWithParam<GroupBodyCase>
{
};
TEST_P(DeleteGroupBody, Cases)
{
    const GroupBodyCase& c = GetParam();
    EXPECT_EQ(delete_group_body(c.hosts, c.subgroups, c.tabs, c.transfers, c.forwards, c.jumps), c.want);
}
INSTANTIATE_TEST_SUITE_P(All, DeleteGroupBody, ::testing::ValuesIn(kGroupBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The name is not trimmed, so its outer spaces must show inside the quotation marks.
TEST(DeleteTitle, QuotesTheNameAsStored)
{
    EXPECT_EQ(delete_title(" web "), "删除“ web ”？");
}

// C has sort 0 and B has sort 1, so C and its child D come before B even though B has the lower
// id.
TEST(ParentChoices, DepthFirstPathLabelsWithExclusions)
{
    std::vector<GroupRecord> groups = {group(1, "A"), group(2, "B", 1, 1), group(3, "C", 1, 0), group(4, "D", 3, 0)};
    std::vector<ParentChoice> all;
    build_parent_choices(groups, std::nullopt, 1, {}, {}, all);
    EXPECT_THAT(all, ElementsAre(ParentChoice{1, "A"}, ParentChoice{3, "A / C"}, ParentChoice{4, "A / C / D"},
                                 ParentChoice{2, "A / B"}));
    // Excluding group 3 removes its whole branch: D is gone too, although only 3 was named. A
    // fresh vector is used because results go into the one passed in.
    std::vector<ParentChoice> without_c;
    build_parent_choices(groups, std::nullopt, 1, {}, {3}, without_c);
    EXPECT_THAT(without_c, ElementsAre(ParentChoice{1, "A"}, ParentChoice{2, "A / B"}));
}

// `tip` is a size, `anchor` the rectangle of the row it belongs to, and `want` the tip's top left
// corner.
struct PlaceCase {
    const char* name;
    QSizeF tip;
    QRectF anchor;
    QPointF want;
};
const QRectF kWindow(0, 0, 400, 300);
// The tip is centred on the anchor's height: 100 + 10 - 20 gives 90. It sits at the right edge if
// it fits, else on the left, as in 250 - 100 = 150. When neither side has room it is held 4 from
// the window edge: both sides offer 150, the right is taken, and 400 - 300 - 4 gives 96. The same
// margin turns a top of -15 into 4 and one of 275 into 300 - 40 - 4 = 256.
const PlaceCase kPlaceCases[] = {
    {"right_and_centred", {100, 40}, {0, 100, 200, 20}, {200, 90}},
    {"left_when_right_is_narrow", {100, 40}, {250, 100, 100, 20}, {150, 90}},
    {"roomier_side_when_neither_fits", {300, 40}, {150, 100, 100, 20}, {96, 90}},
    {"kept_inside_top", {100, 40}, {0, 0, 200, 10}, {200, 4}},
    {"kept_inside_bottom", {100, 40}, {0, 290, 200, 10}, {200, 256}},
};
class TooltipPlacement : public ::testing::TestWithParam<PlaceCase>
{
};
TEST_P(TooltipPlacement, Cases)
{
    const PlaceCase& c = GetParam();
    EXPECT_EQ(place_tooltip(c.tip, c.anchor, kWindow), c.want);
}
INSTANTIATE_TEST_SUITE_P(All, TooltipPlacement, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Easing out follows 1 - (1 - t)^3, so 0.5 gives 1 - 0.125. Easing in and out uses 4t^3 in the
// first half, so 0.25 gives 0.0625, and the mirrored curve in the second, so 0.75 gives 1 -
// 0.0625.
TEST(TooltipEasing, CubicCurves)
{
    EXPECT_DOUBLE_EQ(cubic_out(0.5), 0.875);
    EXPECT_DOUBLE_EQ(cubic_in_out(0.25), 0.0625);
    EXPECT_DOUBLE_EQ(cubic_in_out(0.75), 0.9375);
    // The bare formula would give 2 here, so the result of 1 shows that input past the end is held
    // at the end value.
    EXPECT_DOUBLE_EQ(cubic_out(2.0), 1.0);
}

} // namespace
} // namespace quorvex::host
