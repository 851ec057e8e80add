// Application start on real widgets (offscreen): the window, its content
// and failure paths, and ctrl-q.

#include "main/application.h"
#include "ui/notifications.h"
#include "ui/root_view.h"

#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::StderrCapture;
using testing_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every test that opens a window calls this first. The function-local static makes init_ui() run
// once per process, however many tests ask for it and in whatever order they run.
void ensure_ui()
{
    // The comma operator drops whatever init_ui() gives and yields true, so the call can serve as
    // the initialiser of a bool.
    static const bool done = (init_ui(), true);
    (void)done;
}

// Owns the window for one scope. QPointer turns null if the window is destroyed by other means,
// and deleting null does nothing. Declare it after the TempDir and ScopedEnv of a test: locals go
// in reverse order, so the window is gone before its environment and data directory are.
struct OpenWindow {
    QPointer<ui::RootView> window;
    explicit OpenWindow(ui::RootView* w) : window(w) {}
    ~OpenWindow() { delete window.data(); }
    ui::RootView* operator->() const { return window; }
};

// Keeps the order of toasts(), which the tests below rely on when they index the result.
QStringList notification_texts(ui::RootView* window)
{
    QStringList texts;
    for (QWidget* toast : window->notifications()->toasts())
        texts << toast->findChild<QLabel*>("notification-text")->text();
    return texts;
}

TEST(WindowOptions, CentredOnThePrimaryDisplayOrAtTheOrigin)
{
    // The margin left over is halved on each axis: (1920 - 1280) / 2 = 320 and (1080 - 800) / 2 =
    // 140.
    EXPECT_EQ(window_options(QRect(0, 0, 1920, 1080)).bounds, QRect(320, 140, 1280, 800));
    // The display's own origin is added to the margin: 100 + (1600 - 1280) / 2 = 260 and 50 +
    // (1000 - 800) / 2 = 150.
    EXPECT_EQ(window_options(QRect(100, 50, 1600, 1000)).bounds, QRect(260, 150, 1280, 800));
    EXPECT_EQ(window_options(std::nullopt).bounds, QRect(0, 0, 1280, 800));
    // Scaled desktops: 1280x800 pixels at 125 % and 200 %.
    EXPECT_EQ(window_options(QRect(0, 0, 1024, 640)).bounds, QRect(0, 0, 1024, 640));
    // A display below the minimum size does not shrink the window further: it stays 960x600 and
    // sits at the display's origin, where centring would have given -160, -100.
    EXPECT_EQ(window_options(QRect(0, 0, 640, 400)).bounds, QRect(0, 0, 960, 600));
    EXPECT_EQ(window_options(std::nullopt).minimum_size, QSize(960, 600));
}

TEST(MainWindow, FirstStartOpensTitledWindowAndCreatesOnlyTheDatabase)
{
    TempDir data;
    // The directory "fresh" does not exist yet, so the start has to create it before the database
    // can be written there.
    ScopedEnv env("QUORVEX_DATA_DIR", (data / "fresh").string());
    ensure_ui();
    // Capture begins before the window opens, so that anything printed during the start is caught
    // by the empty-text check below.
    StderrCapture err;
    OpenWindow window(open_main_window(window_options(QRect(0, 0, 1920, 1080))));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window));
    QTest::qWait(20);  // let the deferred start-up notifications run, if any

    EXPECT_EQ(window->windowTitle(), "Quorvex");
    EXPECT_EQ(window->size(), QSize(1280, 800));
    EXPECT_EQ(window->minimumSize(), QSize(960, 600));
    EXPECT_EQ(window->objectName(), "main-window");
    // The program's own mark at every size a window manager or task bar
    // asks for, opaque in the middle (not the toolkit's empty icon).
    const QIcon icon = window->windowIcon();
    // The exact size has to be listed as available, and the pixmap has to come back in it: QIcon
    // may hand out a smaller pixmap than the one asked for. The sampled pixel is half way across
    // and a quarter down, (16, 8) for size 32.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(image.pixelColor(size / 2, size / 4).alpha(), 255);
    }
    EXPECT_NE(window->findChild<QWidget*>("workspace"), nullptr);
    EXPECT_EQ(window->focusWidget(), window->findChild<QWidget*>("host-panel")) << "the keyboard starts in the host tree";
    EXPECT_EQ(window->notifications()->count(), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(fs::is_regular_file(data / "fresh" / "quorvex.db"));
    // A start without any user action leaves neither a key directory nor a settings file behind.
    EXPECT_FALSE(fs::exists(data / "fresh" / "keys"));
    EXPECT_FALSE(fs::exists(data / "fresh" / "settings.json"));
}

TEST(MainWindow, UnopenableDatabaseRunsOnAMemoryStoreWithStderrLineAndNotification)
{
    TempDir data;
    fs::create_directories(data / "quorvex.db");  // a directory cannot be opened as a database
    ScopedEnv env("QUORVEX_DATA_DIR", data.path().string());
    ensure_ui();
    StderrCapture err;
    OpenWindow window(open_main_window(window_options(std::nullopt)));
    // The notification arrives from the event loop after open_main_window() has returned, so the
    // test has to spin the loop and not just look once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->notifications()->count() == 1; }, 3000));

    const std::string printed = err.text();
    EXPECT_THAT(printed, StartsWith("quorvex: 无法打开本地数据库："));
    // One line feed, and it is the last character: the whole message is a single line. The
    // comparison below depends on this when it cuts one character off the end to get the bare
    // reason.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(printed.back(), '\n');
    // The prefix is measured in bytes, as std::string counts them, so the multi-byte characters
    // are skipped whole.
    const std::string reason = printed.substr(std::string("quorvex: 无法打开本地数据库：").size());
    const QStringList texts = notification_texts(window.window);
    ASSERT_EQ(texts.size(), 1);
    // The notification words its prefix differently but must carry the same reason as the stderr
    // line, so both are checked against each other and no system error text is fixed here.
    EXPECT_EQ(texts.front().toStdString(),
              "无法打开本地数据库，本次运行的改动不会被保存：" + reason.substr(0, reason.size() - 1));
    EXPECT_EQ(window->notifications()->toasts().front()->property("kind").toString(), "error");
    EXPECT_TRUE(window->isVisible());
}

TEST(MainWindow, DamagedSettingsGiveOneNotificationAndUnpreparableDataDirGivesTwo)
{
    {
        TempDir data;
        // Only the settings are damaged here; the directory itself is usable and the database
        // opens, hence a single notification.
        testing_support::write_file(data / "settings.json", "{ not json");
        ScopedEnv env("QUORVEX_DATA_DIR", data.path().string());
        ensure_ui();
        OpenWindow window(open_main_window(window_options(std::nullopt)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->notifications()->count() == 1; }, 3000));
        EXPECT_THAT(notification_texts(window.window).front().toStdString(),
                    StartsWith("无法读取设置，本次使用默认设置："));
    }
    {
        TempDir data;
        // A regular file stands where a parent directory is needed, so "file/below" cannot be
        // created. Database and settings both depend on that directory, which gives two
        // notifications, the database first.
        testing_support::write_file(data / "file", "x");
        ScopedEnv env("QUORVEX_DATA_DIR", (data / "file" / "below").string());
        StderrCapture err;
        OpenWindow window(open_main_window(window_options(std::nullopt)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->notifications()->count() == 2; }, 3000));
        const QStringList texts = notification_texts(window.window);
        EXPECT_THAT(texts[0].toStdString(), StartsWith("无法打开本地数据库，本次运行的改动不会被保存："));
        EXPECT_THAT(texts[1].toStdString(), StartsWith("无法保存设置，本次运行的改动不会被保存："));
        EXPECT_THAT(err.text(), StartsWith("quorvex: 无法打开本地数据库："));
    }
}

TEST(MainWindow, CtrlQEndsTheEventLoopFromAnywhere)
{
    TempDir data;
    ScopedEnv env("QUORVEX_DATA_DIR", data.path().string());
    ensure_ui();
    OpenWindow window(open_main_window(window_options(std::nullopt)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window));
    // A zero timer fires once exec() below is running. Sent earlier, the key would ask a loop that
    // has not started to quit, which has no effect, and exec() would then run on.
    QTimer::singleShot(0, [&] {
        // Without a focused widget the key goes to the window itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.window.data();
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    });
    bool timed_out = false;
    QTimer guard;
    guard.setSingleShot(true);
    // Ends the loop with code 1 after five seconds if ctrl-q does not, so a failure shows up as a
    // failed expectation and not as a hanging test. A normal quit gives code 0.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timed_out = true;
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    const int code = QCoreApplication::exec();
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quorvex::app
