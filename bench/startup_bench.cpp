// Cold start of the windowed program to its first painted window.
//
//   startup_bench [runs]        spawns itself `runs` times (default 10) as the
//                               program and as the peer, a bare Qt widgets
//                               window of the same size, alternating which goes
//                               first, and reports min, median and max from
//                               spawn to first paint of each
//   startup_bench --child [--dark] [--demo] [--screenshot PATH]
//                               one start; with --screenshot, also saves the
//                               screen after the first paint (scripts/screenshot-window)
//   startup_bench --peer-child  one start of the peer
//
// Runs on whatever QT_QPA_PLATFORM says (offscreen by default).

#include "bench_support.h"
#include "main/application.h"
#include "support/temp_dir.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent process runs its own binary again in one of two child roles and reads the child's
// "painted" line through a pipe. Each child opens its window, watches it with an event filter and
// leaves the event loop after the first paint. The parent sets up the environment before the first
// spawn, because the children inherit the platform choice and the data directory from it. Times
// are gathered per role in a Series and summarised only when all the runs have succeeded.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One-shot hook: a filter sees the paint event before the window does, so the callback is put on a
// zero timer and runs once control is back in the event loop, after the window has handled the
// paint.
class FirstPaint : public QObject
{
public:
    std::function<void()> on_paint;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && on_paint) {
            auto fn = std::move(on_paint);
            // A moved-from std::function has an unspecified value; clearing it makes sure that
            // later paints do not report again.
            on_paint = nullptr;
            QTimer::singleShot(0, fn);
        }
        // False passes the event on, so the window still paints.
        return false;
    }
};

void say_painted()
{
    std::printf("painted\n");
    // Stdout is a pipe here and therefore fully buffered: unflushed, the line would leave only at
    // exit and the time would include the shutdown.
    std::fflush(stdout);
}

// What any Qt widgets program pays: the application object, the platform
// and style, one empty window of the program's size painted once.
int run_peer_child(int argc, char** argv)
{
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quorvex"));
    // Takes its bounds from the same function as the program's window, so that both paint an equal
    // area.
    window.setGeometry(
        quorvex::app::window_options(screen ? std::optional<QRect>(screen->geometry()) : std::nullopt).bounds);
    FirstPaint first_paint;
    window.installEventFilter(&first_paint);
    first_paint.on_paint = [] {
        say_painted();
        QCoreApplication::quit();
    };
    window.show();
    return QApplication::exec();
}

// Puts two notifications and an open dialog on the window; run_child calls it before the event
// loop starts.
void add_demo(quorvex::ui::RootView* window)
{
    using namespace quorvex::ui;
    Notification toast = Notification::error("无法打开本地数据库，本次运行的改动不会被保存：unable to open database file",
                                             "startup-demo");
    notify(window, toast);
    notify(window, Notification::success("已复制主机 ID"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel("名称");
    column->addWidget(label);
    auto* input = new QLineEdit;
    input->setPlaceholderText("例如：生产环境");
    column->addWidget(input);
    auto* hint = new QLabel("分组用于整理主机树。");
    hint->setProperty("textStyle", "muted");
    column->addWidget(hint);
    DialogSpec dialog_spec;
    dialog_spec.id = "group-dialog";
    dialog_spec.title = "新建分组";
    dialog_spec.content = content;
    dialog_spec.confirm_label = "创建";
    open_dialog(window, std::move(dialog_spec));
}

int run_child(int argc, char** argv)
{
    bool dark = false, demo = false;
    const char* screenshot = nullptr;
    // Starts at 2 because argv[1] is the role itself. A trailing --screenshot without a path is
    // ignored. The options are read before QApplication is built, since that removes the arguments
    // it recognises from argv.
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dark"))
            dark = true;
        else if (!std::strcmp(argv[i], "--demo"))
            demo = true;
        else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc)
            screenshot = argv[++i];
    }
    QApplication app(argc, argv);
    quorvex::ui::Kit& kit = quorvex::app::init_ui();
    // Set before the window is opened, so that the first frame is already dark.
    if (dark)
        kit.themes().set_mode(quorvex::ui::ThemeMode::Dark);
    QScreen* screen = QGuiApplication::primaryScreen();
    FirstPaint first_paint;
    QPointer<quorvex::ui::RootView> window = quorvex::app::open_main_window(
        quorvex::app::window_options(screen ? std::optional<QRect>(screen->geometry()) : std::nullopt));
    if (demo)
        add_demo(window);
    window->installEventFilter(&first_paint);
    int code = 0;
    // Capturing locals by reference works because exec() below does not return until quit, so this
    // frame outlives the callbacks.
    first_paint.on_paint = [&] {
        say_painted();
        if (!screenshot) {
            QCoreApplication::quit();
            return;
        }
        // The parent has its line by now, so this delay is not measured; it lets frames drawn
        // after the first one reach the picture.
        QTimer::singleShot(600, [&] {
            QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
            // Without a usable screen image, the window renders itself into the pixmap instead.
            if (shot.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
                shot = window->grab();
            code = shot.save(QString::fromLocal8Bit(screenshot)) ? 0 : 1;
            QCoreApplication::quit();
        });
    };
    QApplication::exec();
    delete window.data();  // quit() may already have closed (and deleted) it
    return code;
}

// Spawn to the child's "painted" line, in milliseconds.
double one_run(const char* self, const char* role)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the write end of the pipe.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* args[] = {const_cast<char*>(self), const_cast<char*>(role), nullptr};
    // Taken before the spawn, so that process creation and loading count.
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end: otherwise a child that dies without printing would
    // never cause an end of file, and the read below would block forever.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string line;
    char c = 0;
    // Stops at the newline or at end of file, without waiting for the child to exit.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    // Read before waitpid, which keeps the child's shutdown out of the figure.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(out[0]);
    int status = 0;
    // Reaps the child, so that the next run does not overlap with this one.
    waitpid(pid, &status, 0);
    return line == "painted" ? ms : -1;
}

// One contestant: its label in the report, the argument that selects its role, and its times in
// milliseconds.
struct Series {
    const char* name;
    const char* role;
    std::vector<double> ms;
};

// Needs at least one time, as the iterators are dereferenced unchecked; main ensures it by making
// at least one run.
void print_series(const Series& series)
{
    const auto [min, max] = std::minmax_element(series.ms.begin(), series.ms.end());
    std::printf("%-28s min %7.1f ms  median %7.1f ms  max %7.1f ms\n", series.name, *min,
                quorvex::benchmarks::median(series.ms), *max);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--child"))
        return run_child(argc, argv);
    if (argc > 1 && !std::strcmp(argv[1], "--peer-child"))
        return run_peer_child(argc, argv);
    // A platform chosen by the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const quorvex::testing_support::TempDir data_dir("quorvex-startup-bench");  // removed on every way out
    setenv("QUORVEX_DATA_DIR", data_dir.path().c_str(), 1);
    // atoi gives 0 for text that is not a number, which becomes 1 run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Series ours{"quorvex (main window)", "--child", {}};
    Series peer{"peer (bare Qt window)", "--peer-child", {}};
    // Warm the page cache for both and create the database once.
    if (one_run(argv[0], ours.role) < 0 || one_run(argv[0], peer.role) < 0) {
        std::fprintf(stderr, "warm-up run failed\n");
        return 1;
    }
    for (int i = 0; i < runs; ++i) {
        Series* order[] = {&ours, &peer};
        // Even rounds start with ours, odd ones with the peer: three runs go ours, peer, peer,
        // ours, ours, peer.
        if (i % 2)
            std::swap(order[0], order[1]);
        for (Series* series : order) {
            const double ms = one_run(argv[0], series->role);
            // One failed start ends the benchmark without figures, rather than leaving the series
            // with unequal counts.
            if (ms < 0) {
                std::fprintf(stderr, "%s: run %d failed\n", series->name, i);
                return 1;
            }
            series->ms.push_back(ms);
        }
    }
    std::printf("start to first paint, %s, %d runs each, interleaved:\n", std::getenv("QT_QPA_PLATFORM"), runs);
    print_series(ours);
    print_series(peer);
    return 0;
}
