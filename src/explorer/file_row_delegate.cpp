/*
 * Paints each table cell from the roles of a FileListing: first the row background, then the icon
 * in the name column, then the elided text. Selection comes from the listing's own role and not
 * from the view's selection state. The hovered row is asked from a callback at each paint, so the
 * delegate keeps no row state.
 */
#include "explorer/file_row_delegate.h"

#include "explorer/file_entry.h"
#include "explorer/file_listing.h"
#include "ui/icons.h"
#include "ui/kit.h"

#include <QFontDatabase>
#include <QPainter>

namespace quorvex::explorer {
namespace {

constexpr int kPadding = FileRowDelegate::kTextMargins / 2; // 0.375 rem at the base size, as in the header
constexpr int kIconSize = 16;
// Name text thus starts 6 + 16 + 8 = 30 pixels from the cell's left edge.
constexpr int kGap = 8;

// The parent entry is tested first, so it gets its own icon whatever its kind; a symlink is drawn
// by what it points to.
const char* icon_path(const QModelIndex& index)
{
    if (index.data(FileListing::IsParentRole).toBool())
        return "icons/folder-up.svg";
    switch (EntryKind(index.data(FileListing::EntryKindRole).toInt())) {
    case EntryKind::Directory:
        return "icons/folder.svg";
    case EntryKind::File:
        return "icons/file.svg";
    case EntryKind::Symlink:
        return index.data(FileListing::LinkTargetRole).toInt() == int(EntryKind::Directory) ? "icons/folder-symlink.svg"
                                                                                           : "icons/file-symlink.svg";
    }
    return "icons/file.svg";
}

} // namespace

FileRowDelegate::FileRowDelegate(std::function<std::optional<int>()> hovered_row, QObject* parent)
    : QStyledItemDelegate(parent), m_hovered_row(std::move(hovered_row))
{
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ui::Theme& theme = ui::Kit::theme();
    const QRect cell = option.rect;
    // Font and pen change below, and the view uses the same painter for other cells.
    painter->save();
    // Selection wins over hover. An empty callback or an empty result means that no row is
    // hovered.
    if (index.data(FileListing::IsSelectedRole).toBool())
        painter->fillRect(cell, theme.list_active);
    else if (m_hovered_row && m_hovered_row() == index.row())
        painter->fillRect(cell, theme.list_hover_fill);

    const QString key = index.data(FileListing::ColumnKeyRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    QRect content = cell.adjusted(kPadding, 0, -kPadding, 0);
    QFont font = option.font;
    if (key == QLatin1String("rights"))
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    painter->setFont(font);
    if (key == QLatin1String("name")) {
        const QPixmap icon = ui::icon_pixmap(icon_path(index), theme.muted_foreground, kIconSize);
        const int top = cell.top() + (cell.height() - kIconSize) / 2;
        painter->drawPixmap(QRect(content.left(), top, kIconSize, kIconSize), icon);
        content.setLeft(content.left() + kIconSize + kGap);
    }
    painter->setPen(key == QLatin1String("name") ? theme.foreground : theme.muted_foreground);
    const int alignment = index.data(Qt::TextAlignmentRole).toInt();
    // Measured with the font that is drawn, and after the icon has taken its share of the width.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, content.width());
    painter->drawText(content, alignment, shown);
    painter->restore();
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows have a fixed height; only the width follows the content.
    size.setHeight(32);
    return size;
}

} // namespace quorvex::explorer
