/*
 * Serves a pane's entries to Qt's table views and keeps three things in step: the sorted rows, the
 * name lookup built over them, and the pane-state copy that selection and cursor are read from.
 * New entries and sort requests both go through sort_rows_now and then rebuild_names, in that
 * order. Columns are identified by their string key, which decides cell text, alignment and
 * sorting, so the two panes can differ in columns while sharing the code.
 */
#include "explorer/file_listing.h"

#include "explorer/explorer_internal.h"
#include "explorer/formats.h"
#include "explorer/pane_paths.h"

#include "core/text.h"

namespace quorvex::explorer {

std::vector<FileColumn> file_columns(PaneSide side)
{
    // The titles are only marked for translation here; headerData translates them each time they
    // are asked for, which is why a language change needs no new columns.
    if (side == PaneSide::Remote)
        return {{"name", QT_TRANSLATE_NOOP("ModelText", "名称"), 240},
                {"size", QT_TRANSLATE_NOOP("ModelText", "大小"), 100},
                {"modified", QT_TRANSLATE_NOOP("ModelText", "修改时间"), 150},
                {"rights", QT_TRANSLATE_NOOP("ModelText", "权限"), 96},
                {"owner", QT_TRANSLATE_NOOP("ModelText", "所有者"), 80}};
    return {{"name", QT_TRANSLATE_NOOP("ModelText", "名称"), 260},
            {"size", QT_TRANSLATE_NOOP("ModelText", "大小"), 100},
            {"type", QT_TRANSLATE_NOOP("ModelText", "类型"), 100},
            {"modified", QT_TRANSLATE_NOOP("ModelText", "修改时间"), 150}};
}

SortState next_sort_state(SortState state)
{
    switch (state) {
    case SortState::None:
        return SortState::Descending;
    case SortState::Descending:
        return SortState::Ascending;
    case SortState::Ascending:
        return SortState::None;
    }
    return SortState::None;
}

FileListing::FileListing(PaneSide side, QObject* parent)
    : QAbstractTableModel(parent), m_side(side), m_columns(file_columns(side))
{
}

std::optional<int> FileListing::column_of(std::string_view key) const
{
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].key == key)
            return int(i);
    return std::nullopt;
}

const FileEntry* FileListing::find(std::string_view name) const
{
    // The lookup yields a row number, so the returned pointer is good only until the rows are next
    // sorted or replaced.
    const std::optional<std::size_t> row = m_names.find(name);
    return row ? &m_rows[*row].entry : nullptr;
}

void FileListing::set_entries(std::vector<FileEntry> entries)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(entries.size());
    for (FileEntry& entry : entries)
        m_rows.push_back(make_sort_row(std::move(entry)));
    // Sorting must come before the name lookup, which records the final row positions.
    sort_rows_now();
    rebuild_names();
    endResetModel();
}

void FileListing::perform_sort(int column, SortState state)
{
    m_sort_column = column;
    m_sort_state = state;
    Q_EMIT layoutAboutToBeChanged();
    sort_rows_now();
    rebuild_names();
    Q_EMIT layoutChanged();
}

void FileListing::sort_rows_now()
{
    // With no sort state or a column out of range, rows go by name, not descending. On the local
    // pane column 2 sorts by "type", on the remote one by "modified", while -1 or 9 falls back to
    // "name".
    const bool keyed = m_sort_state != SortState::None && m_sort_column >= 0 &&
                       std::size_t(m_sort_column) < m_columns.size();
    const std::string_view key = keyed ? std::string_view(m_columns[std::size_t(m_sort_column)].key) : "name";
    sort_rows(m_rows, key, keyed && m_sort_state == SortState::Descending);
}

void FileListing::rebuild_names()
{
    // Views into m_rows, which stay put until the next rebuild.
    std::vector<std::string_view> names;
    names.reserve(m_rows.size());
    for (const SortRow& row : m_rows)
        names.emplace_back(row.entry.name);
    // Needed after every sort, not just for new entries: row numbers change, and a short
    // std::string keeps its characters inside the object, so moving a row would leave its old view
    // pointing at the wrong bytes.
    m_names = RowNames::viewing(std::move(names));
}

void FileListing::set_view(PaneView view)
{
    m_view = std::move(view);
    // Listeners hear of the new state first; then every cell is announced as changed, because the
    // selected and cursor roles are computed from the view. With no rows there is no valid index
    // range to announce.
    Q_EMIT view_changed();
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, int(m_columns.size()) - 1));
}

void FileListing::set_size_format(settings::FileSizeFormat format)
{
    if (format == m_size_format)
        return;
    m_size_format = format;
    const std::optional<int> size_column = column_of("size");
    if (size_column && !m_rows.empty())
        Q_EMIT dataChanged(index(0, *size_column), index(int(m_rows.size()) - 1, *size_column));
    Q_EMIT size_format_changed();
}

void FileListing::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
    // The remote pane has no "type" column, so there only the header is refreshed.
    const std::optional<int> type_column = column_of("type");
    if (type_column && !m_rows.empty())
        Q_EMIT dataChanged(index(0, *type_column), index(int(m_rows.size()) - 1, *type_column));
}

std::string FileListing::entry_path(std::size_t row) const
{
    // The row is not checked: callers must pass one below row_count().
    return child_path(m_view.current_path, m_rows[row].entry.name, is_remote());
}

int FileListing::rowCount(const QModelIndex& parent) const
{
    // Cells have no children in a table, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FileListing::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant FileListing::cell_text(const FileEntry& entry, const std::string& key) const
{
    if (key == "name")
        return qtext(display_name(entry.name));
    // The ".." row shows only its name and type; its size, date, rights and owner stay blank.
    if (entry.is_parent_entry() && key != "type")
        return QString();
    // Directories and links known to lead to one show no size. A link to a file shows entry.size,
    // the link's own.
    if (key == "size")
        return entry.is_directory_like() ? QString() : qtext(format_file_size(m_size_format, entry.size));
    if (key == "type")
        return qtext(file_type_label(entry));
    if (key == "modified")
        return entry.modified ? qtext(format_local_datetime(*entry.modified)) : QString();
    if (key == "rights")
        return entry.permissions ? qtext(format_permissions(*entry.permissions)) : QString();
    if (key == "owner")
        return entry.owner ? qtext(display_name(*entry.owner)) : QString();
    return QString();
}

QVariant FileListing::data(const QModelIndex& index, int role) const
{
    // An index kept from a longer listing can lie past the end now, and gets an empty value.
    if (!index.isValid() || std::size_t(index.row()) >= m_rows.size() || std::size_t(index.column()) >= m_columns.size())
        return {};
    const FileEntry& entry = m_rows[std::size_t(index.row())].entry;
    const std::string& key = m_columns[std::size_t(index.column())].key;
    switch (role) {
    case Qt::DisplayRole:
        return cell_text(entry, key);
    case Qt::ToolTipRole:
        return key == "name" && !entry.is_parent_entry() ? qtext(display_name(entry.name)) : QVariant();
    case Qt::TextAlignmentRole:
        return key == "size" ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    case EntryKindRole:
        return int(entry.kind);
    case LinkTargetRole:
        return entry.link_target ? int(*entry.link_target) : -1;
    case IsParentRole:
        return entry.is_parent_entry();
    case IsSelectedRole:
        // The selection is dereferenced unchecked here and below, so a PaneView must always carry
        // one; its default is an empty Selection, not null.
        return m_view.selection->selected.contains(entry.name);
    case IsCursorRole:
        // A selected row never reports the cursor role, so a row is drawn as one or the other.
        return m_view.selection->cursor == entry.name && !m_view.selection->selected.contains(entry.name);
    case ColumnKeyRole:
        return qtext(key);
    // A file name need not be valid UTF-8, so code that must identify the entry takes these bytes
    // and not the display text.
    case NameBytesRole:
        return QByteArray(entry.name.data(), qsizetype(entry.name.size()));
    default:
        return {};
    }
}

QVariant FileListing::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || std::size_t(section) >= m_columns.size())
        return {};
    const FileColumn& column = m_columns[std::size_t(section)];
    switch (role) {
    case Qt::DisplayRole:
        return qtext(ModelText::tr(column.title));
    case Qt::TextAlignmentRole:
        // Matches the alignment data() gives the cells, so the size title sits over its
        // right-aligned numbers.
        return column.key == "size" ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    case ColumnKeyRole:
        return qtext(column.key);
    default:
        return {};
    }
}

Qt::ItemFlags FileListing::flags(const QModelIndex& index) const
{
    // The table selects nothing itself: the pane's selection is drawn from the view copy.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace quorvex::explorer
