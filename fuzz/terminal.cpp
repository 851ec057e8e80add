// The terminal parser and core on hostile output: the input is cut into
// chunks at positions it chooses itself, with resizes between chunks, and
// the scrollback must stay within its configured bound.

#include "terminal/parser.h"
#include "terminal/terminal.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvex::terminal;

namespace {

class DiscardingListener final : public TerminalListener
{
public:
    void send_event(TerminalEvent) override {}
};

constexpr std::size_t kScrollback = 200;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DiscardingListener listener;
    TerminalConfig config;
    config.scrollback_lines = kScrollback;
    Terminal terminal(config, 24, 80, &listener);
    Parser parser;
    std::size_t at = 0;
    // Each chunk starts with a control byte: its low bits give the chunk's
    // length, and the top bit asks for a resize taken from the next two bytes.
    while (at < size) {
        const std::uint8_t control = data[at++];
        if ((control & 0x80) && at + 2 <= size) {
            const std::size_t lines = 1 + data[at] % 60;
            const std::size_t columns = 1 + data[at + 1] % 200;
            at += 2;
            terminal.resize(lines, columns);
        }
        const std::size_t length = std::min<std::size_t>(1 + (control & 0x7f) * 4, size - at);
        parser.advance(terminal, std::string_view(reinterpret_cast<const char*>(data) + at, length));
        at += length;
        if (terminal.history_size() > kScrollback)
            std::abort();
    }
    (void)terminal.selection_text();
    terminal.scroll_display(5);
    (void)terminal.text_between(GridPoint{terminal.topmost_line(), 0},
                                GridPoint{int(terminal.screen_lines()) - 1, terminal.columns() - 1});
    return 0;
}
