/*
 * Builds the host tree panel with its search field, context menus and header buttons, and keeps
 * the rows in step with the HostStore. Store changes, query edits and expansion changes lead to
 * rebuild_tree, which refreshes the index if it is stale, refills the model, then restores
 * expansion and selection. The panel holds its own set of expanded groups and the ids it already
 * knows, which is how on_store_changed recognises a new item and reveals it. User commands leave
 * as dispatched actions. Store notifications mark the index stale at once but are handled through
 * the event queue, and select_node relies on that delay.
 */
#include "host/host_panel.h"

#include "host/host_tooltip_overlay.h"
#include "host/host_tree_model.h"
#include "host/host_tree_view.h"
#include "host/store.h"
#include "shared/list_panel.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::host {

namespace {

// The action is a child of the menu and goes away with it. The icon's path is also kept as a
// property, since a QIcon does not tell which file it came from.
QAction* add_item(QMenu& menu, const ui::Action& action, const QString& label, const char* icon_path, QWidget* origin)
{
    QAction* item = ui::make_qaction(action, label, &menu, origin);
    item->setIcon(ui::themed_icon(icon_path));
    item->setProperty("icon_path", QString::fromLatin1(icon_path));
    menu.addAction(item);
    return item;
}

// Takes a label only marked with QT_TRANSLATE_NOOP and translates it now, so the menu uses the
// language in force when it is built.
QAction* add_item(QMenu& menu, const ui::Action& action, const char* label, const char* icon_path, QWidget* origin)
{
    return add_item(menu, action, Quorvex::tr(label), icon_path, origin);
}

} // namespace

QMenu& host_context_menu(QMenu& menu, HostId host, QWidget* origin)
{
    add_item(menu, ConnectHost(host), QT_TRANSLATE_NOOP("Quorvex", "连接"), "icons/plug.svg", origin);
    add_item(menu, OpenExplorer(host), QT_TRANSLATE_NOOP("Quorvex", "打开 SFTP"), "icons/folder-tree.svg", origin);
    menu.addSeparator();
    add_item(menu, EditHost(host), QT_TRANSLATE_NOOP("Quorvex", "编辑主机…"), "icons/pencil.svg", origin);
    // Translated here rather than in add_item because this label carries a disambiguation text,
    // which the plain overload cannot pass on.
    add_item(menu, DuplicateHost(host), Quorvex::tr("复制", "duplicate a host"), "icons/copy.svg", origin);
    menu.addSeparator();
    add_item(menu, CopyHostId(host), QT_TRANSLATE_NOOP("Quorvex", "复制 ID"), "icons/clipboard-copy.svg", origin);
    menu.addSeparator();
    add_item(menu, DeleteHost(host), QT_TRANSLATE_NOOP("Quorvex", "删除"), "icons/trash.svg", origin);
    return menu;
}

// Chooses among three menus: the host's own, the group's, or, with no marked node, just the two
// creation items.
void tree_context_menu(QMenu& menu, std::optional<HostNode> marked, QWidget* origin)
{
    if (marked && marked->kind == HostNodeKind::Host) {
        host_context_menu(menu, marked->id, origin);
        return;
    }
    if (marked) {
        const GroupId group = marked->id;
        add_item(menu, ConnectGroup(group), QT_TRANSLATE_NOOP("Quorvex", "连接组内主机"), "icons/plug.svg", origin);
        menu.addSeparator();
        add_item(menu, NewHostInGroup(group), QT_TRANSLATE_NOOP("Quorvex", "新建主机…"), "icons/plus.svg", origin);
        add_item(menu, NewChildGroup(group), QT_TRANSLATE_NOOP("Quorvex", "新建子分组…"), "icons/folder-plus.svg", origin);
        menu.addSeparator();
        add_item(menu, ExpandAllGroups{}, QT_TRANSLATE_NOOP("Quorvex", "展开全部分组"), "icons/folder-open.svg", origin);
        add_item(menu, CollapseAllGroups{}, QT_TRANSLATE_NOOP("Quorvex", "折叠全部分组"), "icons/folder.svg", origin);
        menu.addSeparator();
        add_item(menu, RenameGroup(group), QT_TRANSLATE_NOOP("Quorvex", "重命名分组…"), "icons/pencil.svg", origin);
        menu.addSeparator();
        add_item(menu, DeleteGroup(group), QT_TRANSLATE_NOOP("Quorvex", "删除分组"), "icons/trash.svg", origin);
        return;
    }
    add_item(menu, NewHost{}, QT_TRANSLATE_NOOP("Quorvex", "新建主机…"), "icons/plus.svg", origin);
    add_item(menu, NewGroup{}, QT_TRANSLATE_NOOP("Quorvex", "新建分组…"), "icons/folder-plus.svg", origin);
}

HostPanel::HostPanel(HostStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("host-panel"));
    ui::set_key_context(this, QStringLiteral("HostPanel"));
    setFocusPolicy(Qt::StrongFocus);

    // Seeding the known ids before the first notification keeps records that already exist from
    // being taken for new ones, which would make the first store change jump to one of them.
    for (const GroupRecord& group : m_store.groups()) {
        if (group.expanded)
            m_expanded_groups.insert(group.id);
        m_known_group_ids.insert(group.id);
    }
    for (const HostRecord& host : m_store.hosts())
        m_known_host_ids.insert(host.id);

    const ui::Theme& theme = ui::Kit::theme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* search_row = new QWidget(this);
    auto* search_layout = new QVBoxLayout(search_row);
    const int pad = static_cast<int>(theme.rem(0.5));
    search_layout->setContentsMargins(pad, pad, pad, pad);
    m_search = new QLineEdit(search_row);
    m_search->setObjectName(QStringLiteral("host-search"));
    m_search->setPlaceholderText(Quorvex::tr("搜索主机"));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(ui::themed_icon("icons/search.svg", ui::IconTone::Muted), QLineEdit::LeadingPosition);
    search_layout->addWidget(m_search);
    layout->addWidget(search_row);

    m_tooltips = new HostTooltipOverlay(this);
    m_model = new HostTreeModel(this);
    m_view = new HostTreeView(m_cells, *m_tooltips, this);
    m_view->setModel(m_model);
    const int side = static_cast<int>(theme.rem(0.25));
    m_view->setContentsMargins(side, 0, side, 0);
    layout->addWidget(m_view, 1);
    // A search that matches nothing says so where the tree was, as the other
    // lists of the dock do; the field's clear button takes the search away.
    shared::ListEmptyState no_match;
    no_match.name = QStringLiteral("host");
    no_match.icon_path = "icons/server.svg";
    no_match.title = Quorvex::tr("没有匹配的主机");
    // Shares the tree's place in the layout with the same stretch. rebuild_tree shows exactly one
    // of the two, so that one gets the whole space.
    m_no_match = shared::build_list_empty_state(*this, *this, no_match);
    m_no_match->hide();
    layout->addWidget(m_no_match, 1);

    // Store notifications are handled after the operation that caused them,
    // so a handler never rebuilds the rows in the middle of a view update.
    connect(&m_store, &HostStore::changed, this, [this] {
        // Set immediately, not in the queued handler: a rebuild that happens in between, for
        // example from typing in the search field, must already read the new records.
        m_index_stale = true;
        QMetaObject::invokeMethod(this, &HostPanel::on_store_changed, Qt::QueuedConnection);
    });
    connect(m_search, &QLineEdit::textChanged, this, &HostPanel::on_query_changed);
    connect(m_search, &QLineEdit::returnPressed, this, &HostPanel::on_search_enter);
    connect(m_view, &QTreeView::expanded, this, [this](const QModelIndex& index) { on_tree_expansion(index, true); });
    connect(m_view, &QTreeView::collapsed, this, [this](const QModelIndex& index) { on_tree_expansion(index, false); });
    connect(m_view, &QWidget::customContextMenuRequested, this, &HostPanel::show_context_menu);
    ui::on_action<ConnectSelected>(this, [this](const ConnectSelected&) { return on_connect_selected(); });

    // Comes last because it uses the model, the view and the no-match widget created above.
    rebuild_tree();
}

HostPanel::~HostPanel() = default;

// The buttons belong to the given parent, not to the panel, and are returned in display order.
std::array<QToolButton*, 2> HostPanel::make_header_buttons(QWidget* parent)
{
    auto make = [&](const char* id, const char* icon_path, const char* tip, auto action) {
        auto* button = new QToolButton(parent);
        button->setObjectName(QString::fromLatin1(id));
        button->setIcon(ui::themed_icon(icon_path));
        button->setToolTip(Quorvex::tr(tip));
        button->setAutoRaise(true);
        // A button can outlive the panel, so the click handler holds a guarded pointer and does
        // nothing once the panel is gone.
        QPointer<HostPanel> panel(this);
        connect(button, &QToolButton::clicked, button, [panel, action] {
            if (panel)
                ui::dispatch(action, panel);
        });
        return button;
    };
    return {make("new-host-panel", "icons/plus.svg", QT_TRANSLATE_NOOP("Quorvex", "新建主机…"), NewHost{}),
            make("new-group", "icons/folder-plus.svg", QT_TRANSLATE_NOOP("Quorvex", "新建分组…"), NewGroup{})};
}

// Does nothing while the store is unchanged, so typing a query reuses the index and row data
// instead of building them again.
void HostPanel::refresh_index()
{
    if (!m_index_stale)
        return;
    m_index = HostTreeIndex(m_store.groups(), m_store.hosts());
    m_cells.row_data = std::make_shared<TreeRowData>(build_tree_row_data(m_store.groups(), m_store.hosts(), m_query));
    m_index_stale = false;
}

// Safe to call at any time after construction; the order of steps matters. The selection is read
// before the model is refilled, expansion is restored before visibility is tested, and only then
// is the row selected again.
void HostPanel::rebuild_tree()
{
    refresh_index();
    const bool filtering = is_filtering(m_query);
    if (m_cells.row_data->filtering != filtering) {
        // The row data is shared with the model, so the flag is changed on a copy that then
        // replaces the old object; the one already handed out stays as it was.
        auto data = std::make_shared<TreeRowData>(*m_cells.row_data);
        data->filtering = filtering;
        m_cells.row_data = std::move(data);
    }
    QString remembered;
    if (auto selected = m_view->selectionModel() ? m_view->selectionModel()->selectedRows() : QModelIndexList();
        !selected.isEmpty())
        remembered = m_model->item_id(selected.front());

    m_model->set_row_data(m_cells.row_data);
    // A filtered tree shows only part of the hosts and groups, so dragging is off until the query
    // is cleared.
    m_model->set_drag_enabled(!filtering);
    m_view->set_filtering(filtering);
    m_model->set_items(m_index.build(std::nullopt, 0, m_query, filtering, m_expanded_groups));
    apply_expansion();
    m_view->selectionModel()->clear();
    if (!remembered.isEmpty()) {
        QModelIndex again = m_model->find(remembered);
        // A row inside a collapsed group is left unselected rather than revealed, and since the id
        // is local to this call, a later rebuild does not bring the selection back.
        if (again.isValid() && is_shown(again))
            select_index(again);
    }
    // An empty store without a query still shows the tree; the no-match message is for searches
    // only.
    const bool nothing_found = filtering && m_model->rowCount() == 0;
    m_view->setVisible(!nothing_found);
    m_no_match->setVisible(nothing_found);
    m_view->viewport()->update();
    update();
}

void HostPanel::apply_expansion()
{
    // Expanding rows from code raises the same signals as a click. The flag makes
    // on_tree_expansion ignore them, otherwise each rebuild would write to the store, whose
    // notification could start the next rebuild.
    m_applying_expansion = true;
    if (is_filtering(m_query)) {
        // While filtering, groups are opened whatever m_expanded_groups says, and the set itself
        // stays untouched, so clearing the query brings the earlier layout back.
        m_view->expandAll();
    } else {
        for (const QModelIndex& index : m_model->all_rows())
            if (m_model->item_expanded(index))
                m_view->setExpanded(index, true);
    }
    m_applying_expansion = false;
}

// Looks only at the ancestors; a top-level row has none and is always shown.
bool HostPanel::is_shown(const QModelIndex& index) const
{
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        if (!m_view->isExpanded(up))
            return false;
    return true;
}

void HostPanel::select_index(const QModelIndex& index)
{
    // Selecting must not scroll: only select_node decides to scroll.
    const bool auto_scroll = m_view->hasAutoScroll();
    m_view->setAutoScroll(false);
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_view->setAutoScroll(auto_scroll);
}

std::optional<HostNode> HostPanel::selected_node() const
{
    QModelIndexList selected = m_view->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    return m_model->node(selected.front());
}

// Rebuilds first so that an item just added to the store can be found. An item the current query
// hides is not found, and the selection is cleared.
void HostPanel::select_node(HostNodeKind kind, std::int64_t id)
{
    rebuild_tree();
    const QString item = QString::fromStdString(tree_item_id(kind, id));
    QModelIndex index = m_model->find(item);
    if (!index.isValid()) {
        m_view->selectionModel()->clear();
        return;
    }
    // Reveal: each collapsed ancestor opens and is reported like a user's gesture.
    std::vector<QModelIndex> ancestors;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ancestors.push_back(up);
    // Opens from the outermost group inwards. Each expansion reaches the store through
    // on_tree_expansion, but the resulting rebuild is queued, so the indexes collected here stay
    // valid through the loop and the scrolling below.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
        if (!m_view->isExpanded(*it))
            m_view->expand(*it);
    select_index(index);
    // Scroll only when the row is not wholly visible; then centre it.
    m_view->doItemsLayout();
    const QRect rect = m_view->visualRect(index);
    if (!m_view->viewport()->rect().contains(rect))
        m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    m_view->viewport()->update();
}

void HostPanel::focus_search()
{
    m_search->setFocus(Qt::ShortcutFocusReason);
}

// Changes the panel's set only: the store is not told, so the groups' saved expanded flags stay as
// they are.
void HostPanel::set_all_groups_expanded(bool expanded)
{
    m_expanded_groups.clear();
    if (expanded)
        for (const GroupRecord& group : m_store.groups())
            m_expanded_groups.insert(group.id);
    m_cells.marked_node.reset();
    rebuild_tree();
}

// Only records the groups; the rows follow at the next rebuild.
void HostPanel::expand_groups(const std::vector<GroupId>& ids)
{
    m_expanded_groups.insert(ids.begin(), ids.end());
}

// Finds what was added by comparing ids: with 1 and 2 known and 1, 2, 5 stored, 5 is new. Several
// changes made before the queue runs are seen together by the first call, and the later calls then
// find nothing new and just rebuild.
void HostPanel::on_store_changed()
{
    std::optional<HostNode> newest;
    const auto& groups = m_store.groups();
    const auto& hosts = m_store.hosts();
    // Walks from the end, so the last of several new groups wins. A new host is looked for only
    // when there is no new group.
    for (auto it = groups.rbegin(); it != groups.rend() && !newest; ++it)
        if (!m_known_group_ids.contains(it->id))
            newest = HostNode::group(it->id);
    for (auto it = hosts.rbegin(); it != hosts.rend() && !newest; ++it)
        if (!m_known_host_ids.contains(it->id))
            newest = HostNode::host(it->id);
    std::vector<GroupId> ancestors;
    if (newest)
        ancestors = ancestor_group_ids(groups, hosts, *newest);
    // Refilled rather than extended, so deleted ids drop out.
    m_known_group_ids.clear();
    for (const GroupRecord& group : groups)
        m_known_group_ids.insert(group.id);
    m_known_host_ids.clear();
    for (const HostRecord& host : hosts)
        m_known_host_ids.insert(host.id);
    // The panel's own additions: they are not written back to the store.
    m_expanded_groups.insert(ancestors.begin(), ancestors.end());
    // The constructor read the expanded flags of the groups present then; a group added later has
    // its flag picked up here.
    if (newest && newest->kind == HostNodeKind::Group) {
        const GroupRecord* group = m_store.find_group(newest->id);
        if (group && group->expanded)
            m_expanded_groups.insert(group->id);
    }
    rebuild_tree();
    if (newest)
        select_node(newest->kind, newest->id);
}

void HostPanel::on_query_changed(const QString& text)
{
    m_query = text.toStdString();
    rebuild_tree();
}

// Takes the first match in the store's order, without looking at the tree's rows or selection, and
// does nothing when no host matches.
void HostPanel::on_search_enter()
{
    for (const HostRecord& host : m_store.hosts()) {
        if (!matches_query(host, m_query))
            continue;
        ui::dispatch(ConnectHost(host.id), this);
        return;
    }
}

// Connects a selected host, but toggles a selected group. Returning false declines the action;
// having nothing selected still counts as handled.
bool HostPanel::on_connect_selected()
{
    // Enter in the search field is the field's own (it connects the first match).
    if (m_search->hasFocus())
        return false;
    std::optional<HostNode> node = selected_node();
    if (!node)
        return true;
    if (node->kind == HostNodeKind::Host) {
        ui::dispatch(ConnectHost(node->id), this);
        return true;
    }
    // A filtered tree is fully expanded, so toggling a group would only change the layout behind
    // the search.
    if (is_filtering(m_query))
        return true;
    const bool expand = !m_expanded_groups.contains(node->id);
    if (expand)
        m_expanded_groups.insert(node->id);
    else
        m_expanded_groups.erase(node->id);
    // The panel's state changes whatever the store reports.
    (void)m_store.set_group_expanded(node->id, expand);
    // Shows the change at once instead of waiting for the store's queued notification, and also
    // when the store reports a failure.
    rebuild_tree();
    return true;
}

void HostPanel::on_tree_expansion(const QModelIndex& index, bool expanded)
{
    // Ignores expansion made by apply_expansion and anything opened or closed during a search, so
    // only gestures on the unfiltered tree, or select_node's reveal, are remembered.
    if (m_applying_expansion || is_filtering(m_query))
        return;
    std::optional<HostNode> node = m_model->node(index);
    if (!node || node->kind != HostNodeKind::Group)
        return;
    if (expanded)
        m_expanded_groups.insert(node->id);
    else
        m_expanded_groups.erase(node->id);
    // Its notification rebuilds the rows; the result itself is not needed.
    (void)m_store.set_group_expanded(node->id, expanded);
}

void HostPanel::show_context_menu(QPoint viewport_pos)
{
    // A popup, not a nested event loop: the tree is rebuilt on every change
    // of the store while it may be open.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("context-menu-host-tree"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The position only places the popup; which menu appears depends on the marked node. The
    // node's id is copied into the actions, so a rebuild while the menu is open does not affect
    // them.
    tree_context_menu(*menu, m_cells.marked_node, this);
    menu->popup(m_view->viewport()->mapToGlobal(viewport_pos));
}

} // namespace quorvex::host
