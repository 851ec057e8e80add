#pragma once

// HostRowDelegate paints one row of the host tree: the host's OS mark or the
// group's folder, the label, the group's host count, the highlight (the
// context-menu row wins over the selection) and the drop indicator of a drag.
// It reads the panel's shared cells and paints nothing else. Main thread only.

#include "host/host_tree.h"

#include <QStyledItemDelegate>

#include <memory>

namespace quorvex::shared {
class HostMark;
}

namespace quorvex::host {

// State the panel, its tree view and the row painter share.
struct HostPanelCells {
    std::optional<HostNode> marked_node;
    std::optional<DropTarget> drop_target;
    std::optional<HostNode> dragged; // the node of the drag in progress over the tree
    std::optional<HostId> tooltip_host;
    std::shared_ptr<const TreeRowData> row_data = std::make_shared<TreeRowData>();
};

// The OS mark of a host row, drawn by the shared HostMark (a tile with the
// OS icon, or the name's initial when no kind is known), centred in `box`.
void paint_host_mark(QPainter& painter, const QRect& box, const QString& name, std::optional<OsKind> os,
                     shared::HostMark& mark);

// The highlighted row's solid background: `tint` over `base`, then its
// lightness pushed three times as far from the base's, at full opacity.
QColor row_highlight_color(const QColor& tint, const QColor& base);
// Black or white, whichever contrasts more with the highlighted row's fill.
QColor highlighted_text_color(const QColor& fill);

class HostRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    HostRowDelegate(const HostPanelCells& cells, QObject* parent);
    ~HostRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The box of the leading mark inside a row rectangle at `depth`.
    static QRect mark_box(const QRect& row, int depth);

private:
    const HostPanelCells& m_cells;
    std::unique_ptr<shared::HostMark> m_mark; // one widget, rendered for every host row
};

} // namespace quorvex::host
