/*
 * Shows a terminal engine's grid and turns keys, input method text, mouse and wheel into engine
 * calls. Engine events arrive through a pump; applying them leads to the change observer, which
 * sends held input, follows the connection status and repaints the rows that differ. Input takes
 * the way back through one path that holds it while the session starts. The inner surface records
 * the geometry of each paint, and mouse hits, input method queries and partial repaints rely on
 * it. The find bar and context menu work on the same engine, whose terminal is read under its
 * lock.
 */
#include "terminal/terminal_view.h"

#include "core/main_thread.h"
#include "shared/theme_follow.h"
#include "terminal/font.h"
#include "terminal/terminal_paint.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/text.h"
#include "ui/window_buffer.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <chrono>
#include <cmath>

namespace quorvex::terminal {

namespace {

// Engine events reach the screen at most once per frame.
constexpr std::chrono::milliseconds kEventCadence{16};
// Half a blink period: the cursor is shown for 500 ms, then hidden for 500 ms.
constexpr int kBlinkIntervalMs = 500;
// Counted from the last edit of the search text, so a quickly typed word is searched once.
constexpr int kFindDebounceMs = 80;
// Input typed before the session runs is held up to this much.
constexpr std::size_t kMaxHeldInput = 1 << 20;

// These names are a contract with scroll_by_key, which compares against "pageup", "pagedown",
// "home" and "end"; change both together. Backtab shares the name "tab" and is told apart by the
// shift flag that key_press_from sets.
std::optional<std::string> named_key(int key)
{
    switch (key) {
    case Qt::Key_Up:
        return "up";
    case Qt::Key_Down:
        return "down";
    case Qt::Key_Left:
        return "left";
    case Qt::Key_Right:
        return "right";
    case Qt::Key_Home:
        return "home";
    case Qt::Key_End:
        return "end";
    case Qt::Key_Insert:
        return "insert";
    case Qt::Key_Delete:
        return "delete";
    case Qt::Key_PageUp:
        return "pageup";
    case Qt::Key_PageDown:
        return "pagedown";
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return "tab";
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return "enter";
    case Qt::Key_Escape:
        return "escape";
    case Qt::Key_Backspace:
        return "backspace";
    default:
        break;
    }
    // Qt numbers the function keys consecutively, so F5 gives 4 + 1 and the name "f5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return "f" + std::to_string(key - Qt::Key_F1 + 1);
    return std::nullopt;
}

bool is_modifier_key(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

// Turns a Qt key event into the view's key press; none for modifier-only presses.
std::optional<KeyPress> key_press_from(const QKeyEvent& event)
{
    const int key = event.key();
    if (is_modifier_key(key))
        return std::nullopt;
    KeyPress press;
    const Qt::KeyboardModifiers mods = event.modifiers();
    press.control = mods.testFlag(Qt::ControlModifier);
    press.alt = mods.testFlag(Qt::AltModifier);
    // Backtab is Shift+Tab even where the modifier is not reported; without this it would look
    // like a plain Tab.
    press.shift = mods.testFlag(Qt::ShiftModifier) || key == Qt::Key_Backtab;
    press.platform = mods.testFlag(Qt::MetaModifier);
    if (auto name = named_key(key)) {
        press.name = *name;
    } else if (key >= 0x20 && key < 0x7f) {
        // Qt gives letter keys as capitals whether or not Shift is held. The name is lowercased,
        // so the C key is "c", and the shift flag carries the difference.
        press.name.assign(1, char(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key));
    } else {
        press.name = QKeySequence(key).toString().toLower().toStdString();
    }
    // Control characters are left out of the text: Ctrl+C may arrive with U+0003, which has to be
    // encoded from its name and modifiers rather than sent as typed text. The first UTF-16 unit
    // decides for the whole string.
    const QString text = event.text();
    if (!text.isEmpty() && text.front().unicode() >= 0x20 && text.front().unicode() != 0x7f)
        press.text = text.toStdString();
    return press;
}

// The grid widget: paints the snapshot and takes keys, text input and the mouse.
class TerminalSurface final : public QWidget
{
public:
    // The surface has focus and input methods of its own because the view around it also holds the
    // find bar's line edit. Without the input method attribute Qt would deliver no composition
    // events here. Mouse tracking is off, so moves arrive only while a button is down, which is
    // all a drag needs.
    explicit TerminalSurface(TerminalView* view) : QWidget(view), m_view(view)
    {
        setObjectName(QStringLiteral("terminal-surface"));
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setMouseTracking(false);
        ui::set_key_context(this, QStringLiteral("Terminal"));
    }

protected:
    bool event(QEvent* event) override
    {
        // Tab and Backtab belong to the terminal, never to focus chaining.
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                keyPressEvent(key);
                return true;
            }
        }
        return QWidget::event(event);
    }

public:
    // Paints what the engine changed since the last frame, at once and only
    // the rows that differ: an echoed key costs the repaint of its row.
    void show_engine_changes()
    {
        // Comparing rows needs a complete earlier frame and its geometry. Text being composed also
        // forces a full update, since it is drawn over the grid but is not part of the snapshot
        // the digest is made from.
        if (!isVisible() || !m_shown || !m_view->m_painted_geometry || !m_view->m_composition.isEmpty()) {
            update();
            return;
        }
        TerminalSnapshot next = m_view->engine().snapshot();
        FrameDigest digest = digest_frame(next);
        const RowSpan rows = damaged_rows(*m_shown, digest);
        if (rows.empty())
            return;
        if (rows.first == 0 && rows.end >= digest.lines) {
            update(); // everything: one frame for all that is pending
            return;
        }
        // Rows are widened to whole pixels so that a fractional line height leaves no stale edge.
        // With 17.5 pixels per line, rows 3 and 4 (end 5) span 52.5 to 87.5 and are repainted from
        // 52 to 88.
        const double line_height = m_view->m_painted_geometry->line_height;
        const int top = int(std::floor(double(rows.first) * line_height));
        const int bottom = int(std::ceil(double(rows.end) * line_height));
        // repaint() runs paintEvent before it returns, so the rows have to be in place first. They
        // are cleared afterwards even if no paint took place, so a later paint cannot pick up an
        // old snapshot.
        m_next.emplace(PendingRows{std::move(next), std::move(digest), rows});
        repaint(QRect(0, top, width(), bottom - top));
        m_next.reset();
    }

    // A new size of the surface is a new grid at once, before any paint:
    // one rewrap and one frame per resize instead of a frame at the old
    // grid first.
    void apply_size(const std::function<void()>& meanwhile)
    {
        // Measures with the same input a paint uses, so the grid set here is the one the next
        // paint asks for and no second resize follows.
        const TerminalSize wanted = grid_size(measure_grid(paint_input()));
        m_view->m_queued_size = wanted; // a resize queued by an earlier frame is out of date
        m_view->apply_grid_size(wanted, meanwhile);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The window's new buffer is made while the scrollback is rewrapped.
        apply_size([this] { m_window_buffer.prepare(this); });
    }

    void paintEvent(QPaintEvent* event) override
    {
        // Pairs with the prepare() that resizeEvent hands to the grid change; painting must not
        // begin before that work is done.
        m_window_buffer.wait();
        PaintInput input = paint_input();
        const GridMetrics metrics = measure_grid(input);
        const TerminalSize wanted = grid_size(metrics);
        if (wanted != m_view->m_last_size)
            queue_resize(wanted); // a font or scale change: applied after this frame
        // Tells a complete frame from a partial one. Only a complete frame, or one made of the
        // rows that show_engine_changes compared, leaves a digest that later changes may be
        // compared with.
        const bool every_row = event->rect().contains(rect());
        TerminalSnapshot snapshot;
        std::optional<FrameDigest> shown;
        // Takes over the snapshot that the damaged rows were computed from. A fresh one could hold
        // newer changes in rows outside this repaint, and the digest would then claim rows that
        // were not painted.
        if (!every_row && m_next) {
            snapshot = std::move(m_next->snapshot);
            shown = std::move(m_next->digest);
            input.rows = m_next->rows;
        } else {
            snapshot = m_view->engine().snapshot();
            // A part painted from a newer snapshot leaves the rest as it was:
            // the next change then paints every row again.
            if (every_row)
                shown = digest_frame(snapshot);
        }
        QPainter painter(this);
        const PaintResult result = paint_terminal(painter, snapshot, input, metrics, m_glyphs);
        m_shown = std::move(shown);
        // Kept for the mouse and the input method, which must refer to what is on the screen and
        // not to a newer measurement.
        m_view->m_painted_geometry = result.geometry;
        m_view->m_painted_bounds = result.input_anchor;
        m_view->m_painted_cursor_cell = result.cursor_cell;
    }

    // Tries the uses of a key in a fixed order: scrolling the view, then a byte sequence for the
    // program, then plain text. The first that takes the key ends the search; a key that nobody
    // takes is ignored, and Qt passes it on to the parent.
    void keyPressEvent(QKeyEvent* event) override
    {
        const auto press = key_press_from(*event);
        if (!press)
            return; // a modifier alone sends nothing
        // Combinations with the Meta modifier are left to the application and send nothing to the
        // session.
        if (press->platform) {
            event->ignore();
            return;
        }
        if (m_view->scroll_by_key(*press)) {
            event->accept();
            return;
        }
        // The modes change what some keys send, so they are read for each press. The inner block
        // releases the lock before write_typed enters the engine again.
        std::uint32_t modes = 0;
        {
            auto guard = m_view->engine().lock_terminal();
            modes = guard->mode();
        }
        if (auto bytes = encode_key(*press, modes)) {
            m_view->write_typed(std::move(*bytes));
            event->accept();
            return;
        }
        // With Ctrl or Alt held the text is not sent as it is: such a press is either encoded
        // above or left to the widgets around this one.
        if (!press->control && !press->alt && press->text) {
            m_view->write_typed(*press->text); // typed text
            event->accept();
            return;
        }
        event->ignore();
    }

    void inputMethodEvent(QInputMethodEvent* event) override
    {
        // One event may both commit text and begin a new composition. The commit is sent first,
        // with the old composition already cleared, so that the repaint in write_typed can be
        // limited to the changed rows.
        if (!event->commitString().isEmpty()) {
            m_view->m_composition.clear();
            m_view->m_composition_range.reset();
            m_view->write_typed(event->commitString().toStdString());
        }
        m_view->m_composition = event->preeditString();
        m_view->m_composition_range.reset();
        // The range is in positions within the composed text. A Cursor attribute gives an empty
        // range, a Selection one from start to start + length: start 2 and length 3 give 2 to 5.
        // The last matching attribute wins.
        for (const auto& attribute : event->attributes()) {
            if (attribute.type == QInputMethodEvent::Cursor)
                m_view->m_composition_range = std::pair(attribute.start, attribute.start);
            if (attribute.type == QInputMethodEvent::Selection)
                m_view->m_composition_range = std::pair(attribute.start, attribute.start + attribute.length);
        }
        if (m_view->m_composition.isEmpty()) {
            m_view->m_composition_range.reset();
        } else {
            // Composing is typing: the cursor shows and the display returns to the newest output.
            m_view->note_typing();
            m_view->engine().scroll_to_bottom();
        }
        m_view->request_redraw();
        event->accept();
    }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override
    {
        switch (query) {
        case Qt::ImEnabled:
            // Input methods only while the session runs.
            return m_view->engine().status().kind == TransportStatus::Kind::Connected;
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle:
            // After a reset, until the next paint: the cursor cell of the last one.
            return m_view->m_painted_bounds.isNull() ? m_view->m_painted_cursor_cell : m_view->m_painted_bounds;
        case Qt::ImFont:
            return terminal_qfont(terminal_font_settings());
        // The text before the cursor belongs to the remote program, so input methods are offered
        // none of it, with the cursor at position 0 of that empty text.
        case Qt::ImSurroundingText:
            return QString();
        case Qt::ImCursorPosition:
            return 0;
        case Qt::ImHints:
            return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        default:
            return QWidget::inputMethodQuery(query);
        }
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        m_view->on_focus_changed(true);
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        m_view->on_focus_changed(false);
    }

    // The right button opens the menu and the middle one pastes, both after taking the focus. The
    // left button starts a selection and needs the geometry of an earlier paint to find the cell;
    // before the first paint it does nothing.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::RightButton) {
            setFocus(Qt::MouseFocusReason);
            m_view->open_context_menu(event->globalPosition().toPoint());
            event->accept();
            return;
        }
        if (event->button() == Qt::MiddleButton) {
            setFocus(Qt::MouseFocusReason);
            m_view->paste_primary_selection();
            event->accept();
            return;
        }
        if (event->button() != Qt::LeftButton || !m_view->m_painted_geometry)
            return;
        const auto now = std::chrono::steady_clock::now();
        const QPointF position = event->position();
        const auto interval = std::chrono::milliseconds(QApplication::doubleClickInterval());
        const bool near = (position - m_last_click_position).manhattanLength() <= QApplication::startDragDistance();
        // Each press is compared with the one before it, not with the first. With an interval of
        // 400 ms, presses at 0, 200 and 450 ms count as 1, 2 and 3 and select by characters, word
        // and line. Further quick presses stay with whole lines; a late or distant one starts
        // again at 1.
        m_click_count = (near && now - m_last_click_time <= interval) ? m_click_count + 1 : 1;
        m_last_click_time = now;
        m_last_click_position = position;
        const SelectionKind kind = m_click_count == 2   ? SelectionKind::Word
                                   : m_click_count >= 3 ? SelectionKind::Lines
                                                        : SelectionKind::Simple;
        const GridHit hit = point_for_position(*m_view->m_painted_geometry, position.x(), position.y());
        setFocus(Qt::MouseFocusReason);
        m_view->m_selecting = true;
        m_view->engine().start_selection(kind, hit.point, hit.side);
        event->accept();
    }

    // Our own click counter sees the second press as a press.
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_view->m_selecting || !m_view->m_painted_geometry)
            return;
        // The release can go missing, for example when another window takes the mouse. A move
        // without the button then ends the drag, and nothing is published.
        if (!event->buttons().testFlag(Qt::LeftButton)) {
            m_view->m_selecting = false;
            return;
        }
        const GridHit hit =
            point_for_position(*m_view->m_painted_geometry, event->position().x(), event->position().y());
        m_view->engine().update_selection(hit.point, hit.side);
    }

    // Applies the final position before publishing, since the last move may have been elsewhere.
    // If typing or a lost focus ended the drag in the meantime, m_selecting is false and the
    // release does nothing.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !m_view->m_selecting)
            return;
        if (m_view->m_painted_geometry) {
            const GridHit hit =
                point_for_position(*m_view->m_painted_geometry, event->position().x(), event->position().y());
            m_view->engine().update_selection(hit.point, hit.side);
        }
        m_view->m_selecting = false;
        m_view->publish_primary_selection();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        event->accept();
        // Before the first paint there is no measured line height, so 16 pixels stand in for it.
        const double line_height = m_view->m_painted_geometry ? m_view->m_painted_geometry->line_height : 16.0;
        WheelMode applies = WheelMode::Scrollback;
        {
            auto guard = m_view->engine().lock_terminal();
            const std::uint32_t mode = guard->mode();
            // A program on the alternate screen that also has alternate scrolling set gets arrow
            // keys, as there is no scrollback to move through there. Both modes are required.
            if ((mode & Mode::AltScreen) && (mode & Mode::AlternateScroll))
                applies = WheelMode::ArrowKeys;
        }
        std::optional<double> delta_lines;
        double delta_pixels = 0;
        // Touchpads that report pixels use them; otherwise the angle is turned into lines. One
        // wheel notch is 120 units, so with three lines per notch an angle of 240 gives 6 lines.
        if (!event->pixelDelta().isNull())
            delta_pixels = event->pixelDelta().y();
        else
            delta_lines = event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines();
        // m_wheel is kept between events, and a small movement may come to no whole line yet; 0
        // then sends nothing.
        const long n = wheel_lines(m_view->m_wheel, applies, delta_lines, delta_pixels, line_height);
        if (n == 0)
            return;
        if (applies == WheelMode::Scrollback) {
            m_view->engine().scroll(n);
            return;
        }
        // Upward movement is positive and becomes the Up key, downward the Down key. One event
        // sends at most 12 of them: a movement of 20 lines sends 12, so a fast spin cannot flood
        // the program.
        const char* arrow = n > 0 ? "\x1bOA" : "\x1bOB";
        for (long i = 0; i < std::min(std::labs(n), 12L); ++i)
            m_view->engine().write_raw(arrow);
    }

private:
    // Snapshot, digest and rows must come from the same engine state; paintEvent draws from the
    // first and stores the second as what is now on the screen.
    struct PendingRows {
        TerminalSnapshot snapshot;
        FrameDigest digest;
        RowSpan rows;
    };

    // Shared by measuring and painting, so both see the same font, scale and size. The rows field
    // is left at its default; paintEvent sets it for a partial repaint.
    PaintInput paint_input() const
    {
        const settings::TerminalFontSettings font = terminal_font_settings();
        PaintInput input;
        input.font = terminal_qfont(font);
        input.line_height_factor = font.line_height;
        input.font_size = font.size;
        input.scale = devicePixelRatioF();
        input.size = QSizeF(width(), height());
        input.theme = terminal_theme_colors(ui::Kit::theme());
        input.composition = m_view->m_composition;
        input.composition_selection = m_view->m_composition_range;
        input.cursor_blink_visible = m_view->m_cursor_visible;
        input.focused = hasFocus();
        return input;
    }

    // Leaves the resize to the next turn of the event loop, because applying it asks for another
    // redraw and must not happen inside a paint. Several requests share one timer and the latest
    // size wins. If deliver_held_input or apply_size has applied the size by then, the timer finds
    // it unchanged and does nothing. The view is the timer's context, so the call is dropped if
    // the view goes first.
    void queue_resize(const TerminalSize& size)
    {
        m_view->m_queued_size = size;
        if (m_view->m_resize_queued)
            return;
        m_view->m_resize_queued = true;
        QTimer::singleShot(0, m_view, [view = m_view] {
            view->m_resize_queued = false;
            view->apply_grid_size(view->m_queued_size);
        });
    }

    TerminalView* m_view;
    TerminalGlyphs m_glyphs;
    ui::WindowBuffer m_window_buffer;
    // What the last frame of every row showed; none after a partial one.
    std::optional<FrameDigest> m_shown;
    // The rows a repaint of engine changes is painting, with their snapshot.
    std::optional<PendingRows> m_next;
    // Presses in the current quick series at one place; 2 selects by word, 3 and more by line.
    int m_click_count = 0;
    std::chrono::steady_clock::time_point m_last_click_time{};
    // Far outside the widget, so that the very first press cannot be near it and counts as a
    // single click.
    QPointF m_last_click_position{-1000, -1000};
};

TerminalView::TerminalView(const QString& element_id, const QString& title,
                           std::shared_ptr<const TerminalTarget> target, QWidget* parent)
    : QWidget(parent), m_engine(std::make_unique<TerminalEngine>(std::move(target))), m_title(title)
{
    setObjectName(element_id);
    // The surface comes first: the focus proxy, the observers, the actions and the layout set up
    // below all refer to it.
    m_surface = new TerminalSurface(this);
    setFocusProxy(m_surface);

    // Held input is looked at before the screen, so what was typed ahead is on its way before time
    // is spent on painting.
    m_engine->set_change_observer([this] {
        deliver_held_input();
        follow_status();
        show_engine_changes();
    });
    // The subscriber is looked up when an event arrives, so it can be set or replaced after
    // construction.
    m_engine->set_event_subscriber([this](const TerminalEngineEvent& event) {
        if (m_event_subscriber)
            m_event_subscriber(event);
    });

    // Everything queued is applied in one turn, at most once per frame, but
    // the first event after a quiet spell at once: an echoed key does not
    // wait out a frame.
    m_pump = new MainThreadPump<TaggedEngineEvent>(
        m_engine->take_events(), {.cadence = kEventCadence},
        [this](TaggedEngineEvent event) { m_engine->apply_event(std::move(event)); },
        [this](std::size_t) { m_engine->events_applied(); }, {}, this);

    // The timer runs for the view's whole life; blink_tick decides whether a tick changes
    // anything.
    m_blink = new QTimer(this);
    m_blink->setInterval(kBlinkIntervalMs);
    connect(m_blink, &QTimer::timeout, this, &TerminalView::blink_tick);
    m_blink->start();

    apply_theme_colors();
    shared::follow_theme(this, [this] {
        apply_theme_colors();
        request_redraw();
    });

    build_find_bar();
    register_actions();
    layout_children();
}

// The engine keeps default colors of its own as plain RGB, so they are handed over again at each
// theme change; alpha is dropped. Painting reads the theme directly and needs only the redraw.
void TerminalView::apply_theme_colors()
{
    const TerminalThemeColors colors = terminal_theme_colors(ui::Kit::theme());
    auto rgb = [](const QColor& c) { return Rgb{std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())}; };
    m_engine->set_default_colors({rgb(colors.foreground), rgb(colors.background), rgb(colors.cursor), colors.ansi});
}

// Members are destroyed before QWidget deletes its children. Left to that order, the surface and
// the pump would outlive the engine they call, so they are deleted here by hand.
TerminalView::~TerminalView()
{
    // The engine's observers point back here; silence them before it goes,
    // and the pump that feeds it goes first.
    delete m_pump;
    m_pump = nullptr;
    m_engine->set_change_observer({});
    m_engine->set_event_subscriber({});
    // The surface reports focus changes to the engine; it goes while the engine still exists.
    delete m_surface;
    m_surface = nullptr;
}

QWidget* TerminalView::focus_handle() const
{
    return m_surface;
}

// Reports the grid size this view last applied, which may differ from one that is still queued.
TerminalStatusSnapshot TerminalView::status_snapshot() const
{
    return {m_engine->status(), m_last_size.columns, m_last_size.lines};
}

void TerminalView::answer_prompt(ssh::PromptAnswer answer, std::uint64_t prompt_id)
{
    m_engine->answer_prompt(std::move(answer), prompt_id);
}

// Drops what belongs to the interaction and not to the session: composition, wheel remainder,
// drag, open menu and find bar. The cursor ends up shown, whatever phase the blink was in.
void TerminalView::reset_transient_state()
{
    m_composition.clear();
    m_composition_range.reset();
    m_wheel = {};
    m_selecting = false;
    // A null rectangle makes inputMethodQuery fall back to the last painted cursor cell until the
    // next paint sets it again.
    m_painted_bounds = {};
    if (m_open_menu) {
        m_open_menu->close();
        m_open_menu = nullptr;
    }
    if (m_find_open) {
        m_find_open = false;
        m_find_debounce->stop();
        m_find_bar->hide();
    }
    m_cursor_visible = true;
    request_redraw();
}

void TerminalView::close_engine()
{
    reset_transient_state();
    m_engine->disconnect();
}

void TerminalView::end_with_notice(std::string_view text)
{
    m_engine->end_with_notice(text);
}

// Repaints just the rows that differ, at once where possible, while request_redraw schedules the
// whole surface. Use this one for engine output and the other when something outside the snapshot
// changed, such as the cursor's blink phase or the theme. Both emit changed().
void TerminalView::show_engine_changes()
{
    if (m_surface)
        m_surface->show_engine_changes();
    Q_EMIT changed();
}

void TerminalView::request_redraw()
{
    if (m_surface)
        m_surface->update();
    Q_EMIT changed();
}

// Typing ends a running drag, so the release that follows publishes no selection, and shows the
// cursor without waiting for the next blink.
void TerminalView::note_typing()
{
    m_selecting = false;
    m_cursor_visible = true;
    m_wheel = {};
}

void TerminalView::write_typed(std::string bytes)
{
    // Read before note_typing sets the cursor visible. The blink phase is not in the snapshot, so
    // the row comparison alone would miss a cursor that has come back.
    const bool cursor_was_hidden = !m_cursor_visible;
    note_typing();
    deliver_input(std::move(bytes));
    // A key repaints what it changed: the cursor shown again, or the rows of
    // a selection it dropped; not the whole grid, whose frame would hold up
    // the echo's.
    if (cursor_was_hidden)
        request_redraw();
    else
        show_engine_changes();
}

// The single way for typed and pasted bytes, so both are held in the order they came while the
// session starts. In any other state they go straight to the engine.
void TerminalView::deliver_input(std::string bytes)
{
    // Typing ahead while the session starts: held, in order, until it runs.
    if (m_engine->status().kind == TransportStatus::Kind::Starting) {
        // The first held piece fixes the generation, the connection attempt the whole buffer
        // belongs to. deliver_held_input compares it before sending.
        if (m_held_input.empty())
            m_held_generation = m_engine->generation();
        // A piece that would take the buffer past 1048576 bytes is dropped whole, not cut, so no
        // key sequence or character is sent in part.
        if (m_held_input.size() + bytes.size() <= kMaxHeldInput)
            m_held_input += bytes;
        return;
    }
    m_engine->write_input(std::move(bytes));
}

// Runs after every engine change but acts only when the kind of status differs from the last one
// seen. Otherwise each line of output would pull the focus back to the terminal.
void TerminalView::follow_status()
{
    const TransportStatus::Kind kind = m_engine->status().kind;
    if (kind == m_seen_status)
        return;
    m_seen_status = kind;
    if (kind == TransportStatus::Kind::Connected)
        take_focus_on_connect();
    // The input method asks once whether text is taken; tell it the answer changed.
    if (m_surface && m_surface->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImEnabled);
}

void TerminalView::take_focus_on_connect()
{
    // The shown terminal takes the keys once its session runs: the host
    // tree, its search field or a closed question may hold the focus. An
    // open question keeps it.
    if (!m_surface || !isVisible() || ui::has_open_dialog(this) || QApplication::activeModalWidget())
        return;
    m_surface->setFocus(Qt::OtherFocusReason);
}

// Called on every engine change. It waits while the same attempt is still starting, sends once
// that attempt is connected, and drops the input in all other cases, so a password typed ahead for
// one session cannot reach the next.
void TerminalView::deliver_held_input()
{
    if (m_held_input.empty())
        return;
    const TransportStatus::Kind kind = m_engine->status().kind;
    if (kind == TransportStatus::Kind::Starting && m_engine->generation() == m_held_generation)
        return;
    // Emptied before anything is sent, so the same input cannot go out twice if a call below leads
    // back here.
    std::string held = std::exchange(m_held_input, {});
    // Only the session it was typed for gets it; an ended or replaced one drops it.
    if (kind != TransportStatus::Kind::Connected || m_engine->generation() != m_held_generation)
        return;
    // The size this view measured goes first, so the shell reads the input at its real width.
    if (m_resize_queued) {
        // The timer from queue_resize is still pending; clearing the flag lets a new resize be
        // queued, and the old timer will find the size already applied.
        m_resize_queued = false;
        apply_grid_size(m_queued_size);
    }
    m_engine->write_input(std::move(held));
}

// `meanwhile` is work the caller wants done alongside the resize. It must also run when the size
// is unchanged, because the window buffer is prepared that way for the coming paint. In the other
// case the engine receives it.
void TerminalView::apply_grid_size(TerminalSize size, const std::function<void()>& meanwhile)
{
    if (size == m_last_size) {
        if (meanwhile)
            meanwhile();
        return;
    }
    m_last_size = size;
    m_wheel = {};
    m_engine->resize(size, meanwhile);
    request_redraw();
    Q_EMIT grid_resized();
}

// Without focus the cursor does not blink. If blinking is switched off during a hidden phase, the
// second branch brings the cursor back; it would otherwise stay invisible.
void TerminalView::blink_tick()
{
    if (!m_focused)
        return;
    const bool blinking = m_engine->snapshot().cursor_blinking;
    if (blinking) {
        m_cursor_visible = !m_cursor_visible;
        request_redraw();
    } else if (!m_cursor_visible) {
        m_cursor_visible = true;
        request_redraw();
    }
}

// Repeated reports of the same state are ignored. Gaining focus starts the blink with the cursor
// shown; losing it also ends a drag, so later moves cannot extend the selection.
void TerminalView::on_focus_changed(bool focused)
{
    if (focused == m_focused)
        return;
    m_focused = focused;
    m_cursor_visible = focused;
    if (!focused)
        m_selecting = false;
    m_engine->set_focused(focused);
    request_redraw();
}

std::optional<std::string> TerminalView::copy_selection()
{
    return m_engine->selection_text();
}

// Bracketed paste is a mode the program turns on, so it is read at the moment of pasting. The lock
// is released before deliver_input, which calls the engine again.
void TerminalView::paste(std::string_view text)
{
    bool bracketed = false;
    {
        auto guard = m_engine->lock_terminal();
        bracketed = (guard->mode() & Mode::BracketedPaste) != 0;
    }
    deliver_input(paste_bytes(text, bracketed));
}

void TerminalView::copy_to_clipboard()
{
    // With nothing selected the clipboard keeps its content.
    const auto text = copy_selection();
    if (!text || text->empty())
        return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
}

void TerminalView::paste_clipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    note_typing();
    paste(text.toStdString());
    request_redraw();
}

// Returns true when the key was used for scrolling, and keyPressEvent then sends nothing to the
// program. That also holds when the distance is 0, as for Shift+End at the newest output. Shift
// must be held without Ctrl or Alt.
bool TerminalView::scroll_by_key(const KeyPress& press)
{
    if (!press.shift || press.control || press.alt)
        return false;
    long lines = 0;
    {
        auto guard = m_engine->lock_terminal();
        // A full-screen program has no scrollback; it gets these keys.
        if (guard->is_alt_screen())
            return false;
        // One row less than the screen, so a line stays in view for orientation: 24 rows scroll by
        // 23. A one-row screen still moves by 1.
        const long page = std::max<long>(1, long(guard->screen_lines()) - 1);
        // Positive counts go back to older output. Home asks for the full history length and End
        // for exactly the current offset, which leads back to the newest line.
        if (press.name == "pageup")
            lines = page;
        else if (press.name == "pagedown")
            lines = -page;
        else if (press.name == "home")
            lines = long(guard->history_size());
        else if (press.name == "end")
            lines = -long(guard->display_offset());
        else
            return false;
    }
    m_engine->scroll(lines);
    return true;
}

// Follows the X11 custom that selecting text makes it available to the middle button. On platforms
// without that second clipboard nothing is done, so the ordinary clipboard is not overwritten by a
// mere selection.
void TerminalView::publish_primary_selection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    const auto text = copy_selection();
    if (text && !text->empty())
        clipboard->setText(QString::fromStdString(*text), QClipboard::Selection);
}

void TerminalView::paste_primary_selection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Where the platform has no primary selection, the middle button pastes the ordinary clipboard
    // instead.
    const QString text = clipboard->text(clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard);
    if (text.isEmpty())
        return;
    note_typing();
    paste(text.toStdString());
    request_redraw();
}

void TerminalView::clear()
{
    m_engine->clear();
    request_redraw();
}

// ---- find bar

void TerminalView::build_find_bar()
{
    const ui::Theme& theme = ui::Kit::theme();
    m_find_bar = new QWidget(this);
    m_find_bar->setObjectName(QStringLiteral("terminal-find-bar"));
    // Makes this plain widget draw the background and border that its style sheet sets.
    m_find_bar->setAttribute(Qt::WA_StyledBackground);
    ui::set_key_context(m_find_bar, QStringLiteral("TerminalFind"));
    auto* row = new QHBoxLayout(m_find_bar);
    const int quarter = int(std::lround(theme.rem(0.25)));
    row->setContentsMargins(quarter, quarter, quarter, quarter);
    row->setSpacing(quarter);

    m_find_input = new QLineEdit(m_find_bar);
    m_find_input->setObjectName(QStringLiteral("terminal-find"));
    m_find_input->setPlaceholderText(Quorvex::tr("查找"));
    m_find_input->addAction(ui::themed_icon("icons/search.svg", ui::IconTone::Muted), QLineEdit::LeadingPosition);
    // eventFilter sees Return before the line edit does and uses it to step through the matches.
    m_find_input->installEventFilter(this);
    row->addWidget(m_find_input, 1);

    m_find_count = new QLabel(m_find_bar);
    m_find_count->setObjectName(QStringLiteral("terminal-find-count"));
    row->addWidget(m_find_count);
    // The bar is built once and may be shown under any theme.
    auto restyle = [this] {
        const ui::Theme& t = ui::Kit::theme();
        m_find_bar->setStyleSheet(QStringLiteral("#terminal-find-bar { border: 1px solid %1; border-radius: %2px; "
                                                 "background: %3; }")
                                      .arg(t.border.name(QColor::HexArgb))
                                      .arg(t.radius)
                                      .arg(t.popover.name(QColor::HexArgb)));
        m_find_count->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                                        .arg(t.muted_foreground.name(QColor::HexArgb))
                                        .arg(t.rem(0.75)));
    };
    restyle();
    shared::follow_theme(m_find_bar, restyle);

    // The action arrives as a reference to a temporary that is gone when the click comes, so the
    // button keeps a clone, owned by the connection. Dispatching from the bar lets the action
    // reach the handlers registered on the view.
    auto make_button = [&](const char* id, const char* icon, const QString& tip, const ui::Action& action) {
        auto* button = new QToolButton(m_find_bar);
        button->setObjectName(QString::fromLatin1(id));
        button->setIcon(ui::themed_icon(icon));
        button->setToolTip(tip);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this,
                [this, copy = std::shared_ptr<ui::Action>(action.clone())] { ui::dispatch(*copy, m_find_bar); });
        row->addWidget(button);
        return button;
    };
    m_find_previous = make_button("terminal-find-previous", "icons/chevron-up.svg", Quorvex::tr("上一项（⇧↩）"),
                                  FindPreviousInTerminal{});
    m_find_next = make_button("terminal-find-next", "icons/chevron-down.svg", Quorvex::tr("下一项（↩）"),
                              FindNextInTerminal{});
    m_find_close =
        make_button("terminal-find-close", "icons/x.svg", Quorvex::tr("关闭（Esc）"), DismissTerminalFind{});

    m_find_debounce = new QTimer(this);
    m_find_debounce->setSingleShot(true);
    m_find_debounce->setInterval(kFindDebounceMs);
    connect(m_find_debounce, &QTimer::timeout, this, &TerminalView::search);
    // textEdited is emitted for the user's edits but not for setText. Filling the field in
    // open_find_bar therefore starts no timer, and that method searches by itself.
    connect(m_find_input, &QLineEdit::textEdited, this, [this] {
        if (!m_find_open)
            return;
        m_find_debounce->start(); // restarting drops the pending run
        // The timer is running now, so this hides the count that belonged to the previous text.
        update_find_count();
    });
    m_find_bar->hide();
}

bool TerminalView::is_search_pending() const
{
    return m_find_debounce->isActive();
}

// Takes a selection within one line as the search text. One with a line feed is not used, which
// includes any whole-line selection, since its text ends with one. Without a usable selection the
// field keeps its earlier text. If the bar is already open, this refreshes it and moves the focus
// there.
void TerminalView::open_find_bar()
{
    std::optional<std::string> candidate = copy_selection();
    if (candidate && candidate->find('\n') != std::string::npos)
        candidate.reset();
    if (!m_find_open) {
        // Set before layout_children, which places the bar only while this is true.
        m_find_open = true;
        m_find_bar->show();
        m_find_bar->raise();
        layout_children();
    }
    if (candidate && !candidate->empty()) {
        m_find_input->setText(QString::fromStdString(*candidate));
        search();
    }
    m_find_input->setFocus(Qt::OtherFocusReason);
    m_find_input->selectAll();
    update_find_count();
    request_redraw();
}

// Reached from the timer, from Return and from open_find_bar. Stopping the timer keeps a pending
// run from repeating the same query, and update_find_count can then show the result.
void TerminalView::search()
{
    if (!m_find_open)
        return;
    m_find_debounce->stop();
    m_engine->set_search_query(m_find_input->text().toStdString());
    update_find_count();
}

void TerminalView::find_next_or_previous(bool towards_newer)
{
    if (!m_find_open)
        return;
    // The matches still belong to the older text. Return therefore runs the waiting search and
    // does not step; the next press steps.
    if (m_find_debounce->isActive()) {
        search();
        return;
    }
    m_engine->find_next_match(towards_newer);
    update_find_count();
}

// Besides hiding the bar this removes the engine's search and gives the keys back to the terminal.
void TerminalView::dismiss_find()
{
    if (!m_find_open)
        return;
    m_find_open = false;
    m_find_debounce->stop();
    m_find_bar->hide();
    if (m_engine->drop_search())
        request_redraw();
    m_surface->setFocus(Qt::OtherFocusReason);
    request_redraw();
}

void TerminalView::update_find_count()
{
    // The count is shown only when it belongs to the text in the field: the bar is open, no search
    // is waiting, the text is not empty and the engine has a search. With zero matches the count
    // stays visible but both step buttons are disabled.
    const bool available =
        m_find_open && !m_find_debounce->isActive() && !m_find_input->text().isEmpty() && m_engine->has_search();
    m_find_count->setVisible(available);
    if (available)
        m_find_count->setText(QString::fromStdString(m_engine->search_count_text()));
    const bool can_step = available && m_engine->search_count() > 0;
    m_find_previous->setEnabled(can_step);
    m_find_next->setEnabled(can_step);
}

bool TerminalView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_find_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return steps towards newer output and Shift+Return towards older. The event ends
            // here, so the line edit does not handle the key as well.
            find_next_or_previous(!key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- context menu

std::unique_ptr<QMenu> TerminalView::build_context_menu()
{
    const ui::Theme& theme = ui::Kit::theme();
    // Built without a parent, so the caller owns it; open_context_menu passes that ownership on to
    // Qt.
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("terminal-context-menu"));
    const auto selection = copy_selection();
    const TransportStatus status = m_engine->status();
    const bool connected = status.kind == TransportStatus::Kind::Connected;
    // Pasting is offered for a connected session with text on the clipboard.
    const bool clipboard_text = connected && !QGuiApplication::clipboard()->text().isEmpty();
    bool primary = true;
    {
        auto guard = m_engine->lock_terminal();
        // The alternate screen belongs to a full-screen program, so clearing is offered on the
        // primary one. The lock ends with this block, before the extra entries' callback runs.
        primary = !guard->is_alt_screen();
    }
    auto add = [&](const ui::Action& action, const QString& text, const char* icon, bool enabled) {
        QAction* entry = ui::make_qaction(action, text, menu.get(), m_surface);
        entry->setIcon(ui::icon(icon, theme.foreground, theme.muted_foreground));
        entry->setEnabled(enabled);
        menu->addAction(entry);
    };
    add(CopyTerminal{}, Quorvex::tr("复制"), "icons/copy.svg", selection && !selection->empty());
    add(PasteTerminal{}, Quorvex::tr("粘贴"), "icons/clipboard-paste.svg", clipboard_text);
    menu->addSeparator();
    add(FindInTerminal{}, Quorvex::tr("查找…"), "icons/search.svg", true);
    add(ClearTerminal{}, Quorvex::tr("清屏"), "icons/eraser.svg", primary);
    if (m_extra_menu_items) {
        menu->addSeparator();
        // The callback gets the status read above, so its entries agree with the ones already
        // added.
        m_extra_menu_items(*menu, status);
    }
    return menu;
}

void TerminalView::open_context_menu(const QPoint& global_position)
{
    if (m_open_menu)
        m_open_menu->close();
    // popup() returns at once, so the menu has to outlive this call; WA_DeleteOnClose makes it
    // delete itself when closed.
    QMenu* menu = build_context_menu().release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_open_menu = menu;
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // An older menu may hide after a newer one was stored, and must not clear the newer one's
        // pointer.
        if (m_open_menu == menu)
            m_open_menu = nullptr;
        request_redraw();
    });
    menu->popup(global_position);
    request_redraw();
}

// ---- actions and layout

void TerminalView::register_actions()
{
    // Tab and Backtab are registered on the surface, so they do not act while the find field has
    // the focus. The others are registered on the view, the common parent of surface and find bar,
    // and can be reached from either. Backtab sends ESC [ Z, the usual sequence for Shift+Tab.
    ui::on_action<quorvex_terminal::SendTab>(m_surface, [this](const auto&) { write_typed("\t"); });
    ui::on_action<quorvex_terminal::SendBackTab>(m_surface, [this](const auto&) { write_typed("\x1b[Z"); });
    ui::on_action<CopyTerminal>(this, [this](const auto&) { copy_to_clipboard(); });
    ui::on_action<PasteTerminal>(this, [this](const auto&) { paste_clipboard(); });
    ui::on_action<ClearTerminal>(this, [this](const auto&) { clear(); });
    ui::on_action<FindInTerminal>(this, [this](const auto&) { open_find_bar(); });
    ui::on_action<FindNextInTerminal>(this, [this](const auto&) { find_next_or_previous(true); });
    ui::on_action<FindPreviousInTerminal>(this, [this](const auto&) { find_next_or_previous(false); });
    ui::on_action<DismissTerminalFind>(this, [this](const auto&) { dismiss_find(); });
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layout_children();
}

void TerminalView::layout_children()
{
    const ui::Theme& theme = ui::Kit::theme();
    const int pad = int(std::lround(theme.rem(0.5)));
    // Setting the geometry triggers the surface's own resizeEvent, which turns the new size into a
    // new grid.
    m_surface->setGeometry(rect().adjusted(pad, pad, -pad, -pad));
    if (m_find_open) {
        // At most 20 rem wide, less in a narrow view. With a rem of 16 pixels and a view 1000
        // wide, the bar is 320 wide and starts at 1000 - 16 - 320 = 664; a view 300 wide leaves
        // 300 - 16 = 284 for it. The inner max keeps the width from going negative.
        const int width = std::min(int(std::lround(theme.rem(20))), std::max(0, this->width() - pad * 2));
        const int right = int(std::lround(theme.rem(1)));
        m_find_bar->setGeometry(this->width() - right - width, pad, width, m_find_bar->sizeHint().height());
    }
}

} // namespace quorvex::terminal
