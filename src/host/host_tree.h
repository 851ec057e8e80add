#pragma once

// The host tree's rules, apart from any widget: tree item ids, the search
// filter, the rows built from the store's groups and hosts, the data every
// row reads (counts, tooltips, OS kinds), the drop rules of a dragged row,
// the sentences of the delete confirmations and the parent choices of the
// group dialog. Plain values; any thread, though the panel calls them on the
// main thread only.

#include "host/records.h"
#include "host/search_text.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvex::host {

using HostNode = HostTreeNode;
using HostNodeKind = HostTreeNode::Kind;

// "g:<id>" for a group, "s:<id>" for a host.
std::string tree_item_id(HostNodeKind kind, std::int64_t id);
// The node an item id names; nothing for any other text.
std::optional<HostNode> parse_tree_item_id(std::string_view text);

// True when the trimmed query is not empty.
bool is_filtering(std::string_view query);
// Name, address or user name contains the trimmed, lower-cased query.
bool matches_query(const HostRecord& host, std::string_view query);

struct TreeItem {
    std::string id;
    std::string label;
    HostNode node;
    bool expanded = false; // groups only
    std::vector<TreeItem> children;
};

// Groups of a parent in tree order: sort order, then id.
std::vector<const GroupRecord*> child_groups(const std::vector<GroupRecord>& groups, std::optional<GroupId> parent);

// Indexes one snapshot of the store so that a rebuild per keystroke only
// tests the precomputed lower-cased fields. Rebuild it whenever the store
// changes; it keeps pointers into the store's lists.
class HostTreeIndex
{
public:
    HostTreeIndex() = default;
    HostTreeIndex(const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts);

    // The rows of one level and everything below it.
    std::vector<TreeItem> build(std::optional<GroupId> parent, std::size_t depth, std::string_view query,
                                bool filtering, const std::unordered_set<GroupId>& expanded) const;

    std::size_t group_count() const { return m_group_count; }

private:
    struct FoldedHost {
        const HostRecord* host;
        std::string name;
        std::string address;
        std::string user;
    };
    bool matches(const FoldedHost& host, const std::string& folded_query) const;
    void build_level(std::optional<GroupId> parent, std::size_t depth, const std::string& folded_query, bool filtering,
                     const std::unordered_set<GroupId>& expanded, std::vector<TreeItem>& out) const;

    std::size_t m_group_count = 0;
    // Parent (-1 for the root level) -> children in tree order.
    std::unordered_map<std::int64_t, std::vector<const GroupRecord*>> m_groups_by_parent;
    std::unordered_map<std::int64_t, std::vector<FoldedHost>> m_hosts_by_group;
};

std::vector<TreeItem> build_tree_items(std::optional<GroupId> parent, std::size_t depth,
                                       const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts,
                                       std::string_view query, bool filtering,
                                       const std::unordered_set<GroupId>& expanded_groups);

// The groups above a node (the walk ends on missing groups and cycles).
std::vector<GroupId> ancestor_group_ids(const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts,
                                        HostNode node);

struct HostTooltip {
    std::string address_line; // user@address:port
    std::string notes;
    bool operator==(const HostTooltip&) const = default;
};

struct TreeRowData {
    std::unordered_map<HostId, OsKind> host_os;
    std::unordered_map<HostId, HostTooltip> host_tooltips;
    std::unordered_map<GroupId, std::optional<GroupId>> group_parents;
    std::unordered_map<GroupId, std::size_t> group_host_counts;
    bool filtering = false;
};

TreeRowData build_tree_row_data(const std::vector<GroupRecord>& groups, const std::vector<HostRecord>& hosts,
                                std::string_view query);

// Where a drop would put the dragged node, from the row under the pointer and
// the pointer's fraction of the row height (0 at the top). Nothing: refused.
struct DropTarget {
    HostNode row;
    HostTreeTarget placement;
    bool operator==(const DropTarget&) const = default;
};
std::optional<DropTarget> drop_target_for(HostNode dragged, HostNode row, double fraction,
                                          const std::unordered_map<GroupId, std::optional<GroupId>>& group_parents);

// The body of the delete confirmations; empty when nothing applies.
std::string delete_host_body(bool has_open_tabs, std::size_t transfers, std::size_t forwards, std::size_t jump_users);
std::string delete_group_body(std::size_t hosts, std::size_t subgroups, bool has_open_tabs, std::size_t transfers,
                              std::size_t forwards, std::size_t jump_users);
std::string delete_title(std::string_view name);

// The group dialog's parent choices below `parent`, depth first, labelled
// with their whole path ("A / B"); excluded groups are skipped with their subtree.
struct ParentChoice {
    GroupId id;
    std::string label;
    bool operator==(const ParentChoice&) const = default;
};
void build_parent_choices(const std::vector<GroupRecord>& groups, std::optional<GroupId> parent, std::size_t depth,
                          const std::string& prefix, const std::unordered_set<GroupId>& excluded,
                          std::vector<ParentChoice>& out);

// Where the host tooltip goes: right of the anchor, else left when it fits
// there, else the roomier side; then kept 4 px inside the window.
QPointF place_tooltip(QSizeF tooltip, QRectF anchor, QRectF window);

// The tooltip's easing curves.
double cubic_out(double t);
double cubic_in_out(double t);

} // namespace quorvex::host
