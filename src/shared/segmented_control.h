#pragma once

// SegmentedControl: one bar of equal segments for picking one of a few
// modes. The form owns the selection: it passes the selected index in and
// hears of clicks through on_change, and only a call of set_selected moves
// the selected look. A click on a disabled segment calls nothing; the
// selected segment still reports its click. Main thread only.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;

namespace quorvex::shared {

struct SegmentedItem {
    QString label;
    std::optional<QString> tooltip;
    bool disabled = false;
};

class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    using OnChange = std::function<void(std::size_t index)>;

    SegmentedControl(const QString& id, std::vector<SegmentedItem> items, std::optional<std::size_t> selected,
                     OnChange on_change, QWidget* parent = nullptr);

    void set_selected(std::optional<std::size_t> selected);
    std::optional<std::size_t> selected() const { return m_selected; }
    // Segment i has the objectName "<i>".
    QPushButton* segment(std::size_t index) const;
    std::size_t count() const { return m_segments.size(); }
    bool is_shown_selected(std::size_t index) const;

private:
    void restyle();

    std::vector<SegmentedItem> m_items;
    std::vector<QPushButton*> m_segments;
    std::optional<std::size_t> m_selected;
    OnChange m_on_change;
};

} // namespace quorvex::shared
