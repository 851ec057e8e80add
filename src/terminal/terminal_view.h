#pragma once

// TerminalView: the view of one terminal tab. It owns the tab's
// TerminalEngine and shows its snapshot: the grid surface (painting, keys,
// input method, mouse selection, wheel, context menu) and, when open, the
// find bar beside it. Every change the engine signals becomes a repaint
// and one `changed` signal. Main thread only.

#include "terminal/engine.h"
#include "terminal/terminal_input.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;

namespace quorvex {
class PumpBase;
}

namespace quorvex::terminal {

class TerminalSurface;

struct TerminalStatusSnapshot {
    TransportStatus status;
    std::size_t columns = 0;
    std::size_t lines = 0;
};

class TerminalView : public QWidget
{
    Q_OBJECT

public:
    // `element_id` names the view ("terminal-7", "local-terminal-2"); the
    // engine starts its first session at once.
    TerminalView(const QString& element_id, const QString& title, std::shared_ptr<const TerminalTarget> target,
                 QWidget* parent = nullptr);
    ~TerminalView() override;

    TerminalEngine& engine() { return *m_engine; }
    const QString& title() const { return m_title; }
    // The widget that takes the keyboard focus (key context "Terminal").
    QWidget* focus_handle() const;

    TerminalStatusSnapshot status_snapshot() const;
    void answer_prompt(ssh::PromptAnswer answer, std::uint64_t prompt_id);
    // Composition, wheel, selection gesture, menu and find bar back to rest.
    void reset_transient_state();
    // reset_transient_state, then the engine disconnects.
    void close_engine();
    // Ends the connection and leaves `text` as a dim notice line after the
    // last output ("已断开连接", "连接已取消"); the tab and its screen stay.
    void end_with_notice(std::string_view text);

    std::optional<std::string> copy_selection();
    // Writes `text` as pasted input (line endings normalised, bracketed when asked).
    void paste(std::string_view text);
    // The action paths: clipboard in and out, with the typing resets.
    void copy_to_clipboard();
    void paste_clipboard();
    // X11's primary selection: a finished mouse selection is offered there,
    // and a middle click pastes it like any paste.
    void publish_primary_selection();
    void paste_primary_selection();
    // Shift with page up, page down, home or end scrolls the normal screen's
    // scrollback; false when the key is not one of those (or the alternate screen shows).
    bool scroll_by_key(const KeyPress& press);
    void clear();

    void open_find_bar();
    void search();
    void find_next_or_previous(bool towards_newer);
    void dismiss_find();
    bool is_find_open() const { return m_find_open; }
    bool is_search_pending() const;

    // Appends the tab's own entries to the context menu.
    using MenuExtender = std::function<void(QMenu& menu, const TransportStatus& status)>;
    void set_extra_menu_items(MenuExtender extender) { m_extra_menu_items = std::move(extender); }
    // Builds the context menu as a right click would (also for tests).
    std::unique_ptr<QMenu> build_context_menu();

    void set_event_subscriber(std::function<void(const TerminalEngineEvent&)> subscriber)
    {
        m_event_subscriber = std::move(subscriber);
    }

    // View state, for the surface and for tests.
    const TerminalSize& last_size() const { return m_last_size; }
    bool is_cursor_visible() const { return m_cursor_visible; }
    bool is_focused() const { return m_focused; }
    bool is_selecting() const { return m_selecting; }
    const QString& composition() const { return m_composition; }
    const std::optional<GridGeometry>& painted_geometry() const { return m_painted_geometry; }

Q_SIGNALS:
    // Every repaint request of the view (engine changes, blink ticks, input).
    void changed();
    // A new grid, emitted inside the resize that made it, before the frame
    // that shows it: what shows the size can join that frame.
    void grid_resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TerminalSurface;

    void request_redraw();
    void show_engine_changes();
    // Colour queries are answered with what the theme paints.
    void apply_theme_colors();
    void note_typing();
    void write_typed(std::string bytes);
    void deliver_input(std::string bytes);
    void deliver_held_input();
    void follow_status();
    void take_focus_on_connect();
    // `meanwhile` runs while the engine rewraps (see TerminalEngine::resize).
    void apply_grid_size(TerminalSize size, const std::function<void()>& meanwhile = {});
    void blink_tick();
    void on_focus_changed(bool focused);
    void open_context_menu(const QPoint& global_position);
    void update_find_count();
    void layout_children();
    void build_find_bar();
    void register_actions();

    std::unique_ptr<TerminalEngine> m_engine;
    QString m_title;
    TerminalSurface* m_surface = nullptr;
    PumpBase* m_pump = nullptr; // child: the engine's events on the main thread
    QTimer* m_blink = nullptr;

    bool m_focused = false;
    bool m_cursor_visible = true;
    bool m_selecting = false;
    WheelState m_wheel;
    QString m_composition;
    std::optional<std::pair<int, int>> m_composition_range;
    TerminalSize m_last_size;
    std::optional<GridGeometry> m_painted_geometry;
    QRect m_painted_bounds;
    QRect m_painted_cursor_cell;
    bool m_resize_queued = false;
    TerminalSize m_queued_size;
    TransportStatus::Kind m_seen_status = TransportStatus::Kind::Starting;
    std::string m_held_input;
    std::uint64_t m_held_generation = 0;

    // The find bar (built once, shown while open).
    QWidget* m_find_bar = nullptr;
    QLineEdit* m_find_input = nullptr;
    QLabel* m_find_count = nullptr;
    QToolButton* m_find_previous = nullptr;
    QToolButton* m_find_next = nullptr;
    QToolButton* m_find_close = nullptr;
    QTimer* m_find_debounce = nullptr;
    bool m_find_open = false;

    QMenu* m_open_menu = nullptr;
    MenuExtender m_extra_menu_items;
    std::function<void(const TerminalEngineEvent&)> m_event_subscriber;
};

} // namespace quorvex::terminal
