/*
 * Turns the mouse, drag and resize events of one pane's table into calls on PaneState and into
 * signals for opening, menus and drops. A left press is kept in m_press, and what follows decides
 * whether it becomes a file drag, a marquee or, at the release, a click. The marquee keeps its
 * start y in content coordinates and its current point in viewport coordinates, so scrolling under
 * a still pointer extends it. Column fitting remembers the width it last computed, which is how a
 * width set by the user is told apart. Hovering and dropping both ask drop_command, so the
 * highlight and the drop follow the same rule.
 */
#include "explorer/file_table_view.h"

#include "explorer/drag_payload.h"
#include "explorer/file_drag_preview.h"
#include "explorer/file_row_delegate.h"
#include "explorer/formats.h"
#include "explorer/pane_paths.h"
#include "explorer/size_column.h"
#include "shared/theme_follow.h"
#include "ui/key_context.h"
#include "ui/kit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace quorvex::explorer {
namespace {

// A press and release farther apart than this are not a click.
constexpr int kClickSlop = 2;

// With either key held, a left press leaves the selection alone until the release, and a marquee
// starts from the selection already there.
bool ctrl_or_shift(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
}

} // namespace

// The delegate gets a callback, not a value, so it reads the hovered row at the time it paints.
// The view only has to change m_hover_row and repaint the viewport.
FileTableView::FileTableView(PaneState& state, QWidget* parent)
    : QTableView(parent), m_state(state),
      m_delegate(new FileRowDelegate([this] { return m_hover_row; }, this))
{
    setObjectName("file-table");
    ui::set_key_context(this, "DataTable");
    setModel(&state.listing());
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setAlternatingRowColors(false);
    // Scroll bar values are pixels in this mode. reveal_cursor, the marquee and the auto-scroll
    // depend on it: they add the vertical bar's value to a viewport y to get a content y, which
    // would be wrong if the bar counted rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAcceptDrops(true);
    setDragEnabled(false); // drags are started by hand, from the name column
    // Without tracking, moves arrive only while a button is held and the hovered row would not
    // follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    // Rows must stay exactly kRowHeight tall, because reveal_cursor and apply_marquee calculate
    // with that constant instead of asking the view for row positions.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);

    QHeaderView* header = horizontalHeader();
    header->setFixedHeight(kRowHeight);
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(true); // the last column shown takes the rest of the width
    header->setMinimumSectionSize(20);
    header->setSortIndicatorShown(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    const std::vector<FileColumn>& columns = state.listing().columns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        header->resizeSection(int(i), columns[i].width);
    // Starting at the listed width marks the name column as not yet touched by the user. This must
    // come before fit_size_column below, which ends in fit_name_column: with 0 here the width test
    // there would fail and the name would not be fitted.
    if (const std::optional<int> name = state.listing().column_of("name"))
        m_fitted_name_width = columns[std::size_t(*name)].width;
    fit_size_column();
    fit_type_column();
    // A new size format changes the texts without changing the rows, while a reset brings other
    // rows; either can change the widest text.
    connect(&state.listing(), &FileListing::size_format_changed, this, &FileTableView::fit_size_column);
    connect(&state.listing(), &QAbstractItemModel::modelReset, this, &FileTableView::fit_size_column);
    connect(&state.listing(), &QAbstractItemModel::modelReset, this, &FileTableView::fit_type_column);
    // A language switch announces the new header texts.
    connect(&state.listing(), &QAbstractItemModel::headerDataChanged, this, &FileTableView::fit_type_column);
    connect(header, &QHeaderView::sectionClicked, this, &FileTableView::on_header_clicked);
    connect(header, &QHeaderView::customContextMenuRequested, this, &FileTableView::on_header_context_menu);

    // The timer runs only while a marquee's pointer asks for edge scrolling: update_marquee starts
    // and stops it, and end_marquee stops it too.
    m_auto_scroll.setInterval(kAutoScrollTickMs);
    connect(&m_auto_scroll, &QTimer::timeout, this, &FileTableView::on_auto_scroll_tick);

    auto* placeholder = new QLabel(viewport());
    placeholder->setObjectName("list-placeholder");
    placeholder->setAlignment(Qt::AlignCenter);
    // The label covers the whole viewport of an empty list, so presses have to pass through it to
    // be handled as presses on the background.
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder = placeholder;
    // The colour and the size in pixels are written into the style text as values, so the text has
    // to be built again after each theme change.
    auto restyle = [placeholder] {
        placeholder->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                       .arg(shared::css_color(ui::Kit::theme().muted_foreground))
                                       .arg(std::lround(ui::Kit::theme().rem(0.875))));
    };
    restyle();
    shared::follow_theme(placeholder, restyle);
    connect(&state.listing(), &FileListing::view_changed, this, &FileTableView::update_placeholder);
    connect(&state.listing(), &QAbstractItemModel::modelReset, this, &FileTableView::update_placeholder);
    connect(&state, &PaneState::reveal_cursor_requested, this, &FileTableView::reveal_cursor);
    update_placeholder();
}

void FileTableView::update_placeholder()
{
    auto* label = static_cast<QLabel*>(m_placeholder);
    const FileListing& listing = m_state.listing();
    label->setText(QString::fromStdString(listing.view().status_text));
    label->setGeometry(viewport()->rect());
    label->setVisible(listing.row_count() == 0);
}

void FileTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // The label is in no layout, so it is placed over the new viewport by hand. The name column
    // follows because its room depends on the viewport's width.
    m_placeholder->setGeometry(viewport()->rect());
    fit_name_column();
}

void FileTableView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // The size and type widths are measured with font(), so a new font makes the earlier fits
    // stale.
    if (event->type() == QEvent::FontChange) {
        fit_size_column();
        fit_type_column();
    }
}

// Measures only the text of the largest file size, not one text per row; directory-like rows are
// left out. An empty listing is measured as size 0.
void FileTableView::fit_size_column()
{
    const FileListing& listing = m_state.listing();
    const std::optional<int> column = listing.column_of("size");
    if (!column)
        return;
    // The listed width is too narrow for large sizes ("1,048,576 KB" of a
    // 1 GiB file): the column grows to the largest size listed. It stays the
    // least, so that the other columns keep their room in most folders.
    std::uint64_t largest = 0;
    for (std::size_t row = 0; row < listing.row_count(); ++row)
        if (const FileEntry& entry = listing.entry(row); !entry.is_directory_like())
            largest = std::max(largest, entry.size);
    const int fitted = text_column_width(font(), {format_file_size(listing.size_format(), largest)},
                                         FileRowDelegate::kTextMargins + 2,
                                         listing.columns()[std::size_t(*column)].width);
    QHeaderView* header = horizontalHeader();
    // Zero means nothing has been fitted yet. Otherwise the section is resized only if it still
    // has the last fitted width: after a fit of 90, a section dragged to 140 no longer matches and
    // keeps its 140.
    if (m_fitted_size_width == 0 || header->sectionSize(*column) == m_fitted_size_width)
        header->resizeSection(*column, fitted);
    m_fitted_size_width = fitted;
    // The room left for the name depends on the width just given to the size column, so this call
    // has to come last.
    fit_name_column();
}

void FileTableView::fit_type_column()
{
    const FileListing& listing = m_state.listing();
    const std::optional<int> column = listing.column_of("type");
    if (!column)
        return;
    // One text per kind and extension: a folder of many files is measured
    // for a few texts.
    std::set<std::string> sources;
    // The header's own text is one of the candidates for the widest text, so a column of short
    // type names still takes its title into account.
    std::vector<std::string> texts{
        listing.headerData(*column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString()};
    // insert() reports true only for a source not seen before, so the label is built once per
    // source: 5,000 files of two types add two texts.
    for (std::size_t row = 0; row < listing.row_count(); ++row)
        if (const FileEntry& entry = listing.entry(row); sources.insert(file_type_source(entry)).second)
            texts.push_back(file_type_label(entry));
    const int fitted = text_column_width(font(), texts, FileRowDelegate::kTextMargins + 2,
                                         listing.columns()[std::size_t(*column)].width);
    QHeaderView* header = horizontalHeader();
    if (m_fitted_type_width == 0 || header->sectionSize(*column) == m_fitted_type_width)
        header->resizeSection(*column, fitted);
    m_fitted_type_width = fitted;
}

// Gives the name column the viewport's width less the other visible columns up to and including
// the size column. With a listed width of 300 and 220 px of others, a 400 px viewport gives 180,
// and a 600 px one gives 380, cut to 300. Columns to the right of the size column do not count.
void FileTableView::fit_name_column()
{
    const FileListing& listing = m_state.listing();
    const std::optional<int> name = listing.column_of("name");
    const std::optional<int> size = listing.column_of("size");
    QHeaderView* header = horizontalHeader();
    // A width other than the last fitted one was set by the user and is left alone.
    if (!name || header->sectionSize(*name) != m_fitted_name_width)
        return;
    const int listed = listing.columns()[std::size_t(*name)].width;
    int wanted = listed;
    // Sections can be moved, so the order on screen is compared, not the logical one. With the
    // size column hidden or left of the name, the name cannot push it out of view and goes back to
    // its listed width.
    if (size && !header->isSectionHidden(*size) && header->visualIndex(*size) > header->visualIndex(*name)) {
        // Every column from the first to the size column, the name's aside.
        int others = 0;
        for (int visual = 0; visual <= header->visualIndex(*size); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (logical != *name && !header->isSectionHidden(logical))
                others += header->sectionSize(logical);
        }
        // std::clamp needs its lower bound to be no greater than the upper one. The min keeps that
        // true when the listed width is smaller than eight rem.
        const int floor = std::min(listed, int(std::lround(ui::Kit::theme().rem(8))));
        wanted = std::clamp(viewport()->width() - others, floor, listed);
    }
    if (wanted != header->sectionSize(*name))
        header->resizeSection(*name, wanted);
    m_fitted_name_width = wanted;
}

// Returns a half-open range. With 32 px rows, a 320 px viewport scrolled by 16 px shows content
// from 16 to 335, which touches rows 0 to 10 and gives {0, 11}.
std::pair<std::size_t, std::size_t> FileTableView::visible_rows() const
{
    const int rows = model()->rowCount();
    if (rows == 0 || viewport()->height() <= 0)
        return {0, 0};
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    // rowAt() finds no row when the list ends above the viewport's bottom edge; the last row is
    // then the last visible one.
    if (last < 0)
        last = rows - 1;
    return {std::size_t(first), std::size_t(last + 1)};
}

// Does nothing without a cursor, when the cursor's name is not in the listing, or when
// reveal_row_target asks for no scrolling. Otherwise the target row goes to the top: row 10 means
// a scroll value of 320, which the bar limits to its own range.
void FileTableView::reveal_cursor()
{
    const Selection& selection = m_state.selection();
    if (!selection.cursor)
        return;
    const std::optional<std::size_t> row = m_state.listing().row_names().find(*selection.cursor);
    if (!row)
        return;
    const auto [first, end] = visible_rows();
    const std::optional<std::size_t> top = reveal_row_target(*row, first, end);
    if (!top)
        return;
    verticalScrollBar()->setValue(int(*top) * kRowHeight);
    viewport()->update();
}

// A point is on a row only if it is on a column as well. Everything else counts as background,
// where a press can clear the selection and a drop goes to the folder shown.
std::optional<int> FileTableView::row_at(const QPoint& point) const
{
    const int row = rowAt(point.y());
    if (row < 0 || columnAt(point.x()) < 0)
        return std::nullopt;
    return row;
}

// Takes the logical index, which stays the same when the user moves columns. columnAt() gives -1
// beside the columns, so the range is checked before the list is indexed.
bool FileTableView::is_name_column(int logical) const
{
    return logical >= 0 && std::size_t(logical) < m_state.listing().columns().size() &&
           m_state.listing().columns()[std::size_t(logical)].key == "name";
}

void FileTableView::on_header_clicked(int logical)
{
    FileListing& listing = m_state.listing();
    // A click on a column that is not the sorted one starts the cycle from None, whatever state
    // the other column was in.
    const SortState current = listing.sort_column() == logical ? listing.sort_state() : SortState::None;
    const SortState next = next_sort_state(current);
    listing.perform_sort(logical, next);
    QHeaderView* header = horizontalHeader();
    if (next == SortState::None) {
        header->setSortIndicatorShown(false);
    } else {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(logical, next == SortState::Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    viewport()->update();
}

void FileTableView::on_header_context_menu(const QPoint& point)
{
    const int logical = horizontalHeader()->logicalIndexAt(point);
    if (logical < 0)
        return;
    // Stored before the signal goes out, so context_target() and the signal's argument agree for
    // whoever handles it.
    m_context_target = ColumnTarget{m_state.listing().columns()[std::size_t(logical)].key};
    Q_EMIT context_menu_requested(horizontalHeader()->mapToGlobal(point), m_context_target);
}

// The base class is not called, so Qt starts no selection or drag of its own. A right press
// settles the menu's target, which contextMenuEvent later reports; a left press is recorded for
// the move and release handlers.
void FileTableView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    const std::optional<int> row = row_at(point);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (event->button() == Qt::RightButton) {
        // Cleared first, so that a press on the background or on the ".." row does not keep the
        // row of an earlier press as its target.
        m_context_target = std::monostate{};
        if (!row) {
            m_state.clear_selection_on_background_press(ctrl_or_shift(modifiers), false);
            return;
        }
        const FileEntry& entry = m_state.listing().entry(std::size_t(*row));
        if (entry.is_parent_entry())
            return; // the ".." row names nothing and selects nothing
        m_state.select_by_name(entry.name);
        m_context_target = RowTarget{entry.name};
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_press = Press{point, row, columnAt(point.x()), modifiers};
    m_dragging_files = false;
    // A plain press selects at once, before it is known whether a click or a drag follows. With
    // ctrl or shift the choice waits for the release, which toggles or extends.
    if (row && !ctrl_or_shift(modifiers)) {
        const FileEntry& entry = m_state.listing().entry(std::size_t(*row));
        if (!entry.is_parent_entry())
            m_state.select_by_name(entry.name);
    }
}

void FileTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || !m_press) {
        set_hover_row(point);
        return;
    }
    if (m_dragging_files)
        return;
    // The start distance applies only until a marquee exists. Once it does, moves back towards the
    // press point must still shrink it.
    if (!m_marquee && (point - m_press->point).manhattanLength() < QApplication::startDragDistance())
        return;
    // The place of the press decides, not the pointer's present place: a name cell starts a file
    // drag, while any other cell, the ".." row or the background starts a marquee.
    const bool on_row_name = m_press->row && is_name_column(m_press->column) &&
                             !m_state.listing().entry(std::size_t(*m_press->row)).is_parent_entry();
    if (!m_marquee && on_row_name) {
        start_file_drag();
        return;
    }
    update_marquee(point, event->modifiers());
}

void FileTableView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The selection was already updated during the moves, so ending the marquee leaves it as it
    // stands and no click is made.
    if (m_marquee) {
        end_marquee();
        m_press.reset();
        return;
    }
    // Taken out of the member at once, so that none of the returns below leaves an old press for
    // the next move.
    const std::optional<Press> press = std::exchange(m_press, std::nullopt);
    if (!press || m_dragging_files)
        return;
    const QPoint point = event->position().toPoint();
    const QPoint moved = point - press->point;
    // A release 5 px away is neither a click nor, with a start distance of 10, a drag; the
    // selection made by a plain press remains.
    if (std::abs(moved.x()) > kClickSlop || std::abs(moved.y()) > kClickSlop)
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (!press->row) {
        m_state.clear_selection_on_background_press(ctrl_or_shift(modifiers), false);
        return;
    }
    // Uses the keys held at the release, not those of the press. Shift wins when ctrl is held too.
    const SelectMode mode = modifiers & Qt::ShiftModifier     ? SelectMode::Range
                            : modifiers & Qt::ControlModifier ? SelectMode::Toggle
                                                              : SelectMode::Plain;
    m_state.click_row(m_state.listing().entry(std::size_t(*press->row)).name, mode);
}

void FileTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<int> row = row_at(event->position().toPoint());
    // Qt sends this event in place of the second press. Outside the rows, or with ctrl or shift,
    // it is handled as that press, so two quick ctrl-clicks toggle twice.
    if (!row || ctrl_or_shift(event->modifiers())) {
        mousePressEvent(event);
        return;
    }
    m_press = Press{event->position().toPoint(), row, columnAt(event->position().toPoint().x()), event->modifiers()};
    // The signal names no row, so the row is selected before it goes out.
    m_state.click_row(m_state.listing().entry(std::size_t(*row)).name, SelectMode::Plain);
    Q_EMIT open_requested();
}

void FileTableView::contextMenuEvent(QContextMenuEvent* event)
{
    Q_EMIT context_menu_requested(event->globalPos(), m_context_target);
}

void FileTableView::set_hover_row(const QPoint& point)
{
    // A drag holds the mouse: when it ends over the other pane, the first
    // move this table sees lies outside it, and no leave event follows.
    const std::optional<int> hover = viewport()->rect().contains(point) ? row_at(point) : std::nullopt;
    // The tint spans the whole row, and the old row has to lose it as the new one gains it, so a
    // change repaints the viewport and a move within one row repaints nothing.
    if (hover != m_hover_row) {
        m_hover_row = hover;
        viewport()->update();
    }
}

void FileTableView::leaveEvent(QEvent* event)
{
    QTableView::leaveEvent(event);
    if (m_hover_row) {
        m_hover_row.reset();
        viewport()->update();
    }
}

bool FileTableView::viewportEvent(QEvent* event)
{
    // The delegate tints the hovered row from m_hover_row. Qt's own hover
    // index is a single cell that the style sheet tints too, and it stays on
    // the cell where a drag began (the drag holds the mouse, no hover leave
    // follows): half a row stayed grey. The view never tracks it.
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        // Goes straight to the scroll area's version, passing over QAbstractItemView, which is
        // where the hover index is kept.
        return QAbstractScrollArea::viewportEvent(event);
    default:
        return QTableView::viewportEvent(event);
    }
}

FileDragMime* FileTableView::begin_file_drag(const std::vector<std::string>& names)
{
    DraggedPaths paths{m_state.explorer_id(), {}};
    // Full paths are built when the drag begins, from the folder shown at that moment.
    for (const std::string& name : names)
        paths.paths.push_back(child_path(m_state.current_path(), name, m_state.is_remote()));
    // The preview shows only over a list that takes the drop, which moves it
    // (dragMoveEvent); the drag's own picture stays empty.
    auto* preview = new FileDragPreview(!m_state.is_remote(), paths.paths.size(), this);
    auto* mime = new FileDragMime(preview);
    fill_drag_mime(*mime, m_state.side(), paths);
    return mime;
}

// Needs m_press with a row, which mouseMoveEvent has checked. exec() returns only when the drag is
// over, so the cleanup below it covers dropped and cancelled drags alike.
void FileTableView::start_file_drag()
{
    m_dragging_files = true;
    const FileEntry& pressed = m_state.listing().entry(std::size_t(*m_press->row));
    std::vector<std::string> names;
    // A pressed row that is part of the selection takes the whole selection along. One that is
    // not, such as a row pressed with ctrl, goes alone.
    if (m_state.selection().is_selected(pressed.name))
        names = m_state.selected_names();
    else
        names.push_back(pressed.name);
    FileDragMime* mime = begin_file_drag(names);
    // Fetched before exec(), because the drag owns the payload and mime must not be used
    // afterwards. The guarded pointer turns null if the preview goes first, and deleting null does
    // nothing.
    QPointer<FileDragPreview> preview = mime->preview();
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // An empty pixmap would make Qt show its default drag picture, so a single transparent pixel
    // is used.
    QPixmap nothing(1, 1);
    nothing.fill(Qt::transparent);
    drag->setPixmap(nothing);
    drag->exec(Qt::CopyAction);
    delete preview.data();
    // The drag takes the mouse release, so mouseReleaseEvent cannot be relied on to clear the
    // press.
    m_press.reset();
    m_dragging_files = false;
    set_hover_row(viewport()->mapFromGlobal(QCursor::pos()));
}

void FileTableView::update_marquee(const QPoint& point, Qt::KeyboardModifiers modifiers)
{
    if (!m_marquee) {
        Marquee marquee;
        // Anchored at the press, not at the move that passed the start distance. A press at y 40
        // with the bar at 96 gives a content y of 136, inside row 4, and scrolling does not change
        // that.
        const QPoint start = m_press ? m_press->point : point;
        marquee.start_x = float(start.x());
        marquee.start_y = float(start.y() + verticalScrollBar()->value());
        // The selection is copied once, at the start. Each later step applies the marquee to this
        // copy, so rows it no longer covers can return to their earlier state.
        if (ctrl_or_shift(modifiers))
            marquee.base = m_state.selection();
        m_marquee = std::move(marquee);
    }
    m_marquee->current = point;
    apply_marquee();
    // The result is empty when the pointer's height calls for no scrolling. The timer then stops
    // and the leftover fraction is dropped.
    m_speed = edge_scroll_speed(float(point.y()), 0, float(viewport()->height()));
    if (!m_speed) {
        m_auto_scroll.stop();
        m_scroll_residual = 0;
    }
    else if (!m_auto_scroll.isActive())
        m_auto_scroll.start();
}

// Works out the far end from the bar's present value: a pointer at y 100 is in row 3 with the bar
// at 0, and in row 5 once the bar is at 64. Both moves and timer ticks therefore come through
// here.
void FileTableView::apply_marquee()
{
    const std::size_t rows = m_state.listing().row_count();
    const float current = float(m_marquee->current.y() + verticalScrollBar()->value());
    const auto hit = marquee_rows(rows, float(kRowHeight), m_marquee->start_y, current);
    const std::optional<std::size_t> pointer =
        rows > 0 ? std::optional(marquee_pointer_row(rows, float(kRowHeight), current)) : std::nullopt;
    m_state.apply_marquee(m_marquee->base ? &*m_marquee->base : nullptr, hit, pointer);
    viewport()->update();
}

void FileTableView::end_marquee()
{
    m_marquee.reset();
    m_speed.reset();
    m_auto_scroll.stop();
    viewport()->update();
}

void FileTableView::on_auto_scroll_tick()
{
    if (!m_marquee || !m_speed) {
        end_marquee();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Fractions of a pixel add up over the ticks (15.25 px a tick is 61 px in four).
    m_scroll_residual += *m_speed;
    // The cast cuts towards zero and the rest is carried on. At 15.25 px the steps are 15, 15, 15
    // and 16; upward speeds are negative and work the same way.
    const int step = int(m_scroll_residual);
    m_scroll_residual -= float(step);
    const int next = std::clamp(bar->value() + step, bar->minimum(), bar->maximum());
    if (next == bar->value())
        return; // at the end of the content: the tick goes on without effect
    bar->setValue(next);
    // Scrolling sends no mouse move, so the rows that came under the pointer have to be applied
    // here.
    apply_marquee();
}

std::optional<QRect> FileTableView::marquee_rect() const
{
    if (!m_marquee)
        return std::nullopt;
    // Both corners are held to the viewport: a start at content y 136 with the bar at 300 is at
    // -164 and is drawn from 0. QRect::right() and bottom() lie one pixel inside the edge, hence
    // the + 1.
    const QRect bounds = viewport()->rect();
    auto clamp = [&](QPoint p) {
        return QPoint(std::clamp(p.x(), bounds.left(), bounds.right() + 1),
                      std::clamp(p.y(), bounds.top(), bounds.bottom() + 1));
    };
    const QPoint start = clamp(QPoint(int(m_marquee->start_x), int(m_marquee->start_y) - verticalScrollBar()->value()));
    const QPoint current = clamp(m_marquee->current);
    // Taking the smaller coordinates and the absolute differences gives a proper rectangle
    // whichever way the pointer was dragged.
    return QRect(QPoint(std::min(start.x(), current.x()), std::min(start.y(), current.y())),
                 QSize(std::abs(start.x() - current.x()), std::abs(start.y() - current.y())));
}

std::optional<float> FileTableView::auto_scroll_speed() const
{
    return m_auto_scroll.isActive() ? m_speed : std::nullopt;
}

// Only a directory-like row other than ".." receives the drop itself. Files, the ".." row and the
// background stand for the folder shown.
std::string FileTableView::drop_directory(const QPoint& point) const
{
    if (const std::optional<int> row = row_at(point)) {
        const FileEntry& entry = m_state.listing().entry(std::size_t(*row));
        if (entry.is_directory_like() && !entry.is_parent_entry())
            return child_path(m_state.current_path(), entry.name, m_state.is_remote());
    }
    return m_state.current_path();
}

// Asked again on each drag move, because the target directory changes with the pointer. A command
// or an error counts as taken; an empty result does not.
bool FileTableView::takes_drop(const QMimeData* mime, const QPoint& point) const
{
    if (!mime)
        return false;
    const Result<std::optional<ExplorerCommand>> command = drop_command(
        m_state.side(), m_state.explorer_id(), m_state.sftp_ready(), *mime, drop_directory(point));
    // Unusable desktop paths are taken too, so that the drop can say why nothing happens.
    return !command || command->has_value();
}

void FileTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // Deciding at the enter event matters, since Qt sends further drag events only to a widget
    // that accepted it.
    dragMoveEvent(event);
}

void FileTableView::dragMoveEvent(QDragMoveEvent* event)
{
    const bool accepted = takes_drop(event->mimeData(), event->position().toPoint());
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
    // Rows of the other side over this list: their preview follows the
    // pointer here; over a list that does not take them it is gone.
    if (FileDragPreview* preview = drag_preview_of(event->mimeData())) {
        if (accepted) {
            preview->show_at(viewport()->mapToGlobal(event->position().toPoint()));
            // Remembered because a drag leave event carries no mime data from which the preview
            // could be found again.
            m_shown_preview = preview;
        } else {
            preview->hide();
        }
    }
    if (accepted != m_drop_highlight) {
        m_drop_highlight = accepted;
        viewport()->update();
    }
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTableView::dragLeaveEvent(event);
    m_drop_highlight = false;
    viewport()->update();
    hide_shown_preview();
}

// The preview belongs to the view where the drag began, which may already have deleted it; the
// guarded pointer is then null.
void FileTableView::hide_shown_preview()
{
    if (m_shown_preview)
        m_shown_preview->hide();
    m_shown_preview = nullptr;
}

void FileTableView::dropEvent(QDropEvent* event)
{
    // A drop is not followed by a leave event, so the preview and the highlight are cleared here,
    // before any of the returns.
    hide_shown_preview();
    m_drop_highlight = false;
    viewport()->update();
    const QMimeData* mime = event->mimeData();
    if (!mime) {
        event->ignore();
        return;
    }
    Result<std::optional<ExplorerCommand>> command = drop_command(
        m_state.side(), m_state.explorer_id(), m_state.sftp_ready(), *mime, drop_directory(event->position().toPoint()));
    if (!command) {
        // Accepted to match takes_drop, which showed this drop as welcome; the message then tells
        // the user why nothing is transferred.
        event->acceptProposedAction();
        Q_EMIT drop_refused(QString::fromStdString(command.error().message));
        return;
    }
    if (!*command) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT drop_requested(**command);
}

void FileTableView::paintEvent(QPaintEvent* event)
{
    const ui::Theme& theme = ui::Kit::theme();
    // The block ends this painter before the base class opens its own, as a device can have only
    // one active painter. Filling first puts the tint beneath the rows.
    if (m_drop_highlight) {
        QPainter background(viewport());
        QColor fill = theme.primary;
        fill.setAlphaF(0.08f);
        background.fillRect(viewport()->rect(), fill);
    }
    QTableView::paintEvent(event);
    QPainter painter(viewport());
    const Selection& selection = m_state.selection();
    // The ring marks the cursor only while its row is not selected.
    if (selection.cursor && !selection.is_selected(*selection.cursor)) {
        if (const std::optional<std::size_t> row = m_state.listing().row_names().find(*selection.cursor)) {
            const int top = rowViewportPosition(int(*row));
            // The right edge of the last column in viewport coordinates: a header 900 px long
            // scrolled by 100 ends at 800. The ring stops there or at the viewport's edge,
            // whichever comes first.
            const int width = horizontalHeader()->length() - horizontalHeader()->offset();
            painter.setPen(QPen(theme.ring, 1));
            painter.setBrush(Qt::NoBrush);
            // The half-pixel shift centres the 1 px line on pixels, and the size less one keeps
            // the ring within its own row.
            painter.drawRect(QRectF(0.5, top + 0.5, std::min(width, viewport()->width()) - 1.0, kRowHeight - 1.0));
        }
    }
    if (const std::optional<QRect> rect = marquee_rect()) {
        QColor fill = theme.primary;
        fill.setAlphaF(fill.alphaF() * 0.12f);
        painter.setPen(QPen(theme.primary, 1));
        painter.setBrush(fill);
        painter.drawRect(QRectF(*rect).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace quorvex::explorer
