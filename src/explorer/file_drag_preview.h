#pragma once

// The preview beside the pointer while file rows are dragged out of a pane:
// "上传 N 个项目" for rows of the local pane, "下载 N 个项目" for rows of the
// remote one. It is shown only while the pointer is over a file list that
// takes the drop (that list moves it along); everywhere else nothing is
// drawn and the pointer says the drop is refused. The preview is a
// tool-tip window of its own owned by the source list, and the drag's
// payload (FileDragMime) names it, so the accepting list finds it from the
// drag events. Main thread only.

#include <QLabel>
#include <QMimeData>
#include <QPointer>

#include <cstddef>

namespace quorvex::explorer {

class FileDragPreview : public QLabel
{
    Q_OBJECT

public:
    // Where the preview's corner sits from the pointer.
    static constexpr QPoint kOffset{12, 12};

    // `upload`: rows of the local pane.
    FileDragPreview(bool upload, std::size_t item_count, QWidget* owner);

    // Shows the preview beside the pointer at `global` (screen coordinates).
    void show_at(const QPoint& global);

private:
    void restyle();
};

// A file drag's payload, which also names the drag's preview.
class FileDragMime : public QMimeData
{
    Q_OBJECT

public:
    explicit FileDragMime(FileDragPreview* preview) : m_preview(preview) {}
    FileDragPreview* preview() const { return m_preview; }

private:
    QPointer<FileDragPreview> m_preview;
};

// The preview of the drag that carries `mime`, when it is a file drag of ours.
FileDragPreview* drag_preview_of(const QMimeData* mime);

} // namespace quorvex::explorer
