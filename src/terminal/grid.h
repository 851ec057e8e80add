#pragma once

// The lines of one screen (normal or alternate) and, for the normal
// screen, its scrollback ring. Line numbers follow the engine's grid
// points: 0 is the top line of the screen, negative lines lie in the
// scrollback, the oldest is -history_size().
//
// Rows move between screen and scrollback without copying; once the ring
// is full, the row that falls out of it is reused for the new bottom line,
// so steady scrolling allocates nothing. The screen is a ring too, so a
// full-screen scroll moves no rows at all. Not thread-safe: the owning
// Terminal is guarded by the engine's terminal lock.

#include "terminal/cell.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::terminal {

struct Row {
    std::vector<Cell> cells;
    // Zero-width characters attached to cells, by column; rare, so kept aside.
    std::unique_ptr<std::map<std::size_t, std::u32string>> extras;
    // Cells at and past this column are default blanks. Clearing a recycled
    // row then touches only what was written: most lines are far shorter
    // than the screen, and the scrollback ring they come from is cold.
    std::size_t written = 0;

    void reset(std::size_t columns, Cell blank)
    {
        if (cells.size() == columns && blank == Cell()) {
            std::fill_n(cells.begin(), std::min(written, columns), blank);
        } else {
            cells.assign(columns, blank);
        }
        written = blank == Cell() ? 0 : columns;
        extras.reset();
    }
    // Every write of a cell other than a default blank goes through here
    // (or writes below `written` already).
    void mark_written(std::size_t end) { written = std::max(written, std::min(end, cells.size())); }
    bool wraps() const { return !cells.empty() && cells.back().has(CellFlag::WrapLine); }
};

// A cursor position carried through a rewrap.
struct GridCursor {
    std::size_t line = 0;
    std::size_t column = 0;
    bool wrap_pending = false;
};

class Grid
{
public:
    Grid(std::size_t lines, std::size_t columns, std::size_t max_history);

    std::size_t lines() const { return m_screen.size(); }
    std::size_t columns() const { return m_columns; }
    std::size_t history_size() const { return m_history_len; }
    std::size_t max_history() const { return m_max_history; }

    // line in [-history_size(), lines())
    Row& row(int line);
    const Row& row(int line) const;
    Row& screen_row(std::size_t line) { return m_screen[physical(line)]; }
    const Row& screen_row(std::size_t line) const { return m_screen[physical(line)]; }

    // Scrolls the lines top..bottom (inclusive) up by n; with `to_history`
    // the lines leaving the top enter the scrollback. New lines are `blank`.
    // Returns how many lines entered the scrollback.
    std::size_t scroll_up(std::size_t top, std::size_t bottom, std::size_t n, Cell blank, bool to_history);
    void scroll_down(std::size_t top, std::size_t bottom, std::size_t n, Cell blank);

    // Keeps the rows; lines above `keep_from_cursor` are pushed into the
    // scrollback when the screen shrinks, and pulled back when it grows.
    // Rows are cut or padded to the new width. Returns the change to apply
    // to the cursor line.
    int resize(std::size_t lines, std::size_t columns, std::size_t cursor_line, Cell blank);

    // Rewraps every soft-wrapped line of the scrollback and the screen at
    // `columns` and fits the result into `lines`: nothing is cut for good,
    // and widening joins what narrowing split. The cursor stays on its
    // character; rows below it that no longer fit the screen are dropped,
    // the oldest scrollback rows give way when the ring is full.
    GridCursor reflow(std::size_t lines, std::size_t columns, GridCursor cursor);

    void clear_history();

private:
    std::size_t physical(std::size_t line) const
    {
        const std::size_t i = line + m_zero;
        return i >= m_screen.size() ? i - m_screen.size() : i;
    }
    void normalise_screen();
    const Row& source_row(std::size_t i) const; // history oldest first, then the screen
    std::size_t first_row_kept(std::size_t lines, std::size_t columns, std::size_t cursor_source) const;
    // Where a rewrap put the cursor's cell: its row among the rows built
    // and its column, and its width (0: it stood on a wide character's spacer).
    struct RewrappedCursor {
        std::pair<std::size_t, std::size_t> at{0, 0};
        std::size_t width = 1;
    };
    void rewrap_rows(std::size_t from, std::size_t last, std::size_t columns, GridCursor cursor,
                     std::size_t cursor_source, std::vector<Row>& out, RewrappedCursor& placed) const;
    Row push_history(Row&& row);
    Row pop_history();
    Row& history_row(std::size_t k); // k = 1 is the newest scrollback line
    const Row& history_row(std::size_t k) const;

    std::size_t m_columns;
    std::size_t m_max_history;
    std::vector<Row> m_screen; // ring: screen line 0 is m_screen[m_zero]
    std::size_t m_zero = 0;
    std::vector<Row> m_history; // ring, grows up to m_max_history
    std::size_t m_history_head = 0;
    std::size_t m_history_len = 0;
};

} // namespace quorvex::terminal
