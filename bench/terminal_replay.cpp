// Runs a program in a pseudo-terminal through the emulator core alone and
// prints the screen as text after each scripted input, for comparing a
// conformance program's screens with another terminal's (scripts/vttest-compare).
//
//   terminal_replay [--size COLSxLINES] [--wait MS] -- PROGRAM [ARGS...] < INPUTS
//
// INPUTS holds one input per line; "\r", "\e" and "\\" are written as such.
// After each input (and once at the start) the screen is printed, followed
// by a line "====". Device reports are answered as the emulator does.

#include "core/utf8.h"
#include "terminal/parser.h"
#include "terminal/terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace quorvex::terminal;
using quorvex::append_utf8;

namespace {

// Starts the program on a pseudo-terminal, passes its output through the parser into the terminal,
// and prints the grid after each timed wait. While parsing, the terminal hands its events to this
// listener, which writes the answers to the same master end that carries the scripted inputs, so
// the program reads both as typed input. Everything runs on one thread, and output is read only
// while pump runs.
class Replies final : public TerminalListener
{
public:
    explicit Replies(int fd, WindowSize size) : m_fd(fd), m_size(size) {}
    void send_event(TerminalEvent event) override
    {
        // Stays empty for events that need no answer. A colour request is answered with black,
        // whichever colour it asks for.
        std::string text;
        if (auto* write = std::get_if<event::PtyWrite>(&event))
            text = write->text;
        else if (auto* request = std::get_if<event::TextAreaSizeRequest>(&event))
            text = request->format(m_size);
        else if (auto* colour = std::get_if<event::ColorRequest>(&event))
            text = colour->format(Rgb{0, 0, 0});
        if (!text.empty())
            (void)!::write(m_fd, text.data(), text.size());
    }

private:
    // Borrowed from main; not closed here.
    int m_fd;
    WindowSize m_size;
};

// Turns the typed text a\r into "a" and a carriage return. Nothing is added at the end, so an
// input that should press Enter must spell out \r.
std::string unescape(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A lone backslash at the end of the line has nothing to escape and is kept.
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[++i];
        // Any other character stands for itself, which is also how a doubled backslash becomes
        // one.
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 'e' ? '\x1b' : next;
    }
    return out;
}

void print_screen(const Terminal& t)
{
    for (int line = 0; line < int(t.screen_lines()); ++line) {
        std::string text;
        for (std::size_t c = 0; c < t.columns(); ++c) {
            const Cell cell = t.cell({line, c});
            // The second column of a wide character holds no text of its own; printing it would
            // add a stray character.
            if (cell.has(CellFlag::WideCharSpacer))
                continue;
            for (char32_t ch : t.cell_chars({line, c}))
                append_utf8(text, ch);
        }
        // Trailing blanks are dropped, so padding makes no difference in a comparison; a blank row
        // prints as an empty line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        std::printf("%s\n", text.c_str());
    }
    std::printf("====\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t columns = 80;
    std::size_t lines = 24;
    int wait_ms = 700;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        if (std::strcmp(argv[at], "--size") == 0 && at + 1 < argc)
            std::sscanf(argv[++at], "%zux%zu", &columns, &lines);
        else if (std::strcmp(argv[at], "--wait") == 0 && at + 1 < argc)
            wait_ms = std::atoi(argv[++at]);
    }
    // Catches both a missing "--" and one with no program after it.
    if (at + 1 >= argc) {
        std::fprintf(stderr, "usage: terminal_replay [--size COLSxLINES] [--wait MS] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    // All inputs are read up to end of file before the program starts. An empty line sends nothing
    // but still gives a wait and a screen.
    std::vector<std::string> inputs;
    for (std::string line; std::getline(std::cin, line);)
        inputs.push_back(unescape(line));

    // Must match the size given to the terminal below, or the program would lay out its screen for
    // another grid.
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(lines);
    ws.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
    if (child < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (child == 0) {
        setenv("TERM", "xterm", 1);
        execvp(argv[at + 1], argv + at + 1);
        // Reached only when exec fails; _exit skips the parent's exit handlers and buffered output
        // copied by the fork.
        _exit(127);
    }
    Replies replies(master, WindowSize{std::uint16_t(lines), std::uint16_t(columns), 8, 16});
    Terminal terminal(TerminalConfig{}, lines, columns, &replies);
    // Kept across reads, because a read may end in the middle of an escape sequence.
    Parser parser;
    // Waits out the full time even when the program falls silent, since silence does not show that
    // it has finished drawing.
    auto pump = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buffer[8192];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return;
            pollfd fd{master, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check.
            if (poll(&fd, 1, int(left)) <= 0)
                continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            // On Linux the read fails once the program's side is closed, so later pumps return
            // early and the last screen is printed again.
            if (n <= 0)
                return;
            parser.advance(terminal, std::string_view(buffer, std::size_t(n)));
        }
    };
    // The start gets extra time: 700 + 300 = 1000 ms by default.
    pump(wait_ms + 300);
    print_screen(terminal);
    for (const std::string& input : inputs) {
        (void)!write(master, input.data(), input.size());
        pump(wait_ms);
        print_screen(terminal);
    }
    // The program may still be waiting for input. If it has already exited, it stays unreaped
    // until waitpid, so the pid is still its own.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return 0;
}
