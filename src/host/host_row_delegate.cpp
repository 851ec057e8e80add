/*
 * Paints a host tree row by hand, in layers: highlight, drop indicator, leading mark, group count,
 * label. Each layer is drawn over the one before, and the count comes before the label because it
 * decides how much width the label may take. The highlight, drag and count data come from the
 * shared HostPanelCells, which the delegate only reads, while the model supplies the node, depth
 * and text. Host marks are drawn with one reused widget, set up afresh for each host row.
 */
#include "host/host_row_delegate.h"

#include "host/host_tree_model.h"
#include "shared/host_mark.h"
#include "shared/shared_rules.h"
#include "ui/icons.h"
#include "ui/kit.h"

#include <QPainter>

#include <algorithm>

namespace quorvex::host {

namespace {

// A minimum, not a fixed height: sizeHint lets a larger font make the row taller.
constexpr int kRowHeightPx = 28;

void paint_icon(QPainter& painter, const QRect& box, std::string_view path, const QColor& color)
{
    // The icon takes four fifths of the shorter side, so a 20 px box holds a 16 px icon.
    // Multiplying before dividing keeps the integer division from yielding 0.
    const int size = std::min(box.width(), box.height()) * 4 / 5;
    QPixmap pixmap = ui::icon_pixmap(path, color, size);
    if (pixmap.isNull())
        return;
    QRect target(QPoint(0, 0), QSize(size, size));
    target.moveCenter(box.center());
    painter.drawPixmap(target, pixmap);
}

} // namespace

void paint_host_mark(QPainter& painter, const QRect& box, const QString& name, std::optional<OsKind> os,
                     shared::HostMark& mark)
{
    // The name and OS are set before the size is read, and the widget is resized by hand because
    // no layout ever does it.
    mark.set_host(name, os);
    mark.resize(mark.sizeHint());
    // Rendered through a pixmap: rendering a widget straight onto a view's
    // painter would place it in the window's coordinates, not the view's.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The pixmap has device pixels: a 20 px mark at ratio 2 gets 40 by 40, and setting the ratio
    // makes it count as 20 px again when drawn.
    QPixmap pixmap(mark.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap starts with undefined content, so whatever the mark leaves unpainted must be
    // cleared to let the row show through.
    pixmap.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's window background from filling
    // the tile behind the mark.
    mark.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect tile(QPoint(0, 0), mark.size());
    tile.moveCenter(box.center());
    painter.drawPixmap(tile, pixmap);
}

QColor row_highlight_color(const QColor& tint, const QColor& base)
{
    const double a = tint.alphaF();
    QColor composed =
        QColor::fromRgbF(tint.redF() * a + base.redF() * (1 - a), tint.greenF() * a + base.greenF() * (1 - a),
                         tint.blueF() * a + base.blueF() * (1 - a));
    const double base_l = base.toHsl().lightnessF();
    const double composed_l = composed.toHsl().lightnessF();
    const double lightness = std::clamp(base_l + 3 * (composed_l - base_l), 0.0, 1.0);
    QColor hsl = composed.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), static_cast<float>(lightness), 1.0F);
}

QColor highlighted_text_color(const QColor& fill)
{
    // Black or white, whichever contrasts more with the fill: the host
    // mark's halfway luminance split would put white on the pale fill that
    // the dark theme's selection becomes.
    const QColor solid = fill.toRgb();
    const shared::Rgb rgb{static_cast<std::uint8_t>(solid.red()), static_cast<std::uint8_t>(solid.green()),
                          static_cast<std::uint8_t>(solid.blue())};
    // The two ratios are the WCAG contrast formula with black at luminance 0 and white at 1.
    // Luminance 0.1 gives 3 against black and 7 against white, so white wins; the choice flips
    // near 0.18, and a tie goes to black.
    const double luminance = shared::relative_luminance(rgb);
    const double against_black = (luminance + 0.05) / 0.05;
    const double against_white = 1.05 / (luminance + 0.05);
    return against_black >= against_white ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

// Only a reference to the cells is kept, so they must outlive the delegate; in return, changes to
// them are seen at the next paint without any call here.
HostRowDelegate::HostRowDelegate(const HostPanelCells& cells, QObject* parent)
    : QStyledItemDelegate(parent), m_cells(cells),
      m_mark(std::make_unique<shared::HostMark>(QStringLiteral("host-os"), shared::MarkSize::Small, QString(),
                                                std::nullopt, false))
{
}

HostRowDelegate::~HostRowDelegate() = default;

// Each depth level indents by one rem after a 0.75 rem margin. With a 16 px rem, depth 2 starts 44
// px in, and the 20 px box in a 28 px row sits 4 px below its top.
QRect HostRowDelegate::mark_box(const QRect& row, int depth)
{
    const ui::Theme& theme = ui::Kit::theme();
    const int left = row.left() + static_cast<int>(theme.rem(depth + 0.75));
    const int side = static_cast<int>(theme.rem(1.25));
    return {left, row.top() + (row.height() - side) / 2, side, side};
}

QSize HostRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {size.width(), std::max(size.height(), kRowHeightPx)};
}

void HostRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ui::Theme& theme = ui::Kit::theme();
    // The index must come straight from a HostTreeModel; with a proxy model in between the cast
    // fails and the row stays blank. Returning before save() leaves the painter's state balanced.
    const auto* model = qobject_cast<const HostTreeModel*>(index.model());
    if (!model)
        return;
    const std::optional<HostNode> node = model->node(index);
    const int depth = index.data(HostTreeModel::DepthRole).toInt();
    const QString label = index.data(Qt::DisplayRole).toString();
    const QRect row = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // While a node is marked, only its row is highlighted, even if another one is selected. The
    // selection shows again once the mark is cleared.
    const bool highlighted = m_cells.marked_node ? (node && *m_cells.marked_node == *node) : selected;
    QColor text_color = theme.foreground;
    QColor icon_color = theme.muted_foreground;
    if (highlighted) {
        const QColor fill = row_highlight_color(theme.list_active, theme.background);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(row, theme.radius, theme.radius);
        // The lightened fill can end up pale on a dark theme: the text takes
        // the host mark's contrast rule instead of the theme's foreground.
        text_color = highlighted_text_color(fill);
        icon_color = text_color;
        // Only the icon is dimmed; the label keeps the full contrast colour chosen for the fill.
        icon_color.setAlphaF(0.7F);
    }

    // Drop indicator of a drag that this row accepts.
    if (node && m_cells.drop_target && m_cells.drop_target->row == *node && m_cells.dragged != node) {
        // The highlight may have left its brush set, and drawRect below would then fill the row
        // with it.
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(theme.ring, 1));
        switch (m_cells.drop_target->placement.kind) {
        case HostTreeTarget::Kind::Before:
            painter->drawLine(row.topLeft(), row.topRight());
            break;
        case HostTreeTarget::Kind::After:
            painter->drawLine(row.bottomLeft(), row.bottomRight());
            break;
        case HostTreeTarget::Kind::IntoGroup:
            painter->fillRect(row, theme.accent);
            // A 1 px outline reaches one pixel past the rectangle's width and height, so the
            // rectangle is shrunk to keep the line inside the row.
            painter->drawRect(row.adjusted(0, 0, -1, -1));
            break;
        // A drop at the root belongs to no row edge, so nothing is drawn here.
        case HostTreeTarget::Kind::Root:
            break;
        }
    }

    const QRect mark = mark_box(row, depth);
    if (!node) {
        paint_icon(*painter, mark, "icons/file.svg", icon_color);
    } else if (node->kind == HostNodeKind::Host) {
        auto os = m_cells.row_data->host_os.find(node->id);
        paint_host_mark(*painter, mark, label,
                        os == m_cells.row_data->host_os.end() ? std::nullopt : std::optional<OsKind>(os->second),
                        *m_mark);
    } else {
        paint_icon(*painter, mark, model->item_expanded(index) ? "icons/folder-open.svg" : "icons/folder.svg",
                   icon_color);
    }

    int right = row.right() - static_cast<int>(theme.rem(0.5));
    if (node && node->kind == HostNodeKind::Group) {
        auto count = m_cells.row_data->group_host_counts.find(node->id);
        // Groups that hold no hosts have no entry in the map, so a missing one counts as 0. The
        // number includes hosts in nested groups, as build_tree_row_data counts them.
        const std::size_t n = count == m_cells.row_data->group_host_counts.end() ? 0 : count->second;
        QFont small = option.font;
        small.setPixelSize(static_cast<int>(theme.rem(0.75)));
        painter->setFont(small);
        QColor count_color = icon_color;
        // Scales the alpha the icon colour already has: on a highlighted row 0.7 becomes 0.49.
        count_color.setAlphaF(count_color.alphaF() * 0.7F);
        painter->setPen(count_color);
        const QString digits = QString::number(n);
        const int width = QFontMetrics(small).horizontalAdvance(digits);
        painter->drawText(QRect(right - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignRight,
                          digits);
        // Takes the count and a gap off the label's space, so a long label is elided before it
        // reaches the digits.
        right -= width + static_cast<int>(theme.rem(0.5));
    }

    // The count may have left its smaller font on the painter, so the label's font is set again.
    painter->setFont(option.font);
    painter->setPen(text_color);
    // QRect::right() is the last pixel inside the box, hence the + 1. On a very narrow row the
    // width below is held at 0 instead of going negative.
    const int text_left = mark.right() + 1 + static_cast<int>(theme.rem(0.5));
    const QRect text_rect(text_left, row.top(), std::max(0, right - text_left), row.height());
    painter->drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(option.font).elidedText(label, Qt::ElideRight, text_rect.width()));
    painter->restore();
}

} // namespace quorvex::host
