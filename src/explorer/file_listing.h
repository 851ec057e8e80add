#pragma once

// FileListing: the rows of one pane's file table as a Qt table model. It
// holds the pane's entries in display order with the sort column and
// direction, a lookup from name to row, and the copy of the pane state that
// the rows are drawn from (current directory, status text, selection
// snapshot, drop flag). Columns are logical: a header that the user moves
// changes only the view's visual order, so titles, cells and the sort key
// always follow their column. Main thread only.

#include "explorer/file_entry.h"
#include "explorer/file_sort.h"
#include "explorer/selection.h"
#include "settings/app_settings.h"
#include "ui/explorer_command.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::explorer {

struct FileColumn {
    std::string key; // "name", "size", "type", "modified", "rights", "owner"
    std::string title; // in the source language; shown through ModelText::tr
    int width = 100;
};

// Local: name, size, type, modified. Remote: name, size, modified, rights, owner.
std::vector<FileColumn> file_columns(PaneSide side);

enum class SortState : std::uint8_t { Ascending = 1, Descending = 2, None = 255 };
// A header click's cycle: none → descending → ascending → none.
SortState next_sort_state(SortState state);

// What the pane hands to its listing on every sync.
struct PaneView {
    std::string current_path;
    std::string status_text;
    std::shared_ptr<const Selection> selection = std::make_shared<const Selection>();
    bool drop_enabled = false;
};

class FileListing : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Extra data roles, besides display text, alignment and tooltips.
    enum Role {
        EntryKindRole = Qt::UserRole + 1, // int: EntryKind
        LinkTargetRole,                   // int: EntryKind, or -1
        IsParentRole,                     // bool
        IsSelectedRole,                   // bool
        IsCursorRole,                     // bool: the cursor row when it is not selected
        ColumnKeyRole,                    // QString, also on the header
        NameBytesRole,                    // QByteArray: the exact name
    };

    explicit FileListing(PaneSide side, QObject* parent = nullptr);

    PaneSide side() const { return m_side; }
    bool is_remote() const { return m_side == PaneSide::Remote; }
    const std::vector<FileColumn>& columns() const { return m_columns; }
    std::optional<int> column_of(std::string_view key) const;

    // Rows in display order.
    std::size_t row_count() const { return m_rows.size(); }
    const FileEntry& entry(std::size_t row) const { return m_rows[row].entry; }
    const RowNames& row_names() const { return m_names; }
    const FileEntry* find(std::string_view name) const;

    // Replaces the rows and sorts them by the current sort column and
    // direction (a leading ".." stays first).
    void set_entries(std::vector<FileEntry> entries);
    // A header's sort request for a logical column.
    void perform_sort(int column, SortState state);
    SortState sort_state() const { return m_sort_state; }
    int sort_column() const { return m_sort_column; }

    const PaneView& view() const { return m_view; }
    void set_view(PaneView view);

    settings::FileSizeFormat size_format() const { return m_size_format; }
    void set_size_format(settings::FileSizeFormat format);
    // The interface language changed: the header and the type column are
    // shown again in it.
    void retranslate();

    // The full path of a row's entry (the current directory joined with the name).
    std::string entry_path(std::size_t row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // The pane-state copy changed (status text, selection, drop flag).
    void view_changed();
    // The size column's texts follow another format.
    void size_format_changed();

private:
    void sort_rows_now();
    void rebuild_names();
    QVariant cell_text(const FileEntry& entry, const std::string& key) const;

    PaneSide m_side;
    std::vector<FileColumn> m_columns;
    std::vector<SortRow> m_rows;
    RowNames m_names;
    int m_sort_column = 0;
    SortState m_sort_state = SortState::None;
    PaneView m_view;
    settings::FileSizeFormat m_size_format = settings::FileSizeFormat::Kilobytes;
};

} // namespace quorvex::explorer
