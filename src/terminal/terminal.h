#pragma once

// The terminal emulator core: screen state (normal and alternate grid,
// cursor, pen, scroll region, tab stops, charsets), modes, the colour
// table, the view's display offset and the selection. `Parser` (parser.h)
// turns bytes into calls of the `handle_*` functions; everything the
// application asks of the outside world goes to the TerminalListener.
//
// Not thread-safe: the engine keeps it behind its terminal lock.

#include "terminal/cell.h"
#include "terminal/color_text.h"
#include "terminal/grid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::terminal {

// Mode flags the application switches; the view reads them for key
// encoding, paste, mouse and wheel handling.
namespace Mode {
inline constexpr std::uint32_t ShowCursor = 1 << 0;
inline constexpr std::uint32_t AppCursor = 1 << 1;
inline constexpr std::uint32_t AppKeypad = 1 << 2;
inline constexpr std::uint32_t MouseReportClick = 1 << 3; // 1000
inline constexpr std::uint32_t MouseDrag = 1 << 4;        // 1002
inline constexpr std::uint32_t MouseMotion = 1 << 5;      // 1003
inline constexpr std::uint32_t FocusInOut = 1 << 6;       // 1004
inline constexpr std::uint32_t Utf8Mouse = 1 << 7;        // 1005
inline constexpr std::uint32_t SgrMouse = 1 << 8;         // 1006
inline constexpr std::uint32_t AlternateScroll = 1 << 9;  // 1007
inline constexpr std::uint32_t AltScreen = 1 << 10;       // 47, 1047, 1049
inline constexpr std::uint32_t BracketedPaste = 1 << 11;  // 2004
inline constexpr std::uint32_t LineWrap = 1 << 12;        // DECAWM
inline constexpr std::uint32_t Origin = 1 << 13;          // DECOM
inline constexpr std::uint32_t Insert = 1 << 14;          // IRM
inline constexpr std::uint32_t LineFeedNewLine = 1 << 15; // LNM
inline constexpr std::uint32_t SyncUpdate = 1 << 16;      // 2026
inline constexpr std::uint32_t ReverseScreen = 1 << 17;   // DECSCNM: default colours swapped
inline constexpr std::uint32_t MouseMode = MouseReportClick | MouseDrag | MouseMotion;
} // namespace Mode

enum class CursorShape : std::uint8_t { Block = 0, Underline = 1, Beam = 2, HollowBlock = 3, Hidden = 4 };

struct CursorStyle {
    CursorShape shape = CursorShape::Block;
    bool blinking = false;
    bool operator==(const CursorStyle&) const = default;
};

// What the text-area size reply is built from.
struct WindowSize {
    std::uint16_t lines = 0;
    std::uint16_t columns = 0;
    std::uint16_t cell_width = 0;
    std::uint16_t cell_height = 0;
};

using WindowSizeFormatter = std::function<std::string(WindowSize)>;

namespace event {
struct Title {
    std::string text;
};
struct ResetTitle {
};
struct ColorRequest {
    std::size_t index;
    ColorFormatter format;
};
struct PtyWrite {
    std::string text;
};
struct TextAreaSizeRequest {
    WindowSizeFormatter format;
};
struct ClipboardStore {
    std::string text;
};
struct ClipboardLoad {
};
struct Wakeup {
}; // content or view changed
struct Bell {
};
struct CursorBlinkingChange {
};
} // namespace event

using TerminalEvent =
    std::variant<event::Title, event::ResetTitle, event::ColorRequest, event::PtyWrite, event::TextAreaSizeRequest,
                 event::ClipboardStore, event::ClipboardLoad, event::Wakeup, event::Bell, event::CursorBlinkingChange>;

class TerminalListener
{
public:
    virtual ~TerminalListener() = default;
    // Called on the thread that feeds or changes the terminal, under its lock.
    virtual void send_event(TerminalEvent event) = 0;
};

struct TerminalConfig {
    std::size_t scrollback_lines = 10000;
    std::u32string word_delimiters = U",\u2502`|:\"' ()[]{}<>\t";
    CursorStyle default_cursor_style;
};

struct GridPoint {
    int line = 0;
    std::size_t column = 0;
    auto operator<=>(const GridPoint&) const = default;
};

enum class Side : std::uint8_t { Left, Right };
enum class SelectionKind : std::uint8_t { Simple, Word, Lines };

struct SelectionRange {
    GridPoint start;
    GridPoint end; // inclusive
    bool contains(GridPoint p) const { return start <= p && p <= end; }
};

class Terminal
{
public:
    Terminal(TerminalConfig config, std::size_t lines, std::size_t columns, TerminalListener* listener);

    // --- geometry and view ---
    std::size_t columns() const { return m_active->columns(); }
    std::size_t screen_lines() const { return m_active->lines(); }
    std::size_t history_size() const { return m_active->history_size(); }
    std::size_t display_offset() const { return m_display_offset; }
    void resize(std::size_t lines, std::size_t columns);
    // Positive deltas go towards older output; clamped to the scrollback.
    void scroll_display(long delta);
    void scroll_to_bottom() { scroll_display(-long(m_display_offset)); }
    // Scrolls so that `line` becomes the top (or bottom) visible line.
    void scroll_line_to_top(int line);
    void scroll_line_to_bottom(int line);
    int topmost_line() const { return -int(history_size()); }
    int bottommost_line() const { return int(screen_lines()) - 1; }

    // --- content ---
    const Row& row(int line) const { return m_active->row(line); }
    Cell cell(GridPoint p) const;
    bool line_wraps(int line) const { return row(line).wraps(); }
    // The character of a cell followed by its zero-width characters.
    std::u32string cell_chars(GridPoint p) const;

    // --- state ---
    std::uint32_t mode() const { return m_mode; }
    bool is_alt_screen() const { return (m_mode & Mode::AltScreen) != 0; }
    GridPoint cursor() const { return {int(m_cursor.line), m_cursor.column}; }
    CursorStyle cursor_style() const;
    const ColorTable& colors() const { return m_colors; }
    bool is_focused() const { return m_focused; }
    void set_focused(bool focused) { m_focused = focused; }

    // --- selection ---
    void start_selection(SelectionKind kind, GridPoint point, Side side);
    void update_selection(GridPoint point, Side side);
    void clear_selection() { m_selection.reset(); }
    bool has_selection() const { return m_selection.has_value(); }
    std::optional<SelectionRange> selection_range() const;
    std::optional<std::string> selection_text() const;
    // Text of a range; soft-wrapped lines join without a newline, trailing blanks are dropped.
    std::string text_between(GridPoint start, GridPoint end) const;

    // The clear command: brings the cursor's logical line to the top of the
    // screen and drops the scrollback. Does nothing on the alternate screen.
    void clear_keeping_prompt();

    // --- called by the Parser ---
    void handle_ascii(const char* text, std::size_t length);
    void handle_print(char32_t ch);
    void handle_control(std::uint8_t byte);
    void handle_esc(std::string_view intermediates, char final_byte);
    void handle_csi(std::span<const std::uint32_t> params, std::span<const bool> colon_before,
                    std::string_view intermediates, char final_byte);
    void handle_osc(std::string_view data, std::string_view terminator);

private:
    struct Pen {
        Color fg = kDefaultForeground;
        Color bg = kDefaultBackground;
        std::uint16_t flags = 0;
    };
    struct Cursor {
        std::size_t line = 0;
        std::size_t column = 0;
        bool wrap_pending = false;
    };
    struct SavedCursor {
        Cursor cursor;
        Pen pen;
        bool origin = false;
        std::uint8_t charsets[2] = {0, 0};
        std::uint8_t active_charset = 0;
    };
    struct Selection {
        SelectionKind kind;
        GridPoint anchor;
        Side anchor_side;
        GridPoint end;
        Side end_side;
    };

    void emit(TerminalEvent event);
    Row& cursor_row() { return m_active->screen_row(m_cursor.line); }
    Cell blank_cell() const { return Cell(' ', kDefaultForeground, m_pen.bg, 0); }
    void wrap_to_next_line();
    void line_feed();
    void reverse_index();
    void carriage_return()
    {
        m_cursor.column = 0;
        m_cursor.wrap_pending = false;
    }
    void scroll_region_up(std::size_t n);
    void scroll_region_down(std::size_t n);
    void lines_pushed(std::size_t n);
    void clear_wide_partner(Row& row, std::size_t column);
    void put_char(char32_t ch, int width);
    // Keeps the tab that moved the cursor from column `from` to `to` in the cursor's row.
    void record_tab(std::size_t from, std::size_t to);
    // The last cell of the run of blanks that the tab in `tab` advanced
    // over; none when text has been written into the run since.
    std::optional<GridPoint> tab_run_end(GridPoint tab) const;
    void attach_zero_width(char32_t ch);
    void move_to(long line, long column);                         // honours origin mode
    void erase_cells(Row& row, std::size_t from, std::size_t to); // [from, to)
    void erase_display(std::uint32_t how);
    void erase_line(std::uint32_t how);
    void insert_blank(std::size_t n);
    void delete_chars(std::size_t n);
    void scroll_columns(std::size_t n, bool left);
    void insert_lines(std::size_t n);
    void delete_lines(std::size_t n);
    void set_private_mode(std::uint32_t mode, bool on);
    void set_ansi_mode(std::uint32_t mode, bool on);
    void enter_alt_screen(bool clear);
    void leave_alt_screen(bool clear_first);
    void clear_screen_rows(Grid& grid);
    void apply_sgr(std::span<const std::uint32_t> params, std::span<const bool> colon_before);
    void window_op(std::span<const std::uint32_t> params);
    void save_cursor();
    void restore_cursor();
    void reset_state();
    void soft_reset();
    void osc_color(std::size_t index, std::string_view color_text, std::string_view terminator, std::string_view selector);
    GridPoint word_boundary(GridPoint p, bool forward) const;
    bool is_delimiter(char32_t ch) const;
    void update_pen_words();

    TerminalConfig m_config;
    TerminalListener* m_listener;
    Grid m_primary;
    Grid m_alternate;
    Grid* m_active;
    Cursor m_cursor;
    Pen m_pen;
    // The pen packed as cell words, for the ASCII fast path.
    std::uint32_t m_pen_ch_bits = 0;
    std::uint32_t m_pen_fg_word = 0;
    std::uint32_t m_pen_bg_word = 0;
    SavedCursor m_saved_primary;
    SavedCursor m_saved_alternate;
    std::size_t m_scroll_top = 0;
    std::size_t m_scroll_bottom = 0;
    std::vector<bool> m_tabs;
    std::uint32_t m_mode = 0;
    std::optional<CursorStyle> m_cursor_style; // set by DECSCUSR
    ColorTable m_colors;
    std::size_t m_display_offset = 0;
    bool m_focused = false;
    std::uint8_t m_charsets[2] = {0, 0}; // Charset values
    std::uint8_t m_active_charset = 0;
    char32_t m_last_char = 0;
    std::optional<Selection> m_selection;
    std::vector<std::string> m_title_stack; // oldest first, at most kTitleStackDepth
    std::string m_title;
};

// The sixteen base colours, one table per appearance: xterm's hues, each
// lightened on the dark background or darkened on the light one until it
// stands at least 3:1 against that background (WCAG contrast), so `ls`
// directories and prompts stay readable; the bright colours keep their
// step from the normal ones. Colours that already passed are xterm's own.
using AnsiColors = std::array<Rgb, 16>;
extern const AnsiColors kLightAnsiColors;
extern const AnsiColors kDarkAnsiColors;

// The colour of a palette entry the application has not changed: the
// appearance's base colours, then xterm's 6x6x6 cube and 24 greys.
Rgb default_palette_color(std::uint8_t index, const AnsiColors& base);

// Display width of a codepoint, as programs count it (core/unicode_tables:
// 0 for combining marks and other zero-width characters, 2 for East Asian
// wide and fullwidth characters, else 1), with the printing path's shortcuts.
int char_width(char32_t ch);

} // namespace quorvex::terminal
