/*
 * Shows a transfer queue as a table of lines beneath a title and a row of buttons. The model
 * stores only keys for its lines (item id, kind, result index) and looks up the item again for
 * each cell, so a redraw reads the queue's current values. After the queue changes, the view must
 * be told: refresh rebuilds all lines, while item_changed replaces the block of one item, and both
 * then update the title, the buttons and the column widths. Clicks travel the other way, through
 * send, as commands for the tab. Theme and language changes only announce cells as changed,
 * because their texts and colours are formed on request.
 */
#include "explorer/queue_view.h"

#include "explorer/explorer_internal.h"
#include "explorer/formats.h"
#include "explorer/size_column.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quorvex::explorer {

using sftp::TransferState;

// Finished items still listed do not count: a queue of three lines with one unfinished gets (1),
// and a queue of finished items alone gets the bare title.
QString queue_title(const TransferQueue& queue)
{
    const std::size_t unfinished = queue.unfinished_count();
    if (unfinished == 0)
        return Quorvex::tr("传输队列");
    return Quorvex::tr("传输队列 (%1)").arg(unfinished);
}

namespace {

// The icon's path stays on the button as a dynamic property, so that restyle can draw the icon
// again in the colours of a new theme.
const char* kIconProperty = "queue-icon";
// The least width of the transferred column; large sizes get more.
constexpr int kTransferredWidth = 110;

// Gates the remaining time, the speed and the bar of a main line: once a transfer leaves the
// Running state, those cells go empty although its progress is still there.
bool is_running(const TransferQueueItem& item)
{
    return item.progress && item.progress->state == TransferState::Running;
}

// Wider than is_running: a transfer in a state other than Running keeps its file line too, as long
// as it is neither stopped nor finished, has no outcome yet and names a target.
bool shows_current_file(const TransferQueueItem& item)
{
    return item.progress && !item.outcome && item.progress->state != TransferState::Stopped &&
           item.progress->state != TransferState::Finished && !item.progress->target.empty();
}

// The status text above a thin bar for lines that carry a bar value.
class StatusDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Cells without a bar value take the default path. For the others the text is drawn by the
    // style in a shortened cell and the bar goes into the strip left free below it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant bar = index.data(QueueModel::kBarRole);
        if (!bar.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem text_option = option;
        // The option the view passes in does not hold the cell's own text and colours yet; this
        // fills the copy from the index, and drawControl then draws from the copy.
        initStyleOption(&text_option, index);
        // Text and bar must not overlap. In a cell whose rows run from 0 to 23, the text ends at
        // 18 and the 3 pixel track covers 19 to 21.
        text_option.rect.setBottom(option.rect.bottom() - 5);
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &text_option, painter, option.widget);
        const ui::Theme& theme = ui::Kit::theme();
        const QRect track(option.rect.left() + 4, option.rect.bottom() - 4, option.rect.width() - 8, 3);
        // The view goes on to draw other cells with the same painter, so the pen and brush set
        // here must not outlive this cell.
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.border);
        painter->drawRoundedRect(track, 1.5, 1.5);
        // The model may hand over a value outside the range, such as a negative percentage;
        // clamping keeps the filled part inside the track.
        const double value = std::clamp(bar.toDouble(), 0.0, 100.0);
        QRect done = track;
        // A cell 150 wide has a track of 142, so a value of 50 fills 71 pixels. The cast drops
        // fractions.
        done.setWidth(static_cast<int>(track.width() * value / 100.0));
        painter->setBrush(theme.primary);
        painter->drawRoundedRect(done, 1.5, 1.5);
        painter->restore();
    }
};

} // namespace

// ---------------------------------------------------------------- model

QueueModel::QueueModel(const TransferQueue& queue, QObject* parent) : QAbstractTableModel(parent), m_queue(queue) {}

// A linear search that gives null once the item has left the queue. The pointer leads into the
// queue's own list, so use it at once and do not keep it across a change of the queue.
const TransferQueueItem* QueueModel::find(std::uint64_t id) const
{
    const auto& items = m_queue.items();
    const auto found = std::ranges::find(items, id, &TransferQueueItem::id);
    return found == items.end() ? nullptr : &*found;
}

// Fixes the order of an item's block: main line, current file, then the results, each with its
// message below it. An expanded item with two results, the newer one with a message, gives Entry,
// Result 1, ResultMessage 1, Result 0. item_changed depends on the main line being first and the
// results being last.
void QueueModel::append_lines(const TransferQueueItem& item, std::vector<Line>& out) const
{
    out.push_back({item.id, LineKind::Entry, 0});
    if (shows_current_file(item))
        out.push_back({item.id, LineKind::CurrentFile, 0});
    if (!m_queue.expanded().contains(item.id))
        return;
    // An expanded item without results still gets one line, so that expanding it visibly does
    // something.
    if (!item.progress || item.progress->items.empty()) {
        out.push_back({item.id, LineKind::NoResults, 0});
        return;
    }
    const auto& results = item.progress->items;
    // Counts down without letting the unsigned index wrap: three results give 2, 1, 0.
    for (std::size_t i = results.size(); i-- > 0;) {
        out.push_back({item.id, LineKind::Result, i});
        if (results[i].message)
            out.push_back({item.id, LineKind::ResultMessage, i});
    }
}

// A reset invalidates every index the view holds and makes it lay out all rows again, which is why
// progress reports go through item_changed instead.
void QueueModel::rebuild()
{
    beginResetModel();
    m_lines.clear();
    for (const TransferQueueItem& item : m_queue.items())
        append_lines(item, m_lines);
    endResetModel();
}

// Rewrites one item's block in place and tells the view about the smallest set of rows. It needs
// the block to exist already: an id with no lines, or whose item is gone from the queue, leads to
// a full rebuild.
void QueueModel::item_changed(std::uint64_t id)
{
    const auto first = std::ranges::find(m_lines, id, &Line::item);
    const TransferQueueItem* item = find(id);
    if (first == m_lines.end() || !item) {
        rebuild();
        return;
    }
    // An item's lines are contiguous, since rebuild appends item after item, so the first line
    // with another id ends the block.
    const auto last = std::find_if(first, m_lines.end(), [id](const Line& line) { return line.item != id; });
    const int begin = static_cast<int>(first - m_lines.begin());
    const int old_count = static_cast<int>(last - first);
    std::vector<Line> fresh;
    append_lines(*item, fresh);
    const int new_count = static_cast<int>(fresh.size());
    // Results are listed newest first, so the lines of the results the item
    // had end its new block too: keep that common tail (a result's lines never
    // change) and change only the lines in front of it (an expanded item of
    // thousands of results would otherwise be laid out anew with every report).
    int tail = 0;
    // Stopping one short of either count keeps the main line out of the tail. Both heads are
    // therefore at least 1, and the range announced as changed below is never empty.
    while (tail < old_count - 1 && tail < new_count - 1) {
        const Line& kept = first[old_count - 1 - tail];
        const bool result = kept.kind == LineKind::Result || kept.kind == LineKind::ResultMessage;
        if (!result || kept != fresh[static_cast<std::size_t>(new_count - 1 - tail)])
            break;
        ++tail;
    }
    // Example: Entry, CurrentFile, Result 1, Result 0 becomes Entry, CurrentFile, Result 2, Result
    // 1, Result 0. The tail is 2, the heads are 2 and 3, so two rows are redrawn and one is
    // inserted behind them.
    const int old_head = old_count - tail;
    const int new_head = new_count - tail;
    const int kept = std::min(old_head, new_head);
    // The overlapping part of the heads is overwritten before the signal, because the view may
    // read the rows as soon as it hears of them. The number of rows has not changed up to here.
    std::copy(fresh.begin(), fresh.begin() + kept, first);
    Q_EMIT dataChanged(index(begin, 0), index(begin + kept - 1, ColumnCount - 1));
    // Example: the file line goes away and Entry, CurrentFile, Result 0 becomes Entry, Result 0.
    // The tail is 1, the heads are 2 and 1, and only the second row of the block is removed. Qt
    // requires the list to change between the begin and end calls.
    if (old_head > new_head) {
        beginRemoveRows({}, begin + kept, begin + old_head - 1);
        m_lines.erase(m_lines.begin() + begin + kept, m_lines.begin() + begin + old_head);
        endRemoveRows();
    } else if (new_head > old_head) {
        // Positions are counted from m_lines.begin() again, as the insertion may move the whole
        // list to new memory.
        beginInsertRows({}, begin + kept, begin + new_head - 1);
        m_lines.insert(m_lines.begin() + begin + kept, fresh.begin() + kept, fresh.begin() + new_head);
        endInsertRows();
    }
}

void QueueModel::set_size_format(settings::FileSizeFormat format)
{
    if (format == m_format)
        return;
    m_format = format;
    // An empty table has no last row: the index would be built from row -1.
    if (!m_lines.empty())
        Q_EMIT dataChanged(index(0, Transferred), index(rowCount() - 1, Transferred));
}

// No text is stored in the model, so announcing the header and all cells as changed is enough to
// have them formed again in the new language.
void QueueModel::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (!m_lines.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// A tree view asks for the children of each row too; answering 0 for a valid parent keeps the
// table flat.
int QueueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

int QueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        // The array holds untranslated keys, marked for the translation tools, and is indexed by
        // section, so its order must follow the Column enum. tr runs on each request, which lets a
        // language change take effect without rebuilding the array.
        static const char* const kTitles[] = {
            QT_TRANSLATE_NOOP("Quorvex", "操作"), QT_TRANSLATE_NOOP("Quorvex", "来源"),
            QT_TRANSLATE_NOOP("Quorvex", "目标"), QT_TRANSLATE_NOOP("Quorvex", "已传输"),
            QT_TRANSLATE_NOOP("Quorvex", "时间"), QT_TRANSLATE_NOOP("Quorvex", "速度"),
            QT_TRANSLATE_NOOP("Quorvex", "进度")};
        return Quorvex::tr(kTitles[section]);
    }
    if (role == Qt::TextAlignmentRole && (section == Transferred || section == Time || section == Speed))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant QueueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Line& line = m_lines[static_cast<std::size_t>(index.row())];
    // The queue can be ahead of m_lines until the next refresh. A line whose item is already gone
    // shows empty cells until then.
    const TransferQueueItem* item = find(line.item);
    if (!item)
        return {};
    const ui::Theme& theme = ui::Kit::theme();
    // Answered ahead of the switch so that all kinds of line align a column in the same way as its
    // header.
    if (role == Qt::TextAlignmentRole) {
        const int column = index.column();
        if (column == Transferred || column == Time || column == Speed)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    switch (line.kind) {
    case LineKind::Entry:
        if (role == kElementRole) {
            // The active item's status cell has a fixed id, so it can be found without knowing
            // which item is active; other items carry their number in it.
            if (index.column() == Status)
                return m_queue.active() == item ? QStringLiteral("transfer-status")
                                                : QStringLiteral("queue-status-%1").arg(item->id);
            return QStringLiteral("queue-entry-%1").arg(item->id);
        }
        // Tested before the column is looked at, so the highlight of the selected item covers its
        // whole main line. The same holds for the muted text of finished items below.
        if (role == Qt::BackgroundRole && m_queue.selected() == item->id)
            return theme.list_active;
        if (role == Qt::ForegroundRole && item->is_finished())
            return theme.muted_foreground;
        return entry_data(*item, index.column(), role);
    case LineKind::CurrentFile:
        if (role == kElementRole)
            return QStringLiteral("queue-file-%1").arg(item->id);
        if (role == Qt::ForegroundRole)
            return theme.muted_foreground;
        return current_file_data(*item, index.column(), role);
    case LineKind::NoResults:
        if (role == kElementRole)
            return QStringLiteral("transfer-detail-empty");
        if (role == Qt::ForegroundRole)
            return theme.muted_foreground;
        if (role == Qt::DisplayRole && index.column() == Source)
            return item->request.direction == TransferDirection::Download
                       ? Quorvex::tr("还没有下载完的项目，每完成一项会列在这里")
                       : Quorvex::tr("还没有上传完的项目，每完成一项会列在这里");
        return {};
    case LineKind::Result:
    case LineKind::ResultMessage:
        return result_data(*item, line, index.column(), role);
    }
    return {};
}

QVariant QueueModel::entry_data(const TransferQueueItem& item, int column, int role) const
{
    const ui::Theme& theme = ui::Kit::theme();
    const bool expanded = m_queue.expanded().contains(item.id);
    switch (column) {
    case Actions:
        if (role == Qt::DecorationRole)
            return ui::icon(expanded ? "icons/chevron-down.svg" : "icons/chevron-right.svg", theme.foreground);
        if (role == Qt::ToolTipRole)
            return expanded ? Quorvex::tr("收起逐项结果") : Quorvex::tr("展开逐项结果");
        if (role == Qt::DisplayRole)
            return {};
        // The direction as a plain word for code that reads the cell; the column itself shows only
        // the chevron.
        if (role == Qt::UserRole)
            return item.request.direction == TransferDirection::Download ? QStringLiteral("download")
                                                                         : QStringLiteral("upload");
        return {};
    case Source:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return qtext(summarize_sources(item.request));
        if (role == Qt::DecorationRole)
            return ui::icon(item.request.direction == TransferDirection::Download ? "icons/download.svg"
                                                                                  : "icons/upload.svg",
                            theme.muted_foreground);
        return {};
    case Target:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return qtext(item.request.target);
        return {};
    case Transferred:
        if (role == Qt::DisplayRole && item.progress)
            return qtext(format_file_size(m_format, item.progress->bytes_done));
        return {};
    case Time:
        // Stays empty when no estimate can be formed, even while the transfer runs.
        if (role == Qt::DisplayRole && is_running(item))
            if (std::optional<std::string> left = format_remaining_time(*item.progress))
                return qtext(*left);
        return {};
    case Speed:
        // A speed of zero leaves the cell empty instead of showing a zero rate.
        if (role == Qt::DisplayRole && is_running(item) && item.progress->speed > 0)
            return qtext(format_short_size(item.progress->speed)) + QStringLiteral("/s");
        return {};
    case Status:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return qtext(transfer_status_text(item));
        // The ratio becomes a percentage: 0.25 gives 25. For an item that is not running the
        // result is an invalid variant, which StatusDelegate takes as the sign to draw text
        // without a bar.
        if (role == kBarRole && is_running(item))
            return transfer_ratio(*item.progress) * 100.0;
        return {};
    default:
        return {};
    }
}

// Needs item.progress to be set, as it is read without a check; append_lines creates CurrentFile
// lines only for items that have it.
QVariant QueueModel::current_file_data(const TransferQueueItem& item, int column, int role) const
{
    const sftp::TransferSnapshot& progress = *item.progress;
    switch (column) {
    case Source:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return qtext(display_name(progress.target));
        return {};
    case Transferred:
        if (role == Qt::DisplayRole)
            return qtext(format_file_size(m_format, progress.current_file_bytes_done));
        return {};
    case Status: {
        const double percent = current_file_percent(progress);
        // The text is cut, not rounded: 99.9 reads 99%, so 100% appears only when it is reached.
        // Negative values are raised to 0 first, because converting them to unsigned is undefined.
        if (role == Qt::DisplayRole)
            return QStringLiteral("%1%").arg(static_cast<unsigned>(std::max(0.0, percent)));
        if (role == kBarRole)
            return percent;
        return {};
    }
    default:
        return {};
    }
}

QVariant QueueModel::result_data(const TransferQueueItem& item, const Line& line, int column, int role) const
{
    // The lines may lag the results by a redraw interval: the list a
    // report sent anew can be shorter.
    if (line.result >= item.progress->items.size())
        return {};
    const sftp::TransferItem& result = item.progress->items[line.result];
    const ui::Theme& theme = ui::Kit::theme();
    // Given for every column, and a message line has the same id as the result it belongs to.
    if (role == kElementRole)
        return QStringLiteral("transfer-detail:") + qtext(result.path);
    if (column != Source)
        return {};
    // The message is tested again here because a newer list may hold, at the same index, a result
    // without one.
    if (line.kind == LineKind::ResultMessage) {
        if (!result.message)
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return qtext(display_name(*result.message)); // may quote the server
        if (role == Qt::ForegroundRole)
            return result.outcome == sftp::TransferOutcome::Failed ? theme.danger : theme.muted_foreground;
        return {};
    }
    // Completed is the default, and Skipped and Failed replace all three values. An outcome added
    // to the enum would read as completed until it gets its own branch.
    const char* icon = "icons/circle-check.svg";
    QColor color = theme.success;
    QString label = Quorvex::tr("完成 %1");
    if (result.outcome == sftp::TransferOutcome::Skipped) {
        icon = "icons/circle-minus.svg";
        color = theme.muted_foreground;
        label = Quorvex::tr("已跳过 %1");
    } else if (result.outcome == sftp::TransferOutcome::Failed) {
        icon = "icons/circle-x.svg";
        color = theme.danger;
        label = Quorvex::tr("失败 %1");
    }
    // The name is put into the translated text last, so each language can place it where its word
    // order needs it.
    if (role == Qt::DisplayRole)
        return label.arg(qtext(display_name(result.path)));
    if (role == Qt::ToolTipRole)
        return qtext(display_name(result.path));
    if (role == Qt::DecorationRole)
        return ui::icon(icon, color);
    return {};
}

// ---------------------------------------------------------------- view

QueueView::QueueView(const TransferQueue& queue, std::uint64_t explorer_id, QWidget* parent)
    : QWidget(parent), m_queue(queue), m_explorer_id(explorer_id)
{
    setObjectName(QStringLiteral("transfer-queue"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(4);

    m_header = new QWidget(this);
    QWidget* header = m_header;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("transfer-queue-title"));
    row->addWidget(m_title);
    row->addStretch(1);
    // The ids become object names and are the keys by which button() finds these controls.
    // label_buttons below looks them up, so the list has to be filled before it is called.
    m_buttons = {
        add_button("resume-transfer", "icons/play.svg", command::ResumeTransfers{}),
        add_button("cancel-transfer", "icons/square.svg", command::CancelTransfer{}),
        add_button("remove-transfer", "icons/x.svg", command::RemoveTransfer{}),
        add_button("discard-transfer", "icons/trash.svg", command::DiscardResume{}),
        add_button("clear-finished-transfers", "icons/eraser.svg", command::ClearFinishedTransfers{}),
    };
    label_buttons();
    for (QToolButton* button : m_buttons)
        row->addWidget(button);
    header->installEventFilter(this);
    column->addWidget(header);

    m_model = new QueueModel(m_queue, this);
    m_rows = new QTreeView(this);
    m_rows->setObjectName(QStringLiteral("transfer-queue-rows"));
    m_rows->setRootIsDecorated(false);
    // The view then measures one row and takes its height for all, which matters with thousands of
    // result lines.
    m_rows->setUniformRowHeights(true);
    m_rows->setSelectionMode(QAbstractItemView::NoSelection);
    m_rows->setFocusPolicy(Qt::NoFocus);
    // Paths keep their end, the file name, when the column is narrow: in
    // the smallest window a cut in the middle leaves only "/tm…txt".
    m_rows->setTextElideMode(Qt::ElideLeft);
    m_rows->setWordWrap(false);
    m_rows->setModel(m_model);
    m_rows->setItemDelegateForColumn(QueueModel::Status, new StatusDelegate(m_rows));
    QHeaderView* columns = m_rows->header();
    columns->setStretchLastSection(false);
    columns->setSectionsMovable(false);
    // These widths add up to 478 pixels. Transferred only starts at its least width and is resized
    // by fit_transferred_column whenever the sizes shown change.
    const int fixed[][2] = {{QueueModel::Actions, 56}, {QueueModel::Transferred, kTransferredWidth},
                            {QueueModel::Time, 72},    {QueueModel::Speed, 90},
                            {QueueModel::Status, 150}};
    for (const auto& [section, width] : fixed) {
        columns->setSectionResizeMode(section, QHeaderView::Fixed);
        columns->resizeSection(section, width);
    }
    // Fixed keeps the user from dragging these two; resizeSection in fit_path_columns still works
    // on them.
    columns->setSectionResizeMode(QueueModel::Source, QHeaderView::Fixed);
    columns->setSectionResizeMode(QueueModel::Target, QHeaderView::Fixed);
    m_rows->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_rows->viewport()->installEventFilter(this);
    fit_transferred_column();
    connect(m_rows, &QTreeView::clicked, this, &QueueView::on_clicked);
    column->addWidget(m_rows, 1);

    shared::follow_theme(this, [this] { restyle(); });
    restyle();
    // Fills the still empty model and sets the title and the buttons' enabled state, so it has to
    // come after all widgets exist.
    refresh(false);
}

QToolButton* QueueView::add_button(const char* id, const char* icon, ExplorerCommand command)
{
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(id));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setProperty(kIconProperty, icon);
    // The lambda keeps its own copy of the command and passes on a fresh copy at every click, so a
    // button can be used repeatedly.
    connect(button, &QToolButton::clicked, this, [this, command] { send(command); });
    return button;
}

void QueueView::label_buttons()
{
    // 继续 is "Resume" here, not the "Continue" of a question: the label
    // carries its disambiguation, which only forming it again keeps.
    const std::pair<const char*, QString> labels[] = {
        {"resume-transfer", Quorvex::tr("继续", "resume a transfer")},
        {"cancel-transfer", Quorvex::tr("停止")},
        {"remove-transfer", Quorvex::tr("移出队列")},
        {"discard-transfer", Quorvex::tr("丢弃续传进度")},
        {"clear-finished-transfers", Quorvex::tr("清除已完成")},
    };
    // button() is dereferenced unchecked: each id in the list must be one the constructor created.
    for (const auto& [id, label] : labels) {
        QToolButton* labelled = button(id);
        labelled->setText(label);
        labelled->setToolTip(label);
        labelled->setAccessibleName(label);
    }
    fit_buttons();
}

void QueueView::show_title()
{
    // Progress reports come often and leave the title as it was: only a new
    // count changes the room the buttons have.
    const QString title = queue_title(m_queue);
    if (title == m_title->text())
        return;
    m_title->setText(title);
    fit_buttons();
}

// Switches all buttons together between text and icon. Example: a title of 100, a spacing of 6 and
// five buttons of 80 need 106 + 5 * 86 = 536 pixels; a header of 535 shows icons only.
void QueueView::fit_buttons()
{
    if (!m_header || m_buttons.empty())
        return;
    // The texts' widths are measured as if shown, whatever the buttons show now,
    // so the choice depends only on the row's width and never flips back and forth.
    QHBoxLayout* row = static_cast<QHBoxLayout*>(m_header->layout());
    const int spacing = std::max(0, row->spacing());
    int needed = m_title->sizeHint().width() + spacing;
    for (QToolButton* button : m_buttons) {
        // sizeHint depends on the current style, so the button is put into the text style for the
        // measurement and then back into the one it had.
        const Qt::ToolButtonStyle shown = button->toolButtonStyle();
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        needed += button->sizeHint().width() + spacing;
        button->setToolButtonStyle(shown);
    }
    // Too narrow for the texts, the buttons show their icons alone: a cut
    // "Disca…gress" tells nothing, the icon and its tooltip do.
    const Qt::ToolButtonStyle style =
        needed <= m_header->width() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    for (QToolButton* button : m_buttons)
        button->setToolButtonStyle(style);
}

// Gives null for an unknown id, which the callers in this class do not test for.
QToolButton* QueueView::button(const char* id) const
{
    for (QToolButton* button : m_buttons)
        if (button->objectName() == QLatin1String(id))
            return button;
    return nullptr;
}

void QueueView::send(ExplorerCommand command)
{
    ui::dispatch_later(std::make_unique<ExplorerAction>(m_explorer_id, std::move(command)), this);
}

// Only main lines react. The command carries the item's id and not the row, so it still means the
// same item if rows shift before it is handled.
void QueueView::on_clicked(const QModelIndex& index)
{
    const QueueModel::Line& line = m_model->line(index.row());
    if (line.kind != QueueModel::LineKind::Entry)
        return;
    if (index.column() == QueueModel::Actions)
        send(command::ToggleTransferDetails{line.item});
    else
        send(command::SelectTransfer{line.item});
}

void QueueView::refresh(bool transfer_busy)
{
    // Remembered because item_changed also updates the controls but is not told whether the worker
    // is busy.
    m_transfer_busy = transfer_busy;
    show_title();
    refresh_controls();
    // The model goes first: the column fit reads the size texts out of it.
    m_model->rebuild();
    fit_transferred_column();
}

void QueueView::item_changed(std::uint64_t id)
{
    show_title();
    refresh_controls();
    m_model->item_changed(id);
    fit_transferred_column();
}

void QueueView::set_size_format(settings::FileSizeFormat format)
{
    m_model->set_size_format(format);
    fit_transferred_column();
}

void QueueView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Such events can arrive before the constructor has finished. m_rows is created after the
    // model, the title and the buttons, so this one check covers them all.
    if (event->type() == QEvent::FontChange && m_rows) {
        fit_transferred_column();
        fit_buttons();
    }
    if (event->type() == QEvent::LanguageChange && m_model) {
        label_buttons();
        m_title->setText(queue_title(m_queue));
        // label_buttons has already fitted the row, but with the old title; the translated title
        // can have another width.
        fit_buttons();
        m_model->retranslate();
    }
}

void QueueView::fit_transferred_column()
{
    // The item view's own text margin on either side, as the style draws it.
    const int margins = 2 * (m_rows->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_rows) + 1) + 4;
    // The sizes shown, not the widest a size could be: a petabyte's count of
    // kilobytes would take the room the paths need in a small window.
    std::vector<std::string> shown;
    // Reads the texts through the model, so the width follows the current format. This walks all
    // rows on each report, main lines and file lines alike; result lines have no size and are
    // skipped.
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (const QString text = m_model->index(row, QueueModel::Transferred).data().toString(); !text.isEmpty())
            shown.push_back(text.toStdString());
    const int width = text_column_width(m_rows->font(), shown, margins, kTransferredWidth);
    if (width != m_rows->header()->sectionSize(QueueModel::Transferred))
        m_rows->header()->resizeSection(QueueModel::Transferred, width);
    // Run even if the width stayed the same, since this is also how the path columns get their
    // first widths.
    fit_path_columns();
}

bool QueueView::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport, not the view: a scroll bar that comes or goes changes it too.
    if (watched == m_rows->viewport() && event->type() == QEvent::Resize)
        fit_path_columns();
    if (watched == m_header && event->type() == QEvent::Resize)
        fit_buttons();
    // The events are only observed: the base class lets them through to the header and the
    // viewport.
    return QWidget::eventFilter(watched, event);
}

void QueueView::fit_path_columns()
{
    QHeaderView* columns = m_rows->header();
    int others = 0;
    for (int section = 0; section < QueueModel::ColumnCount; ++section)
        if (section != QueueModel::Source && section != QueueModel::Target)
            others += columns->sectionSize(section);
    const int least = qRound(ui::Kit::theme().rem(5.5));
    // With the other columns at 478, a viewport of 878 leaves 400, so each path gets 200. At 500
    // the share would be 11, and the least width applies instead, making the table wider than its
    // viewport.
    const int each = std::max(least, (m_rows->viewport()->width() - others) / 2);
    columns->resizeSection(QueueModel::Source, each);
    columns->resizeSection(QueueModel::Target, each);
}

void QueueView::refresh_controls()
{
    const TransferQueue& queue = m_queue;
    const TransferQueueItem* active = queue.active();
    // Resuming and discarding both need a stopped active item and a worker that is not busy with a
    // batch or a reconnection.
    const bool resumable = queue.active_is_stopped() && !m_transfer_busy;
    button("resume-transfer")->setEnabled(resumable);
    // Goes off as soon as a stop is under way, so it cannot be asked for twice.
    button("cancel-transfer")->setEnabled(active && !active->is_stopped() && !active->stopping);
    button("remove-transfer")->setEnabled(queue.removal_target().has_value());
    button("discard-transfer")->setEnabled(resumable);
    button("clear-finished-transfers")->setEnabled(queue.has_finished());
}

void QueueView::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    // The colour is part of the drawn icon, so a theme change needs new icons, not just a repaint.
    for (QToolButton* button : m_buttons)
        button->setIcon(ui::icon(button->property(kIconProperty).toByteArray().toStdString(), theme.foreground,
                                 theme.muted_foreground));
    QFont title_font = m_title->font();
    title_font.setWeight(QFont::DemiBold);
    m_title->setFont(title_font);
    // The heavier title font takes more room, so the choice between texts and icons is made again.
    fit_buttons();
    setStyleSheet(QStringLiteral("#transfer-queue { border-top: 1px solid %1; }").arg(shared::css_color(theme.border)));
    // Cell colours and icons are read from the theme inside data(), so telling the view that all
    // cells changed is enough to recolour them.
    if (m_model->rowCount() > 0)
        Q_EMIT m_model->dataChanged(m_model->index(0, 0),
                                    m_model->index(m_model->rowCount() - 1, QueueModel::ColumnCount - 1));
}

} // namespace quorvex::explorer
