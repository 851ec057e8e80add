#pragma once

// ForwardRowWidget: one row of the forward list. The kind icon, the title,
// the status line, and the trailing controls: the status element (open
// connections and the state's indicator, read aloud as the state's caption)
// and the start or stop toggle. The panel keeps a row for each forward on
// screen and refills it in place: show_row() touches only what changed, so
// a connection count that moves every 250 ms costs no layout of the list.
// A row that scrolls away is bound to the forward scrolling in. Presses go
// to the panel, which owns the selection and every decision. Main thread
// only.

#include "forward/forward_rules.h"

#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;

namespace quorvex::shared {
class ElidedLabel;
}

namespace quorvex::forward {

class ForwardPanel;
class StatusIcon;

class ForwardRowWidget : public QFrame
{
    Q_OBJECT

public:
    ForwardRowWidget(ForwardPanel& panel, host::ForwardId id, QWidget* parent = nullptr);

    host::ForwardId id() const { return m_id; }
    // Shows another forward from now on; the next show_row() fills it all.
    void bind(host::ForwardId id);
    // Refills the row; unchanged pieces are left alone.
    void show_row(const ForwardRow& row);
    // Fills the whole row again, as after bind(): its texts are formed anew
    // (after a language change).
    void refill(const ForwardRow& row);
    // The run state alone (the manager's notifications).
    void show_run_state(const ForwardStatus& status, const std::optional<std::string>& notice);
    void set_selected(bool selected);
    bool is_selected() const { return m_selected; }
    // The active flag of the last row shown: what the toggle sends.
    bool shows_active() const { return m_active; }
    bool shows_spinner() const;
    // The spinner's angle, from the panel's one clock.
    void turn_spinner(qreal degrees);
    // Colours and icons again after a theme change.
    void restyle();

    // What the row shows, for the panel's owner and tests.
    QString title_text() const;
    QString status_text() const;
    TextTone status_tone() const { return m_line.tone; }
    bool status_wraps() const { return m_line.wraps; }
    StatusIndicator indicator() const { return m_indicator; }
    QToolButton* toggle() const { return m_toggle; }
    QWidget* status_element() const { return m_status_box; }
    QLabel* count_label() const { return m_count; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void show_status_line(const StatusLine& line);
    void show_state(const ForwardStatus& status);

    ForwardPanel& m_panel;
    host::ForwardId m_id;
    bool m_selected = false;
    bool m_hovered = false;
    bool m_active = false;
    bool m_filled = false;
    host::ForwardKind m_kind = host::ForwardKind::Local;
    ForwardStatus m_state;
    std::optional<std::string> m_notice;
    std::string m_subtitle;
    StatusLine m_line;
    StatusIndicator m_indicator = StatusIndicator::None;

    QLabel* m_kind_icon = nullptr;
    shared::ElidedLabel* m_title = nullptr;
    shared::ElidedLabel* m_line_elided = nullptr;
    QLabel* m_line_wrapped = nullptr;
    QWidget* m_status_box = nullptr;
    QLabel* m_count = nullptr;
    StatusIcon* m_icon = nullptr;
    QToolButton* m_toggle = nullptr;
};

}  // namespace quorvex::forward
