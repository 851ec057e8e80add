/*
 * Draws the label that accompanies a file drag, styles it from the current theme and again on each
 * theme change, and finds it from the drag's mime data.
 */
#include "explorer/file_drag_preview.h"

#include "shared/theme_follow.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QtMath>

namespace quorvex::explorer {

FileDragPreview::FileDragPreview(bool upload, std::size_t item_count, QWidget* owner)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                        Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("file-drag-preview"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int count = static_cast<int>(item_count);
    setText(upload ? Quorvex::tr("上传 %n 个项目", nullptr, count) : Quorvex::tr("下载 %n 个项目", nullptr, count));
    restyle();
    shared::follow_theme(this, [this] { restyle(); });
}

void FileDragPreview::show_at(const QPoint& global)
{
    // A pointer at (100, 200) puts the corner at (112, 212). Later calls only move a window that
    // is already visible.
    move(global + kOffset);
    if (isHidden())
        show();
}

void FileDragPreview::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    const int vertical = qRound(theme.rem(0.5));
    const int horizontal = qRound(theme.rem(0.75));
    // The three colours fill %1 to %3 in one pass; each later arg() then takes the lowest marker
    // left, so their order matters.
    setStyleSheet(QStringLiteral("QLabel#file-drag-preview { background: %1; color: %2; border: 1px solid %3;"
                                 " border-radius: %4px; padding: %5px %6px; }")
                      .arg(shared::css_color(theme.popover), shared::css_color(theme.foreground),
                           shared::css_color(theme.border))
                      .arg(theme.radius)
                      .arg(vertical)
                      .arg(horizontal));
    adjustSize();
}

FileDragPreview* drag_preview_of(const QMimeData* mime)
{
    // The cast gives null for a null or foreign payload; preview() is also null once the preview
    // is destroyed.
    const auto* ours = qobject_cast<const FileDragMime*>(mime);
    return ours ? ours->preview() : nullptr;
}

} // namespace quorvex::explorer
