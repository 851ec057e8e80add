// The UI kit on real widgets under the offscreen platform: key contexts and
// the key dispatcher, action bubbling, notifications, dialogs, theme, icons.

#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "ui/theme.h"

#include "support/image_checks.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace quorvex::ui {
namespace {

using ::testing::ElementsAre;

// The kit with the program's key map, as the program installs it.
Kit& kit_with_key_map()
{
    // The kit is shared by all tests in the process, so this flag outlives a single test and the
    // map is installed once, however many windows are made.
    static bool installed = false;
    Kit& kit = Kit::init();
    if (!installed) {
        kit.keys().install(key_bindings());
        installed = true;
    }
    return kit;
}

// Records every action of the given types that reaches `owner`.
template <typename... Types>
std::shared_ptr<std::vector<std::unique_ptr<Action>>> record(QObject* owner)
{
    // The handlers and the caller share the list, so it stays valid for whichever of them lives
    // longer. The handlers receive a reference, hence the clone of what they keep.
    auto seen = std::make_shared<std::vector<std::unique_ptr<Action>>>();
    (on_action<Types>(owner, [seen](const Types& a) { seen->push_back(a.clone()); }), ...);
    return seen;
}

// A window with a root view whose content holds the widgets of one test.
struct Window {
    RootView root;
    // The content must be declared before the layout, because members are initialised in this
    // order and the layout is built on the content.
    QWidget* content = new QWidget;
    QVBoxLayout* layout = new QVBoxLayout(content);

    Window()
    {
        kit_with_key_map();
        root.setObjectName("main-window");
        root.set_content(content);
        root.resize(900, 600);
        root.show();
        // An expectation and not an assertion, because gtest's ASSERT macros cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
        // Qt reports a focus widget for the active window, so without this the waits in focus()
        // could run out.
        root.activateWindow();
    }
    // Returns the widget with its own type, so that a test can create, name and place it in one
    // expression. Adding it to the layout makes the content its parent, which then deletes it.
    template <typename W>
    W* add(W* widget, const char* name)
    {
        widget->setObjectName(name);
        layout->addWidget(widget);
        return widget;
    }
    void focus(QWidget* widget)
    {
        // Setting the focus may take effect later, when the window becomes active. The wait below
        // keeps a test from sending keys before that.
        widget->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 2000));
    }
};

TEST(KeyDispatch, ContextBindingFiresOnlyWithFocusInsideThatContext)
{
    Window w;
    auto* panel = w.add(new QWidget, "host-panel");
    // The context sits on the panel while the focus goes to a child, so the dispatcher has to look
    // at the ancestors of the focused widget.
    set_key_context(panel, "HostPanel");
    auto* tree = new QLineEdit(panel);  // stands in for the tree inside the panel
    tree->setObjectName("host-tree");
    new QVBoxLayout(panel);
    panel->layout()->addWidget(tree);
    auto* elsewhere = w.add(new QLineEdit, "elsewhere");
    // The recorder sits on the root view, above both inputs, so an action from either one would
    // bubble up to it.
    auto seen = record<ConnectSelected>(&w.root);

    // The same key goes first to a widget outside the panel. The empty list there shows that the
    // context, and not the key alone, decides.
    w.focus(elsewhere);
    QTest::keyClick(elsewhere, Qt::Key_Return);
    EXPECT_TRUE(seen->empty());

    w.focus(tree);
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_TRUE(seen->front()->is<ConnectSelected>());
}

TEST(KeyDispatch, FileListBindingActsOnlyInsideItsSideAndOutranksTheTable)
{
    Window w;
    // Builds one side the way the key map expects it: a list with the outer context around a table
    // with the context DataTable. Together they match a binding such as LocalFileList > DataTable.
    auto make_side = [&](const char* list_name, const char* context) {
        auto* list = w.add(new QWidget, list_name);
        set_key_context(list, context);
        auto* table = new QTableView(list);
        table->setObjectName(QString(list_name) + "-table");
        set_key_context(table, "DataTable");
        auto* model = new QStandardItemModel(5, 2, table);
        table->setModel(model);
        // Row 2 of 5 leaves room above and below, so a cursor key that slips through to the table
        // would show as a changed row.
        table->setCurrentIndex(model->index(2, 0));
        (new QVBoxLayout(list))->addWidget(table);
        return table;
    };
    QTableView* local = make_side("local-file-list", "LocalFileList");
    QTableView* remote = make_side("remote-file-list", "RemoteFileList");
    auto seen = record<ExplorerShortcut>(&w.root);

    // down would move the table's cursor to row 3; the binding takes it first.
    w.focus(local);
    QTest::keyClick(local, Qt::Key_Down);
    ASSERT_EQ(seen->size(), 1u);
    // The side inside the command tells the local binding from the remote one, which carries the
    // same key.
    EXPECT_TRUE(seen->back()->equals(ExplorerShortcut(
        explorer::command::MoveCursor{explorer::CursorMove::Down, explorer::PaneSide::Local, false})));
    EXPECT_EQ(local->currentIndex().row(), 2);

    w.focus(remote);
    QTest::keyClick(remote, Qt::Key_Tab);
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_TRUE(seen->back()->equals(ExplorerShortcut(explorer::command::FocusPane{explorer::PaneSide::Local})));
    // The recorder does not move the focus, so it must still be here. Had the tab also reached the
    // table, Qt would have moved it on.
    EXPECT_EQ(QApplication::focusWidget(), remote);

    // A handler that moves the focus takes the whole key: the press does not
    // reach the table that had the focus (tab would move the focus on).
    on_action<ExplorerShortcut>(&w.root, [&](const ExplorerShortcut&) { local->setFocus(Qt::OtherFocusReason); });
    QTest::keyClick(remote, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), local);
    w.focus(remote);

    // left and right are switched off inside a file list: nothing runs, the table does not move.
    QTest::keyClick(remote, Qt::Key_Left);
    QTest::keyClick(remote, Qt::Key_Right);
    // Still 2 also covers the tab before: the handler added last on the root took that action, and
    // the older recorder there did not see it.
    EXPECT_EQ(seen->size(), 2u);

    // A table outside any file list keeps its own keys.
    auto* plain = w.add(new QTableView, "plain-table");
    // The inner context alone does not match a binding that asks for a file list around the table.
    // Down therefore stays with the table and moves its cursor from row 3 to row 4.
    set_key_context(plain, "DataTable");
    auto* model = new QStandardItemModel(5, 2, plain);
    plain->setModel(model);
    plain->setCurrentIndex(model->index(3, 0));
    w.focus(plain);
    QTest::keyClick(plain, Qt::Key_Down);
    EXPECT_EQ(seen->size(), 2u);
    EXPECT_EQ(plain->currentIndex().row(), 4);
}

TEST(KeyDispatch, TabInATerminalReachesTheTerminalAndFocusStays)
{
    Window w;
    // The inputs before and after the terminal give tab somewhere to go in both directions.
    // Without them the focus would stay for lack of a target and prove nothing.
    auto* before = w.add(new QLineEdit, "before");
    auto* terminal = w.add(new QLineEdit, "terminal-view");
    set_key_context(terminal, "Terminal");
    auto* after = w.add(new QLineEdit, "after");
    (void)before;
    (void)after;
    int tabs = 0, back_tabs = 0;
    on_action<quorvex_terminal::SendTab>(terminal, [&](const auto&) { ++tabs; });
    on_action<quorvex_terminal::SendBackTab>(terminal, [&](const auto&) { ++back_tabs; });

    w.focus(terminal);
    QTest::keyClick(terminal, Qt::Key_Tab);
    // Shift with tab can arrive as Key_Backtab or as Key_Tab with the shift modifier. Both have to
    // count as shift-tab, hence two back tabs from these two lines.
    QTest::keyClick(terminal, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(terminal, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(back_tabs, 2);
    EXPECT_EQ(QApplication::focusWidget(), terminal);
}

// Counts the key presses that reach a widget.
struct KeySpy : QObject {
    int presses = 0;
    // Returning false lets the event go on to the widget, so the spy watches without changing what
    // the key does. Releases and other events pass uncounted.
    bool eventFilter(QObject*, QEvent* e) override
    {
        presses += e->type() == QEvent::KeyPress ? 1 : 0;
        return false;
    }
};

TEST(KeyDispatch, UnhandledBindingLetsTheKeyThroughAndGlobalHandlersComeLast)
{
    Window w;
    auto* input = w.add(new QLineEdit, "input");
    w.focus(input);
    // ctrl-k has a binding (FocusSearch) but nobody handles it here: the input gets the key.
    KeySpy spy;
    input->installEventFilter(&spy);
    QTest::keyClick(input, Qt::Key_K, Qt::ControlModifier);
    // At least one, because what matters is that the press gets through, not how many times it is
    // delivered.
    EXPECT_GE(spy.presses, 1);

    int global = 0, local = 0;
    on_global_action<ZoomIn>([&](const ZoomIn&) { ++global; });
    QTest::keyClick(input, Qt::Key_Equal, Qt::ControlModifier);
    // No widget on the way up from the input handles ZoomIn yet, so the action ends at the global
    // handler.
    EXPECT_EQ(global, 1);
    // A handler on an ancestor of the input now comes before the global one and ends the dispatch,
    // so the global count stays at 1.
    on_action<ZoomIn>(w.content, [&](const ZoomIn&) { ++local; });
    QTest::keyClick(input, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(local, 1);
    EXPECT_EQ(global, 1);
}

TEST(KeyDispatch, ShortcutTextNamesTheBindingOfAnActionInAContext)
{
    KeyDispatcher& keys = kit_with_key_map().keys();
    EXPECT_EQ(keys.shortcut_text(NewGroup()), "Ctrl+Shift+N");
    EXPECT_EQ(keys.shortcut_text(CopyTerminal(), "Terminal"), "Ctrl+Shift+C");
    // Without a context the lookup does not find a binding that belongs to the terminal, and the
    // text is empty.
    EXPECT_EQ(keys.shortcut_text(CopyTerminal()), "");
    // The inner context is enough to find a binding made for RemoteFileList > DataTable. The side
    // inside the action picks the remote one.
    EXPECT_EQ(keys.shortcut_text(ExplorerShortcut(explorer::command::Refresh{explorer::PaneSide::Remote}), "DataTable"),
              "Ctrl+R");
    // An action that no binding carries gives an empty text and not an error.
    EXPECT_EQ(keys.shortcut_text(ConnectHost(1)), "");
}

TEST(ActionDispatch, BubblesFromOriginAndHandlerMayPassItOn)
{
    Window w;
    auto* outer = w.add(new QWidget, "outer");
    auto* inner = new QWidget(outer);
    std::vector<std::string> order;
    // A handler that returns false declines the action, which then moves on to the parent. One
    // that returns nothing, like the outer one below, counts as having taken it.
    on_action<ConnectHost>(inner, [&](const ConnectHost&) {
        order.push_back("inner");
        return false;  // not mine
    });
    on_action<ConnectHost>(outer, [&](const ConnectHost& a) { order.push_back("outer " + std::to_string(a.host_id)); });
    // The result tells whether some handler took the action: true here thanks to the outer one,
    // false below for EditHost, which has no handler on the way up.
    EXPECT_TRUE(dispatch(ConnectHost(7), inner));
    EXPECT_THAT(order, ElementsAre("inner", "outer 7"));
    EXPECT_FALSE(dispatch(EditHost(7), inner));

    // The two widgets play different parts: the root is the parent of the item, while inner is the
    // origin from which the action bubbles when the item is triggered.
    QAction* item = make_qaction(ConnectHost(9), "连接", &w.root, inner);
    EXPECT_EQ(item->objectName(), "quorvex::ConnectHost");
    EXPECT_EQ(item->toolTip(), "Open a new terminal connection for a host.");
    item->trigger();
    // The inner handler has declined once more before this, so the last entry is the outer one.
    EXPECT_EQ(order.back(), "outer 9");
}

TEST(ActionDispatch, LaterDispatchRunsAfterTheCurrentEventAndIsDroppedWithItsOrigin)
{
    Window w;
    auto* origin = w.add(new QWidget, "origin");
    int runs = 0;
    on_action<ReconnectTerminal>(&w.root, [&](const ReconnectTerminal&) { ++runs; });
    // The handler sits on the root and not on the origin, so the question covers the ancestors
    // too.
    EXPECT_TRUE(has_handler(std::type_index(typeid(ReconnectTerminal)), origin));
    EXPECT_FALSE(has_handler(std::type_index(typeid(CloseTerminal)), origin));

    dispatch_later(std::make_unique<ReconnectTerminal>(1), origin);
    // Nothing may run inside the call itself; the action waits until control is back in the event
    // loop.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 2000));

    dispatch_later(std::make_unique<ReconnectTerminal>(2), origin);
    // The origin goes while the action is still waiting, since the event loop has not run in
    // between. The count below must then stay at 1 although the root still has a handler.
    delete origin;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();  // the zero timer of the dispatch fires here
    EXPECT_EQ(runs, 1);
}

TEST(Notifications, SameIdentityReplacesAndOthersStack)
{
    Window w;
    NotificationLayer* layer = notification_layer(&w.root);
    ASSERT_NE(layer, nullptr);
    // The second argument is the identity. A later notification with the same one takes the place
    // of this toast and does not add another.
    Notification first = Notification::error("名称不能为空", "form-error");
    first.title = "无法保存";
    notify(&w.root, first);
    notify(&w.root, Notification::warning("第二条"));
    notify(&w.root, Notification::error("端口无效", "form-error"));
    // Three calls but two toasts, because the third shares its identity with the first.
    ASSERT_EQ(layer->count(), 2);
    // The replacement keeps the place of the toast it replaces, ahead of the warning that came in
    // between.
    QWidget* replaced = layer->toasts().front();
    EXPECT_EQ(replaced->objectName(), "form-error");
    EXPECT_EQ(replaced->findChild<QLabel*>("notification-text")->text(), "端口无效");
    EXPECT_EQ(replaced->property("kind").toString(), "error");

    layer->remove("form-error");
    EXPECT_EQ(layer->count(), 1);
    // The warning was given no identity, so it is closed through its own button.
    QTest::mouseClick(layer->toasts().front()->findChild<QWidget*>("notification-close"), Qt::LeftButton);
    EXPECT_EQ(layer->count(), 0);
}

TEST(Notifications, EveryKindLeavesAfterItsLifetimeAndClosingStillWorks)
{
    Window w;
    NotificationLayer* layer = notification_layer(&w.root);
    ASSERT_NE(layer, nullptr);
    // The first lifetime is for successes, the second for errors and warnings. Both are short to
    // keep the test quick, and far enough apart for the moment with two toasts to be seen.
    layer->set_default_lifetimes(std::chrono::milliseconds(150), std::chrono::milliseconds(400));
    notify(&w.root, Notification::success("连接成功"));
    notify(&w.root, Notification::error("连接被拒绝，该端口上没有服务在监听"));
    notify(&w.root, Notification::warning("无法保存设置"));
    ASSERT_EQ(layer->count(), 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return layer->count() == 2; }, 2000)) << "success stays";
    // The toasts are listed oldest first, so with the success gone the error is at the front.
    EXPECT_EQ(layer->toasts().front()->property("kind").toString(), "error");
    EXPECT_TRUE(QTest::qWaitFor([&] { return layer->count() == 0; }, 3000)) << "problems never leave";
    // An empty layer hides itself and does not stay as an invisible sheet over the window.
    EXPECT_FALSE(layer->isVisible());
}

// A toast waits for someone reading it, with the pointer brought onto it;
// a pointer that was already resting where the toast appeared holds nothing,
// or an error would stay until closed.
TEST(Notifications, OnlyAPointerBroughtOntoAToastHoldsIt)
{
    Window w;
    NotificationLayer* layer = notification_layer(&w.root);
    ASSERT_NE(layer, nullptr);
    layer->set_default_lifetimes(std::chrono::milliseconds(100), std::chrono::milliseconds(200));
    // A point near the lower left corner of the window, out of the way of the toasts.
    const QPoint away = w.root.mapToGlobal(QPoint(5, w.root.height() - 5));
    QCursor::setPos(away);
    notify(&w.root, Notification::error("第一条"));
    ASSERT_EQ(layer->count(), 1);
    // The first toast serves to learn where a toast appears. It has to be gone before the next
    // steps, so that the later ones come up in the same place.
    const QPoint on_toast = layer->toasts().front()->mapToGlobal(layer->toasts().front()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->count() == 0; }, 2000));

    // The pointer is in place before the toast exists, so the toast appears underneath it without
    // the pointer having moved.
    QCursor::setPos(on_toast);
    notify(&w.root, Notification::error("指针早已停在这里"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return layer->count() == 0; }, 2000)) << "a resting pointer holds it";

    QCursor::setPos(away);
    // This time the toast exists first and the pointer comes to it afterwards, which is what holds
    // it.
    notify(&w.root, Notification::error("有人在读"));
    QCursor::setPos(on_toast);
    // Three times the 200 ms lifetime of an error, so a toast that is not held would be gone by
    // now.
    QTest::qWait(600);
    EXPECT_EQ(layer->count(), 1) << "the pointer moved onto it";
    QCursor::setPos(away);
    // The hold ends when the pointer leaves, and the toast then goes without being closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return layer->count() == 0; }, 4000));
    QCursor::setPos(away);
}

TEST(Dialogs, ConfirmClosesOnlyWhenItsHandlerSaysSoAndFocusReturns)
{
    Window w;
    auto* input = w.add(new QLineEdit, "before-dialog");
    w.focus(input);
    int confirms = 0;
    bool allow = false;
    DialogSpec dialog_spec;
    dialog_spec.id = "group-dialog";
    dialog_spec.title = "新建分组";
    dialog_spec.content = new QLineEdit;
    dialog_spec.content->setObjectName("group-name");
    // The return value decides whether the dialog closes, so a form can refuse and stay open. The
    // test switches it through allow while the dialog is open.
    dialog_spec.on_confirm = [&] {
        ++confirms;
        return allow;
    };
    Dialog* dialog = open_dialog(&w.root, std::move(dialog_spec));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(has_open_dialog(&w.root));
    // The id of the spec becomes the object name of the dialog.
    EXPECT_EQ(w.root.findChild<Dialog*>("group-dialog"), dialog);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == dialog->content(); }, 2000));

    // The focus cannot leave the dialog for the window below.
    input->setFocus();
    // The focus may rest on the dialog itself or on a widget inside it; either way keys do not
    // reach the input below.
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == dialog);

    QTest::mouseClick(dialog->confirm_button(), Qt::LeftButton);
    EXPECT_EQ(confirms, 1);
    // The handler ran but returned false, so the dialog is still there and can be confirmed again.
    EXPECT_TRUE(has_open_dialog(&w.root));
    allow = true;
    QTest::mouseClick(dialog->findChild<QPushButton*>("dialog-confirm"), Qt::LeftButton);
    EXPECT_EQ(confirms, 2);
    EXPECT_FALSE(has_open_dialog(&w.root));
    // The focus goes back to the widget that had it before the dialog opened, not merely somewhere
    // in the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == input; }, 2000));
}

TEST(Dialogs, EscapeRunsTheCloseHandlerAndCloseTopRunsNone)
{
    Window w;
    int closes = 0;
    DialogSpec dialog_spec;
    dialog_spec.title = "确认";
    dialog_spec.on_close = [&] {
        ++closes;
        return true;
    };
    Dialog* dialog = open_dialog(&w.root, std::move(dialog_spec));
    ASSERT_NE(dialog, nullptr);
    // The key goes to whatever has the focus, so this relies on the dialog taking the focus when
    // it opens, even without content.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(has_open_dialog(&w.root));

    DialogSpec second;
    second.on_close = [&] {
        ++closes;
        return true;
    };
    open_dialog(&w.root, std::move(second));
    // Closing from code skips on_close, which is why the count stays at 1 although the second
    // dialog has a handler too.
    close_top_dialog(&w.root);
    EXPECT_FALSE(has_open_dialog(&w.root));
    EXPECT_EQ(closes, 1);
}

// A wrapped text whose one line only just fits the card: it must show whole
// without a scroll bar, also where the bar's own width would make it wrap.
TEST(Dialogs, TextThatJustFitsTheCardShowsWholeWithoutAScrollBar)
{
    for (const int card_width : {440, 600}) {
        Window w;
        auto* label = new QLabel;
        label->setWordWrap(true);
        // The column is the card less its margins (20 and 16) and border:
        // the longest run of ideographs that stays a few pixels inside it.
        const int column = card_width - 36 - 2;
        QString text;
        // The text is measured with one more character added, so it never passes the limit. A card
        // of 440 leaves a column of 402 and a limit of 399; with characters 14 pixels wide, 28 of
        // them fit and take 392.
        while (label->fontMetrics().horizontalAdvance(text + QStringLiteral("测")) <= column - 3)
            text += QStringLiteral("测");
        label->setText(text);
        DialogSpec dialog_spec;
        dialog_spec.width = card_width;
        dialog_spec.content = label;
        Dialog* dialog = open_dialog(&w.root, std::move(dialog_spec));
        ASSERT_NE(dialog, nullptr);
        auto* body = dialog->findChild<QScrollArea*>(QStringLiteral("dialog-body"));
        ASSERT_NE(body, nullptr);
        // Gives the layout time to settle, since a scroll bar could come up in a later pass.
        QTest::qWait(50);
        QApplication::processEvents();
        EXPECT_FALSE(body->verticalScrollBar()->isVisible()) << card_width;
        // A hidden bar alone could also mean text that is cut off. The height that the label needs
        // at its real width must fit the visible part of the body.
        EXPECT_LE(label->heightForWidth(label->width()), body->viewport()->height()) << card_width;
    }
}

TEST(Theme, ListHoverAlphaIsStrengthenedOncePerSwitch)
{
    // The values follow 0.24 + 1.2 * alpha, capped at 1: 0.5 gives 0.84, while 0.7 would give 1.08
    // and becomes 1.
    EXPECT_FLOAT_EQ(adjusted_hover_alpha(0.0f), 0.24f);
    EXPECT_FLOAT_EQ(adjusted_hover_alpha(0.2f), 0.48f);
    EXPECT_FLOAT_EQ(adjusted_hover_alpha(0.5f), 0.84f);
    EXPECT_FLOAT_EQ(adjusted_hover_alpha(0.7f), 1.0f);
    EXPECT_FLOAT_EQ(adjusted_hover_alpha(1.0f), 1.0f);

    Theme t = dark_theme();
    const QColor before = t.list_hover;
    adjust_theme(t);
    // Hue and lightness must survive the adjustment; it is the alpha that changes.
    EXPECT_EQ(t.list_hover.hslHue(), before.hslHue());
    EXPECT_EQ(t.list_hover.lightness(), before.lightness());
    EXPECT_NEAR(t.list_hover.alphaF(), adjusted_hover_alpha(before.alphaF()), 0.01);
    EXPECT_EQ(t.list_hover_fill, t.list_hover);
    EXPECT_EQ(t.list_hover_plain, t.list_hover);

    ThemeManager& themes = kit_with_key_map().themes();
    themes.set_mode(ThemeMode::Dark);
    // Strengthening works on its own result if the theme is not taken fresh: 0.2 would become 0.48
    // and then 0.816. Going to light and back must therefore give the same alpha again.
    const float dark_alpha = themes.theme().list_hover.alphaF();
    themes.set_mode(ThemeMode::Light);
    themes.set_mode(ThemeMode::Dark);
    EXPECT_FLOAT_EQ(themes.theme().list_hover.alphaF(), dark_alpha);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), themes.theme().background);
    EXPECT_TRUE(qApp->styleSheet().contains(themes.theme().danger.name()));
    // The kit and its theme are shared with the tests that run later, so the mode is set back to
    // light.
    themes.set_mode(ThemeMode::Light);
}

class IconPath : public testing::TestWithParam<std::string> {};

TEST_P(IconPath, LoadsAndRendersTinted)
{
    // The result has two layers: an error when the asset cannot be found, and an optional that may
    // be empty even on success. Both are checked before the bytes are used.
    Result<std::optional<QByteArray>> bytes = AppAssets::load(GetParam());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    ASSERT_TRUE(bytes->has_value());
    EXPECT_TRUE((*bytes)->contains("viewBox=\"0 0 24 24\""));
    // In SVG, currentColor takes its colour from outside. An icon drawn in a fixed colour could
    // not be tinted.
    EXPECT_TRUE((*bytes)->contains("currentColor"));
    const QPixmap pixmap = icon_pixmap(GetParam(), QColor(255, 0, 0), 24);
    ASSERT_FALSE(pixmap.isNull());
    const QImage image = pixmap.toImage();
    bool painted_red = false;
    for (int y = 0; y < image.height() && !painted_red; ++y)
        for (int x = 0; x < image.width() && !painted_red; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Half transparent pixels at the edges of a stroke are left out, and some slack in the
            // channels allows for rounding. One such pixel is enough, and both loops then stop.
            painted_red = c.alpha() > 128 && c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_TRUE(painted_red);
}

using testing_support::ink_of;

// Compares channel by channel and ignores alpha. A difference of 11 still passes, one of 12 does
// not.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

TEST(Icons, ThemedIconsAndLabelsFollowEveryThemeSwitch)
{
    Window w;
    ThemeManager& themes = Kit::instance()->themes();
    themes.set_mode(ThemeMode::Light);
    auto* button = w.add(new QPushButton, "themed-button");
    // The icon and the pixmap are set once, before the loop. The new colours must therefore come
    // from the theme switch itself, with no call from the test.
    button->setIcon(themed_icon("icons/plus.svg"));
    auto* label = w.add(new QLabel, "themed-label");
    set_themed_pixmap(label, "icons/key-round.svg", IconTone::Muted, 24);
    // The mode is light before the loop, so all three steps are real changes, including a return
    // to a mode used before.
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light, ThemeMode::Dark}) {
        themes.set_mode(mode);
        const Theme& theme = Kit::theme();
        const QColor drawn = ink_of(button->icon().pixmap(16).toImage());
        EXPECT_TRUE(near(drawn, theme.foreground)) << drawn.name().toStdString();
        const QColor shown = ink_of(label->pixmap().toImage());
        EXPECT_TRUE(near(shown, theme.muted_foreground)) << shown.name().toStdString();
    }
    // The disabled form is drawn fainter than the normal one: its alpha has to stay below 160 of
    // 255.
    const QColor disabled = ink_of(button->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage());
    EXPECT_LT(disabled.alpha(), 160);
    themes.set_mode(ThemeMode::Light);
}

// The list is made while gtest sets up its parameters, before a test has created the kit, so it
// must not depend on one. The two sources are joined without removing duplicates, and a path found
// in both would give two tests the same name, which gtest rejects.
std::vector<std::string> all_icon_paths()
{
    std::vector<std::string> paths = embedded_icon_paths("");
    for (std::string_view p : os_icon_paths())
        paths.emplace_back(p);
    return paths;
}

INSTANTIATE_TEST_SUITE_P(All, IconPath, testing::ValuesIn(all_icon_paths()), [](const auto& info) {
    // Test names may hold letters, digits and underscores, so icons/os/windows.svg becomes
    // icons_os_windows_svg. Two paths that differ just in such replaced characters would collide.
    std::string out;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have.
    for (char ch : info.param)
        out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
});

TEST(Icons, TablesListsAndErrors)
{
    // These counts change whenever an icon is added or removed, and so does the number of IconPath
    // tests.
    EXPECT_EQ(embedded_icon_paths("").size(), 42u);
    EXPECT_EQ(os_icon_paths().size(), 20u);

    Result<std::optional<QByteArray>> windows = AppAssets::load("icons/os/windows.svg");
    ASSERT_TRUE(windows.has_value() && windows->has_value());
    EXPECT_TRUE((*windows)->contains("<title>Windows</title>"));
    // Paths are case sensitive, and the error names the path as it was asked for.
    EXPECT_THAT(AppAssets::load("icons/OS/windows.svg"),
                FailsWith(ErrorKind::NotFound, "could not find asset at path \"icons/OS/windows.svg\""));
    // An empty path is not an error: the call succeeds and the optional inside is empty.
    Result<std::optional<QByteArray>> empty = AppAssets::load("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());
    Result<std::optional<QByteArray>> kit_icon = AppAssets::load("icons/copy.svg");
    ASSERT_TRUE(kit_icon.has_value() && kit_icon->has_value());

    Result<std::vector<std::string>> os = AppAssets::list("icons/os/");
    ASSERT_TRUE(os.has_value());
    ASSERT_EQ(os->size(), 20u);
    // The list comes back sorted, so the first and the last entry check both ends of it.
    EXPECT_EQ(os->front(), "icons/os/almalinux.svg");
    EXPECT_EQ(os->back(), "icons/os/windows.svg");

    Result<std::vector<std::string>> all = AppAssets::list("");
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(std::is_sorted(all->begin(), all->end()));
    // adjacent_find sees just neighbours, so it proves that there are no duplicates because the
    // line above has checked the order.
    EXPECT_EQ(std::adjacent_find(all->begin(), all->end()), all->end());
    EXPECT_EQ(std::count(all->begin(), all->end(), "icons/server.svg"), 1);
    EXPECT_GE(all->size(), 60u);
}

}  // namespace
}  // namespace quorvex::ui
