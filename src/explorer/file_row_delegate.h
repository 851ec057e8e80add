#pragma once

// FileRowDelegate: draws the cells of a file table from its FileListing:
// the pane's selection as the row background, the cursor row's border, the
// hovered row, the entry icons of the name column, right-aligned sizes and
// monospace permissions. The names are drawn as their escaped display
// form. Main thread only.

#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace quorvex::explorer {


class FileRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Room a cell leaves beside its text, left and right together.
    static constexpr int kTextMargins = 12;

    explicit FileRowDelegate(std::function<std::optional<int>()> hovered_row, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<std::optional<int>()> m_hovered_row;
};

} // namespace quorvex::explorer
