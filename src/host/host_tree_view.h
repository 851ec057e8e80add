#pragma once

// HostTreeView: the host panel's tree area. On top of QTreeView it marks the
// right-clicked row for the context menu, connects a host on double-click,
// shows host tooltips on hover, and runs the drag-and-drop protocol: each
// pointer move over a row asks drop_target_for where the dragged node would
// go; a drop dispatches quorvex::MoveHostNode (a drop outside every row moves
// the node to the end of the top level). Main thread only.

#include "host/host_row_delegate.h"

#include <QTreeView>

namespace quorvex::host {

class HostTooltipOverlay;
class HostTreeModel;

class HostTreeView : public QTreeView
{
    Q_OBJECT

public:
    HostTreeView(HostPanelCells& cells, HostTooltipOverlay& tooltips, QWidget* parent);

    HostTreeModel* host_model() const;
    // Row drags and drops are refused while a search is active.
    void set_filtering(bool filtering) { m_filtering = filtering; }

    // The drag-move rule at a viewport point, as a move would apply it
    // (empties drop_target first, then asks the row under the point).
    void update_drop_target(HostNode dragged, QPoint viewport_pos);
    // What a release at a viewport point dispatches; empties drop_target.
    void drop_at(HostNode dragged, QPoint viewport_pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions actions) override;

private:
    void hover(QPoint viewport_pos);
    void hide_tooltip_if_mine(std::optional<HostId> host);
    void hide_tooltip();

    HostPanelCells& m_cells;
    HostTooltipOverlay& m_tooltips;
    bool m_filtering = false;
};

// The chip that follows the pointer while a row is dragged.
QPixmap drag_chip(const QString& label, const QFont& font);

} // namespace quorvex::host
