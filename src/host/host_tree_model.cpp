/*
 * Serves Qt's item model queries from one flat vector of rows. set_items refills the vector, the
 * root list and the id map inside a single model reset. A row's position in the vector is the
 * internal id of its QModelIndex, and the parent and child links are such positions too, so
 * entry(), index() and parent() are plain lookups. Drags pass through mimeData, which writes a
 * node, and dragged_host_node, which reads it back; the two must keep the same fields in the same
 * order.
 */
#include "host/host_tree_model.h"

#include "ui/text.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

namespace quorvex::host {

std::optional<DraggedHostNode> dragged_host_node(const QMimeData* data)
{
    if (!data || !data->hasFormat(kHostNodeMimeType))
        return std::nullopt;
    QByteArray bytes = data->data(kHostNodeMimeType);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    quint8 kind = 0;
    qint64 id = 0;
    QString label;
    in >> kind >> id >> label;
    // Truncated data leaves the status other than Ok, and a kind byte of 2 or more is refused
    // before it is cast to the enum.
    if (in.status() != QDataStream::Ok || kind > 1)
        return std::nullopt;
    return DraggedHostNode{HostNode{static_cast<HostNodeKind>(kind), id}, label};
}

HostTreeModel::HostTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The reset invalidates persistent indexes, so an attached view loses its current row, selection
// and expansion. Item ids can be carried across it and turned back into indexes with find().
void HostTreeModel::set_items(std::vector<TreeItem> items)
{
    beginResetModel();
    m_entries.clear();
    m_roots.clear();
    m_by_id.clear();
    flatten(items, -1, 0, m_roots);
    endResetModel();
}

// Appends the items depth first and collects their positions in level. For g:1 holding s:2,
// followed by a top-level s:3, the entries are 0, 1 and 2, m_roots becomes {0, 2}, entry 0 gets
// children {1}, and s:3 has row 1.
void HostTreeModel::flatten(std::vector<TreeItem>& items, int parent, int depth, std::vector<int>& level)
{
    level.reserve(items.size());
    for (TreeItem& item : items) {
        int at = static_cast<int>(m_entries.size());
        Entry entry;
        entry.id = QString::fromStdString(item.id);
        entry.label = QString::fromStdString(item.label);
        entry.node = parse_tree_item_id(item.id);
        entry.expanded = item.expanded;
        entry.parent = parent;
        entry.row = static_cast<int>(level.size());
        entry.depth = depth;
        // With a duplicate id, emplace keeps the first row, so find() returns that one.
        m_by_id.emplace(entry.id, at);
        m_entries.push_back(std::move(entry));
        level.push_back(at);
        std::vector<int> children;
        flatten(item.children, at, depth + 1, children);
        // Stored by position after the recursion: the nested push_back calls may reallocate
        // m_entries, which would leave a reference taken earlier dangling.
        m_entries[at].children = std::move(children);
    }
}

const HostTreeModel::Entry* HostTreeModel::entry(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    auto at = static_cast<std::size_t>(index.internalId());
    // An index kept from before a reset can pass this test and name a different row, so indexes
    // must not be held across set_items.
    return at < m_entries.size() ? &m_entries[at] : nullptr;
}

std::vector<QModelIndex> HostTreeModel::all_rows() const
{
    std::vector<QModelIndex> out;
    out.reserve(m_entries.size());
    // Flattening is depth first, so entry order is tree order.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        out.push_back(createIndex(m_entries[i].row, 0, static_cast<quintptr>(i)));
    return out;
}

QModelIndex HostTreeModel::find(const QString& item_id) const
{
    auto it = m_by_id.find(item_id);
    if (it == m_by_id.end())
        return {};
    return createIndex(m_entries[it->second].row, 0, static_cast<quintptr>(it->second));
}

std::optional<HostNode> HostTreeModel::node(const QModelIndex& index) const
{
    const Entry* e = entry(index);
    // Empty both for an invalid index and for a row whose id names no node.
    return e ? e->node : std::nullopt;
}

QString HostTreeModel::item_id(const QModelIndex& index) const
{
    const Entry* e = entry(index);
    return e ? e->id : QString();
}

bool HostTreeModel::item_expanded(const QModelIndex& index) const
{
    const Entry* e = entry(index);
    return e && e->expanded;
}

QModelIndex HostTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const std::vector<int>* level = &m_roots;
    if (parent.isValid()) {
        const Entry* p = entry(parent);
        if (!p)
            return {};
        level = &p->children;
    }
    if (row >= static_cast<int>(level->size()))
        return {};
    return createIndex(row, 0, static_cast<quintptr>((*level)[row]));
}

QModelIndex HostTreeModel::parent(const QModelIndex& child) const
{
    const Entry* e = entry(child);
    // An invalid parent is how Qt marks a top-level row.
    if (!e || e->parent < 0)
        return {};
    return createIndex(m_entries[e->parent].row, 0, static_cast<quintptr>(e->parent));
}

int HostTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_roots.size());
    const Entry* e = entry(parent);
    return e ? static_cast<int>(e->children.size()) : 0;
}

int HostTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant HostTreeModel::data(const QModelIndex& index, int role) const
{
    const Entry* e = entry(index);
    if (!e)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return e->label;
    case ItemIdRole:
        return e->id;
    case NodeKindRole:
        return e->node ? static_cast<int>(e->node->kind) : -1;
    case NodeIdRole:
        return e->node ? QVariant::fromValue<qint64>(e->node->id) : QVariant();
    case ExpandedRole:
        return e->expanded;
    case DepthRole:
        return e->depth;
    case Qt::AccessibleDescriptionRole: {
        if (!e->node || e->node->kind != HostNodeKind::Group || !m_row_data)
            return {};
        auto count = m_row_data->group_host_counts.find(e->node->id);
        // A group without an entry in the counts is reported as having 0 hosts.
        const std::size_t n = count == m_row_data->group_host_counts.end() ? 0 : count->second;
        return Quorvex::tr("%n 台主机", nullptr, static_cast<int>(n));
    }
    default:
        return {};
    }
}

Qt::ItemFlags HostTreeModel::flags(const QModelIndex& index) const
{
    const Entry* e = entry(index);
    if (!e)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (e->node && m_drag_enabled)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList HostTreeModel::mimeTypes() const
{
    return {QString::fromLatin1(kHostNodeMimeType)};
}

QMimeData* HostTreeModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    // Just the first index is carried, so a drag moves one node.
    const Entry* e = entry(indexes.front());
    if (!e || !e->node)
        return nullptr;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << static_cast<quint8>(e->node->kind) << static_cast<qint64>(e->node->id) << e->label;
    auto* data = new QMimeData; // ownership passes to the drag
    data->setData(kHostNodeMimeType, bytes);
    return data;
}

} // namespace quorvex::host
