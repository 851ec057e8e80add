#pragma once

// FileTableView: the file table of one pane. A QTableView over the pane's
// FileListing with 32 px rows, movable and resizable columns and the
// header's sort cycle (descending, ascending, none); the table selects
// nothing itself, the pane's selection is drawn by FileRowDelegate. The
// view turns the pointer into pane actions: clicks and double clicks on
// rows, presses on the background, the marquee (rubber band) with its edge
// auto-scroll every 16 ms, file drags out of the name column and drops of
// files onto the list or a directory row. Main thread only.

#include "explorer/pane_state.h"

#include <QPointer>
#include <QTableView>
#include <QTimer>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::explorer {

class FileDragMime;
class FileDragPreview;
class FileRowDelegate;

// What the last right-button press in the list landed on.
struct RowTarget {
    std::string name;
    bool operator==(const RowTarget&) const = default;
};
struct ColumnTarget {
    std::string key;
    bool operator==(const ColumnTarget&) const = default;
};
using ContextTarget = std::variant<std::monostate, RowTarget, ColumnTarget>;

class FileTableView : public QTableView
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 32;
    static constexpr int kAutoScrollTickMs = 16;

    explicit FileTableView(PaneState& state, QWidget* parent = nullptr);

    PaneState& state() const { return m_state; }
    // First visible row and the row past the last visible one (a partly
    // visible row counts); {0, 0} before the rows are laid out.
    std::pair<std::size_t, std::size_t> visible_rows() const;
    void reveal_cursor();
    const ContextTarget& context_target() const { return m_context_target; }
    std::optional<int> hovered_row() const { return m_hover_row; }

    // The marquee while one is drawn, in viewport coordinates.
    std::optional<QRect> marquee_rect() const;
    // The auto-scroll speed in px per tick while it runs.
    std::optional<float> auto_scroll_speed() const;
    bool drop_highlighted() const { return m_drop_highlight; }

    // The payload of a drag of these rows, with its preview (hidden until a
    // list that takes it moves it); the drag owns the payload, this view the
    // preview. start_file_drag runs it; tests drive the moves themselves.
    FileDragMime* begin_file_drag(const std::vector<std::string>& names);

Q_SIGNALS:
    // A plain double click on a row.
    void open_requested();
    // The list's context menu, for the target of the press that opened it.
    void context_menu_requested(QPoint global_position, quorvex::explorer::ContextTarget target);
    // A drop the pane takes (an upload or download command).
    void drop_requested(const quorvex::explorer::ExplorerCommand& command);
    // A drop of desktop files that cannot be used (message for the user).
    void drop_refused(const QString& message);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Press {
        QPoint point;         // viewport coordinates
        std::optional<int> row;
        int column = -1;      // logical
        Qt::KeyboardModifiers modifiers;
    };
    struct Marquee {
        std::optional<Selection> base; // with ctrl or shift held at the start
        float start_x = 0;
        float start_y = 0;             // content coordinates
        QPoint current;                // viewport coordinates
    };

    std::optional<int> row_at(const QPoint& point) const;
    // The row under `point` (viewport coordinates) becomes the hovered one;
    // none outside the viewport.
    void set_hover_row(const QPoint& point);
    bool is_name_column(int logical) const;
    void on_header_clicked(int logical);
    void on_header_context_menu(const QPoint& point);
    void start_file_drag();
    void update_marquee(const QPoint& point, Qt::KeyboardModifiers modifiers);
    void apply_marquee();
    void end_marquee();
    void on_auto_scroll_tick();
    std::string drop_directory(const QPoint& point) const;
    bool takes_drop(const QMimeData* mime, const QPoint& point) const;
    void update_placeholder();
    void hide_shown_preview();
    // The size column takes the width that the largest size listed needs in
    // the current format and font, unless the user has given it another.
    void fit_size_column();
    // The type column likewise takes the width of its widest text in the
    // current language ("Parent folder", "MARKDOWN file").
    void fit_type_column();
    // In a narrow pane the name column gives up width (down to a floor) so
    // that the size column is seen whole; back up to its listed width when
    // there is room. Unless the user has given it another width.
    void fit_name_column();

    PaneState& m_state;
    FileRowDelegate* m_delegate;
    std::optional<Press> m_press;
    bool m_dragging_files = false;
    std::optional<Marquee> m_marquee;
    QTimer m_auto_scroll;
    std::optional<float> m_speed;
    float m_scroll_residual = 0;
    ContextTarget m_context_target;
    std::optional<int> m_hover_row;
    bool m_drop_highlight = false;
    QPointer<FileDragPreview> m_shown_preview; // a drag's preview this list moves
    QWidget* m_placeholder;
    int m_fitted_size_width = 0;
    int m_fitted_type_width = 0;
    int m_fitted_name_width = 0;
};

} // namespace quorvex::explorer
