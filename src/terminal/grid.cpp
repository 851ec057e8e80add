#include "terminal/grid.h"

#include <algorithm>
#include <cassert>

namespace quorvex::terminal {

Grid::Grid(std::size_t lines, std::size_t columns, std::size_t max_history)
    : m_columns(std::max<std::size_t>(columns, 1)), m_max_history(max_history), m_history(max_history)
{
    m_screen.resize(std::max<std::size_t>(lines, 1));
    for (Row& r : m_screen)
        r.reset(m_columns, Cell());
}

Row& Grid::history_row(std::size_t k)
{
    assert(k >= 1 && k <= m_history_len && "scrollback line out of range");
    return m_history[(m_history_head + m_history_len - k) % m_max_history];
}

const Row& Grid::history_row(std::size_t k) const
{
    assert(k >= 1 && k <= m_history_len && "scrollback line out of range");
    return m_history[(m_history_head + m_history_len - k) % m_max_history];
}

Row& Grid::row(int line)
{
    if (line >= 0)
        return screen_row(std::size_t(line));
    return history_row(std::size_t(-line));
}

const Row& Grid::row(int line) const
{
    if (line >= 0)
        return screen_row(std::size_t(line));
    return history_row(std::size_t(-line));
}

void Grid::normalise_screen()
{
    std::rotate(m_screen.begin(), m_screen.begin() + std::ptrdiff_t(m_zero), m_screen.end());
    m_zero = 0;
}

Row Grid::push_history(Row&& row)
{
    Row out;
    if (m_max_history == 0) {
        out = std::move(row);
        return out;
    }
    if (m_history_len < m_max_history) {
        Row& slot = m_history[(m_history_head + m_history_len) % m_max_history];
        std::swap(slot, row);
        out = std::move(row); // an empty row, or one left from clear_history
        ++m_history_len;
        return out;
    }
    // Full: the oldest line falls out and its storage is reused.
    Row& slot = m_history[m_history_head];
    std::swap(slot, row);
    out = std::move(row);
    m_history_head = (m_history_head + 1) % m_max_history;
    return out;
}

Row Grid::pop_history()
{
    assert(m_history_len > 0 && "pop from empty scrollback");
    Row out = std::move(history_row(1));
    --m_history_len;
    return out;
}

std::size_t Grid::scroll_up(std::size_t top, std::size_t bottom, std::size_t n, Cell blank, bool to_history)
{
    const std::size_t height = bottom - top + 1;
    n = std::min(n, height);
    if (n == 0)
        return 0;
    to_history = to_history && m_max_history > 0;
    std::size_t pushed = 0;
    if (top == 0 && bottom + 1 == m_screen.size()) {
        // The whole screen: the top row becomes the new bottom row.
        for (std::size_t i = 0; i < n; ++i) {
            Row& r = m_screen[m_zero];
            if (to_history) {
                r = push_history(std::move(r));
                ++pushed;
            }
            r.reset(m_columns, blank);
            m_zero = m_zero + 1 == m_screen.size() ? 0 : m_zero + 1;
        }
        return pushed;
    }
    // The leaving lines go to the scrollback in order; their slots take the
    // recycled rows, which rotate to the bottom and are cleared.
    for (std::size_t i = 0; i < n; ++i) {
        if (to_history) {
            Row& r = screen_row(top + i);
            r = push_history(std::move(r));
            ++pushed;
        }
    }
    for (std::size_t i = top; i + n <= bottom; ++i)
        std::swap(screen_row(i), screen_row(i + n));
    for (std::size_t i = bottom + 1 - n; i <= bottom; ++i)
        screen_row(i).reset(m_columns, blank);
    return pushed;
}

void Grid::scroll_down(std::size_t top, std::size_t bottom, std::size_t n, Cell blank)
{
    const std::size_t height = bottom - top + 1;
    n = std::min(n, height);
    if (n == 0)
        return;
    for (std::size_t i = bottom; i >= top + n; --i)
        std::swap(screen_row(i), screen_row(i - n));
    for (std::size_t i = top; i < top + n; ++i)
        screen_row(i).reset(m_columns, blank);
}

int Grid::resize(std::size_t lines, std::size_t columns, std::size_t cursor_line, Cell blank)
{
    lines = std::max<std::size_t>(lines, 1);
    columns = std::max<std::size_t>(columns, 1);
    int cursor_delta = 0;
    normalise_screen();

    if (columns != m_columns) {
        for (Row& r : m_screen) {
            const bool wrapped = r.wraps();
            if (wrapped)
                r.cells.back().remove_flags(CellFlag::WrapLine);
            r.cells.resize(columns, blank);
            if (r.extras)
                std::erase_if(*r.extras, [&](const auto& e) { return e.first >= columns; });
            if (wrapped)
                r.cells.back().add_flags(CellFlag::WrapLine);
        }
        m_columns = columns;
    }

    while (m_screen.size() > lines) {
        // Lines above the cursor go to the scrollback; blank lines below it are dropped.
        if (cursor_line + 1 >= m_screen.size() || cursor_line >= lines) {
            Row top = std::move(m_screen.front());
            m_screen.erase(m_screen.begin());
            (void)push_history(std::move(top));
            if (cursor_line > 0)
                --cursor_line;
            --cursor_delta;
        } else {
            m_screen.pop_back();
        }
    }
    while (m_screen.size() < lines) {
        if (m_history_len > 0) {
            Row r = pop_history();
            r.cells.resize(m_columns, blank);
            m_screen.insert(m_screen.begin(), std::move(r));
            ++cursor_delta;
            ++cursor_line;
        } else {
            Row r;
            r.reset(m_columns, blank);
            m_screen.push_back(std::move(r));
        }
    }
    return cursor_delta;
}

void Grid::clear_history()
{
    for (std::size_t k = 1; k <= m_history_len; ++k) {
        history_row(k) = Row{}; // release the memory too
    }
    m_history_len = 0;
    m_history_head = 0;
}

} // namespace quorvex::terminal
