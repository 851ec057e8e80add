/*
 * The tests drive a terminal view from both ends: key, mouse and input-method events go in through
 * Qt, while a scripted transport, or a real shell in some tests, supplies the program's side. With
 * the scripted transport, `feed` carries events towards the engine and `seen` carries its writes
 * and resizes back, and reading `seen` consumes it, so the order of reads matters within a test.
 * Engine work reaches the view through other threads, which is why effects of fed output are
 * polled for with `wait_until` before they are asserted. The later tests need no session: they
 * paint hand-built snapshots into images and inspect pixels, compare frame digests, or measure
 * palette contrast. The theme and the font settings are shared by the whole process, so tests that
 * depend on them set them first.
 */
#include "terminal/terminal_view.h"
#include "support/qt_wait.h"

#include "core/utf8.h"
#include "engine_support.h"
#include "terminal/font.h"
#include "terminal/local_pty.h"
#include "terminal/local_terminal_panel.h"
#include "terminal/terminal_paint.h"
#include "ui/key_dispatcher.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include "platform/windows_support.h"
#endif

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::terminal {
namespace {

using testing_support::kDeadline;
using testing_support::screen_text;
using testing_support::ScriptedTarget;

using ::quorvex::testing_support::wait_until;

// Sends the press and release straight to the focused widget and returns after both were handled.
// The text is not derived from the key, so a caller that expects a character must pass it. A
// failed assertion here leaves this helper but not the calling test.
void send_key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    // Looked up once, so the release goes to the widget that got the press even if the press moved
    // the focus.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

// Through the window, as the platform delivers keys: the shortcut override
// and the press each reach the widget focused at that moment.
void type_key(QWidget& window, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The native window exists once the widget has been shown, so `open` must come first. The
    // event's text is derived from the key code here, unlike in `send_key`.
    QTest::keyClick(window.windowHandle(), Qt::Key(key), mods);
}

// Keeps no state of its own: each test holds its target and view as locals, so they are gone
// before `TearDown` looks for threads still running.
class TerminalViewTest : public ::testing::Test
{
protected:
    // Runs once for the suite, before its first test, because the bindings go into the
    // process-wide key dispatcher and are shared by every view opened afterwards.
    static void SetUpTestSuite() { ui::Kit::init().keys().install(ui::key_bindings()); }

    // Returns a view that is shown and holds the keyboard focus, which `send_key` needs to find
    // its target. A focus that never arrives is recorded as a failure, but the view is still
    // returned.
    std::unique_ptr<TerminalView> open(std::shared_ptr<const TerminalTarget> target, QSize size = {800, 480})
    {
        auto view =
            std::make_unique<TerminalView>(QStringLiteral("local-terminal-1"), QStringLiteral("t"), std::move(target));
        view->resize(size);
        view->show();
        view->activateWindow();
        // Qt reports a focus widget only for the active window, and activation can take some turns
        // of the event loop. The window is therefore activated first, and the focus is polled for
        // instead of being checked at once.
        view->focus_handle()->setFocus();
        EXPECT_TRUE(wait_until([&] { return QApplication::focusWidget() == view->focus_handle(); }));
        return view;
    }

    // Everything the engine wrote to the scripted transport so far.
    static std::string written(ScriptedTarget& target, std::vector<TerminalSize>* resizes = nullptr)
    {
        // Receiving takes messages off the queue, so a call returns just the bytes that came since
        // the previous call. Tests call it with the result discarded to start from an empty queue.
        // Resizes met on the way are lost unless the caller passes a vector for them.
        std::string out;
        while (auto m = target.seen.try_recv()) {
            if (auto* w = std::get_if<message::Write>(&*m))
                out += w->bytes;
            else if (auto* r = std::get_if<message::Resize>(&*m); r && resizes)
                resizes->push_back(r->size);
        }
        return out;
    }

    // Waits until the transport has seen the grid the view has now (sizes
    // reach it through the transport's thread), and forgets what it saw.
    static void settle_resizes(ScriptedTarget& target, const TerminalView& view)
    {
        // Sizes pile up here across the polls and the last one is compared, so intermediate sizes
        // do no harm. At least one resize must still be unread: a second call without a new size
        // in between would wait until the deadline and fail.
        std::vector<TerminalSize> resizes;
        EXPECT_TRUE(wait_until([&] {
            (void)written(target, &resizes);
            return !resizes.empty() && resizes.back() == view.last_size();
        }));
    }

    // Plays program output into the engine. The bytes are processed later on, so a test has to
    // wait for their effect before it asserts anything about it.
    static void feed(ScriptedTarget& target, std::string bytes)
    {
        (void)target.feed.send(transport_event::Output{std::move(bytes)});
    }

    // The Connected event is queued before the view exists and waits there until the engine reads
    // it. On return the session runs, but the resizes from opening may still sit unread in `seen`.
    static std::unique_ptr<TerminalView> connected(const std::shared_ptr<ScriptedTarget>& target,
                                                   TerminalViewTest& test, QSize size = {800, 480})
    {
        (void)target->feed.send(transport_event::Connected{});
        auto view = test.open(target, size);
        EXPECT_TRUE(wait_until([&] { return view->engine().status().kind == TransportStatus::Kind::Connected; }));
        return view;
    }

    // The view was destroyed when the test body returned, so its threads should be ending by now.
    // A thread that stays fails the test that started it instead of disturbing the next one.
    void TearDown() override { EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end()); }
};

// The hex lines that `od` printed, in order.
std::vector<std::string> od_lines(TerminalView& view)
{
    std::vector<std::string> lines;
    // The whole line must be groups of a space and two hex digits, so " 1b 5b 41" counts while a
    // prompt or the echoed command does not.
    static const QRegularExpression hex(QStringLiteral("^( [0-9a-f]{2})+$"));
    const QString text = QString::fromStdString(screen_text(view.engine().snapshot()));
    for (const QString& line : text.split(u'\n')) {
        if (hex.match(line).hasMatch())
            lines.push_back(line.toStdString());
    }
    return lines;
}

// Each key makes the full trip: the view encodes it, the pty carries it, `dd` reads it in raw mode
// and `od` prints it back onto the screen. The rows of the table depend on their order, since the
// tilde changes the terminal's mode for the rows after it.
TEST_F(TerminalViewTest, KeysReachARealPtyAsXtermBytes)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the shell of a Windows pseudo-console is cmd.exe, not the POSIX shell these commands are for";
#endif
    auto view = open(std::make_shared<LocalTerminalTarget>(), {1000, 700});
    ASSERT_TRUE(wait_until([&] { return view->engine().status().kind == TransportStatus::Kind::Connected; }));
    // Each read of the raw tty becomes one hex line; "~" switches on application cursor keys.
    view->engine().write_input("stty raw -echo; stty opost onlcr; clear; while :; do b=$(dd bs=64 count=1 "
                               "2>/dev/null | od -An -tx1 -v); echo \"$b\"; [ \"$b\" = \" 7e\" ] && "
                               "printf '\\033[?1h'; done\r");
    ASSERT_TRUE(wait_until([&] { return view->engine().snapshot().cursor_row == 0 || !od_lines(*view).empty(); }));

    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        const char* hex; // nullptr: nothing is sent
    };
    // In " 1b 5b 31 3b 38 44" the 38 is the digit 8, xterm's modifier number: 1, plus 1 for Shift,
    // 2 for Alt and 4 for Ctrl. Alt alone puts 1b before the key's own bytes, as in " 1b 78" for
    // x. Up appears twice: 5b before the tilde row has switched the cursor keys, 4f after it.
    const Row rows[] = {
        {"Up", Qt::Key_Up, Qt::NoModifier, {}, " 1b 5b 41"},
        {"Tilde", Qt::Key_AsciiTilde, Qt::NoModifier, QStringLiteral("~"), " 7e"},
        {"UpAppCursor", Qt::Key_Up, Qt::NoModifier, {}, " 1b 4f 41"},
        {"CtrlAltShiftLeft",
         Qt::Key_Left,
         Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
         {},
         " 1b 5b 31 3b 38 44"},
        {"CtrlC", Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), " 03"},
        {"AltX", Qt::Key_X, Qt::AltModifier, QStringLiteral("x"), " 1b 78"},
        {"F5", Qt::Key_F5, Qt::NoModifier, {}, " 1b 5b 31 35 7e"},
        {"AltEnter", Qt::Key_Return, Qt::AltModifier, QStringLiteral("\r"), " 1b 0d"},
        {"SuperA", Qt::Key_A, Qt::MetaModifier, QStringLiteral("a"), nullptr},
        {"CtrlAlone", Qt::Key_Control, Qt::ControlModifier, {}, nullptr},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), " 09"},
        {"Letter", Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"), " 7a"},
    };
    // The whole list is compared after every key, not just the newest line. A key that should send
    // nothing but did would add a line of its own or lengthen the next one, and both break the
    // match. The table ends with a key that sends, so each silent row is followed by a check.
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        send_key(row.key, row.mods, row.text);
        if (!row.hex)
            continue; // checked by the next row: nothing may come before its line
        expected.push_back(row.hex);
        ASSERT_TRUE(wait_until([&] { return od_lines(*view).size() >= expected.size(); }));
        EXPECT_EQ(od_lines(*view), expected);
        if (row.key == Qt::Key_AsciiTilde) {
            // The shell prints the mode switch after the hex line, so seeing " 7e" does not yet
            // mean that the mode is set. Without this wait the next Up could still be encoded as
            // 1b 5b 41.
            ASSERT_TRUE(wait_until([&] { return (view->engine().lock_terminal()->mode() & Mode::AppCursor) != 0; }));
        }
    }
    EXPECT_EQ(QApplication::focusWidget(), view->focus_handle()); // Tab did not move the focus
}

TEST_F(TerminalViewTest, ResizeReachesThePtyOncePerSize)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the shell of a Windows pseudo-console is cmd.exe, not the POSIX shell these commands are for";
#endif
    auto view = open(std::make_shared<LocalTerminalTarget>(), {700, 420});
    ASSERT_TRUE(wait_until([&] { return view->engine().status().kind == TransportStatus::Kind::Connected; }));
    ASSERT_TRUE(wait_until([&] { return view->last_size() != TerminalSize{}; }));
    // The first size equals the one the view was opened with and so covers a resize that changes
    // nothing; the second one shrinks the grid.
    for (QSize size : {QSize(700, 420), QSize(520, 300)}) {
        view->resize(size);
        // Paints at once instead of waiting for the event loop, so that `painted_geometry` can
        // catch up with the new size.
        view->repaint();
        const TerminalSize before = view->last_size();
        ASSERT_TRUE(wait_until([&] {
            return view->painted_geometry() && view->last_size().columns == view->painted_geometry()->columns &&
                   view->last_size().lines == view->painted_geometry()->lines;
        }));
        // `stty size` prints rows before columns, so a grid of 80 columns and 24 lines has to read
        // "24 80".
        const std::string want =
            std::to_string(view->last_size().lines) + " " + std::to_string(view->last_size().columns);
        // The typed command shows "S:$(" on the screen, so it cannot be mistaken for the answer.
        // The newline in the search below closes the number: "S:24 8" would otherwise be found
        // inside "S:24 80".
        view->engine().write_input("echo S:$(stty size)\r");
        ASSERT_TRUE(wait_until([&] {
            return screen_text(view->engine().snapshot()).find("S:" + want + "\n") != std::string::npos;
        })) << screen_text(view->engine().snapshot())
            << " wanted " << want << " before " << before.columns;
    }
}

TEST_F(TerminalViewTest, OneEngineResizePerDistinctSize)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this, {640, 400});
    // The size from opening has to be consumed first, or it would be counted as one of the resizes
    // under test.
    settle_resizes(*target, *view);
    std::vector<TerminalSize> resizes;
    const TerminalSize first = view->last_size();
    // The test relies on these two extra pixels in width and one in height not completing another
    // column or line. The grid then stays the same and no message may be sent for it.
    view->resize(642, 401); // less than a cell
    view->repaint();
    QApplication::processEvents();
    view->resize(400, 300);
    ASSERT_TRUE(wait_until([&] { return view->last_size() != first; }));
    view->repaint();
    QApplication::processEvents();
    ASSERT_TRUE(wait_until([&] {
        (void)written(*target, &resizes);
        return !resizes.empty();
    }));
    // Another paint at an unchanged size must not send the size again; the read after it would
    // pick up such a duplicate.
    view->repaint();
    QApplication::processEvents();
    (void)written(*target, &resizes);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0], view->last_size());
    EXPECT_GE(resizes[0].columns, 2u);
}

// The rectangle of every paint event a widget gets.
class PaintRecorder : public QObject
{
public:
    // Returning false passes the event on, so the watched widget still paints as usual. What is
    // kept is the bounding rectangle of the painted region.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
    std::vector<QRect> rects;
};

void settle_paints()
{
    // Handling one event may post another, such as an update that leads to a paint, so a single
    // round could stop halfway. This does not wait for time to pass: work that a thread or a timer
    // delivers later is not covered.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The surface's resize hands the new grid to the engine before anything
// is painted: one rewrap, one frame, already at the new grid.
TEST_F(TerminalViewTest, AResizeIsOneRewrapAndOneFrameAtTheNewGrid)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this, {640, 400});
    view->repaint();
    settle_paints();
    // Paints and sizes from opening are flushed before the recorder is installed, so that the
    // counts below belong to the one resize.
    settle_resizes(*target, *view);
    std::vector<TerminalSize> resizes;
    const TerminalSize before = view->last_size();
    PaintRecorder paints;
    view->focus_handle()->installEventFilter(&paints);

    view->resize(420, 300);
    // No event loop turn lies between the resize and this check, so a size that was merely
    // scheduled for later would fail here.
    EXPECT_NE(view->last_size(), before) << "applied in the resize event";
    ASSERT_TRUE(wait_until([&] {
        (void)written(*target, &resizes);
        return !resizes.empty() && !paints.rects.empty();
    }));
    // Waiting stopped at the first message and the first frame. Settling and reading once more
    // gives a surplus resize or paint the chance to show up in the exact counts.
    settle_paints();
    (void)written(*target, &resizes);
    EXPECT_EQ(resizes.size(), 1u);
    EXPECT_EQ(paints.rects.size(), 1u);
    ASSERT_TRUE(view->painted_geometry());
    EXPECT_EQ(view->painted_geometry()->columns, view->last_size().columns);
    EXPECT_EQ(view->painted_geometry()->lines, view->last_size().lines);
    view->focus_handle()->removeEventFilter(&paints);
}

// Output repaints the rows it changed (an echoed key its own row), not the
// whole grid; a change of the grid's place in the scrollback repaints it all.
TEST_F(TerminalViewTest, OutputRepaintsOnlyTheRowsItChanged)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this, {640, 400});
    std::string lines;
    // Sixty lines are more than the view can show, so the surplus goes into the scrollback, which
    // the scroll at the end of the test needs.
    for (int i = 0; i < 60; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    feed(*target, lines);
    ASSERT_TRUE(wait_until([&] { return view->engine().snapshot().history_size > 20; }));
    view->repaint();
    settle_paints();
    const double line_height = view->painted_geometry()->line_height;
    // The row is taken before the output is fed. A single "x" stays on it and moves the cursor
    // just one column along, so old and new cursor position lie in the same row.
    const long cursor_row = view->engine().snapshot().cursor_row;
    PaintRecorder paints;
    view->focus_handle()->installEventFilter(&paints);

    feed(*target, "x");
    ASSERT_TRUE(wait_until([&] { return !paints.rects.empty(); }));
    // With a line height of 20 and the cursor on row 19, the top must be 380 and the height at
    // most 21. Line heights may be fractional, hence the rounding outwards and the one pixel of
    // slack.
    EXPECT_EQ(paints.rects.front().top(), int(std::floor(double(cursor_row) * line_height)));
    EXPECT_LE(paints.rects.front().height(), int(std::ceil(line_height)) + 1) << "one row";
    // A late repaint from the "x" must be over before the list is cleared, or it would be taken
    // for the first paint of the scroll.
    settle_paints();

    paints.rects.clear();
    view->engine().scroll(1);
    ASSERT_TRUE(wait_until([&] { return !paints.rects.empty(); }));
    EXPECT_TRUE(paints.rects.front().contains(view->focus_handle()->rect())) << "every row";
    view->focus_handle()->removeEventFilter(&paints);
}

// Engine events that arrive together are applied in one turn with one
// change, and turns come at most once per 16 ms frame: four hundred title
// changes in a row do not cost four hundred repaints.
TEST_F(TerminalViewTest, EventsThatArriveTogetherAreAppliedInFrames)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    int changes = 0;
    QObject::connect(view.get(), &TerminalView::changed, view.get(), [&] { ++changes; });
    // Started before the first event is sent, so the measured time covers every turn the limit
    // below has to allow for.
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 400; ++i)
        feed(*target, "\x1b]2;title " + std::to_string(i) + "\x07");
    ASSERT_TRUE(wait_until([&] { return view->engine().window_title() == "title 399"; }));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    // One turn at once, then one per frame; the cursor's blink repaints too.
    EXPECT_LE(changes, 2 + elapsed / 16 + elapsed / 500) << elapsed << " ms";
}

TEST_F(TerminalViewTest, PasteFollowsTheBracketedMode)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    (void)written(*target);
    // Holds both a CRLF and a lone CR. Each becomes a single LF, which leaves five bytes: a, LF,
    // b, LF, c.
    QApplication::clipboard()->setText(QStringLiteral("a\r\nb\rc"));
    view->paste_clipboard();
    ASSERT_TRUE(wait_until([&] { return true; }));
    std::string out;
    // The bytes may come in more than one message, and each read empties the queue, so the pieces
    // are joined until the expected length is there.
    ASSERT_TRUE(wait_until([&] { return (out += written(*target)).size() >= 5; }));
    EXPECT_EQ(out, "a\nb\nc");

    feed(*target, "\x1b[?2004h");
    // The paste is wrapped according to the mode at the time of pasting, so the engine must have
    // processed the switch first.
    ASSERT_TRUE(wait_until([&] { return (view->engine().lock_terminal()->mode() & Mode::BracketedPaste) != 0; }));
    // The text contains the sequence that ends a bracketed paste. Sent unchanged, it would end the
    // paste after the x, and the program would take the y for typed input.
    QApplication::clipboard()->setText(QStringLiteral("x\x1b[201~y"));
    view->paste_clipboard();
    out.clear();
    // Six bytes open the paste, seven remain of the text once its escape byte is dropped
    // ("x[201~y"), and six close it, which makes 19.
    ASSERT_TRUE(wait_until([&] { return (out += written(*target)).size() >= 19; }));
    EXPECT_EQ(out, "\x1b[200~x[201~y\x1b[201~");
}

TEST_F(TerminalViewTest, InputMethodCommitIsSentOncePreeditNever)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    (void)written(*target);
    view->repaint();
    // With no composition the rectangle is the cursor's own cell, which serves as the reference
    // for the caret position checked below.
    const QRect cursor_cell = view->focus_handle()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_FALSE(cursor_cell.isEmpty());
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(view->focus_handle(), &preedit);
    EXPECT_EQ(view->composition(), QStringLiteral("ni"));
    view->repaint();
    // The candidate window follows the caret at the composition's end.
    const int caret_left = view->focus_handle()->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    // Two narrow letters put the caret two cells to the right of the cursor. With cells 8 wide and
    // the cursor at 0 that is about 16, and the limits are 8 and 24, which leaves room for
    // rounding.
    EXPECT_GT(caret_left, cursor_cell.left() + cursor_cell.width());
    EXPECT_LT(caret_left, cursor_cell.left() + 3 * cursor_cell.width());
    // The event carries no preedit text, so it both commits the characters and ends the
    // composition.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你好"));
    QApplication::sendEvent(view->focus_handle(), &commit);
    std::string out;
    // Two characters of three UTF-8 bytes each make six. The exact comparison that follows also
    // proves that the letters "ni" were never sent.
    ASSERT_TRUE(wait_until([&] { return (out += written(*target)).size() >= 6; }));
    EXPECT_EQ(out, "你好");
    EXPECT_TRUE(view->composition().isEmpty());
    view->reset_transient_state();
    EXPECT_FALSE(view->focus_handle()->inputMethodQuery(Qt::ImCursorRectangle).toRect().isEmpty());
}

// Keys, typed text and pastes that come before the session runs are held
// and sent in order once it does, after the size the view measured; a
// session that never runs drops them.
TEST_F(TerminalViewTest, InputTypedWhileStartingArrivesOnceConnected)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = open(target);
    ASSERT_EQ(view->engine().status().kind, TransportStatus::Kind::Starting);
    // The view tells the platform that it takes no input method yet, but the commit event further
    // down is sent to the widget directly and still has to be held.
    EXPECT_FALSE(view->focus_handle()->inputMethodQuery(Qt::ImEnabled).toBool()) << "input methods while starting";
    send_key(Qt::Key_L, Qt::NoModifier, QStringLiteral("l"));
    send_key(Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral(" 中"));
    QApplication::sendEvent(view->focus_handle(), &commit);
    send_key(Qt::Key_Return);
    QApplication::clipboard()->setText(QStringLiteral("p\r\n"));
    view->paste_clipboard();
    std::vector<std::string> order;
    // Writes and resizes go into one list, because `written` would lose their order relative to
    // each other, and that order is what this test checks.
    auto collect = [&] {
        while (auto m = target->seen.try_recv()) {
            if (auto* w = std::get_if<message::Write>(&*m))
                order.push_back("write " + w->bytes);
            else if (auto* r = std::get_if<message::Resize>(&*m))
                order.push_back("resize " + std::to_string(r->size.columns));
        }
    };
    // Gives anything wrongly sent early the chance to arrive. Resizes are allowed before the
    // session runs, writes are not.
    QApplication::processEvents();
    collect();
    for (const std::string& m : order)
        EXPECT_EQ(m.rfind("resize", 0), 0u) << "sent before the session ran: " << m;

    (void)target->feed.send(transport_event::Connected{});
    ASSERT_TRUE(wait_until([&] {
        collect();
        return !order.empty() && order.back().rfind("write", 0) == 0;
    }));
    // The keys, the committed text, Return and the paste come out as one write in the order they
    // were entered. Return was sent without text and still gives CR, and the pasted CRLF became
    // LF.
    EXPECT_EQ(order.back(), "write ls 中\rp\n");
    EXPECT_TRUE(view->focus_handle()->inputMethodQuery(Qt::ImEnabled).toBool());
    const std::string measured = "resize " + std::to_string(view->last_size().columns);
    EXPECT_NE(std::find(order.begin(), order.end(), measured), order.end()) << "the measured size was never sent";
    // The last entry is the write, at index size - 1, so the measured size must stand before it.
    // With the list "resize 80", "write ..." that is 0 < 1. A program that got its input first
    // would start with the wrong size.
    EXPECT_LT(std::find(order.begin(), order.end(), measured) - order.begin(), std::ptrdiff_t(order.size() - 1));
}

// Covers both moments: the x is typed while the session is still starting, the y after it has
// failed. Neither may reach the transport, though resizes may, since `written` leaves them out of
// its result.
TEST_F(TerminalViewTest, InputTypedForASessionThatFailsIsDropped)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = open(target);
    send_key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    (void)target->feed.send(transport_event::Failed{"无法连接"});
    ASSERT_TRUE(wait_until([&] { return view->engine().status().kind == TransportStatus::Kind::Failed; }));
    send_key(Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
    QApplication::processEvents();
    EXPECT_EQ(written(*target), "");
}

TEST_F(TerminalViewTest, ClickCountsSelectWordsAndLines)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    // The blanks at the end are deliberate: the line selection below must come back without them.
    feed(*target, "hello brave world   \r\n");
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).starts_with("hello brave"); }));
    view->repaint();
    ASSERT_TRUE(view->painted_geometry().has_value());
    const auto& g = *view->painted_geometry();
    // "hello " fills columns 0 to 5 and "brave" columns 6 to 10, so 7.5 is the middle of the r.
    // Half a line height is the middle of the first row.
    const QPointF on_brave(g.cell_width * 7.5, g.line_height * 0.5);
    // Sends plain presses and releases, never Qt's double-click event, so the view has to count
    // the series itself. Separate calls follow each other at the same spot and therefore continue
    // one series.
    auto click = [&](int times) {
        for (int i = 0; i < times; ++i) {
            QMouseEvent press(QEvent::MouseButtonPress, on_brave, on_brave, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(view->focus_handle(), &press);
            QMouseEvent release(QEvent::MouseButtonRelease, on_brave, on_brave, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(view->focus_handle(), &release);
        }
    };
    click(2);
    EXPECT_EQ(view->copy_selection(), "brave");
    click(1); // the third click of the series
    EXPECT_EQ(view->copy_selection(), "hello brave world\n");
    // A fourth click keeps the line selected; it neither clears the selection nor starts again
    // with a word.
    click(1);
    EXPECT_EQ(view->copy_selection(), "hello brave world\n");
}

// OSC 10 and 11 tell a program the colours it is shown in, so that vim
// and others pick a matching scheme; a theme switch changes the answer.
TEST_F(TerminalViewTest, ColorQueriesAnswerTheThemeInUseAndFollowItsSwitch)
{
    ui::ThemeManager& themes = ui::Kit::init().themes();
    // The theme manager is shared by the process, so the starting mode is set here and not assumed
    // from whatever ran before.
    themes.set_mode(ui::ThemeMode::Light);
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    // Builds the expected answer. Colours are reported with 16 bits per channel, made by writing
    // the 8-bit value twice: 1e becomes 1e1e.
    auto reply = [](const QColor& c) {
        char text[64];
        std::snprintf(text, sizeof text, "\x1b]11;rgb:%02x%02x/%02x%02x/%02x%02x\x07", c.red(), c.red(), c.green(),
                      c.green(), c.blue(), c.blue());
        return std::string(text);
    };
    const QColor light = terminal_theme_colors(ui::Kit::theme()).background;
    // Makes sure that the two modes really have different backgrounds, or the same answer could
    // satisfy both halves of the test.
    ASSERT_GT(light.lightness(), 128);
    feed(*target, "\x1b]11;?\x07");
    // Each poll empties the queue, so a match needs the complete answer in a single read with
    // nothing else around it.
    EXPECT_TRUE(wait_until([&] { return written(*target) == reply(light); }));

    themes.set_mode(ui::ThemeMode::Dark);
    const QColor dark = terminal_theme_colors(ui::Kit::theme()).background;
    ASSERT_LT(dark.lightness(), 128);
    // The same session is asked again without being reopened, so the answer must come from the
    // theme in use now and not from a copy taken at the start.
    feed(*target, "\x1b]11;?\x07");
    EXPECT_TRUE(wait_until([&] { return written(*target) == reply(dark); }));
    // A palette entry is answered from the appearance's own base colours.
    feed(*target, "\x1b]4;4;?\x07");
    EXPECT_TRUE(wait_until([&] { return written(*target) == "\x1b]4;4;rgb:4a4a/4a4a/ffff\x07"; }));
    // Switching back must change the palette answer for the same entry as well. It also leaves the
    // shared theme in light mode once this point is reached.
    themes.set_mode(ui::ThemeMode::Light);
    feed(*target, "\x1b]4;4;?\x07");
    EXPECT_TRUE(wait_until([&] { return written(*target) == "\x1b]4;4;rgb:0000/0000/eeee\x07"; }));
}

// Shift with page up, page down, home and end pages through the scrollback
// of the normal screen without sending anything; a full-screen program
// gets the keys.
TEST_F(TerminalViewTest, ShiftPageKeysScrollTheScrollbackWhileTheNormalScreenShows)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    feed(*target, lines);
    ASSERT_TRUE(wait_until([&] { return view->engine().snapshot().history_size > 200; }));
    (void)written(*target);
    // Supplies the page height and the length of the scrollback as they were before scrolling; the
    // offsets below are worked out from them.
    const TerminalSnapshot at_bottom = view->engine().snapshot();

    send_key(Qt::Key_PageUp, Qt::ShiftModifier);
    // A page is one line less than the screen, so one line of context stays visible: on 24 lines
    // the offset becomes 23. Two pages up and one down, 46 and then 23, end at the same place. The
    // view scrolls by itself while handling the key, so no wait is needed.
    EXPECT_EQ(view->engine().snapshot().display_offset, at_bottom.lines - 1);
    send_key(Qt::Key_PageUp, Qt::ShiftModifier);
    send_key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(view->engine().snapshot().display_offset, at_bottom.lines - 1);
    send_key(Qt::Key_Home, Qt::ShiftModifier);
    // The offset counts lines back from the newest output: the whole history is the top of the
    // scrollback, and 0 is the live screen again.
    EXPECT_EQ(view->engine().snapshot().display_offset, at_bottom.history_size);
    send_key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view->engine().snapshot().display_offset, 0u);
    QApplication::processEvents();
    EXPECT_EQ(written(*target), "") << "the program saw none of them";

    feed(*target, "\x1b[?1049h");
    ASSERT_TRUE(wait_until([&] { return view->engine().lock_terminal()->is_alt_screen(); }));
    send_key(Qt::Key_PageUp, Qt::ShiftModifier);
    // The program gets the plain page-up sequence; Shift is not encoded in it.
    EXPECT_TRUE(wait_until([&] { return written(*target) == "\x1b[5~"; }));
}

// Where the platform keeps a primary selection, a finished mouse selection
// is offered there; a middle click pastes it through the paste path
// (bracketed when the program asked). Without one it pastes the clipboard.
TEST_F(TerminalViewTest, MiddleClickPastesThroughThePastePath)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    feed(*target, "\x1b[?2004h");
    ASSERT_TRUE(wait_until([&] { return (view->engine().lock_terminal()->mode() & Mode::BracketedPaste) != 0; }));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Chooses the buffer the middle click is expected to read on this platform, so one test covers
    // both kinds.
    const QClipboard::Mode mode = clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard;
    clipboard->setText(QStringLiteral("one\r\ntwo"), mode);
    (void)written(*target);
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    // The press alone triggers the paste; no release follows. The line ending is converted just as
    // in a paste from the clipboard.
    QApplication::sendEvent(view->focus_handle(), &press);
    EXPECT_TRUE(wait_until([&] { return written(*target) == "\x1b[200~one\ntwo\x1b[201~"; }));
}

TEST_F(TerminalViewTest, CopyJoinsSoftWrapsAndKeepsWideCharacters)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this, {200, 300});
    // The text fed below is built from the column count, so the engine must have taken over the
    // narrow grid before the count is read.
    ASSERT_TRUE(wait_until([&] { return view->engine().size().columns < 80; }));
    const std::size_t columns = view->engine().size().columns;
    // The row of w is three characters too long. With 25 columns, 25 of them stand on row 0 and 3
    // on row 1, joined by a soft wrap, and the Chinese text is on row 2.
    feed(*target, std::string(columns + 3, 'w') + "\r\n中文 x\r\n");
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("中") != std::string::npos; }));
    view->repaint();
    const auto& g = *view->painted_geometry();
    // Turns grid positions into pixels; the fraction picks the place inside a cell, so 0.1 is the
    // left side of a column and 0.5 the middle of a line.
    auto at = [&](double column, double line) { return QPointF(g.cell_width * column, g.line_height * line); };
    QMouseEvent press(QEvent::MouseButtonPress, at(0.1, 0.5), at(0.1, 0.5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view->focus_handle(), &press);
    QMouseEvent move(QEvent::MouseMove, at(double(columns) + 0.0, 1.5), at(double(columns), 1.5), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->focus_handle(), &move);
    // The drag so far reached row 1, and the release happens on row 2. The Chinese text in the
    // copied result shows that the release still moves the end of the selection.
    QMouseEvent release(QEvent::MouseButtonRelease, at(double(columns), 2.5), at(double(columns), 2.5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->focus_handle(), &release);
    EXPECT_FALSE(view->is_selecting());
    // The soft wrap adds no newline, while the real line end does. The second cell of each wide
    // character adds nothing to the text.
    EXPECT_EQ(view->copy_selection(), std::string(columns + 3, 'w') + "\n中文 x");
}

// What printf wrote, copied from the screen and pasted back into the
// shell, is the same string again: the tab is not turned into spaces.
TEST_F(TerminalViewTest, CopiedTabPastesBackAsThePrintedText)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the shell of a Windows pseudo-console is cmd.exe, not the POSIX shell these commands are for";
#endif
    auto view = open(std::make_shared<LocalTerminalTarget>(), {800, 480});
    ASSERT_TRUE(wait_until([&] { return view->engine().status().kind == TransportStatus::Kind::Connected; }));
    view->engine().write_input("clear; printf 'a\\tb\\n'\r");
    // The tab moves from column 1 to the tab stop at column 8, so the screen shows seven blanks
    // between a and b.
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).starts_with("a       b\n"); }))
        << screen_text(view->engine().snapshot());
    view->repaint();
    const auto& g = *view->painted_geometry();
    // The b stands in column 8, right after the tab, and this is the middle of its cell.
    const QPointF on_b(g.cell_width * 8.5, g.line_height * 0.5);
    for (int i = 0; i < 3; ++i) { // a line selection
        QMouseEvent press(QEvent::MouseButtonPress, on_b, on_b, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->focus_handle(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, on_b, on_b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->focus_handle(), &release);
    }
    const std::optional<std::string> copied = view->copy_selection();
    ASSERT_EQ(copied, "a\tb\n");

    // Pasted once the command runs: while the shell still edits its line it
    // asks for pastes to come bracketed, which `read` would take in too.
    view->engine().write_input(
        "echo REA''DY; IFS= read -r got; [ \"$got\" = \"$(printf 'a\\tb')\" ] && echo SA''ME || echo DIF''FER\r");
    // The command spells the word as REA''DY, which the shell joins when it runs. The echoed
    // command line therefore does not match, and finding the word means that `read` is about to
    // take input. SAME and DIFFER are split for the same reason.
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("\nREADY\n") != std::string::npos; }))
        << screen_text(view->engine().snapshot());
    // The copied text ends in a newline, and that is what completes the `read`. The empty IFS and
    // -r keep the shell from trimming the tab or treating backslashes specially.
    view->paste(*copied);
    // Either word ends the wait, so a wrong result is reported at once instead of after the
    // deadline.
    ASSERT_TRUE(wait_until([&] {
        const std::string screen = screen_text(view->engine().snapshot());
        return screen.find("\nSAME\n") != std::string::npos || screen.find("\nDIFFER\n") != std::string::npos;
    })) << screen_text(view->engine().snapshot());
    EXPECT_NE(screen_text(view->engine().snapshot()).find("\nSAME\n"), std::string::npos)
        << screen_text(view->engine().snapshot());
}

TEST_F(TerminalViewTest, FindBarDebouncesStepsAndHandsEscapeBack)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    feed(*target, "one cat\r\ntwo cat\r\nthree cat\r\n");
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("three") != std::string::npos; }));
    // Typed through the window, so the key passes the shortcut handling first. `send_key` would
    // hand the press directly to the terminal surface.
    type_key(*view, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(view->is_find_open());
    auto* input = view->findChild<QLineEdit*>(QStringLiteral("terminal-find"));
    auto* count = view->findChild<QLabel*>(QStringLiteral("terminal-find-count"));
    auto* next = view->findChild<QToolButton*>(QStringLiteral("terminal-find-next"));
    ASSERT_TRUE(input && count && next);
    EXPECT_EQ(QApplication::focusWidget(), input);
    EXPECT_FALSE(view->is_focused());

    // Maps a letter to its key code by its distance from 'a': c is two further on, which gives
    // Qt::Key_C.
    for (QChar c : QStringLiteral("cat"))
        type_key(*view, c.unicode() - 'a' + Qt::Key_A, Qt::NoModifier);
    // The search waits for a pause in typing, and until it has run the bar shows no count, because
    // a number would belong to older text.
    EXPECT_TRUE(view->is_search_pending());
    EXPECT_FALSE(count->isVisibleTo(view.get()));
    ASSERT_TRUE(wait_until([&] { return !view->is_search_pending(); }));
    EXPECT_TRUE(count->isVisibleTo(view.get()));
    const QString first = count->text();
    // Two forms are accepted: the total alone, or a position and the total such as 1/3, depending
    // on whether a match is already current.
    EXPECT_TRUE(first == QStringLiteral("3 项") || first.endsWith(QStringLiteral("/3"))) << first.toStdString();
    EXPECT_TRUE(next->isEnabled());

    type_key(*view, Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(count->text().endsWith(QStringLiteral("/3")));
    const QString after_next = count->text();
    // Shift+Enter steps the other way, so the position shown must differ from the one after Enter.
    type_key(*view, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_NE(count->text(), after_next);

    // Typing then Enter within the pause searches the new text without stepping.
    type_key(*view, Qt::Key_X, Qt::NoModifier);
    type_key(*view, Qt::Key_Return, Qt::NoModifier);
    // Enter ran the waiting search at once. The text is now "catx", which matches nothing, so
    // there is also nothing to step to.
    EXPECT_FALSE(view->is_search_pending());
    EXPECT_EQ(count->text(), QStringLiteral("无结果"));
    EXPECT_FALSE(next->isEnabled());

    (void)written(*target);
    type_key(*view, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(view->is_find_open());
    EXPECT_FALSE(view->engine().has_search());
    EXPECT_EQ(QApplication::focusWidget(), view->focus_handle());
    // The first Escape belongs to the find bar and must not reach the program. Once the focus is
    // back on the terminal, the next one is sent as the single escape byte.
    EXPECT_EQ(written(*target), "");
    type_key(*view, Qt::Key_Escape, Qt::NoModifier);
    std::string out;
    ASSERT_TRUE(wait_until([&] { return !(out += written(*target)).empty(); }));
    EXPECT_EQ(out, "\x1b");
}

TEST_F(TerminalViewTest, ContextMenuEntriesFollowTheState)
{
    auto target = std::make_shared<ScriptedTarget>();
    auto view = connected(target, *this);
    // With text on the clipboard, an empty clipboard cannot be the reason when the paste entry
    // turns out disabled at the end.
    QApplication::clipboard()->setText(QStringLiteral("x"));
    // Finds an entry by the label it shows and returns null if there is none, so a renamed label
    // makes the lookup fail too.
    auto entry = [](QMenu& menu, const QString& text) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->text() == text)
                return a;
        return nullptr;
    };
    auto menu = view->build_context_menu();
    ASSERT_TRUE(entry(*menu, QStringLiteral("复制")));
    // Nothing is selected yet, so there is nothing to copy.
    EXPECT_FALSE(entry(*menu, QStringLiteral("复制"))->isEnabled());
    EXPECT_TRUE(entry(*menu, QStringLiteral("粘贴"))->isEnabled());
    EXPECT_TRUE(entry(*menu, QStringLiteral("清屏"))->isEnabled());
    feed(*target, "\x1b[?1049h");
    ASSERT_TRUE(wait_until([&] { return view->engine().lock_terminal()->is_alt_screen(); }));
    // The state is read while the menu is being built, so a new menu is needed after each change;
    // the old one is not consulted again.
    menu = view->build_context_menu();
    EXPECT_FALSE(entry(*menu, QStringLiteral("清屏"))->isEnabled());
    EXPECT_EQ(menu->actions().back()->text(), QStringLiteral("清屏")); // no tab entries in a local view
    // Input can no longer be delivered after this, and the very next menu must show it without a
    // wait in between.
    view->engine().disconnect();
    menu = view->build_context_menu();
    EXPECT_FALSE(entry(*menu, QStringLiteral("粘贴"))->isEnabled());
}

TEST_F(TerminalViewTest, LocalTabShowsTheExitBannerAndRestarts)
{
#if defined(_WIN32)
    QUORVEX_REQUIRE_REAL_WINDOWS("wine's pseudo-console has no ResizePseudoConsole, so the shell's first resize fails");
#endif
    // Earlier tests may have changed the shared font settings; this puts the defaults back before
    // the panel measures itself.
    set_terminal_font_settings({});
    auto panel = std::make_unique<LocalTerminalPanel>(3, std::make_shared<LocalTerminalTarget>());
    panel->resize(700, 400);
    panel->show();
    EXPECT_EQ(panel->title(), QStringLiteral("本地终端 3"));
    auto* banner = panel->findChild<QWidget*>(QStringLiteral("local-terminal-exit"));
    ASSERT_TRUE(banner);
    ASSERT_TRUE(wait_until([&] { return panel->view()->engine().status().kind == TransportStatus::Kind::Connected; }));
    EXPECT_FALSE(banner->isVisibleTo(panel.get()));
    // The exit status has to travel from the shell through the engine to the banner, whose text
    // must name the same 4.
    panel->view()->engine().write_input("exit 4\r");
    ASSERT_TRUE(wait_until([&] { return banner->isVisibleTo(panel.get()); }));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("local-terminal-exit-text"))->text(),
              QStringLiteral("已退出（退出码 4）"));
    EXPECT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("restart-local-terminal-3")));
    panel->restart();
    ASSERT_TRUE(wait_until([&] { return !banner->isVisibleTo(panel.get()); }));
    panel->on_removed();
}

} // namespace
} // namespace quorvex::terminal

namespace quorvex::terminal {
namespace {

// Pictures for a person to look at: set QUORVEX_SCREENSHOT_DIR to write them.
TEST_F(TerminalViewTest, Screenshots)
{
    const char* dir = std::getenv("QUORVEX_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "QUORVEX_SCREENSHOT_DIR not set";
    auto view = open(std::make_shared<LocalTerminalTarget>(), {900, 520});
    ASSERT_TRUE(wait_until([&] { return view->engine().status().kind == TransportStatus::Kind::Connected; }));
    view->engine().write_input(
        "clear; ls --color=always -la /usr; printf '中文测试 全角ＡＢ e\\314\\201 \\033[1mbold\\033[0m "
        "\\033[4munder\\033[0m \\033[7minverse\\033[0m \\033[2mdim\\033[0m\\n'; for i in $(seq 0 15); do printf "
        "'\\033[48;5;%sm  ' $i; done; printf '\\033[0m\\n'; echo DONE\r");
    // The newline before the word tells the output from the typed command, where DONE follows a
    // blank.
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("\nDONE") != std::string::npos; }));
    // A selection over the Chinese text and the attributes after it.
    const auto snap = view->engine().snapshot();
    const std::string screen = screen_text(snap);
    // Rows are separated by newlines in the screen text, so the number of newlines before the
    // Chinese text is its row: five of them mean row 5, counted from 0.
    const long cjk_row = long(std::count(screen.begin(), screen.begin() + long(screen.find("中文")), '\n'));
    view->engine().start_selection(SelectionKind::Simple, GridPoint{int(cjk_row), 2}, Side::Left);
    view->engine().update_selection(GridPoint{int(cjk_row), 30}, Side::Right);
    // The same screen and selection are saved once per theme, so the two pictures differ in
    // colours alone.
    for (auto mode : {ui::ThemeMode::Light, ui::ThemeMode::Dark}) {
        ui::Kit::init().themes().set_mode(mode);
        view->repaint();
        view->grab().save(QString::fromUtf8(dir) + (mode == ui::ThemeMode::Light ? "/light.png" : "/dark.png"));
    }
    view->engine().write_input("vim -u NONE -c 'set nu' /etc/passwd\r");
    ASSERT_TRUE(wait_until([&] { return view->engine().lock_terminal()->is_alt_screen(); }));
    // The switch to the alternate screen comes before the file is drawn, so the picture waits for
    // some of its text as well.
    ASSERT_TRUE(wait_until([&] { return screen_text(view->engine().snapshot()).find("root") != std::string::npos; }));
    view->repaint();
    view->grab().save(QString::fromUtf8(dir) + "/vim.png");
    view->engine().write_input("\x1b:q!\r");
    // The theme is shared by the process, so the mode is set back after the loop left it dark.
    ui::Kit::init().themes().set_mode(ui::ThemeMode::Light);
}

} // namespace
} // namespace quorvex::terminal

namespace quorvex::terminal {
namespace {

TEST(TerminalFontPreview, HeightFollowsTheSnappedLineHeight)
{
#if defined(_WIN32)
    GTEST_SKIP() << "names the fonts of the Linux build (fonts-noto-cjk, DejaVu), which Windows does not have";
#endif
    set_terminal_font_settings({});
    TerminalFontPreview preview(QStringLiteral("terminal-font-preview"),
                                {QStringLiteral("a"), QStringLiteral("中文"), QStringLiteral("3"), QStringLiteral("4"),
                                 QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")});
    // By the caption below, 13 px times 1.54 is 20.02, which is snapped to 20 so that rows fall on
    // whole pixels. The seven sample lines then make 7 x 20 = 140.
    EXPECT_DOUBLE_EQ(preview.line_height(), 20.0);
    EXPECT_EQ(preview.sizeHint().height(), 140);
    EXPECT_EQ(preview.caption(), theme_monospace_family() + QStringLiteral(" 13 px，行高 1.54"));
    EXPECT_TRUE(QFontDatabase::families().contains(theme_monospace_family()));
    // A chosen family leads the cell font; the theme's is the default.
    settings::TerminalFontSettings chosen;
    chosen.family = "Noto Sans Mono CJK SC";
    chosen.size = 15.0f;
    chosen.line_height = 1.2f;
    // The preview already exists at this point; its caption must follow the new settings without
    // the widget being built again.
    set_terminal_font_settings(chosen);
    EXPECT_EQ(preview.caption(), QStringLiteral("Noto Sans Mono CJK SC 15 px，行高 1.2"));
    EXPECT_EQ(terminal_qfont(chosen).families().front(), QStringLiteral("Noto Sans Mono CJK SC"));
    EXPECT_EQ(terminal_qfont({}).families().front(), theme_monospace_family());
    // A family that is not installed must not lead the font. The theme's family takes its place,
    // so the terminal still gets a font that exists.
    chosen.family = "No Such Mono";
    EXPECT_EQ(terminal_qfont(chosen).families().front(), theme_monospace_family());
    // Puts the shared settings back, so that the chosen font and size do not carry over into tests
    // that run later.
    set_terminal_font_settings({});
    preview.resize(300, 140);
    (void)preview.grab(); // paints without the terminal
}

} // namespace
} // namespace quorvex::terminal

#include "terminal/terminal_paint.h"

#include <QImage>
#include <QPainter>

namespace quorvex::terminal {
namespace {

// One screen row laid out as the grid stores it: a wide character takes
// its cell and a spacer cell; `flags` go on every character's cell.
TerminalSnapshot row_snapshot(const std::u32string& text, std::size_t columns, std::uint16_t flags = 0)
{
    // For "a中" in four columns the cells are: a, the wide character, its spacer, and a blank.
    // Characters that do not fit are dropped, and unused cells keep their default contents.
    TerminalSnapshot snap;
    snap.columns = columns;
    snap.lines = 1;
    snap.cells.resize(columns);
    std::size_t c = 0;
    for (char32_t ch : text) {
        if (c >= columns)
            break;
        SnapshotCell& cell = snap.cells[c];
        append_utf8(cell.text, ch);
        cell.flags = flags;
        // In the last column there is no room for the spacer, so a wide character there is stored
        // without the wide flag.
        if (char_width(ch) == 2 && c + 1 < columns) {
            cell.flags |= CellFlag::WideChar;
            // The spacer gets its own flag and none of the attributes, so a painter has to take
            // underline and strike-through from the first cell.
            snap.cells[++c].flags = CellFlag::WideCharSpacer;
        }
        ++c;
    }
    return snap;
}

// Keeps the picture together with the metrics it was painted with, so pixel checks use the same
// column positions as the painter.
struct PaintedRow {
    QImage image;
    GridMetrics metrics;
    // Device-independent x of column c, as the painter places it.
    double column_x(std::size_t c) const { return std::round(double(c) * metrics.cell_width); }
    // Text is painted black on white, so anything darker than mid-grey counts as ink and faint
    // smoothing at the edges does not.
    bool ink_at(int x, int y) const { return qGray(image.pixel(x, y)) < 128; }
    // The leftmost and rightmost inked x between two columns, or none.
    std::optional<std::pair<int, int>> ink_between(std::size_t first, std::size_t last) const
    {
        // The range ends before column `last` and is cut off at the image's edge, so a caller may
        // name columns beyond the row.
        std::optional<std::pair<int, int>> span;
        for (int x = int(column_x(first)); x < int(column_x(last)) && x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (!ink_at(x, y))
                    continue;
                // The scan runs from left to right, so the first hit fixes the left end and later
                // ones push out the right end. Ink at 10, 11 and 14 gives (10, 14); gaps are not
                // reported.
                span = span ? std::pair(span->first, x) : std::pair(x, x);
                break;
            }
        }
        return span;
    }
};

// A caller that passes its own glyph store can check what is kept between paints; without one,
// each call starts from an empty store.
PaintedRow paint_row(const TerminalSnapshot& snap, TerminalGlyphs* reused = nullptr)
{
    settings::TerminalFontSettings font;
    font.size = 16.0f;
    PaintInput input;
    input.font = terminal_qfont(font);
    input.font_size = font.size;
    input.line_height_factor = 1.5f;
    input.theme.foreground = Qt::black;
    input.theme.background = Qt::white;
    input.theme.cursor = Qt::black;
    PaintedRow row;
    // Measured in two steps, because the image width depends on the cell width: a roomy probe
    // gives the cell, then the real size is set and measured. Cells 9.63 wide in 10 columns need
    // 96.3 pixels, rounded up to 97 so the last column is not cut. The lambda also fills
    // `input.size`, so it must run before the image is created.
    row.metrics = [&] {
        PaintInput probe = input;
        probe.size = QSizeF(4000, 100);
        GridMetrics m = measure_grid(probe);
        input.size = QSizeF(std::ceil(m.cell_width * double(snap.columns)), m.line_height);
        return measure_grid(input);
    }();
    row.image = QImage(input.size.toSize(), QImage::Format_RGB32);
    row.image.fill(Qt::white);
    QPainter painter(&row.image);
    TerminalGlyphs own;
    (void)paint_terminal(painter, snap, input, row.metrics, reused ? *reused : own);
    return row;
}

// The cursor: a focused block stands out from the cell under it and keeps
// its character readable; an unfocused terminal shows a hollow block.
TEST(PaintedCursor, BlockContrastsWithItsCellAndUnfocusedIsHollow)
{
    TerminalSnapshot snap = row_snapshot(U" b", 4); // a blank under the cursor: no glyph drawn on it
    snap.cursor_visible = true;
    snap.cursor_column = 0;
    snap.cells[0].background = Color::named(0); // a black cell, as `ls` colours draw them
    settings::TerminalFontSettings font;
    font.size = 16.0f;
    PaintInput input;
    input.font = terminal_qfont(font);
    input.font_size = font.size;
    input.line_height_factor = 1.5f;
    input.theme.foreground = QColor(0x20, 0x20, 0x20);
    input.theme.background = Qt::white;
    input.theme.cursor = QColor(0x20, 0x20, 0x20); // dark grey: lost on black
    input.size = QSizeF(200, 40);
    const GridMetrics m = measure_grid(input);
    // Snapshot and input are captured by reference, so a change made between two calls shows in
    // the next picture. Each call has its own glyph store and a fresh white image.
    auto paint = [&](bool focused) {
        input.focused = focused;
        QImage image(input.size.toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        TerminalGlyphs glyphs;
        (void)paint_terminal(painter, snap, input, m, glyphs);
        return image;
    };
    const int cx = int(m.cell_width / 2);
    const int cy = int(m.line_height / 2);
    const QImage focused = paint(true);
    // Both the theme's cursor colour and the cell are dark here, so a light pixel shows that the
    // painter did not use the cursor colour unchanged.
    EXPECT_GT(qGray(focused.pixel(1, cy)), 128) << "a light block on the black cell";

    // Back on the white default background, a dark outline and an empty inside can be told apart
    // by brightness.
    snap.cells[0].background = kDefaultBackground;
    const QImage unfocused = paint(false);
    EXPECT_LT(qGray(unfocused.pixel(0, cy)), 128) << "the outline";
    // Sampled one pixel below the top edge, so the outline may not be thicker than a single pixel
    // there.
    EXPECT_GT(qGray(unfocused.pixel(cx, 1)), 128) << "inside it the cell shows";
}

// One row of text and the place where its last character must appear, counted in cells and not in
// characters.
struct InkCase {
    const char* name;
    std::u32string text;
    std::size_t column; // of the last character, the one looked at
    std::size_t width;  // cells it owns
};
// Columns follow from the widths: seven wide characters take 14 cells, so the x after them is in
// column 14. The long row makes small errors visible: an advance wrong by 0.1 pixel would be 15
// pixels off after 150 cells.
const InkCase kInkCases[] = {
    {"ascii_after_many_cells", std::u32string(150, U'M') + U"x", 150, 1},
    {"cjk_from_a_fallback_font", U"ab中", 2, 2},
    {"ascii_after_wide_characters", U"中文测试，全角x", 14, 1},
    {"full_width_punctuation", U"a：", 1, 2},
    {"box_drawing_is_narrow", U"─│┼", 2, 1},
};

class PaintedGlyphs : public ::testing::TestWithParam<InkCase>
{
};

// Every glyph is inked inside the cells it owns, however far along the row:
// advances are the grid's, not the font's, and fallback fonts are found.
TEST_P(PaintedGlyphs, InkStaysInsideItsCells)
{
    const InkCase& c = GetParam();
    // Eight spare columns leave room for wide characters, which take two cells each. The eight
    // characters of the longest wide case need 15 cells and get 16.
    const PaintedRow row = paint_row(row_snapshot(c.text, c.text.size() + 8));
    const auto ink = row.ink_between(c.column, c.column + c.width);
    ASSERT_TRUE(ink) << "nothing drawn for the character";
    EXPECT_GE(ink->first, int(row.column_x(c.column)));
    // Looks at up to four columns after the character. They are blank in the snapshot, so ink
    // there can only have spilled over from it.
    EXPECT_FALSE(row.ink_between(c.column + c.width, c.column + c.width + 4)) << "ink beyond the character's cells";
}

// The case name becomes part of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, PaintedGlyphs, ::testing::ValuesIn(kInkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Glyphs are looked up once per font: repainting Chinese, symbols and
// Latin text reuses the fonts found the first time.
TEST(PaintedGlyphs, FallbackFontsAreFoundOnce)
{
    TerminalGlyphs glyphs;
    const auto snap = row_snapshot(U"终端连接文件主机测试 ─│┼ →← abc ＡＢＣ", 60);
    (void)paint_row(snap, &glyphs);
    const std::size_t fonts = glyphs.font_count();
    // One font for the Latin text and at least one more for the Chinese; a count of one would mean
    // that no other font had been looked up.
    EXPECT_GE(fonts, 2u) << "no fallback font for the Chinese text";
    EXPECT_LE(fonts, 4u);
    // Each round paints with a new painter into a new image and shares just the glyph store, so an
    // unchanged count shows that the fonts are kept there.
    for (int i = 0; i < 3; ++i)
        (void)paint_row(snap, &glyphs);
    EXPECT_EQ(glyphs.font_count(), fonts);
}

// A wide character's underline and strike-through cover both of its cells,
// although only its first cell carries the attribute.
TEST(PaintedDecorations, WideCharacterLinesSpanBothCells)
{
    for (std::uint16_t flag : {CellFlag::Underline, CellFlag::Strikeout}) {
        const PaintedRow row = paint_row(row_snapshot(U"中", 4, flag));
        // The middle of the third cell, which is blank. A line that runs on into it is too long.
        const int after = int(row.column_x(2) + row.metrics.cell_width / 2);
        // A row whose pixels are inked from the first cell's left edge to the second cell's right edge.
        bool found = false;
        for (int y = 0; y < row.image.height() && !found; ++y) {
            bool full = true;
            // One pixel is left out at either end to allow for rounding of the cell edges. The run
            // in between must have no gap, which is what separates a drawn line from strokes of
            // the character.
            for (int x = int(row.column_x(0)) + 1; x < int(row.column_x(2)) - 1 && full; ++x)
                full = row.ink_at(x, y);
            found = full && !row.ink_at(after, y);
        }
        EXPECT_TRUE(found) << (flag == CellFlag::Underline ? "underline" : "strike-through");
    }
}

} // namespace
} // namespace quorvex::terminal

namespace quorvex::terminal {
namespace {

// Makes a frame digest with one number per row. The numbers stand in for row contents and matter
// just by being equal or different.
FrameDigest digest_of_rows(std::vector<std::uint64_t> rows, long cursor_row)
{
    FrameDigest d;
    d.columns = 80;
    // Has to be read before `rows` is moved from at the end, since its size can no longer be
    // relied on after that.
    d.lines = rows.size();
    d.cursor_visible = true;
    d.cursor_row = cursor_row;
    d.rows = std::move(rows);
    return d;
}

// A change to one frame and the rows it should cost. Spans are half-open: {3, 4} is row 3 alone.
struct DamageCase {
    const char* name;
    std::function<void(FrameDigest&)> change;
    RowSpan want;
};

// The starting frame has eight rows, numbered 10 to 17, and the cursor on row 2, so 99 differs
// from each of them. Moving the cursor to row 5 gives {2, 6}: the old row must lose it and the new
// one show it, and a single span covers what lies between. Width, scroll position, colours and
// reverse screen affect every row, hence {0, 8}.
const DamageCase kDamageCases[] = {
    {"nothing", [](FrameDigest&) {}, RowSpan{}},
    {"one_row", [](FrameDigest& d) { d.rows[3] = 99; }, RowSpan{3, 4}},
    {"two_rows_and_what_lies_between", [](FrameDigest& d) { d.rows[1] = d.rows[4] = 99; }, RowSpan{1, 5}},
    {"cursor_moved_down", [](FrameDigest& d) { d.cursor_row = 5; }, RowSpan{2, 6}},
    {"cursor_column_only", [](FrameDigest& d) { d.cursor_column = 7; }, RowSpan{2, 3}},
    {"width_changed", [](FrameDigest& d) { d.columns = 60; }, RowSpan{0, 8}},
    {"scrolled_back", [](FrameDigest& d) { d.display_offset = 3; }, RowSpan{0, 8}},
    {"colour_set", [](FrameDigest& d) { d.colours[257] = Rgb{1, 2, 3}; }, RowSpan{0, 8}},
    {"reverse_screen", [](FrameDigest& d) { d.reverse_screen = true; }, RowSpan{0, 8}},
};

class FrameDamage : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(FrameDamage, RepaintsTheRowsThatChanged)
{
    const FrameDigest before = digest_of_rows({10, 11, 12, 13, 14, 15, 16, 17}, 2);
    // Starts as an exact copy, so the case's change is the sole difference between the two frames.
    FrameDigest after = before;
    GetParam().change(after);
    const RowSpan got = damaged_rows(before, after);
    EXPECT_EQ(got.first, GetParam().want.first);
    EXPECT_EQ(got.end, GetParam().want.end);
}

INSTANTIATE_TEST_SUITE_P(All, FrameDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// WCAG 2 contrast of two opaque colours, 1 to 21.
double contrast_ratio(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        // Undoes the sRGB encoding, with a straight line for very dark values and a power curve
        // above, since luminance has to be summed from linear light.
        auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Holds the function and not its result, so the theme is built when the test runs and not while
// the cases are being registered.
struct AppearanceCase {
    const char* name;
    ui::Theme (*theme)();
};

class PaletteContrast : public ::testing::TestWithParam<AppearanceCase>
{
};

// Text in any of the sixteen base colours stays readable on the default
// background of each appearance (3:1), the default text more so (4.5:1),
// as the painter resolves them; the bright colours stay apart from the
// normal ones.
TEST_P(PaletteContrast, BaseColoursAndForegroundReadOnTheDefaultBackground)
{
    const TerminalThemeColors theme = terminal_theme_colors(GetParam().theme());
    // An empty table, so the colours come from the theme alone and not from anything a program has
    // set.
    const ColorTable no_overrides{};
    const QColor background = resolve_terminal_color(kDefaultBackground, theme, no_overrides);
    EXPECT_GE(contrast_ratio(resolve_terminal_color(kDefaultForeground, theme, no_overrides), background), 4.5);
    for (std::uint16_t i = 0; i < 16; ++i) {
        const QColor named = resolve_terminal_color(Color::named(i), theme, no_overrides);
        // A program can ask for one of these colours by name or by palette number, and both ways
        // have to give the same result.
        EXPECT_EQ(named, resolve_terminal_color(Color::indexed(std::uint8_t(i)), theme, no_overrides)) << i;
        EXPECT_GE(contrast_ratio(named, background), 3.0) << "colour " << i << " " << named.name().toStdString();
        if (i < 8) {
            // The bright form lies eight places further on: colour 1 pairs with 9. That is why
            // just the first eight are compared here.
            const QColor bright = resolve_terminal_color(Color::named(std::uint16_t(i + 8)), theme, no_overrides);
            EXPECT_GE(contrast_ratio(named, bright), 1.1) << "colour " << i << " and its bright form";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, PaletteContrast,
                         ::testing::Values(AppearanceCase{"Light", &ui::light_theme},
                                           AppearanceCase{"Dark", &ui::dark_theme}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvex::terminal
