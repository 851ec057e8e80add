// Terminal view figures: the median time to paint one full 200x60 frame
// (SGR-coloured text, from the snapshot, and with the snapshot taken), and
// the resident memory one open view adds with a full scrollback. Reports
// only; asserts nothing.

#include "terminal/font.h"
#include "terminal/terminal_paint.h"
#include "terminal/terminal_view.h"
#include "ui/kit.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace quorvex::terminal;
using Clock = std::chrono::steady_clock;

// Connects, writes `text` and stays open until the engine closes it.
class FloodTransport final : public TerminalTransport
{
public:
    // Takes the text by value and moves it in, so the caller decides whether a copy is made.
    explicit FloodTransport(std::string text) : m_text(std::move(text)) {}
    // Everything goes out as one Output event straight after Connected, so the receiving side gets
    // the flood without any pacing. The function then has to stay in its loop, because returning
    // would end the session while the view is still being measured.
    quorvex::Result<void> run(const TerminalSize&, quorvex::Receiver<TransportMessage> messages,
                              quorvex::Sender<TransportEvent> events) override
    {
        (void)events.send(transport_event::Connected{});
        (void)events.send(transport_event::Output{m_text});
        // Messages other than Close are read and dropped. The loop also ends when recv() yields an
        // empty value, so a missing Close does not keep it running.
        while (auto m = messages.recv())
            if (std::holds_alternative<message::Close>(*m))
                break;
        return {};
    }

private:
    std::string m_text;
};

// Keeps its own copy of the text because into_transport() is const and may be called more than
// once; each transport then starts with the full text again.
class FloodTarget final : public TerminalTarget
{
public:
    explicit FloodTarget(std::string text) : m_text(std::move(text)) {}
    std::unique_ptr<TerminalTransport> into_transport() const override
    {
        return std::make_unique<FloodTransport>(m_text);
    }

private:
    std::string m_text;
};

// Reads the process's resident size in KiB from procfs, taking the number after the "VmRSS:"
// label. Gives 0 when the file cannot be opened or holds no such label.
long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, up to 4096 characters, so that the next read lands on a
        // label and not on a value of this line.
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Each ten-column step writes one colour change and nine visible characters, so 200 columns give
// 20 runs and 180 cells and no line wraps. For l = 1 and c = 20 the foreground is (1 + 2) % 8 = 3
// and the background (3 + 2) % 8 = 5, giving "\x1b[33;45m" followed by "word2text". The "m" before
// "word" closes the escape sequence.
std::string sgr_screen(int lines, int columns)
{
    std::string out;
    for (int l = 0; l < lines; ++l) {
        for (int c = 0; c < columns; c += 10)
            out += "\x1b[3" + std::to_string((l + c / 10) % 8) + ";4" + std::to_string((l * 3 + c / 10) % 8) + "mword" +
                   std::to_string(c % 10000).substr(0, 1) + "text";
        out += "\x1b[0m\r\n";
    }
    return out;
}

// Chinese text in eight colours, two cells per character.
std::string cjk_screen(int lines, int columns)
{
    static const char* const kWords[] = {"中文", "测试", "全角", "字符", "终端", "连接", "文件", "主机"};
    std::string out;
    for (int l = 0; l < lines; ++l) {
        // Steps by four because a word is two characters of two cells each. At 200 columns 50
        // words fill the row exactly, and a remainder under four cells would stay blank instead of
        // wrapping.
        for (int c = 0; c + 4 <= columns; c += 4)
            out += "\x1b[3" + std::to_string((l + c / 4) % 8) + "m" + kWords[(l * 7 + c / 4) % 8];
        out += "\x1b[0m\r\n";
    }
    return out;
}

// Sorts the timings and takes the one in the middle: for 101 runs that is index 50, with 50 values
// on either side. An even count gives the upper of the two middle values. Needs at least one run,
// since an empty list has no middle.
template <typename F> double median_ms(int runs, F&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Polls `done` on this thread between short passes of the Qt event loop, because the view can only
// resize and handle its events while that loop is being served. Gives up after 30 seconds, with
// one last check so that a condition met in the final pass still counts.
bool wait_for(const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
    }
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin on construction. A value
    // already in the environment is kept; otherwise no display is needed.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    quorvex::ui::Kit::init();

    // A view sized to 200x60 cells.
    const auto font = terminal_font_settings();
    PaintInput probe;
    probe.font = terminal_qfont(font);
    probe.font_size = font.size;
    probe.line_height_factor = font.line_height;
    probe.size = QSizeF(4000, 4000);
    const GridMetrics cell = measure_grid(probe);
    // Rounds up and adds a pixel so that 200 columns and 60 lines fit whole. With a cell 8.43
    // wide, 1686 becomes 1687.
    const QSize grid(int(std::ceil(cell.cell_width * 200)) + 1, int(std::ceil(cell.line_height * 60)) + 1);
    const int pad = int(std::lround(quorvex::ui::Kit::theme().rem(0.5)));

    // Taken before the view exists, so the difference printed later counts everything the process
    // gained in between.
    const long rss_before = rss_kib();
    {
        auto view =
            std::make_unique<TerminalView>("bench", "bench", std::make_shared<FloodTarget>(sgr_screen(10'100, 200)));
        view->resize(grid + QSize(2 * pad, 2 * pad));
        view->show();
        wait_for([&] { return view->last_size().columns == 200 && view->last_size().lines == 60; });
        // The lock is held for one check only and released when the lambda returns, which lets the
        // engine go on filling its history between polls.
        wait_for([&] {
            auto guard = view->engine().lock_terminal();
            return guard->history_size() >= 9'000;
        });
        QApplication::processEvents();
        const long rss_full = rss_kib();
        std::printf("view with full scrollback: %ld lines of history, +%.1f MB resident\n",
                    long(view->engine().lock_terminal()->history_size()), double(rss_full - rss_before) / 1024.0);

        TerminalSnapshot snapshot = view->engine().snapshot();
        std::printf("snapshot %zux%zu\n", snapshot.columns, snapshot.lines);
        PaintInput input = probe;
        // Replaces the probe's size with the bare grid, without the padding, to match the image
        // painted into.
        input.size = QSizeF(grid);
        input.theme = terminal_theme_colors(quorvex::ui::Kit::theme());
        input.focused = true;
        const GridMetrics metrics = measure_grid(input);
        QImage image(grid, QImage::Format_ARGB32_Premultiplied);
        // One object serves all the runs below, so whatever painting leaves in it after the first
        // frame is there for the later ones.
        TerminalGlyphs glyphs;
        const double paint_only = median_ms(101, [&] {
            // Made inside the timed body, so starting and ending the painter counts as part of the
            // frame.
            QPainter painter(&image);
            (void)paint_terminal(painter, snapshot, input, metrics, glyphs);
        });
        const double with_snapshot = median_ms(101, [&] {
            TerminalSnapshot s = view->engine().snapshot();
            QPainter painter(&image);
            (void)paint_terminal(painter, s, input, metrics, glyphs);
        });
        const double snapshot_only = median_ms(101, [&] { (void)view->engine().snapshot(); });
        std::printf("200x60 SGR frame: paint %.2f ms median, snapshot %.2f ms, both %.2f ms\n", paint_only,
                    snapshot_only, with_snapshot);
    }
    {
        auto view =
            std::make_unique<TerminalView>("bench-cjk", "bench", std::make_shared<FloodTarget>(cjk_screen(60, 200)));
        view->resize(grid + QSize(2 * pad, 2 * pad));
        view->show();
        wait_for([&] { return view->last_size().columns == 200 && view->last_size().lines == 60; });
        // The newline after the sixtieth line scrolls a 60-line screen up by one, so the last text
        // ends in row 58 and row 59 stays blank.
        wait_for([&] { return !view->engine().snapshot().at(58, 0).text.empty(); });
        TerminalSnapshot snapshot = view->engine().snapshot();
        PaintInput input = probe;
        input.size = QSizeF(grid);
        input.theme = terminal_theme_colors(quorvex::ui::Kit::theme());
        const GridMetrics metrics = measure_grid(input);
        QImage image(grid, QImage::Format_ARGB32_Premultiplied);
        TerminalGlyphs glyphs;
        const double paint_only = median_ms(101, [&] {
            QPainter painter(&image);
            (void)paint_terminal(painter, snapshot, input, metrics, glyphs);
        });
        std::printf("200x60 CJK frame: paint %.2f ms median\n", paint_only);
    }
    return 0;
}
