#pragma once

// HostTreeModel: the rows of the host tree as a Qt item model. The panel
// hands it a fresh list of tree items on every rebuild; the model keeps them
// flattened (one entry per row with parent and child links) and resets.
// Drags carry the dragged node under the program's own MIME type. Main
// thread only.

#include "host/host_tree.h"

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <vector>

class QMimeData;

namespace quorvex::host {

inline constexpr char kHostNodeMimeType[] = "application/x-quorvex-host-node";

// The payload of a row drag.
struct DraggedHostNode {
    HostNode node;
    QString label;
};
// Nothing when the data holds no host-tree node.
std::optional<DraggedHostNode> dragged_host_node(const QMimeData* data);

class HostTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1, // QString "g:1" / "s:2"
        NodeKindRole,                  // int: HostNodeKind, or -1 for an id that names no node
        NodeIdRole,                    // qint64
        ExpandedRole,                  // bool: the item's expanded flag
        DepthRole,                     // int: 0 for top-level rows
    };

    explicit HostTreeModel(QObject* parent = nullptr);

    void set_items(std::vector<TreeItem> items);
    // Counts for the group rows' accessible text ("{} 台主机").
    void set_row_data(std::shared_ptr<const TreeRowData> data) { m_row_data = std::move(data); }
    // Rows take part in drags only while no search is active.
    void set_drag_enabled(bool enabled) { m_drag_enabled = enabled; }

    // Every row, depth first (the order the tree shows them when all expanded).
    std::vector<QModelIndex> all_rows() const;
    QModelIndex find(const QString& item_id) const;
    std::optional<HostNode> node(const QModelIndex& index) const;
    QString item_id(const QModelIndex& index) const;
    // The item's expanded flag.
    bool item_expanded(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

private:
    struct Entry {
        QString id;
        QString label;
        std::optional<HostNode> node;
        bool expanded = false;
        int parent = -1; // index into m_entries
        int row = 0;     // position under the parent
        int depth = 0;
        std::vector<int> children;
    };
    void flatten(std::vector<TreeItem>& items, int parent, int depth, std::vector<int>& level);
    const Entry* entry(const QModelIndex& index) const;

    std::vector<Entry> m_entries;
    std::vector<int> m_roots;
    std::unordered_map<QString, int> m_by_id;
    bool m_drag_enabled = true;
    std::shared_ptr<const TreeRowData> m_row_data;
};

} // namespace quorvex::host
