// Terminal throughput and memory.
//
//   terminal_bench [STREAM_DIR]
//   terminal_bench --rewrap-only
//
// STREAM_DIR holds ascii.txt, sgr.txt and cjk.txt (as written by the
// shared term-streams.py); without it, similar 16 MB streams are generated.
// Reports, per stream: the emulator core alone (8 KiB chunks, after one
// warm-up pass), the whole engine path (transport thread, channel, parser
// thread, terminal lock), and libvterm 0.1.4 with its screen layer on the
// same bytes (medians of three runs). Then the heap of one engine with a full 10,000-line
// scrollback at 200 columns, and the time to rewrap such a scrollback to 80 columns and back.

#include "core/utf8.h"
#include "terminal/engine.h"
#include "terminal/parser.h"
#include "terminal/terminal.h"

#include <vterm.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quorvex;
using namespace quorvex::terminal;

namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kLines = 50;
constexpr std::size_t kColumns = 200;

std::string read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string generate(const std::string& kind, std::size_t size)
{
    std::mt19937 rng(20261215);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-./";
    std::vector<std::string> words;
    for (int i = 0; i < 4096; ++i) {
        std::string w;
        for (int k = pick(2, 12); k > 0; --k)
            w += alphabet[std::size_t(pick(0, int(alphabet.size()) - 1))];
        words.push_back(w);
    }
    auto word = [&] { return words[std::size_t(pick(0, 4095))]; };
    std::string out;
    while (out.size() < size) {
        if (kind == "ascii") {
            for (int n = pick(8, 16); n > 0; --n)
                out += word() + (n > 1 ? " " : "");
        } else if (kind == "sgr") {
            for (int n = pick(6, 12); n > 0; --n) {
                const int k = pick(0, 2);
                if (k == 0)
                    out += "\x1b[" + std::to_string(pick(1, 7)) + ";3" + std::to_string(pick(0, 7)) + "m" + word() +
                           "\x1b[0m";
                else if (k == 1)
                    out += "\x1b[38;5;" + std::to_string(pick(0, 255)) + "m" + word() + "\x1b[0m";
                else
                    out += "\x1b[38;2;" + std::to_string(pick(0, 255)) + ";" + std::to_string(pick(0, 255)) + ";" +
                           std::to_string(pick(0, 255)) + "m" + word() + "\x1b[39m";
                out += n > 1 ? " " : "";
            }
        } else {
            for (int n = pick(20, 40); n > 0; --n)
                append_utf8(out, char32_t(0x4E00 + pick(0, 2999)));
        }
        out += "\r\n";
    }
    return out;
}

double mb_per_s(std::size_t bytes, std::chrono::steady_clock::duration d)
{
    return double(bytes) / std::chrono::duration<double>(d).count() / 1e6;
}

double core_throughput(const std::string& data)
{
    Terminal t(engine_terminal_config(), kLines, kColumns, nullptr);
    Parser p;
    auto feed = [&] {
        for (std::size_t off = 0; off < data.size(); off += kChunk)
            p.advance(t, std::string_view(data).substr(off, kChunk));
    };
    feed(); // fills the scrollback once, so the timed pass is steady state
    const auto t0 = std::chrono::steady_clock::now();
    feed();
    return mb_per_s(data.size(), std::chrono::steady_clock::now() - t0);
}

// Feeds the chunks from a transport thread through the whole engine path.
class ReplayTransport final : public TerminalTransport
{
public:
    explicit ReplayTransport(const std::string& data) : m_data(data) {}
    Result<void> run(const TerminalSize&, Receiver<TransportMessage>, Sender<TransportEvent> events) override
    {
        for (std::size_t off = 0; off < m_data.size(); off += kChunk)
            (void)events.send(transport_event::Output{m_data.substr(off, kChunk)});
        (void)events.send(transport_event::Latency{0, 0}); // end marker
        return {};
    }

private:
    const std::string& m_data;
};

double engine_throughput(const std::string& data)
{
    auto [ui_tx, ui_rx] = make_channel<TaggedEngineEvent>();
    const auto t0 = std::chrono::steady_clock::now();
    EngineHandle handle =
        TerminalEngine::start(1, TerminalSize{kColumns, kLines, 8, 16}, std::make_unique<ReplayTransport>(data), ui_tx);
    for (;;) {
        auto item = ui_rx.recv();
        if (!item || std::holds_alternative<engine_event::Latency>(item->event))
            break;
        if (std::holds_alternative<engine_event::Redraw>(item->event))
            handle.redraw_pending->store(false); // as the pump would
    }
    return mb_per_s(data.size(), std::chrono::steady_clock::now() - t0);
}

int vterm_pushline(int, const VTermScreenCell*, void* user)
{
    ++*static_cast<long*>(user);
    return 1;
}

double vterm_throughput(const std::string& data)
{
    VTerm* vt = vterm_new(int(kLines), int(kColumns));
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = vterm_pushline;
    long pushed = 0;
    vterm_screen_set_callbacks(screen, &callbacks, &pushed);
    vterm_screen_reset(screen, 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t off = 0; off < data.size(); off += kChunk)
        vterm_input_write(vt, data.data() + off, std::min(kChunk, data.size() - off));
    const auto d = std::chrono::steady_clock::now() - t0;
    vterm_free(vt);
    return mb_per_s(data.size(), d);
}

std::size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

void report_memory()
{
    // The input is built first, so that only the engine's own memory is counted.
    std::string data;
    const std::string line(kColumns, 'x');
    for (std::size_t i = 0; i < 10000 + kLines; ++i)
        data += line; // exactly one screen width: every line is full
    auto [ui_tx, ui_rx] = make_channel<TaggedEngineEvent>();
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    auto handle = std::make_unique<EngineHandle>(TerminalEngine::start(1, TerminalSize{kColumns, kLines, 8, 16},
                                                                       std::make_unique<ReplayTransport>(data), ui_tx));
    for (;;) {
        auto item = ui_rx.recv();
        if (!item || std::holds_alternative<engine_event::Latency>(item->event))
            break;
    }
    std::size_t history = 0;
    {
        TerminalGuard guard(*handle->terminal);
        history = guard->history_size();
    }
    const std::size_t during = heap_in_use();
    std::printf("memory: one engine, %zu scrollback lines x %zu columns: %.1f MB of heap\n", history, kColumns,
                double(during - before) / 1e6);
}

// Rewrapping a full scrollback: 10,000 lines of varied length at 200
// columns (about one in three wraps), narrowed to 80 and widened back,
// as a window drag does. Reports the median time of each direction.
// A full scrollback at 200 columns, as a long session leaves it.
void fill_scrollback(Terminal& t)
{
    Parser p;
    std::mt19937 rng(7);
    std::string text;
    for (std::size_t i = 0; i < 10000 + kLines; ++i) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(10, 320)(rng);
        text.assign(length, char('a' + i % 26));
        text += "\r\n";
        p.advance(t, text);
    }
}

double median_ms(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rewrapping a full scrollback: 10,000 rows of lines of varied length at
// 200 columns (about one in three wraps), narrowed to 80 and widened back,
// as a window drag does. Reports the median time of each direction, and
// of the first narrowing of a full scrollback, which makes the most rows.
void report_rewrap()
{
    std::vector<double> first;
    for (int round = 0; round < 5; ++round) {
        Terminal t(TerminalConfig{}, kLines, kColumns, nullptr);
        fill_scrollback(t);
        const auto start = std::chrono::steady_clock::now();
        t.resize(kLines, 80);
        first.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Terminal t(TerminalConfig{}, kLines, kColumns, nullptr);
    fill_scrollback(t);
    std::vector<double> narrow;
    std::vector<double> widen;
    for (int round = 0; round < 7; ++round) {
        auto start = std::chrono::steady_clock::now();
        t.resize(kLines, 80);
        narrow.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        t.resize(kLines, kColumns);
        widen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("rewrap: a full scrollback from %zu to 80 columns %.1f ms (median of 5); then %zu scrollback "
                "rows, to 80 columns %.1f ms, back to %zu %.1f ms (medians of 7)\n",
                kColumns, median_ms(first), t.history_size(), median_ms(narrow), kColumns, median_ms(widen));
}

template <typename F> double median_of_3(F f)
{
    double v[3] = {f(), f(), f()};
    std::sort(v, v + 3);
    return v[1];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--rewrap-only") {
        report_rewrap();
        return 0;
    }
    const char* kinds[] = {"ascii", "sgr", "cjk"};
    std::printf("%-6s %10s %10s %10s   (MB/s, %zux%zu, %zu-byte chunks)\n", "stream", "core", "engine", "libvterm",
                kColumns, kLines, kChunk);
    for (const char* kind : kinds) {
        const std::string data =
            argc > 1 ? read_all(std::string(argv[1]) + "/" + kind + ".txt") : generate(kind, 16u << 20);
        if (data.empty()) {
            std::fprintf(stderr, "no data for %s\n", kind);
            return 1;
        }
        const double core = median_of_3([&] { return core_throughput(data); });
        const double engine = median_of_3([&] { return engine_throughput(data); });
        const double vterm = median_of_3([&] { return vterm_throughput(data); });
        std::printf("%-6s %10.1f %10.1f %10.1f\n", kind, core, engine, vterm);
    }
    report_memory();
    report_rewrap();
    return 0;
}
