/*
 * Holds the host tree's logic without any widgets: item ids, search, row building, drop rules,
 * dialog texts and tooltip geometry and easing. Groups and hosts come as flat record lists linked
 * by parent ids. HostTreeIndex sorts and case-folds them once, then builds nested items level by
 * level for a query. Stored parent links are not assumed to form a proper tree, so the walks and
 * recursions over them are bounded by the number of groups.
 */
#include "host/host_tree.h"

#include "core/text.h"

#include <algorithm>
#include <charconv>

namespace quorvex::host {

namespace {

// Stands for "no parent" in maps keyed by group id, so no real group may have the id -1, or its
// children would mix with the top level.
constexpr std::int64_t kRootKey = -1;

// Fills each "{}" of `pattern` with the next value.
std::string fill_in(std::string_view pattern, std::initializer_list<std::string> values)
{
    std::string out;
    auto value = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only the pattern is scanned, never an inserted value, so a "{}" within a value stays as
        // it is. Once the values run out, further "{}" are copied literally.
        if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
            out += *value++;
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

// Chinese sentences run on; English ones (ending in a full stop) are separated by a space.
void append_sentence(std::string& body, const std::string& sentence)
{
    // The empty check must come first, since back() on an empty string is undefined.
    if (!body.empty() && body.back() == '.')
        body += ' ';
    body += sentence;
}

std::int64_t level_key(std::optional<GroupId> parent)
{
    return parent ? *parent : kRootKey;
}

template <typename Record> bool tree_order(const Record* a, const Record* b)
{
    if (a->sort_order != b->sort_order)
        return a->sort_order < b->sort_order;
    // Equal sort orders fall back to the id, which keeps the order independent of how the records
    // arrive.
    return a->id < b->id;
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Whether the walk up from `start` meets `target`. No answer (nullopt) when
// the walk cannot reach the top: a missing group or too many steps.
std::optional<bool> walk_meets(std::optional<GroupId> start, GroupId target,
                               const std::unordered_map<GroupId, std::optional<GroupId>>& parents)
{
    std::optional<GroupId> current = start;
    // A proper chain visits each group at most once and needs one more step to see the top, so
    // three groups allow four steps. A cycle uses them up and ends as no answer. A start equal to
    // the target counts as a meeting.
    for (std::size_t steps = 0; steps <= parents.size(); ++steps) {
        if (!current)
            return false;
        if (*current == target)
            return true;
        auto it = parents.find(*current);
        if (it == parents.end())
            return std::nullopt;
        current = it->second;
    }
    return std::nullopt;
}

} // namespace

std::string tree_item_id(HostNodeKind kind, std::int64_t id)
{
    // The id is written as unsigned, so -1 becomes 18446744073709551615, and parse_tree_item_id
    // casts it back to -1.
    return (kind == HostNodeKind::Group ? "g:" : "s:") + std::to_string(static_cast<std::uint64_t>(id));
}

// Accepts exactly what tree_item_id writes, plus one leading plus sign and leading zeros: "g:7" is
// group 7 and "s:+7" host 7, while "g:", "g:-1", "x:7" and "g:1:2" give nothing.
std::optional<HostNode> parse_tree_item_id(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view prefix = text.substr(0, colon);
    std::string_view digits = text.substr(colon + 1);
    HostNodeKind kind;
    if (prefix == "g")
        kind = HostNodeKind::Group;
    else if (prefix == "s")
        kind = HostNodeKind::Host;
    else
        return std::nullopt;
    // from_chars does not accept a plus sign, so one is removed here; a second one fails the digit
    // check.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 64 unsigned bits is reported as an error by from_chars and refused rather
    // than wrapped.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    // Record ids are signed 64-bit; larger numbers name nothing the store has.
    return HostNode{kind, static_cast<std::int64_t>(value)};
}

// A query that trims to nothing does not count as a search, so the tree keeps the user's own
// expansion state.
bool is_filtering(std::string_view query)
{
    return !trim_query(query).empty();
}

// Applies the same rule as HostTreeIndex::matches but folds the host's fields on each call. The
// two must stay in step, or they will disagree on which hosts match.
bool matches_query(const HostRecord& host, std::string_view query)
{
    const std::string needle = fold_query(query);
    if (needle.empty())
        return true;
    return contains(fold_case(host.name), needle) || contains(fold_case(host.address), needle) ||
           contains(fold_case(host.username), needle);
}

// Returns pointers into `groups`, valid only until that vector changes or goes away. No parent
// selects the top level.
std::vector<const GroupRecord*> child_groups(const std::vector<GroupRecord>& groups, std::optional<GroupId> parent)
{
    std::vector<const GroupRecord*> out;
    for (const GroupRecord& group : groups)
        if (group.parent_id == parent)
            out.push_back(&group);
    std::ranges::stable_sort(out, tree_order<GroupRecord>);
    return out;
}

// Keeps pointers to the records, so both vectors must stay alive and unchanged while the index is
// in use. Sorting and folding happen here once, leaving each build with lookups and substring
// searches. Records under a group that does not exist get a bucket too, but a walk from the top
// never reaches it.
HostTreeIndex::HostTreeIndex(const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts)
    : m_group_count(groups.size())
{
    for (const GroupRecord& group : groups)
        m_groups_by_parent[level_key(group.parent_id)].push_back(&group);
    for (auto& [key, level] : m_groups_by_parent)
        std::ranges::stable_sort(level, tree_order<GroupRecord>);

    std::unordered_map<std::int64_t, std::vector<const HostRecord*>> by_group;
    for (const HostRecord& host : hosts)
        by_group[level_key(host.group_id)].push_back(&host);
    for (auto& [key, level] : by_group) {
        std::ranges::stable_sort(level, tree_order<HostRecord>);
        auto& folded = m_hosts_by_group[key];
        folded.reserve(level.size());
        for (const HostRecord* host : level)
            folded.push_back({host, fold_case(host->name), fold_case(host->address), fold_case(host->username)});
    }
}

bool HostTreeIndex::matches(const FoldedHost& host, const std::string& folded_query) const
{
    return folded_query.empty() || contains(host.name, folded_query) || contains(host.address, folded_query) ||
           contains(host.user, folded_query);
}

// The query is folded once for the whole walk. `filtering` has to agree with it: a non-empty query
// passed with false would still drop hosts but keep the groups this leaves empty.
std::vector<TreeItem> HostTreeIndex::build(std::optional<GroupId> parent, std::size_t depth, std::string_view query,
                                           bool filtering, const std::unordered_set<GroupId>& expanded) const
{
    std::vector<TreeItem> out;
    build_level(parent, depth, fold_query(query), filtering, expanded, out);
    return out;
}

// Appends one level to `out`, groups first and then hosts, recursing into each group before
// deciding whether to keep it. With three groups, depths 0 to 3 are allowed, which is just enough
// to list the contents of the innermost of three nested groups.
void HostTreeIndex::build_level(std::optional<GroupId> parent, std::size_t depth, const std::string& folded_query,
                                bool filtering, const std::unordered_set<GroupId>& expanded,
                                std::vector<TreeItem>& out) const
{
    // Bounds the recursion should stored parent links form a cycle.
    if (depth > m_group_count)
        return;
    if (auto it = m_groups_by_parent.find(level_key(parent)); it != m_groups_by_parent.end()) {
        for (const GroupRecord* group : it->second) {
            TreeItem item{
                tree_item_id(HostNodeKind::Group, group->id), group->name, HostNode::group(group->id), false, {}};
            build_level(group->id, depth + 1, folded_query, filtering, expanded, item.children);
            // During a search a group survives only through a matching host somewhere below it;
            // its own name is not searched.
            if (filtering && item.children.empty())
                continue;
            // A search opens each group it shows but leaves the expanded set alone, so the earlier
            // state returns when the query is cleared.
            item.expanded = filtering || expanded.contains(group->id);
            out.push_back(std::move(item));
        }
    }
    if (auto it = m_hosts_by_group.find(level_key(parent)); it != m_hosts_by_group.end()) {
        for (const FoldedHost& host : it->second) {
            if (!matches(host, folded_query))
                continue;
            out.push_back(TreeItem{tree_item_id(HostNodeKind::Host, host.host->id),
                                   host.host->name,
                                   HostNode::host(host.host->id),
                                   false,
                                   {}});
        }
    }
}

// Builds an index for this one call, folding all hosts each time; for repeated queries over the
// same records, keeping a HostTreeIndex avoids that.
std::vector<TreeItem> build_tree_items(std::optional<GroupId> parent, std::size_t depth,
                                       const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts,
                                       std::string_view query, bool filtering,
                                       const std::unordered_set<GroupId>& expanded_groups)
{
    return HostTreeIndex(groups, hosts).build(parent, depth, query, filtering, expanded_groups);
}

// Lists the groups to expand so that the node gets a row. For a host in C, with C inside B inside
// A, the result is B, A, C: the direct container comes last, so callers must not rely on nesting
// order. For a group the list starts from its parent and leaves out the group itself. An unknown
// or top-level node gives an empty list.
std::vector<GroupId> ancestor_group_ids(const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts,
                                        HostNode node)
{
    std::optional<GroupId> start;
    if (node.kind == HostNodeKind::Host) {
        auto it = std::ranges::find(hosts, node.id, &HostRecord::id);
        if (it != hosts.end())
            start = it->group_id;
    } else {
        auto it = std::ranges::find(groups, node.id, &GroupRecord::id);
        if (it != groups.end())
            start = it->parent_id;
    }
    if (!start)
        return {};
    std::unordered_map<GroupId, std::optional<GroupId>> parents;
    for (const GroupRecord& group : groups)
        parents.emplace(group.id, group.parent_id);
    std::vector<GroupId> out;
    GroupId current = *start;
    // The step limit ends the walk on a parent cycle, in which case ids may appear more than once.
    for (std::size_t steps = 0; steps <= groups.size(); ++steps) {
        auto it = parents.find(current);
        if (it == parents.end() || !it->second)
            break;
        out.push_back(*it->second);
        current = *it->second;
    }
    out.push_back(*start);
    return out;
}

TreeRowData build_tree_row_data(const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts,
                                std::string_view query)
{
    TreeRowData data;
    data.host_tooltips.reserve(hosts.size());
    for (const HostRecord& host : hosts) {
        if (host.os)
            data.host_os.emplace(host.id, *host.os);
        // The address line reads like "user@host:22", and the notes are passed on unchanged, empty
        // ones included.
        data.host_tooltips.emplace(
            host.id, HostTooltip{host.username + "@" + host.address + ":" + std::to_string(host.port), host.notes});
    }
    // Must be filled before the counting loop below, which climbs through it.
    for (const GroupRecord& group : groups)
        data.group_parents.emplace(group.id, group.parent_id);
    for (const HostRecord& host : hosts) {
        if (!host.group_id)
            continue;
        GroupId current = *host.group_id;
        for (std::size_t steps = 0; steps < groups.size(); ++steps) {
            // Each host adds one to its group and to each group above: with C inside B inside A, a
            // host in C raises all three. The search does not affect these numbers, and the step
            // limit stops the climb on a parent cycle.
            ++data.group_host_counts[current];
            auto it = data.group_parents.find(current);
            if (it == data.group_parents.end() || !it->second)
                break;
            current = *it->second;
        }
    }
    data.filtering = is_filtering(query);
    return data;
}

// Decides where a drop on `row` would land, or nothing if it is not allowed. `fraction` is the
// pointer's height within the row, 0 at the top and 1 at the bottom. Hosts go into groups or
// beside hosts; groups go into or beside other groups.
std::optional<DropTarget> drop_target_for(HostNode dragged, HostNode row, double fraction,
                                          const std::unordered_map<GroupId, std::optional<GroupId>>& group_parents)
{
    const bool row_is_group = row.kind == HostNodeKind::Group;
    // A host dropped anywhere on a group row goes into the group, so `fraction` plays no part. The
    // lookup refuses groups that are not in the map.
    if (dragged.kind == HostNodeKind::Host && row_is_group) {
        if (!group_parents.contains(row.id))
            return std::nullopt;
        return DropTarget{row, HostTreeTarget::into_group(row.id)};
    }
    // The middle half means "into"; the quarters above and below, with 0.25 and 0.75 themselves,
    // mean beside the row.
    if (row_is_group && fraction > 0.25 && fraction < 0.75) {
        // Only a group reaches here: a group never goes into itself or below itself.
        auto meets = walk_meets(row.id, dragged.id, group_parents);
        // A walk with no answer is refused as well: with a broken or cyclic chain, it cannot be
        // shown that the move is harmless.
        if (!meets || *meets)
            return std::nullopt;
        return DropTarget{row, HostTreeTarget::into_group(row.id)};
    }
    if (dragged == row)
        return std::nullopt;
    // The upper half gives before and the lower half after, with exactly 0.5 counting as after.
    HostTreeTarget placement = fraction < 0.5 ? HostTreeTarget::before(row) : HostTreeTarget::after(row);
    if (dragged.kind == HostNodeKind::Host) {
        if (row_is_group)
            return std::nullopt;
        return DropTarget{row, placement};
    }
    // A group cannot be placed beside a host, only beside another group.
    if (!row_is_group)
        return std::nullopt;
    auto it = group_parents.find(row.id);
    if (it == group_parents.end())
        return std::nullopt;
    // Beside a top-level group the dragged one gets no parent, so no cycle can arise and the walk
    // is skipped.
    if (!it->second)
        return DropTarget{row, placement};
    // Beside a descendant would make the group its own ancestor.
    auto meets = walk_meets(it->second, dragged.id, group_parents);
    if (!meets || *meets)
        return std::nullopt;
    return DropTarget{row, placement};
}

// Adds a sentence only for what applies, so the body is empty when there is nothing to warn about.
// Transfers are mentioned only together with open tabs, unlike in delete_group_body, where they
// stand alone.
std::string delete_host_body(bool has_open_tabs, std::size_t transfers, std::size_t forwards, std::size_t jump_users)
{
    std::string body;
    if (has_open_tabs) {
        append_sentence(body, ModelText::tr("会一并关闭该主机已打开的终端和 SFTP 标签。"));
        if (transfers != 0)
            append_sentence(body, ModelText::tr("将停止 %n 个传输批次并保留续传进度。", nullptr, transfers));
    }
    if (forwards != 0)
        append_sentence(body, ModelText::tr("将同时删除经由该主机的 %n 条端口转发。", nullptr, forwards));
    if (jump_users != 0)
        append_sentence(body, ModelText::tr("有 %n 台主机把它用作跳板主机，删除后要重新选择跳板主机才能连接。", nullptr,
                                            jump_users));
    return body;
}

std::string delete_group_body(std::size_t hosts, std::size_t subgroups, bool has_open_tabs, std::size_t transfers,
                              std::size_t forwards, std::size_t jump_users)
{
    std::string body;
    // With both counts present one sentence carries two numbers. %n takes only one of them, so the
    // subgroup phrase is translated with its own count and inserted as %1.
    if (hosts != 0 && subgroups != 0)
        append_sentence(body, ModelText::tr("将同时删除其中的 %n 台主机和 %1。", nullptr, hosts,
                                            {ModelText::tr("%n 个子分组", nullptr, subgroups)}));
    else if (hosts != 0)
        append_sentence(body, ModelText::tr("将同时删除其中的 %n 台主机。", nullptr, hosts));
    else if (subgroups != 0)
        append_sentence(body, ModelText::tr("将同时删除其中的 %n 个子分组。", nullptr, subgroups));
    if (has_open_tabs)
        append_sentence(body, ModelText::tr("已打开的终端和 SFTP 标签会一并关闭。"));
    if (transfers != 0)
        append_sentence(body, ModelText::tr("将停止 %n 个传输批次并保留续传进度。", nullptr, transfers));
    if (forwards != 0)
        append_sentence(body, ModelText::tr("这些主机的 %n 条端口转发会一并删除。", nullptr, forwards));
    if (jump_users != 0)
        append_sentence(body, ModelText::tr("分组外有 %n 台主机经由这些主机跳转，删除后要重新选择跳板主机才能连接。",
                                            nullptr, jump_users));
    return body;
}

std::string delete_title(std::string_view name)
{
    // The name goes in after translation, so characters in it such as "%n" or "{}" are shown as
    // typed.
    return fill_in(ModelText::tr("删除“{}”？"), {std::string(name)});
}

// Appends to `out` in depth-first order, each group directly before its subgroups, with the full
// path as label, such as "A / B / C". Callers start with depth 0 and an empty prefix, and `out` is
// not cleared.
void build_parent_choices(const std::vector<GroupRecord>& groups, std::optional<GroupId> parent, std::size_t depth,
                          const std::string& prefix, const std::unordered_set<GroupId>& excluded,
                          std::vector<ParentChoice>& out)
{
    // Stored parent cycles must not recurse forever.
    if (depth > groups.size())
        return;
    for (const GroupRecord* group : child_groups(groups, parent)) {
        // Skipping a group also skips everything below it, so listing only the topmost group in
        // `excluded` is enough.
        if (excluded.contains(group->id))
            continue;
        std::string label = prefix.empty() ? group->name : prefix + " / " + group->name;
        out.push_back({group->id, label});
        build_parent_choices(groups, group->id, depth + 1, label, excluded, out);
    }
}

// Puts the card against the anchor's right edge, centred on its height, and keeps 4 px from the
// window's edges. In a window 800 wide, a 200 wide card for an anchor from 100 to 300 goes to x =
// 300. For an anchor from 600 to 780 only 16 remain on the right, so it flips to x = 400.
QPointF place_tooltip(QSizeF tooltip, QRectF anchor, QRectF window)
{
    constexpr double kMargin = 4.0;
    const double room_right = window.right() - kMargin - anchor.right();
    const double room_left = anchor.left() - (window.left() + kMargin);
    double x = anchor.right();
    if (tooltip.width() > room_right) {
        // When neither side has enough room, the wider one is used and the limits below push the
        // card back into the window, where it may overlap the anchor.
        if (tooltip.width() <= room_left || room_left > room_right)
            x = anchor.left() - tooltip.width();
    }
    double y = anchor.center().y() - tooltip.height() / 2.0;
    x = std::min(x, window.right() - kMargin - tooltip.width());
    // The left and top limits are applied last, so a card larger than the window keeps its
    // beginning visible and overflows to the right or bottom.
    x = std::max(x, window.left() + kMargin);
    y = std::min(y, window.bottom() - kMargin - tooltip.height());
    y = std::max(y, window.top() + kMargin);
    return {x, y};
}

// Fast at first, then slowing: 0.5 gives 0.875. Input outside 0 to 1 is clamped, so the ends are
// exactly 0 and 1.
double cubic_out(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    double u = 1.0 - t;
    return 1.0 - u * u * u;
}

// Two mirrored halves that meet at 0.5: an input of 0.25 gives 0.0625 and 0.75 gives 0.9375. Both
// formulas yield 0.5 in the middle, so the motion has no jump there.
double cubic_in_out(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    if (t < 0.5)
        return 4.0 * t * t * t;
    double u = 2.0 - 2.0 * t;
    return 1.0 - u * u * u / 2.0;
}

} // namespace quorvex::host
