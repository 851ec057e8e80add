/*
 * Turns mouse and drag input on the host tree into dispatched actions and into the state in
 * m_cells, which is also handed to the row delegate: the marked row, the tooltip's host, the
 * dragged node and the drop target. During a drag, each accepted move recomputes the drop target
 * and repaints; the drop then uses the target left by the last move, clears the drag state and
 * dispatches the move. The view never reorders the model itself. Drags are refused while
 * m_filtering is set.
 */
#include "host/host_tree_view.h"

#include "host/host_tooltip_overlay.h"
#include "host/host_tree_model.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/kit.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace quorvex::host {

namespace {

// The dispatched actions take the ui namespace's own node and target types, so nodes are
// translated field by field.
ui::HostTreeNode to_ui(HostNode node)
{
    return {node.kind == HostNodeKind::Group ? ui::HostTreeNode::Kind::Group : ui::HostTreeNode::Kind::Host, node.id};
}

ui::HostTreeTarget to_ui(const HostTreeTarget& target)
{
    switch (target.kind) {
    case HostTreeTarget::Kind::Before:
        return {ui::HostTreeTarget::Kind::Before, to_ui(target.node), 0};
    case HostTreeTarget::Kind::After:
        return {ui::HostTreeTarget::Kind::After, to_ui(target.node), 0};
    case HostTreeTarget::Kind::IntoGroup:
        return {ui::HostTreeTarget::Kind::IntoGroup, {}, target.group_id};
    case HostTreeTarget::Kind::Root:
        return {ui::HostTreeTarget::Kind::Root, {}, 0};
    }
    // Reached only for a kind outside the cases above.
    return {};
}

} // namespace

QPixmap drag_chip(const QString& label, const QFont& font)
{
    const ui::Theme& theme = ui::Kit::theme();
    QFontMetrics metrics(font);
    const int pad_x = static_cast<int>(theme.rem(0.5));
    const int pad_y = static_cast<int>(theme.rem(0.25));
    // The extra 2 leaves one pixel of border on each side: a label 60 wide with a padding of 8
    // gives 60 + 16 + 2 = 78.
    QSize size(metrics.horizontalAdvance(label) + 2 * pad_x + 2, metrics.height() + 2 * pad_y + 2);
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.border, 1));
    painter.setBrush(theme.background);
    // The half-pixel inset centres the 1 px pen on whole pixels; at a width of 78 the outline runs
    // from 0.5 to 77.5 and is not cut off at the edge.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), theme.radius, theme.radius);
    painter.setFont(font);
    painter.setPen(theme.foreground);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, label);
    return pixmap;
}

HostTreeView::HostTreeView(HostPanelCells& cells, HostTooltipOverlay& tooltips, QWidget* parent)
    : QTreeView(parent), m_cells(cells), m_tooltips(tooltips)
{
    setObjectName(QStringLiteral("host-tree"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0); // the row painter indents by depth
    setUniformRowHeights(true);
    // Without tracking, Qt sends move events only while a button is held, and hover() would never
    // run.
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFrameShape(QFrame::NoFrame);
    // setItemDelegate takes no ownership, so the view is passed as the parent that deletes the
    // delegate.
    setItemDelegate(new HostRowDelegate(m_cells, this));
}

HostTreeModel* HostTreeView::host_model() const
{
    return qobject_cast<HostTreeModel*>(model());
}

void HostTreeView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const std::optional<HostNode> node = host_model() ? host_model()->node(index) : std::nullopt;
    if (node && node->kind == HostNodeKind::Host)
        hide_tooltip();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        // Either button clears the previous mark first; a right press on a row then sets a new one
        // below.
        m_cells.marked_node.reset();
        viewport()->update();
    }
    if (event->button() == Qt::RightButton) {
        // Marks the row for its menu; the selection stays where it was.
        if (node)
            m_cells.marked_node = node;
        event->accept();
        // Returning before the base class handler is what keeps the selection unchanged.
        return;
    }
    // A click on a group's folder mark opens or closes it.
    if (event->button() == Qt::LeftButton && node && node->kind == HostNodeKind::Group &&
        HostRowDelegate::mark_box(visualRect(index), index.data(HostTreeModel::DepthRole).toInt())
            .contains(event->position().toPoint())) {
        // The press still goes on to QTreeView, so toggling a group also selects it as a normal
        // click would.
        setExpanded(index, !isExpanded(index));
    }
    QTreeView::mousePressEvent(event);
}

void HostTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const std::optional<HostNode> node = host_model() ? host_model()->node(index) : std::nullopt;
    if (event->button() == Qt::LeftButton && node && node->kind == HostNodeKind::Host) {
        ui::dispatch(ConnectHost(node->id), this);
        event->accept();
        // The base handler is skipped for hosts; double clicks on groups still reach it and get
        // QTreeView's own behaviour.
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void HostTreeView::mouseMoveEvent(QMouseEvent* event)
{
    // Hovering is ignored while a button is down, so a starting drag brings up no tooltip.
    if (event->buttons() == Qt::NoButton)
        hover(event->position().toPoint());
    QTreeView::mouseMoveEvent(event);
}

void HostTreeView::leaveEvent(QEvent* event)
{
    hide_tooltip_if_mine(m_cells.tooltip_host);
    QTreeView::leaveEvent(event);
}

void HostTreeView::hover(QPoint viewport_pos)
{
    const QModelIndex index = indexAt(viewport_pos);
    const std::optional<HostNode> node = host_model() ? host_model()->node(index) : std::nullopt;
    std::optional<HostId> host;
    if (node && node->kind == HostNodeKind::Host)
        host = node->id;
    // Moving within the same row, or across places without a host, changes nothing and sends no
    // new request.
    if (host == m_cells.tooltip_host)
        return;
    hide_tooltip_if_mine(m_cells.tooltip_host);
    if (!host)
        return;
    auto tip = m_cells.row_data->host_tooltips.find(*host);
    if (tip == m_cells.row_data->host_tooltips.end())
        return;
    // Recorded only once a tooltip was found, so a host without one leaves the field empty.
    m_cells.tooltip_host = host;
    const QRect rect = visualRect(index);
    // The anchor is converted from viewport to window coordinates, since the tooltip is placed
    // relative to the window.
    const QRect anchor(viewport()->mapTo(window(), rect.topLeft()), rect.size());
    m_tooltips.request_show(tip->second, anchor);
}

void HostTreeView::hide_tooltip_if_mine(std::optional<HostId> host)
{
    if (!host || m_cells.tooltip_host != host)
        return;
    hide_tooltip();
}

void HostTreeView::hide_tooltip()
{
    // The recorded host is cleared along with the request, so the next hover over the same row can
    // show its tooltip again.
    m_cells.tooltip_host.reset();
    m_tooltips.request_hide();
}

void HostTreeView::update_drop_target(HostNode dragged, QPoint viewport_pos)
{
    m_cells.dragged = dragged;
    // Cleared before the lookup, so empty space or a refused drop leaves no target from the
    // previous move.
    m_cells.drop_target.reset();
    const QModelIndex index = indexAt(viewport_pos);
    const std::optional<HostNode> row = host_model() ? host_model()->node(index) : std::nullopt;
    if (row) {
        const QRect rect = visualRect(index);
        if (rect.height() > 0) {
            // With a row top of 100 and a height of 28, a pointer at y 107 gives 7 / 28 = 0.25.
            const double fraction = static_cast<double>(viewport_pos.y() - rect.top()) / rect.height();
            m_cells.drop_target = drop_target_for(dragged, *row, fraction, m_cells.row_data->group_parents);
        }
    }
    viewport()->update();
}

void HostTreeView::drop_at(HostNode dragged, QPoint viewport_pos)
{
    const QModelIndex index = indexAt(viewport_pos);
    const std::optional<HostNode> row = host_model() ? host_model()->node(index) : std::nullopt;
    // Copied before the shared state is cleared, so the drag marks are already gone when the
    // action is dispatched.
    std::optional<DropTarget> target = m_cells.drop_target;
    m_cells.drop_target.reset();
    m_cells.dragged.reset();
    viewport()->update();
    if (row) {
        // The row consumes the release, accepted or not.
        if (target && target->row == *row && dragged != *row)
            ui::dispatch(MoveHostNode(to_ui(dragged), to_ui(target->placement)), this);
        return;
    }
    // Released off every row: the move goes out with a default target, unless the last move still
    // held a row's target, in which case nothing is sent.
    if (!target)
        ui::dispatch(MoveHostNode(to_ui(dragged), ui::HostTreeTarget{}), this);
}

void HostTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // An ignored enter event makes Qt withhold the move and drop events of this drag.
    if (m_filtering || !dragged_host_node(event->mimeData())) {
        event->ignore();
        return;
    }
    hide_tooltip_if_mine(m_cells.tooltip_host);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void HostTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    std::optional<DraggedHostNode> dragged = dragged_host_node(event->mimeData());
    if (m_filtering || !dragged) {
        event->ignore();
        return;
    }
    update_drop_target(dragged->node, event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void HostTreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_cells.drop_target.reset();
    m_cells.dragged.reset();
    viewport()->update();
    QTreeView::dragLeaveEvent(event);
}

void HostTreeView::dropEvent(QDropEvent* event)
{
    std::optional<DraggedHostNode> dragged = dragged_host_node(event->mimeData());
    if (m_filtering || !dragged) {
        event->ignore();
        return;
    }
    drop_at(dragged->node, event->position().toPoint());
    // The model is rebuilt from the store; nothing is removed by the drag itself.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Replaces the base implementation, which would remove the dragged rows from the model after a
// completed move.
void HostTreeView::startDrag(Qt::DropActions)
{
    if (m_filtering || !host_model())
        return;
    const QModelIndex index = currentIndex();
    if (!index.isValid() || !host_model()->node(index))
        return;
    QMimeData* data = host_model()->mimeData({index});
    if (!data)
        return;
    auto* drag = new QDrag(this); // Qt deletes it when the drag ends
    // The drag takes ownership of the data.
    drag->setMimeData(data);
    QPixmap chip = drag_chip(index.data(Qt::DisplayRole).toString(), font());
    drag->setPixmap(chip);
    // The negative x puts the chip 8 px to the right of the pointer; half its height centres it
    // vertically.
    drag->setHotSpot(QPoint(-8, chip.height() / 2));
    // Copy is offered as well because dropEvent answers with it. The result is not used: the move
    // has already been dispatched by the drop.
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

} // namespace quorvex::host
