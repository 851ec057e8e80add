/*
 * Holds the screen state of a terminal emulator and changes it as characters, controls and
 * sequences come in through the handle_ functions. Output lands in the grid m_active points to,
 * the normal one with scrollback or the alternate one without; answers and notices leave through
 * emit(). Screen lines count from 0 and history lines are negative, so scrolling into the history
 * must go through lines_pushed() to keep view and selection in place. After a change to m_pen,
 * update_pen_words() has to run, because handle_ascii() writes the cached words.
 */
#include "terminal/terminal.h"

#include "terminal/color_text.h"
#include "core/unicode_tables.h"
#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace quorvex::terminal {

namespace {

// DEC special graphics (line drawing) for 0x5F..0x7E.
constexpr char32_t kDecGraphics[] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// The character sets that ESC ( and ESC ) designate.
namespace Charset {
constexpr std::uint8_t Ascii = 0;
constexpr std::uint8_t DecGraphics = 1;
constexpr std::uint8_t British = 2; // '#' is the pound sign
} // namespace Charset

// xterm keeps ten titles on its stack and so do we; a title longer than
// this is cut, so that a flood of titles cannot take the memory.
constexpr std::size_t kTitleStackDepth = 10;
constexpr std::size_t kMaxTitleBytes = 4096;

// The cut falls on a character boundary, so a bounded title does not end in half a UTF-8
// character.
std::string bounded_title(std::string_view text)
{
    if (text.size() <= kMaxTitleBytes)
        return std::string(text);
    return std::string(text.substr(0, utf8_boundary_before(text, kMaxTitleBytes)));
}

// A missing parameter and an explicit zero both give the fallback, so ESC [ 0 A moves up one line
// just like ESC [ A. Callers for which zero has a meaning of its own pass 0 as the fallback.
std::uint32_t param(std::span<const std::uint32_t> params, std::size_t i, std::uint32_t fallback)
{
    if (i >= params.size() || params[i] == 0)
        return fallback;
    return params[i];
}

// The whole text must be a decimal number: an empty string, a sign, trailing characters or a value
// too large for size_t give no result.
std::optional<std::size_t> parse_index(std::string_view s)
{
    std::size_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

constexpr Rgb hex(std::uint32_t v)
{
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
} // namespace

// xterm: 000000 cd0000 00cd00 cdcd00 0000ee cd00cd 00cdcd e5e5e5,
//        7f7f7f ff0000 00ff00 ffff00 5c5cff ff00ff 00ffff ffffff.
// Black and blue (1.2:1 and 1.9:1 on the dark background) are lightened,
// red a little; bright blue moves with blue to stay apart from it.
const AnsiColors kDarkAnsiColors = {hex(0x666666), hex(0xd70000), hex(0x00cd00), hex(0xcdcd00),
                                    hex(0x4a4aff), hex(0xcd00cd), hex(0x00cdcd), hex(0xe5e5e5),
                                    hex(0x7f7f7f), hex(0xff0000), hex(0x00ff00), hex(0xffff00),
                                    hex(0x7272ff), hex(0xff00ff), hex(0x00ffff), hex(0xffffff)};
// On white, green, yellow, cyan and both whites (1.0:1 to 2.2:1) are
// darkened; white becomes a grey between bright black and bright white.
const AnsiColors kLightAnsiColors = {hex(0x000000), hex(0xcd0000), hex(0x009100), hex(0x808000),
                                     hex(0x0000ee), hex(0xcd00cd), hex(0x008b8b), hex(0x888888),
                                     hex(0x7f7f7f), hex(0xff0000), hex(0x00ab00), hex(0x989800),
                                     hex(0x5c5cff), hex(0xff00ff), hex(0x00a5a5), hex(0x949494)};

// Indexes 16 to 231 form a 6x6x6 cube, the rest a grey ramp. Index 110 gives k = 94, which splits
// into 2, 3, 4 and so into the levels 135, 175, 215. The ramp runs from 8 at index 232 to 238 at
// index 255.
Rgb default_palette_color(std::uint8_t i, const AnsiColors& base)
{
    if (i < 16)
        return base[i];
    if (i < 232) {
        const int k = i - 16;
        auto level = [](int v) { return std::uint8_t(v == 0 ? 0 : 55 + 40 * v); };
        return {level(k / 36), level((k % 36) / 6), level(k % 6)};
    }
    const auto grey = std::uint8_t(8 + 10 * (i - 232));
    return {grey, grey, grey};
}

int char_width(char32_t ch)
{
    // Nothing below U+0300 takes other than one column (the soft hyphen, the
    // one format character there, prints a sign); the common CJK block is
    // answered before any table lookup.
    if (ch < 0x300)
        return 1;
    if (ch >= 0x4E00 && ch <= 0x9FFF)
        return 2;
    return column_width(ch);
}

// The grids read the scrollback size from m_config because the parameter has been moved from, so
// m_config must be declared before them. m_active points at a member of this very object.
Terminal::Terminal(TerminalConfig config, std::size_t lines, std::size_t columns, TerminalListener* listener)
    : m_config(std::move(config)), m_listener(listener), m_primary(lines, columns, m_config.scrollback_lines),
      m_alternate(lines, columns, 0), m_active(&m_primary)
{
    reset_state();
}

void Terminal::emit(TerminalEvent event)
{
    if (m_listener)
        m_listener->send_event(std::move(event));
}

void Terminal::update_pen_words()
{
    // The cell is built with character 0, leaving only the pen's flags in its character word;
    // handle_ascii() ORs the byte into it.
    const Cell c(0, m_pen.fg, m_pen.bg, m_pen.flags);
    m_pen_ch_bits = c.ch_word();
    m_pen_fg_word = c.fg_word();
    m_pen_bg_word = c.bg_word();
}

void Terminal::reset_state()
{
    // The size is read before the grids are replaced, since it comes from the old one. History,
    // saved cursors, colours and titles are lost, and the listener is not told: callers emit what
    // they need.
    const std::size_t lines = m_primary.lines();
    const std::size_t cols = m_primary.columns();
    m_primary = Grid(lines, cols, m_config.scrollback_lines);
    m_alternate = Grid(lines, cols, 0);
    m_active = &m_primary;
    m_cursor = {};
    m_pen = {};
    update_pen_words();
    m_saved_primary = {};
    m_saved_alternate = {};
    m_scroll_top = 0;
    m_scroll_bottom = lines - 1;
    m_tabs.assign(cols, false);
    // Default stops are 8, 16, 24 and so on; column 0 has none.
    for (std::size_t c = 8; c < cols; c += 8)
        m_tabs[c] = true;
    m_mode = Mode::ShowCursor | Mode::LineWrap | Mode::AlternateScroll;
    m_cursor_style.reset();
    m_colors.fill(std::nullopt);
    m_display_offset = 0;
    m_charsets[0] = m_charsets[1] = 0;
    m_active_charset = 0;
    m_last_char = 0;
    m_selection.reset();
    m_title_stack.clear();
    m_title.clear();
}

// Unlike reset_state() this keeps the text, the cursor position, the tab stops, the colours and
// the title. Modes outside the mask, such as mouse reporting, stay as they are too.
void Terminal::soft_reset()
{
    m_mode = (m_mode & ~(Mode::AppCursor | Mode::AppKeypad | Mode::Origin | Mode::Insert)) | Mode::ShowCursor |
             Mode::LineWrap;
    m_pen = {};
    update_pen_words();
    m_scroll_top = 0;
    m_scroll_bottom = screen_lines() - 1;
    m_charsets[0] = m_charsets[1] = 0;
    m_active_charset = 0;
    m_cursor_style.reset();
    m_cursor.wrap_pending = false;
}

CursorStyle Terminal::cursor_style() const
{
    // The program's own style wins over the configured one, and a hidden cursor overrides the
    // shape of either. The stored style is not touched, so showing the cursor again brings it
    // back.
    CursorStyle style = m_cursor_style.value_or(m_config.default_cursor_style);
    if (!(m_mode & Mode::ShowCursor))
        style.shape = CursorShape::Hidden;
    return style;
}

Cell Terminal::cell(GridPoint p) const
{
    const Row& r = row(p.line);
    if (p.column >= r.cells.size())
        return Cell();
    return r.cells[p.column];
}

std::u32string Terminal::cell_chars(GridPoint p) const
{
    const Row& r = row(p.line);
    if (p.column >= r.cells.size())
        return U" ";
    std::u32string out(1, r.cells[p.column].ch());
    // The flag can outlast its entry: insert_blank() and delete_chars() drop the extras of a row
    // while its cells keep their flags. The lookup may therefore find nothing, and the base
    // character stands alone.
    if (r.extras && r.cells[p.column].has(CellFlag::ZeroWidth)) {
        auto it = r.extras->find(p.column);
        if (it != r.extras->end())
            out += it->second;
    }
    return out;
}

// ---- geometry and view ----

void Terminal::resize(std::size_t lines, std::size_t columns)
{
    // At least one line and column must remain, as lines - 1 and columns - 1 are computed on
    // unsigned values below.
    lines = std::max<std::size_t>(lines, 1);
    columns = std::max<std::size_t>(columns, 1);
    if (lines == screen_lines() && columns == this->columns())
        return;
    const Cell blank;
    const bool rewrap = columns != this->columns();
    // The normal screen and its scrollback are rewrapped; the alternate
    // screen belongs to a full-screen program, which redraws it itself.
    auto resize_primary = [&](Cursor& cursor) {
        // A new width moves text between rows, so reflow() has to work out where the cursor lands.
        // With the same width the rows stay whole and a shift by d lines is enough.
        if (rewrap) {
            const GridCursor moved =
                m_primary.reflow(lines, columns, GridCursor{cursor.line, cursor.column, cursor.wrap_pending});
            cursor.line = moved.line;
            cursor.column = moved.column;
            cursor.wrap_pending = moved.wrap_pending;
            return;
        }
        const int d = m_primary.resize(lines, columns, cursor.line, blank);
        cursor.line = std::size_t(std::clamp<long>(long(cursor.line) + d, 0, long(lines) - 1));
        cursor.wrap_pending = false;
    };
    // While the alternate screen is shown, the live cursor belongs to it, and the normal screen's
    // position is the one in m_saved_primary. That one must follow the rewrapped text.
    if (is_alt_screen()) {
        resize_primary(m_saved_primary.cursor);
        m_alternate.resize(lines, columns, m_cursor.line, blank);
        m_cursor.line = std::min(m_cursor.line, lines - 1);
        m_cursor.wrap_pending = false;
    } else {
        resize_primary(m_cursor);
        m_alternate.resize(lines, columns, 0, blank);
    }
    m_saved_primary.cursor.line = std::min(m_saved_primary.cursor.line, lines - 1);
    m_saved_primary.cursor.column = std::min(m_saved_primary.cursor.column, columns - 1);
    m_saved_alternate.cursor.line = std::min(m_saved_alternate.cursor.line, lines - 1);
    m_saved_alternate.cursor.column = std::min(m_saved_alternate.cursor.column, columns - 1);
    m_cursor.column = std::min(m_cursor.column, columns - 1);
    const std::size_t old_cols = m_tabs.size();
    m_tabs.resize(columns, false);
    // Only new columns get default stops; existing ones are left as the program set them. The
    // start is the old width rounded up to a multiple of 8: from 85 columns the first new stop is
    // 88, from 80 it is 80.
    for (std::size_t c = (old_cols + 7) / 8 * 8; c < columns; c += 8)
        m_tabs[c] = true;
    // The old margins may lie outside the new size, so the region becomes the full screen again.
    m_scroll_top = 0;
    m_scroll_bottom = lines - 1;
    m_display_offset = std::min(m_display_offset, history_size());
    // The selection's points refer to the old layout and cannot be carried over.
    m_selection.reset();
    emit(event::Wakeup{});
}

void Terminal::scroll_display(long delta)
{
    // A positive delta moves towards older lines. The sum is done in signed arithmetic, so
    // scrolling past the newest line clamps to 0 and does not wrap around.
    const long target = std::clamp<long>(long(m_display_offset) + delta, 0, long(history_size()));
    if (std::size_t(target) == m_display_offset)
        return;
    m_display_offset = std::size_t(target);
    emit(event::Wakeup{});
}

// For line -30 at offset 10 the delta is 20; the offset becomes 30 and the top visible line -30. A
// line on the live screen asks for a negative offset and ends at 0 by the clamp.
void Terminal::scroll_line_to_top(int line)
{
    // The top visible line is -display_offset.
    scroll_display(long(-line) - long(m_display_offset));
}

void Terminal::scroll_line_to_bottom(int line)
{
    const long bottom_visible = long(screen_lines()) - 1 - long(m_display_offset);
    scroll_display(bottom_visible - long(line));
}

// ---- printing ----

void Terminal::clear_wide_partner(Row& row, std::size_t column)
{
    // Overwriting one half of a wide character would leave the other half orphaned, so the other
    // half is blanked. The cell at the column itself is not changed: the caller overwrites it
    // next.
    const std::size_t cols = row.cells.size();
    if (column >= cols)
        return;
    const Cell& c = row.cells[column];
    if (c.has(CellFlag::WideChar) && column + 1 < cols)
        row.cells[column + 1] = Cell();
    else if (c.has(CellFlag::WideCharSpacer) && column > 0)
        row.cells[column - 1] = Cell();
}

// The wrap flag goes on the row being left, so it has to be set before line_feed() moves the
// cursor or scrolls. It is what tells a soft wrap from a real line end.
void Terminal::wrap_to_next_line()
{
    Row& r = cursor_row();
    if (!r.cells.empty())
        r.cells.back().add_flags(CellFlag::WrapLine);
    line_feed();
    m_cursor.column = 0;
    m_cursor.wrap_pending = false;
}

void Terminal::handle_ascii(const char* text, std::size_t length)
{
    // A mapped character set or insert mode needs work for each character, so the run is sent
    // through handle_print(); the block write below does neither.
    if (m_charsets[m_active_charset] != Charset::Ascii || (m_mode & Mode::Insert)) {
        for (std::size_t i = 0; i < length; ++i)
            handle_print(char32_t(std::uint8_t(text[i])));
        return;
    }
    const std::size_t cols = columns();
    while (length > 0) {
        if (m_cursor.wrap_pending) {
            if (m_mode & Mode::LineWrap)
                wrap_to_next_line();
            else
                m_cursor.wrap_pending = false;
        }
        Row& r = cursor_row();
        const std::size_t col = m_cursor.column;
        // The cursor column is below the width, so at least one character fits and each pass makes
        // progress.
        const std::size_t k = std::min(length, cols - col);
        // Only the two ends of the span can cut a wide character in half; pairs inside it are
        // overwritten whole.
        clear_wide_partner(r, col);
        clear_wide_partner(r, col + k - 1);
        // Combining characters of overwritten cells must go, or attach_zero_width() would later
        // append to the old ones in the same column and bring them back.
        if (r.extras) {
            for (auto it = r.extras->lower_bound(col); it != r.extras->end() && it->first < col + k;)
                it = r.extras->erase(it);
        }
        Cell* dst = r.cells.data() + col;
        const std::uint32_t hi = m_pen_ch_bits;
        const std::uint32_t fg = m_pen_fg_word;
        const std::uint32_t bg = m_pen_bg_word;
        for (std::size_t i = 0; i < k; ++i)
            dst[i] = Cell::from_words(std::uint32_t(std::uint8_t(text[i])) | hi, fg, bg);
        r.mark_written(col + k);
        // With 80 columns, the cursor in column 78 and "abcde" to write, k is 2: first "ab" is
        // stored, then the 'b' is replaced by 'e'. The skipped text is taken off so that the loop
        // ends after this row.
        if (!(m_mode & Mode::LineWrap) && length > k) {
            // Without autowrap the rest overwrites the last column: its last character stays.
            dst[k - 1] = Cell::from_words(std::uint32_t(std::uint8_t(text[length - 1])) | hi, fg, bg);
            text += length - k;
            length = k;
        }
        m_last_char = char32_t(std::uint8_t(text[k - 1]));
        text += k;
        length -= k;
        // The cursor does not go past the last column. It stays there with a pending wrap, so a
        // line filled exactly to its end causes no empty line until another character comes.
        if (col + k >= cols) {
            m_cursor.column = cols - 1;
            m_cursor.wrap_pending = true;
        } else {
            m_cursor.column = col + k;
        }
    }
}

void Terminal::handle_print(char32_t ch)
{
    const std::uint8_t charset = m_charsets[m_active_charset];
    // The table starts at 0x5F, so 'q' (0x71) is entry 18, the horizontal line U+2500. The mapped
    // character is what put_char() keeps for REP.
    if (ch >= 0x5F && ch <= 0x7E && charset == Charset::DecGraphics)
        ch = kDecGraphics[ch - 0x5F];
    else if (ch == '#' && charset == Charset::British)
        ch = 0x00A3;
    const int width = char_width(ch);
    if (width == 0) {
        attach_zero_width(ch);
        return;
    }
    put_char(ch, width);
}

void Terminal::put_char(char32_t ch, int width)
{
    const std::size_t cols = columns();
    if (m_cursor.wrap_pending) {
        if (m_mode & Mode::LineWrap)
            wrap_to_next_line();
        else
            m_cursor.wrap_pending = false;
    }
    // A wide character cannot fit on a one-column screen at all, and wrapping would not help.
    if (width == 2 && cols < 2)
        return;
    // A wide character is not split across lines. With 80 columns and the cursor in column 79,
    // that cell becomes a marked filler and the character goes to columns 0 and 1 of the next
    // line. Without autowrap it is dropped.
    if (width == 2 && m_cursor.column + 1 >= cols) {
        if (!(m_mode & Mode::LineWrap))
            return;
        Row& r = cursor_row();
        clear_wide_partner(r, cols - 1);
        r.cells[cols - 1] = Cell(' ', kDefaultForeground, m_pen.bg, CellFlag::LeadingWideCharSpacer);
        r.mark_written(cols);
        wrap_to_next_line();
    }
    // The shift comes after the wrap, so it happens on the row that receives the character.
    if (m_mode & Mode::Insert)
        insert_blank(std::size_t(width));
    // The row is looked up again because a wrap above may have changed the cursor line or scrolled
    // the grid.
    Row& r = cursor_row();
    const std::size_t col = m_cursor.column;
    clear_wide_partner(r, col);
    if (width == 2)
        clear_wide_partner(r, col + 1);
    if (r.extras) {
        r.extras->erase(col);
        if (width == 2)
            r.extras->erase(col + 1);
    }
    r.cells[col] = Cell(ch, m_pen.fg, m_pen.bg, std::uint16_t(m_pen.flags | (width == 2 ? CellFlag::WideChar : 0)));
    // The right half is a blank carrying the same pen, so background and underline cover both
    // columns.
    if (width == 2)
        r.cells[col + 1] = Cell(' ', m_pen.fg, m_pen.bg, std::uint16_t(m_pen.flags | CellFlag::WideCharSpacer));
    r.mark_written(col + std::size_t(width));
    m_last_char = ch;
    if (col + std::size_t(width) >= cols) {
        m_cursor.column = cols - 1;
        m_cursor.wrap_pending = true;
    } else {
        m_cursor.column = col + std::size_t(width);
    }
}

void Terminal::attach_zero_width(char32_t ch)
{
    std::size_t col = m_cursor.column;
    // The character belongs to the cell printed last. That is the one left of the cursor, or the
    // cursor's own cell when a wrap is pending. At column 0 without a pending wrap there is no
    // such cell on this row and the character is dropped.
    if (!m_cursor.wrap_pending) {
        if (col == 0)
            return;
        --col;
    }
    Row& r = cursor_row();
    // After a wide character the cell found is its right half; the mark is stored with the left
    // half, which holds the text.
    if (r.cells[col].has(CellFlag::WideCharSpacer) && col > 0)
        --col;
    if (!r.extras)
        r.extras = std::make_unique<std::map<std::size_t, std::u32string>>();
    std::u32string& chars = (*r.extras)[col];
    // The cap keeps an endless run of combining characters from growing one cell without bound.
    if (chars.size() < 16)
        chars.push_back(ch);
    r.cells[col].add_flags(CellFlag::ZeroWidth);
}

namespace {

// A cell that shows nothing of its own: a blank, or a tab.
bool is_plain_blank(const Cell& cell)
{
    constexpr std::uint16_t kOwnsText = CellFlag::WideChar | CellFlag::WideCharSpacer |
                                        CellFlag::LeadingWideCharSpacer | CellFlag::ZeroWidth;
    return cell.shown().ch() == U' ' && !cell.has(kOwnsText);
}

} // namespace

void Terminal::record_tab(std::size_t from, std::size_t to)
{
    // A tab over text leaves the text as it is and moves the cursor only
    // (xterm); over blanks it is kept, so that a copy gives the tab back.
    if (to <= from)
        return;
    Row& r = cursor_row();
    for (std::size_t c = from; c < to; ++c) {
        if (!is_plain_blank(r.cells[c]))
            return;
    }
    // A tab from column 3 to the stop at 8 puts the tab character in column 3 and the end mark in
    // column 7. tab_run_end() later walks from the one to the other.
    r.cells[from].set_ch(U'\t');
    r.cells[to - 1].mark_tab_end();
    r.mark_written(to);
}

std::optional<GridPoint> Terminal::tab_run_end(GridPoint tab) const
{
    // The run is what the tab advanced over, up to its end mark; text
    // written into it since (or an erase of its end) means the tab no
    // longer stands for what shows.
    const std::size_t cols = columns();
    GridPoint p = tab;
    for (;;) {
        const Cell c = cell(p);
        if (!is_plain_blank(c))
            return std::nullopt;
        if (c.ends_tab())
            return p;
        // The run may continue on the next line, but only across a soft wrap, such as after the
        // text was rewrapped to a narrower width. A hard line end without an end mark means the
        // run is broken.
        if (p.column + 1 < cols) {
            ++p.column;
            continue;
        }
        if (p.line >= bottommost_line() || !line_wraps(p.line))
            return std::nullopt;
        p = {p.line + 1, 0};
    }
}

// ---- cursor movement and scrolling ----

void Terminal::lines_pushed(std::size_t n)
{
    if (n == 0)
        return;
    // A reader who has scrolled back keeps seeing the same lines, as the offset grows with the
    // history. Once it reaches the history size it can grow no further and the view moves on. At
    // offset 0 the view follows new output.
    if (m_display_offset > 0)
        m_display_offset = std::min(m_display_offset + n, history_size());
    if (m_selection) {
        m_selection->anchor.line -= int(n);
        m_selection->end.line -= int(n);
        if (std::min(m_selection->anchor.line, m_selection->end.line) < topmost_line())
            m_selection.reset();
    }
}

void Terminal::scroll_region_up(std::size_t n)
{
    // Lines enter the history only from the normal screen, and only if the region starts at the
    // top line; otherwise they are discarded. The number actually pushed is reported back, so
    // lines_pushed() does nothing for the other cases.
    const bool to_history = m_active == &m_primary && m_scroll_top == 0;
    const std::size_t pushed = m_active->scroll_up(m_scroll_top, m_scroll_bottom, n, blank_cell(), to_history);
    lines_pushed(pushed);
}

void Terminal::scroll_region_down(std::size_t n)
{
    m_active->scroll_down(m_scroll_top, m_scroll_bottom, n, blank_cell());
}

void Terminal::line_feed()
{
    m_cursor.wrap_pending = false;
    // Scrolling happens on the bottom line of the region alone. A cursor below the region moves
    // down to the last screen line and stays there without scrolling.
    if (m_cursor.line == m_scroll_bottom)
        scroll_region_up(1);
    else if (m_cursor.line + 1 < screen_lines())
        ++m_cursor.line;
}

void Terminal::reverse_index()
{
    m_cursor.wrap_pending = false;
    // The mirror of line_feed(): only the top line of the region scrolls, and no line comes back
    // from the history.
    if (m_cursor.line == m_scroll_top)
        scroll_region_down(1);
    else if (m_cursor.line > 0)
        --m_cursor.line;
}

void Terminal::move_to(long line, long column)
{
    long top = 0;
    long bottom = long(screen_lines()) - 1;
    if (m_mode & Mode::Origin) {
        line += long(m_scroll_top);
        top = long(m_scroll_top);
        bottom = long(m_scroll_bottom);
    }
    m_cursor.line = std::size_t(std::clamp(line, top, bottom));
    m_cursor.column = std::size_t(std::clamp<long>(column, 0, long(columns()) - 1));
    m_cursor.wrap_pending = false;
}

void Terminal::save_cursor()
{
    // Each screen has its own slot, chosen by the screen active at the time of the call. The order
    // of saving and switching screens therefore decides which slot is used.
    SavedCursor& s = is_alt_screen() ? m_saved_alternate : m_saved_primary;
    s.cursor = m_cursor;
    s.pen = m_pen;
    s.origin = (m_mode & Mode::Origin) != 0;
    s.charsets[0] = m_charsets[0];
    s.charsets[1] = m_charsets[1];
    s.active_charset = m_active_charset;
}

void Terminal::restore_cursor()
{
    // If nothing was saved since the reset, the slot holds its default state, and that is what
    // gets applied.
    const SavedCursor& s = is_alt_screen() ? m_saved_alternate : m_saved_primary;
    m_cursor = s.cursor;
    m_cursor.line = std::min(m_cursor.line, screen_lines() - 1);
    m_cursor.column = std::min(m_cursor.column, columns() - 1);
    m_pen = s.pen;
    update_pen_words();
    // Origin mode comes back without homing the cursor, unlike when a program sets it, because the
    // position was just restored.
    m_mode = s.origin ? (m_mode | Mode::Origin) : (m_mode & ~Mode::Origin);
    m_charsets[0] = s.charsets[0];
    m_charsets[1] = s.charsets[1];
    m_active_charset = s.active_charset;
}

// ---- erasing and editing ----

void Terminal::erase_cells(Row& row, std::size_t from, std::size_t to)
{
    // The range is half open and clipped to the row, so callers may pass an end beyond it; an
    // empty range changes nothing.
    to = std::min(to, row.cells.size());
    if (from >= to)
        return;
    clear_wide_partner(row, from);
    clear_wide_partner(row, to - 1);
    const Cell blank = blank_cell();
    std::fill(row.cells.begin() + std::ptrdiff_t(from), row.cells.begin() + std::ptrdiff_t(to), blank);
    // A blank in the default look does not count as written, but one with a coloured background
    // shows something and has to be kept as content.
    if (!(blank == Cell()))
        row.mark_written(to);
    if (row.extras)
        std::erase_if(*row.extras, [&](const auto& e) { return e.first >= from && e.first < to; });
}

void Terminal::erase_display(std::uint32_t how)
{
    const std::size_t lines = screen_lines();
    const std::size_t cols = columns();
    switch (how) {
    case 0:
        // Must be erase_line() and not a row reset: the part of the cursor's line before the
        // cursor has to stay.
        erase_line(0);
        for (std::size_t l = m_cursor.line + 1; l < lines; ++l)
            m_active->screen_row(l).reset(cols, blank_cell());
        break;
    case 1:
        erase_line(1);
        for (std::size_t l = 0; l < m_cursor.line; ++l)
            m_active->screen_row(l).reset(cols, blank_cell());
        break;
    // The rows are blanked in place: nothing is pushed to the history and the cursor does not
    // move.
    case 2:
        for (std::size_t l = 0; l < lines; ++l)
            m_active->screen_row(l).reset(cols, blank_cell());
        break;
    case 3:
        // With the history gone there is nothing to scroll back to, and the selection may have
        // pointed into it. The screen itself is left as it is.
        m_active->clear_history();
        m_display_offset = 0;
        m_selection.reset();
        break;
    default:
        break;
    }
}

void Terminal::erase_line(std::uint32_t how)
{
    Row& r = cursor_row();
    const std::size_t cols = columns();
    m_cursor.wrap_pending = false;
    switch (how) {
    case 0:
        erase_cells(r, m_cursor.column, cols);
        break;
    case 1:
        // The cursor's own cell is erased too, and the end is exclusive, hence the + 1.
        erase_cells(r, 0, m_cursor.column + 1);
        break;
    case 2:
        erase_cells(r, 0, cols);
        break;
    default:
        break;
    }
}

void Terminal::insert_blank(std::size_t n)
{
    Row& r = cursor_row();
    const std::size_t cols = columns();
    const std::size_t col = m_cursor.column;
    // Keeps the iterators below inside the row, since n may come straight from a sequence
    // parameter.
    n = std::min(n, cols - col);
    clear_wide_partner(r, col);
    if (r.cells[cols - 1].has(CellFlag::WrapLine))
        r.cells[cols - 1].remove_flags(CellFlag::WrapLine);
    // With 10 columns, the cursor in 3 and n = 2, columns 3 to 7 move to 5 to 9 and the old 8 and
    // 9 fall off. The copy runs backwards because source and target overlap.
    std::move_backward(r.cells.begin() + std::ptrdiff_t(col), r.cells.end() - std::ptrdiff_t(n), r.cells.end());
    std::fill_n(r.cells.begin() + std::ptrdiff_t(col), n, blank_cell());
    r.mark_written(std::max(r.written, col) + n); // what was written moved right
    // Extras are keyed by column and would now belong to the wrong cells, so the row gives them
    // up.
    if (r.extras)
        r.extras.reset();
    // The shift may push the right half of a wide character off the row; the lone left half is
    // blanked.
    if (r.cells[cols - 1].has(CellFlag::WideChar))
        r.cells[cols - 1] = Cell();
}

void Terminal::delete_chars(std::size_t n)
{
    Row& r = cursor_row();
    const std::size_t cols = columns();
    const std::size_t col = m_cursor.column;
    n = std::min(n, cols - col);
    clear_wide_partner(r, col);
    // If the last deleted cell is the left half of a wide character, its right half would
    // otherwise slide into the text as an orphan.
    clear_wide_partner(r, col + n - 1);
    // With 10 columns, the cursor in 3 and n = 2, columns 5 to 9 move to 3 to 7, and 8 and 9 are
    // filled with blanks.
    std::move(r.cells.begin() + std::ptrdiff_t(col + n), r.cells.end(), r.cells.begin() + std::ptrdiff_t(col));
    std::fill(r.cells.end() - std::ptrdiff_t(n), r.cells.end(), blank_cell());
    if (!(blank_cell() == Cell()))
        r.mark_written(cols);
    if (r.extras)
        r.extras.reset();
    m_cursor.wrap_pending = false;
}

void Terminal::scroll_columns(std::size_t n, bool left)
{
    // SL and SR (ECMA-48): every line of the scroll region moves n columns;
    // the cursor stays where it is.
    const Cursor saved = m_cursor;
    // delete_chars() and insert_blank() work at the cursor, so it is placed at the start of each
    // line in turn. The saved copy also brings back the pending wrap that delete_chars() clears.
    for (std::size_t line = m_scroll_top; line <= m_scroll_bottom; ++line) {
        m_cursor.line = line;
        m_cursor.column = 0;
        if (left)
            delete_chars(n);
        else
            insert_blank(n);
    }
    m_cursor = saved;
}

void Terminal::insert_lines(std::size_t n)
{
    // Outside the scroll region the request is ignored. Inside, the cursor's line acts as the top
    // of the scrolled part, and lines above it stay.
    if (m_cursor.line < m_scroll_top || m_cursor.line > m_scroll_bottom)
        return;
    m_active->scroll_down(m_cursor.line, m_scroll_bottom, n, blank_cell());
    m_cursor.column = 0;
    m_cursor.wrap_pending = false;
}

void Terminal::delete_lines(std::size_t n)
{
    if (m_cursor.line < m_scroll_top || m_cursor.line > m_scroll_bottom)
        return;
    // The last argument keeps deleted lines out of the history, even when the cursor is on the top
    // line of the normal screen.
    m_active->scroll_up(m_cursor.line, m_scroll_bottom, n, blank_cell(), false);
    m_cursor.column = 0;
    m_cursor.wrap_pending = false;
}

// ---- controls and sequences ----

void Terminal::handle_control(std::uint8_t byte)
{
    m_last_char = 0; // REP repeats only a character printed right before it
    switch (byte) {
    case 0x07:
        emit(event::Bell{});
        break;
    case 0x08:
        // Also right after a character in the last column: the pending wrap
        // is dropped and the cursor moves left, as on a VT100 and in xterm.
        m_cursor.wrap_pending = false;
        if (m_cursor.column > 0)
            --m_cursor.column;
        break;
    case 0x09: {
        // In the last column with a wrap pending the cursor stays, and the
        // next character still wraps (xterm).
        if (m_cursor.wrap_pending)
            break;
        const std::size_t cols = columns();
        std::size_t c = m_cursor.column;
        // Without a further stop the cursor ends in the last column; a tab does not wrap.
        while (c + 1 < cols) {
            ++c;
            if (m_tabs[c])
                break;
        }
        record_tab(m_cursor.column, c);
        m_cursor.column = c;
        break;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C:
        line_feed();
        if (m_mode & Mode::LineFeedNewLine)
            carriage_return();
        break;
    case 0x0D:
        carriage_return();
        break;
    case 0x0E:
        m_active_charset = 1;
        break;
    case 0x0F:
        m_active_charset = 0;
        break;
    default:
        break;
    }
}

void Terminal::handle_esc(std::string_view intermediates, char final_byte)
{
    m_last_char = 0;
    if (intermediates.empty()) {
        switch (final_byte) {
        case '7':
            save_cursor();
            break;
        case '8':
            restore_cursor();
            break;
        case 'D':
            line_feed();
            break;
        case 'E':
            line_feed();
            carriage_return();
            break;
        case 'H':
            m_tabs[m_cursor.column] = true;
            break;
        case 'M':
            reverse_index();
            break;
        case 'c':
            reset_state();
            // reset_state() has cleared the title without a word to the listener, so the tab has
            // to be told here.
            emit(event::ResetTitle{});
            break;
        case '=':
            m_mode |= Mode::AppKeypad;
            break;
        case '>':
            m_mode &= ~Mode::AppKeypad;
            break;
        default:
            break;
        }
        return;
    }
    if (intermediates.size() == 1 && (intermediates[0] == '(' || intermediates[0] == ')')) {
        const std::size_t slot = intermediates[0] == '(' ? 0 : 1;
        // A set that is not supported falls back to ASCII, so text stays readable.
        m_charsets[slot] = final_byte == '0'   ? Charset::DecGraphics
                           : final_byte == 'A' ? Charset::British
                                               : Charset::Ascii;
        return;
    }
    if (intermediates == "#" && final_byte == '8') {
        for (std::size_t l = 0; l < screen_lines(); ++l)
            m_active->screen_row(l).reset(columns(), Cell('E', kDefaultForeground, kDefaultBackground, 0));
        move_to(0, 0);
    }
}

void Terminal::handle_csi(std::span<const std::uint32_t> params, std::span<const bool> colon_before,
                          std::string_view intermediates, char final_byte)
{
    // n is at least 1 because param() replaces zero, so n - 1 further down cannot wrap around.
    const std::uint32_t n = param(params, 0, 1);
    const std::size_t lines = screen_lines();
    const std::size_t cols = columns();
    // REP repeats the character printed right before it, once: a second REP
    // (or any other sequence in between) has nothing to repeat (xterm).
    const char32_t repeated = std::exchange(m_last_char, 0);

    if (intermediates == "?") {
        switch (final_byte) {
        case 'h':
        case 'l':
            // One sequence may switch several modes, as in ESC [ ? 1 ; 25 h, and they apply in the
            // order given.
            for (std::uint32_t p : params)
                set_private_mode(p, final_byte == 'h');
            return;
        case 'n':
            if (param(params, 0, 0) == 6)
                emit(event::PtyWrite{"\x1b[?" + std::to_string(m_cursor.line + 1) + ";" +
                                     std::to_string(m_cursor.column + 1) + "R"});
            return;
        default:
            return;
        }
    }
    if (intermediates == ">") {
        if (final_byte == 'c')
            emit(event::PtyWrite{"\x1b[>0;10;1c"});
        return;
    }
    if (intermediates == " ") {
        if (final_byte == '@' || final_byte == 'A') {
            scroll_columns(n, final_byte == '@');
            return;
        }
        if (final_byte == 'q') {
            const std::uint32_t style = param(params, 0, 0);
            // Odd styles blink and even ones are steady. Style 0 drops the program's choice, so
            // the configured default applies again; an unknown style changes nothing.
            switch (style) {
            case 0:
                m_cursor_style.reset();
                break;
            case 1:
            case 2:
                m_cursor_style = CursorStyle{CursorShape::Block, style == 1};
                break;
            case 3:
            case 4:
                m_cursor_style = CursorStyle{CursorShape::Underline, style == 3};
                break;
            case 5:
            case 6:
                m_cursor_style = CursorStyle{CursorShape::Beam, style == 5};
                break;
            default:
                break;
            }
            emit(event::CursorBlinkingChange{});
        }
        return;
    }
    if (intermediates == "!") {
        if (final_byte == 'p')
            soft_reset();
        return;
    }
    if (!intermediates.empty())
        return;

    switch (final_byte) {
    case '@':
        insert_blank(n);
        break;
    case 'A': {
        const std::size_t top = m_cursor.line >= m_scroll_top ? m_scroll_top : 0;
        m_cursor.line = std::size_t(std::max<long>(long(top), long(m_cursor.line) - long(n)));
        m_cursor.wrap_pending = false;
        break;
    }
    case 'B':
    case 'e': {
        // The same rule downwards: a cursor that starts below the region may go to the last screen
        // line.
        const std::size_t bottom = m_cursor.line <= m_scroll_bottom ? m_scroll_bottom : lines - 1;
        m_cursor.line = std::min(bottom, m_cursor.line + n);
        m_cursor.wrap_pending = false;
        break;
    }
    case 'C':
    case 'a':
        m_cursor.column = std::min(cols - 1, m_cursor.column + n);
        m_cursor.wrap_pending = false;
        break;
    case 'D':
        // The comparison comes first because the columns are unsigned and a plain subtraction
        // would wrap around.
        m_cursor.column = m_cursor.column > n ? m_cursor.column - n : 0;
        m_cursor.wrap_pending = false;
        break;
    case 'E':
    case 'F':
        // Next and previous line are the plain moves down and up followed by a carriage return, so
        // they obey the same region limits.
        handle_csi(params, colon_before, intermediates, final_byte == 'E' ? 'B' : 'A');
        carriage_return();
        break;
    case 'G':
    case '`':
        m_cursor.column = std::min<std::size_t>(cols - 1, n - 1);
        m_cursor.wrap_pending = false;
        break;
    case 'H':
    case 'f':
        move_to(long(param(params, 0, 1)) - 1, long(param(params, 1, 1)) - 1);
        break;
    case 'I':
        // No row has more stops than columns, so the second bound saves useless rounds when the
        // count is huge.
        for (std::uint32_t i = 0; i < n && i < cols; ++i)
            handle_control(0x09);
        break;
    case 'J':
        erase_display(param(params, 0, 0));
        break;
    case 'K':
        erase_line(param(params, 0, 0));
        break;
    case 'L':
        insert_lines(n);
        break;
    case 'M':
        delete_lines(n);
        break;
    case 'P':
        delete_chars(n);
        break;
    case 'S':
        scroll_region_up(n);
        break;
    case 'T':
        scroll_region_down(n);
        break;
    case 'X': {
        Row& r = cursor_row();
        erase_cells(r, m_cursor.column, m_cursor.column + n);
        m_cursor.wrap_pending = false;
        break;
    }
    case 'Z':
        for (std::uint32_t i = 0; i < n && m_cursor.column > 0; ++i) {
            std::size_t c = m_cursor.column;
            // Without an earlier stop the loop runs down to column 0, which also ends the outer
            // loop.
            while (c > 0) {
                --c;
                if (m_tabs[c])
                    break;
            }
            m_cursor.column = c;
        }
        m_cursor.wrap_pending = false;
        break;
    case 'b':
        if (repeated >= 0x20 && intermediates.empty()) {
            // One screenful is the most that gets repeated, 1920 characters on 24 by 80, so a huge
            // count cannot stall the terminal.
            const std::uint32_t count = std::min<std::uint32_t>(n, std::uint32_t(lines * cols));
            for (std::uint32_t i = 0; i < count; ++i)
                put_char(repeated, char_width(repeated));
            // put_char() has set m_last_char again; clearing it here is what makes a second REP do
            // nothing.
            m_last_char = 0;
        }
        break;
    case 'c':
        if (param(params, 0, 0) == 0)
            emit(event::PtyWrite{"\x1b[?6c"});
        break;
    case 'd':
        // Going through move_to() makes the line count from the region's top in origin mode; the
        // column is passed back unchanged.
        move_to(long(n) - 1, long(m_cursor.column));
        break;
    case 'g':
        if (param(params, 0, 0) == 0)
            m_tabs[m_cursor.column] = false;
        else if (param(params, 0, 0) == 3)
            std::fill(m_tabs.begin(), m_tabs.end(), false);
        break;
    case 'h':
    case 'l':
        for (std::uint32_t p : params)
            set_ansi_mode(p, final_byte == 'h');
        break;
    case 'm':
        apply_sgr(params, colon_before);
        break;
    case 'n':
        if (param(params, 0, 0) == 5) {
            emit(event::PtyWrite{"\x1b[0n"});
        } else if (param(params, 0, 0) == 6) {
            // In origin mode the report counts from the region's top, so a program can send the
            // numbers back as a position.
            std::size_t line = m_cursor.line;
            if (m_mode & Mode::Origin)
                line -= m_scroll_top;
            emit(event::PtyWrite{"\x1b[" + std::to_string(line + 1) + ";" + std::to_string(m_cursor.column + 1) + "R"});
        }
        break;
    case 'r': {
        const std::size_t top = param(params, 0, 1) - 1;
        const std::size_t bottom = std::min<std::size_t>(param(params, 1, std::uint32_t(lines)), lines) - 1;
        if (top < bottom) {
            m_scroll_top = top;
            m_scroll_bottom = bottom;
            move_to(0, 0);
        }
        break;
    }
    case 's':
        save_cursor();
        break;
    case 'u':
        restore_cursor();
        break;
    case 't':
        window_op(params);
        break;
    default:
        break;
    }
}

void Terminal::window_op(std::span<const std::uint32_t> params)
{
    switch (param(params, 0, 0)) {
    // The pixel size is not known here, so the event carries a function that turns a WindowSize
    // into the reply text.
    case 14:
        // Pixels are computed in 32 bits: 65,535 columns of wide cells overflow 16.
        emit(event::TextAreaSizeRequest{[](WindowSize s) {
            return "\x1b[4;" + std::to_string(std::uint32_t(s.lines) * s.cell_height) + ";" +
                   std::to_string(std::uint32_t(s.columns) * s.cell_width) + "t";
        }});
        break;
    case 18:
        emit(event::TextAreaSizeRequest{
            [](WindowSize s) { return "\x1b[8;" + std::to_string(s.lines) + ";" + std::to_string(s.columns) + "t"; }});
        break;
    case 22:
        if (m_title_stack.size() == kTitleStackDepth)
            m_title_stack.erase(m_title_stack.begin()); // the oldest gives way
        m_title_stack.push_back(m_title);
        break;
    case 23:
        if (!m_title_stack.empty()) {
            m_title = std::move(m_title_stack.back());
            m_title_stack.pop_back();
            // An empty saved title means that no title was set when it was pushed, so the listener
            // is told to go back to its own instead of showing a blank one.
            if (m_title.empty())
                emit(event::ResetTitle{});
            else
                emit(event::Title{m_title});
        }
        break;
    default:
        break;
    }
}

void Terminal::set_ansi_mode(std::uint32_t mode, bool on)
{
    std::uint32_t flag = 0;
    switch (mode) {
    case 4:
        flag = Mode::Insert;
        break;
    case 20:
        flag = Mode::LineFeedNewLine;
        break;
    default:
        return;
    }
    m_mode = on ? (m_mode | flag) : (m_mode & ~flag);
}

void Terminal::set_private_mode(std::uint32_t mode, bool on)
{
    auto set = [&](std::uint32_t flag) { m_mode = on ? (m_mode | flag) : (m_mode & ~flag); };
    switch (mode) {
    case 1:
        set(Mode::AppCursor);
        break;
    case 6:
        set(Mode::Origin);
        // Homing comes after the flag changes, so the cursor goes to the region's top when the
        // mode is turned on and to the screen's top when it is turned off.
        move_to(0, 0);
        break;
    case 7:
        set(Mode::LineWrap);
        break;
    case 12:
        emit(event::CursorBlinkingChange{});
        break;
    case 25:
        set(Mode::ShowCursor);
        break;
    case 3:
        // 132 columns are not offered (the window decides the width), but
        // the switch clears the screen and homes the cursor as xterm's does,
        // so the screens drawn after it start clean.
        erase_display(2);
        m_scroll_top = 0;
        m_scroll_bottom = screen_lines() - 1;
        move_to(0, 0);
        break;
    case 5:
        set(Mode::ReverseScreen);
        break;
    case 47:
        if (on)
            enter_alt_screen(false);
        else
            leave_alt_screen(false);
        break;
    case 1047:
        // xterm clears the alternate screen on the way out of it, not in.
        if (on)
            enter_alt_screen(false);
        else
            leave_alt_screen(true);
        break;
    case 1048:
        if (on)
            save_cursor();
        else
            restore_cursor();
        break;
    case 1049:
        // The cursor is saved on the normal screen before the switch and
        // restored there after the switch back.
        if (on && !is_alt_screen()) {
            // save_cursor() picks its slot by the active screen, so it must run before the switch,
            // and restore_cursor() after the switch back. The conditions keep a repeated request
            // from overwriting the saved position.
            save_cursor();
            enter_alt_screen(true);
        } else if (!on && is_alt_screen()) {
            leave_alt_screen(false);
            restore_cursor();
        }
        break;
    case 1000:
    case 1002:
    case 1003:
        // The three reporting modes exclude each other: setting one replaces the others, and
        // resetting one of them turns reporting off altogether.
        m_mode &= ~Mode::MouseMode;
        if (on)
            m_mode |= mode == 1000 ? Mode::MouseReportClick : mode == 1002 ? Mode::MouseDrag : Mode::MouseMotion;
        break;
    case 1004:
        set(Mode::FocusInOut);
        break;
    case 1005:
        set(Mode::Utf8Mouse);
        break;
    case 1006:
        set(Mode::SgrMouse);
        break;
    case 1007:
        set(Mode::AlternateScroll);
        break;
    case 2004:
        set(Mode::BracketedPaste);
        break;
    case 2026:
        set(Mode::SyncUpdate);
        break;
    default:
        break;
    }
}

void Terminal::clear_screen_rows(Grid& grid)
{
    for (std::size_t l = 0; l < grid.lines(); ++l)
        grid.screen_row(l).reset(grid.columns(), blank_cell());
}

void Terminal::enter_alt_screen(bool clear)
{
    if (is_alt_screen())
        return;
    // The pointer and the mode flag describe the same fact and must change together. The cursor is
    // not moved, so it keeps its place from the normal screen.
    m_active = &m_alternate;
    m_mode |= Mode::AltScreen;
    if (clear)
        clear_screen_rows(m_alternate);
    m_scroll_top = 0;
    m_scroll_bottom = screen_lines() - 1;
    // The alternate grid is built with no scrollback, so there is nothing to be scrolled into; the
    // selection belonged to the other screen.
    m_display_offset = 0;
    m_selection.reset();
}

void Terminal::leave_alt_screen(bool clear_first)
{
    if (!is_alt_screen())
        return;
    // The clearing has to use m_alternate by name and takes its blanks from the current pen; the
    // normal screen's rows are not touched.
    if (clear_first)
        clear_screen_rows(m_alternate);
    m_active = &m_primary;
    m_mode &= ~Mode::AltScreen;
    m_scroll_top = 0;
    m_scroll_bottom = screen_lines() - 1;
    m_display_offset = 0;
    m_selection.reset();
}

void Terminal::apply_sgr(std::span<const std::uint32_t> params, std::span<const bool> colon_before)
{
    // ESC [ m without parameters means a full reset, the same as an explicit 0.
    if (params.empty()) {
        m_pen = {};
        update_pen_words();
        return;
    }
    // Counts the parameters tied to this one by colons: for 4:3 it gives 1, for 4;3 it gives 0.
    auto chained = [&](std::size_t from) {
        std::size_t k = 0;
        while (from + 1 + k < params.size() && colon_before[from + 1 + k])
            ++k;
        return k;
    };
    // Parses 38/48/58 colours; returns how many extra parameters were consumed.
    auto extended = [&](std::size_t i, std::optional<Color>& out) -> std::size_t {
        const std::size_t sub = chained(i);
        if (sub > 0) {
            // Colon form: 38:5:n or 38:2:[colourspace:]r:g:b
            const std::uint32_t kind = params[i + 1];
            if (kind == 5 && sub >= 2)
                out = Color::indexed(std::uint8_t(std::min<std::uint32_t>(params[i + 2], 255)));
            else if (kind == 2 && sub >= 4) {
                // Counting back from the end skips the optional colour space. 38:2::10:20:30 has
                // five subparameters, so base is 3 and points at the 10; 38:2:10:20:30 has four,
                // so base is 2 and again finds the 10.
                const std::size_t base = i + 1 + sub - 3;
                out = Color::rgb({std::uint8_t(std::min<std::uint32_t>(params[base], 255)),
                                  std::uint8_t(std::min<std::uint32_t>(params[base + 1], 255)),
                                  std::uint8_t(std::min<std::uint32_t>(params[base + 2], 255))});
            }
            return sub;
        }
        if (i + 1 >= params.size())
            return 0;
        if (params[i + 1] == 5 && i + 2 < params.size()) {
            out = Color::indexed(std::uint8_t(std::min<std::uint32_t>(params[i + 2], 255)));
            return 2;
        }
        if (params[i + 1] == 2 && i + 4 < params.size()) {
            out = Color::rgb({std::uint8_t(std::min<std::uint32_t>(params[i + 2], 255)),
                              std::uint8_t(std::min<std::uint32_t>(params[i + 3], 255)),
                              std::uint8_t(std::min<std::uint32_t>(params[i + 4], 255))});
            return 4;
        }
        // A cut or unknown semicolon form swallows the rest of the sequence, because its numbers
        // could otherwise be taken for attributes.
        return params.size() - i - 1;
    };

    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::uint32_t p = params[i];
        std::uint16_t& f = m_pen.flags;
        switch (p) {
        case 0:
            m_pen = {};
            break;
        case 1:
            f |= CellFlag::Bold;
            break;
        case 2:
            f |= CellFlag::Dim;
            break;
        case 3:
            f |= CellFlag::Italic;
            break;
        case 4: {
            const std::size_t sub = chained(i);
            // Underline kinds replace each other, so the old one goes first; 4:0 then leaves none,
            // and 4:3 sets the curly one.
            f &= ~CellFlag::AllUnderlines;
            if (sub == 0) {
                f |= CellFlag::Underline;
                break;
            }
            static constexpr std::uint16_t kKinds[] = {0,
                                                       CellFlag::Underline,
                                                       CellFlag::DoubleUnderline,
                                                       CellFlag::Undercurl,
                                                       CellFlag::DottedUnderline,
                                                       CellFlag::DashedUnderline};
            if (params[i + 1] < 6)
                f |= kKinds[params[i + 1]];
            // Without this skip the 3 of 4:3 would be read as italic.
            i += sub;
            break;
        }
        case 7:
            f |= CellFlag::Inverse;
            break;
        case 8:
            f |= CellFlag::Hidden;
            break;
        case 9:
            f |= CellFlag::Strikeout;
            break;
        case 21:
            f = std::uint16_t((f & ~CellFlag::AllUnderlines) | CellFlag::DoubleUnderline);
            break;
        case 22:
            f &= ~(CellFlag::Bold | CellFlag::Dim);
            break;
        case 23:
            f &= ~CellFlag::Italic;
            break;
        case 24:
            f &= ~CellFlag::AllUnderlines;
            break;
        case 27:
            f &= ~CellFlag::Inverse;
            break;
        case 28:
            f &= ~CellFlag::Hidden;
            break;
        case 29:
            f &= ~CellFlag::Strikeout;
            break;
        case 38:
        case 48:
        // Code 58 is parsed but stores nothing. Its parameters still have to be consumed: in
        // 58;5;9 the 9 would otherwise turn on strikeout.
        case 58: {
            std::optional<Color> c;
            i += extended(i, c);
            if (c && p == 38)
                m_pen.fg = *c;
            else if (c && p == 48)
                m_pen.bg = *c;
            break;
        }
        case 39:
            m_pen.fg = kDefaultForeground;
            break;
        case 49:
            m_pen.bg = kDefaultBackground;
            break;
        default:
            // The bright ranges map to the upper half of the 16 colours: 91 becomes 9, while 31
            // becomes 1.
            if (p >= 30 && p <= 37)
                m_pen.fg = Color::named(std::uint16_t(p - 30));
            else if (p >= 40 && p <= 47)
                m_pen.bg = Color::named(std::uint16_t(p - 40));
            else if (p >= 90 && p <= 97)
                m_pen.fg = Color::named(std::uint16_t(p - 90 + 8));
            else if (p >= 100 && p <= 107)
                m_pen.bg = Color::named(std::uint16_t(p - 100 + 8));
            break;
        }
    }
    // Once after the loop is enough, since nothing is printed in between.
    update_pen_words();
}

void Terminal::osc_color(std::size_t index, std::string_view color_text, std::string_view terminator,
                         std::string_view selector)
{
    if (index >= kColorCount)
        return;
    if (color_text == "?") {
        // The selector and terminator are copied because the request can outlive this call, while
        // the views point into the parser's buffer, which is cleared afterwards. The reply can
        // then repeat both as the program sent them.
        emit(event::ColorRequest{index, make_color_formatter(std::string(selector), std::string(terminator))});
        return;
    }
    // A colour text that does not parse leaves the old colour in place.
    if (auto rgb = parse_color_text(color_text))
        m_colors[index] = *rgb;
}

void Terminal::handle_osc(std::string_view data, std::string_view terminator)
{
    m_last_char = 0;
    const auto semi = data.find(';');
    const std::string_view number = data.substr(0, semi);
    const std::string_view rest = semi == std::string_view::npos ? std::string_view() : data.substr(semi + 1);
    const auto code = parse_index(number);
    if (!code)
        return;
    switch (*code) {
    case 0:
    case 2:
        // A title needs its semicolon: "0" alone is ignored, while "0;" sets an empty title.
        if (semi == std::string_view::npos)
            return;
        m_title = bounded_title(rest);
        emit(event::Title{m_title});
        return;
    case 4: {
        // Pairs of index and colour: 4;1;?;2;rgb:...
        std::string_view s = rest;
        while (!s.empty()) {
            const auto a = s.find(';');
            if (a == std::string_view::npos)
                return;
            const auto index = parse_index(s.substr(0, a));
            s.remove_prefix(a + 1);
            const auto b = s.find(';');
            const std::string_view color_text = s.substr(0, b);
            // A pair with a bad index is skipped and the next one still counts. The bound keeps
            // this command to the 256 palette colours.
            if (index && *index < 256)
                osc_color(*index, color_text, terminator, "4;" + std::to_string(*index));
            if (b == std::string_view::npos)
                return;
            s.remove_prefix(b + 1);
        }
        return;
    }
    case 10:
    case 11:
    case 12:
        // Codes 10, 11 and 12 map to three consecutive colour slots from Foreground on, so the
        // order of those names in NamedColor matters.
        osc_color(NamedColor::Foreground + (*code - 10), rest, terminator, number);
        return;
    case 104: {
        // Without a list the whole palette goes back to its defaults; slots from 256 on are not
        // part of it.
        if (rest.empty()) {
            for (std::size_t i = 0; i < 256; ++i)
                m_colors[i].reset();
            return;
        }
        std::string_view s = rest;
        while (!s.empty()) {
            const auto a = s.find(';');
            if (auto index = parse_index(s.substr(0, a)); index && *index < 256)
                m_colors[*index].reset();
            if (a == std::string_view::npos)
                break;
            s.remove_prefix(a + 1);
        }
        return;
    }
    case 110:
    case 111:
    case 112:
        m_colors[NamedColor::Foreground + (*code - 110)].reset();
        return;
    case 52: {
        const auto sel_end = rest.find(';');
        if (sel_end == std::string_view::npos)
            return;
        // What stands before the semicolon is not looked at, and the payload is passed on as
        // received, without decoding.
        const std::string_view payload = rest.substr(sel_end + 1);
        if (payload == "?")
            emit(event::ClipboardLoad{});
        else
            emit(event::ClipboardStore{std::string(payload)});
        return;
    }
    default:
        return;
    }
}

void Terminal::clear_keeping_prompt()
{
    if (is_alt_screen())
        return;
    m_display_offset = 0;
    m_selection.reset();
    int first = int(m_cursor.line);
    // A prompt that soft-wraps has to be kept whole, so the search goes back to the first line of
    // its logical line, which may already lie in the history.
    while (first > topmost_line() && line_wraps(first - 1))
        --first;
    if (first > 0) {
        m_primary.scroll_up(0, screen_lines() - 1, std::size_t(first), blank_cell(), false);
        m_cursor.line -= std::size_t(first);
    }
    m_primary.clear_history();
    emit(event::Wakeup{});
}

} // namespace quorvex::terminal
