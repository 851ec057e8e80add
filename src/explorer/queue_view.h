#pragma once

// QueueView: the transfer queue under an SFTP tab's panes. A header line
// with the title ("传输队列 (2)") and the five controls, then the rows: per
// item its main line (expand button and direction, source, target,
// transferred, time, speed, status with a bar while it runs), the line of
// the file in progress, and, once expanded, its per-file results, newest
// first. The view draws a tab's TransferQueue and changes nothing: every
// click is an ExplorerAction without an origin for the tab. A
// progress report redraws only its own item's lines; per-file results are
// built only for expanded items. Main thread only.

#include "explorer/transfer_queue.h"
#include "settings/app_settings.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QLabel;
class QToolButton;
class QTreeView;

namespace quorvex::explorer {

// The queue's lines as a table of the seven columns.
class QueueModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Actions, Source, Target, Transferred, Time, Speed, Status, ColumnCount };
    enum class LineKind : std::uint8_t { Entry, CurrentFile, Result, ResultMessage, NoResults };
    // The bar's value (0 to 100) of lines that show one, as a double.
    static constexpr int kBarRole = Qt::UserRole + 1;
    // The element id of the line ("queue-entry-3", "transfer-detail:/srv/a").
    static constexpr int kElementRole = Qt::UserRole + 2;

    explicit QueueModel(const TransferQueue& queue, QObject* parent = nullptr);

    // Every item anew (items added, removed, selection or expansion changed).
    void rebuild();
    // One item's lines anew: the cheap path of a progress report.
    void item_changed(std::uint64_t id);
    void set_size_format(settings::FileSizeFormat format);
    settings::FileSizeFormat size_format() const { return m_format; }
    // Every text again, in the interface language now in effect.
    void retranslate();

    struct Line {
        std::uint64_t item = 0;
        LineKind kind = LineKind::Entry;
        std::size_t result = 0; // Result and ResultMessage lines: index into the item's results
        bool operator==(const Line&) const = default;
    };
    const Line& line(int row) const { return m_lines[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const TransferQueueItem* find(std::uint64_t id) const;
    void append_lines(const TransferQueueItem& item, std::vector<Line>& out) const;
    QVariant entry_data(const TransferQueueItem& item, int column, int role) const;
    QVariant current_file_data(const TransferQueueItem& item, int column, int role) const;
    QVariant result_data(const TransferQueueItem& item, const Line& line, int column, int role) const;

    const TransferQueue& m_queue;
    std::vector<Line> m_lines;
    settings::FileSizeFormat m_format = settings::FileSizeFormat::Kilobytes;
};

class QueueView final : public QWidget
{
    Q_OBJECT

public:
    // `explorer_id` is the tab the clicks go to.
    QueueView(const TransferQueue& queue, std::uint64_t explorer_id, QWidget* parent = nullptr);

    QueueModel& model() { return *m_model; }
    QTreeView* rows() const { return m_rows; }
    QLabel* title() const { return m_title; }
    QToolButton* button(const char* id) const;

    // The queue changed as a whole (or whether a batch or a reconnection is
    // with the worker): title, buttons, lines.
    void refresh(bool transfer_busy);
    // A progress report of one item.
    void item_changed(std::uint64_t id);
    void set_size_format(settings::FileSizeFormat format);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The transferred column takes the width its sizes need in the current
    // format and font.
    void fit_transferred_column();
    // The source and target columns share what the others leave, but never
    // drop below a readable path: a narrower queue scrolls sideways.
    void fit_path_columns();
    QToolButton* add_button(const char* id, const char* icon, ExplorerCommand command);
    // Their texts, in the language in effect.
    void label_buttons();
    void fit_buttons();
    void show_title();
    void refresh_controls();
    void send(ExplorerCommand command);
    void on_clicked(const QModelIndex& index);
    void restyle();

    const TransferQueue& m_queue;
    std::uint64_t m_explorer_id = 0;
    bool m_transfer_busy = false;
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    std::vector<QToolButton*> m_buttons;
    QTreeView* m_rows = nullptr;
    QueueModel* m_model = nullptr;
};

// The queue title: "传输队列", or "传输队列 (N)" with N unfinished items.
QString queue_title(const TransferQueue& queue);

} // namespace quorvex::explorer
