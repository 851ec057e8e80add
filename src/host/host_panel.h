#pragma once

// HostPanel: the searchable tree of groups and hosts in the left dock's hosts
// mode. It rebuilds its rows from the HostStore on every store change,
// keystroke in the search field and expansion change; keeps the selection by
// item id; writes the user's expand and collapse gestures to the store; and
// otherwise changes nothing itself: rows, keys and menus dispatch quorvex
// actions, which bubble up to the workspace. Key context "HostPanel" (Enter
// dispatches quorvex::ConnectSelected, which the panel handles).
// Main thread only.

#include "host/host_row_delegate.h"
#include "host/host_tree.h"

#include <QWidget>

#include <array>
#include <unordered_set>

class QLineEdit;
class QMenu;
class QToolButton;

namespace quorvex::host {

class HostStore;
class HostTooltipOverlay;
class HostTreeModel;
class HostTreeView;

class HostPanel : public QWidget
{
    Q_OBJECT

public:
    HostPanel(HostStore& store, QWidget* parent = nullptr);
    ~HostPanel() override;

    // The dock's two title-bar buttons: "new-host-panel" (quorvex::NewHost)
    // and "new-group" (quorvex::NewGroup). Made afresh on each call, owned by `parent`.
    std::array<QToolButton*, 2> make_header_buttons(QWidget* parent);

    // Rebuilds the rows and keeps the selected item when it is still shown.
    void rebuild_tree();
    // Rebuilds, expands the node's ancestors, selects its row and scrolls it
    // to the middle of the view unless it is wholly visible already. A node
    // without a row (hidden by the search, deleted) leaves no selection.
    void select_node(HostNodeKind kind, std::int64_t id);
    void focus_search();
    // Expanded: every group of the store; collapsed: none. The caller stores the flags.
    void set_all_groups_expanded(bool expanded);
    // Shows these groups expanded without storing it (the workspace's move handler).
    void expand_groups(const std::vector<GroupId>& ids);

    const std::unordered_set<GroupId>& expanded_groups() const { return m_expanded_groups; }
    const std::string& query() const { return m_query; }
    std::optional<HostNode> marked_node() const { return m_cells.marked_node; }
    std::optional<HostNode> selected_node() const;
    const TreeRowData& row_data() const { return *m_cells.row_data; }
    QLineEdit* search_field() const { return m_search; }
    // Shown in place of the tree while the search matches no host.
    QWidget* no_match_state() const { return m_no_match; }
    HostTreeView* tree_view() const { return m_view; }
    HostTreeModel* tree_model() const { return m_model; }
    HostTooltipOverlay* tooltip_overlay() const { return m_tooltips; }

private:
    void on_store_changed();
    void on_query_changed(const QString& text);
    void on_search_enter();
    bool on_connect_selected();
    void on_tree_expansion(const QModelIndex& index, bool expanded);
    void show_context_menu(QPoint viewport_pos);
    // Applies the items' expanded flags to the view without treating them as gestures.
    void apply_expansion();
    bool is_shown(const QModelIndex& index) const;
    void select_index(const QModelIndex& index);
    void refresh_index();

    HostStore& m_store;
    std::string m_query;
    std::unordered_set<GroupId> m_expanded_groups;
    std::unordered_set<GroupId> m_known_group_ids;
    std::unordered_set<HostId> m_known_host_ids;
    HostPanelCells m_cells;
    HostTreeIndex m_index;
    bool m_index_stale = true;
    bool m_applying_expansion = false;
    QLineEdit* m_search;
    HostTooltipOverlay* m_tooltips;
    HostTreeModel* m_model;
    HostTreeView* m_view;
    QWidget* m_no_match;  // "host-empty": shown instead of the tree
};

// The tree's context menu for the marked node (host, group, or none: the
// empty area). Items dispatch from `origin`.
void tree_context_menu(QMenu& menu, std::optional<HostNode> marked, QWidget* origin);
// The host menu, also used by the recent-hosts page.
QMenu& host_context_menu(QMenu& menu, HostId host, QWidget* origin);

} // namespace quorvex::host
