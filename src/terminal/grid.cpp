#include "terminal/grid.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <system_error>
#include <thread>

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
            r.written = std::min(r.written, columns);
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
            r.written = std::min(r.written, m_columns);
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

namespace quorvex::terminal {

namespace {

// The columns of a row that carry anything: trailing default blanks dropped.
std::size_t content_length(const Row& row)
{
    std::size_t n = std::min(row.written, row.cells.size());
    // A tab at the end of a line is a trailing blank too: carried, it
    // would become a row of nothing when the line is narrowed.
    while (n > 0 && row.cells[n - 1].shown() == Cell())
        --n;
    return n;
}

bool is_blank_row(const Row& row)
{
    return content_length(row) == 0 && !row.wraps();
}

// A cell without these flags is carried to the new width as it is.
constexpr std::uint16_t kCarefulFlags = CellFlag::WideChar | CellFlag::WideCharSpacer |
                                        CellFlag::LeadingWideCharSpacer | CellFlag::WrapLine | CellFlag::ZeroWidth;

// How many cells from `from` up to `end` can be carried as they are.
std::size_t plain_run(const Row& row, std::size_t from, std::size_t end)
{
    std::size_t c = from;
    while (c < end && (row.cells[c].flags() & kCarefulFlags) == 0)
        ++c;
    return c - from;
}

// Builds the rows of one logical line at a new width.
class RowWriter
{
public:
    RowWriter(std::vector<Row>& out, std::size_t columns) : m_out(out), m_columns(columns) { start_row(); }

    // Where the next cell of width `width` goes; opens a new row when it does not fit.
    void make_room(std::size_t width)
    {
        if (m_column + width <= m_columns)
            return;
        Row& row = m_out.back();
        if (width == 2 && m_column + 1 == m_columns) {
            row.cells[m_column] = Cell(' ', kDefaultForeground, kDefaultBackground, CellFlag::LeadingWideCharSpacer);
            row.mark_written(m_columns);
        }
        row.cells.back().add_flags(CellFlag::WrapLine);
        row.mark_written(m_columns);
        start_row();
    }
    // Places a cell (and, for a wide character, its spacer); returns where it went.
    std::pair<std::size_t, std::size_t> put(Cell cell, const std::u32string* extras)
    {
        const bool wide = cell.has(CellFlag::WideChar) && m_columns >= 2;
        if (!wide)
            cell.remove_flags(CellFlag::WideChar);
        const std::size_t width = wide ? 2 : 1;
        make_room(width);
        Row& row = m_out.back();
        const std::pair<std::size_t, std::size_t> at{m_out.size() - 1, m_column};
        row.cells[m_column] = cell;
        if (extras) {
            if (!row.extras)
                row.extras = std::make_unique<std::map<std::size_t, std::u32string>>();
            (*row.extras)[m_column] = *extras;
        }
        if (wide) {
            Cell spacer(' ', cell.fg(), cell.bg(),
                        std::uint16_t((cell.flags() & ~(CellFlag::WideChar | CellFlag::ZeroWidth)) |
                                      CellFlag::WideCharSpacer));
            row.cells[m_column + 1] = spacer;
        }
        m_column += width;
        row.mark_written(m_column);
        return at;
    }
    // Places `count` cells without kCarefulFlags, as many at once as the
    // row has room for: most of a scrollback is plain text.
    void put_plain(const Cell* cells, std::size_t count)
    {
        while (count > 0) {
            make_room(1);
            Row& row = m_out.back();
            const std::size_t taken = std::min(count, m_columns - m_column);
            std::copy_n(cells, taken, row.cells.begin() + std::ptrdiff_t(m_column));
            m_column += taken;
            row.mark_written(m_column);
            cells += taken;
            count -= taken;
        }
    }
    std::pair<std::size_t, std::size_t> position() const { return {m_out.size() - 1, m_column}; }
    std::size_t columns() const { return m_columns; }

private:
    void start_row()
    {
        m_out.emplace_back();
        m_out.back().reset(m_columns, Cell());
        m_column = 0;
    }

    std::vector<Row>& m_out;
    std::size_t m_columns;
    std::size_t m_column = 0;
};

// A lower bound on the rows that a logical line of `cells` cells over
// `source_rows` rows takes at `columns`: the blank before a wrapped wide
// character is the only cell not carried.
std::size_t fewest_rows(std::size_t cells, std::size_t source_rows, std::size_t columns)
{
    const std::size_t carried = cells - std::min(cells, source_rows - 1);
    return std::max<std::size_t>(1, (carried + columns - 1) / columns);
}

// Below this, a rewrap takes well under a millisecond: one thread does it.
constexpr std::size_t kRowsForTwoHalves = 2048;

} // namespace

const Row& Grid::source_row(std::size_t i) const
{
    return i < m_history_len ? history_row(m_history_len - i) : m_screen[physical(i - m_history_len)];
}

// Narrowing a full scrollback builds more rows than it keeps: the oldest go.
// The screen's top is the cursor's row or `lines` rows from the end,
// whichever is higher, and the scrollback keeps the rows right above it. So
// once the lines from one up to the cursor's line take a full scrollback and
// a screen, nothing before that line is kept, and it is not rewrapped at
// all. The rows are bounded from below for the count: a few more rows than
// are kept may be built, never fewer. Returns the first source row to rewrap.
std::size_t Grid::first_row_kept(std::size_t lines, std::size_t columns, std::size_t cursor_source) const
{
    if (columns < 2)
        return 0; // a wide character turns narrow there: the bound does not hold
    const std::size_t needed = m_max_history + lines;
    std::size_t line_start = cursor_source;
    while (line_start > 0 && source_row(line_start - 1).wraps())
        --line_start;
    std::size_t counted = 0;
    std::size_t end = line_start; // the line before is source rows start..end-1
    while (end > 0) {
        std::size_t start = end - 1;
        std::size_t cells = content_length(source_row(start));
        while (start > 0 && source_row(start - 1).wraps()) {
            --start;
            cells += source_row(start).cells.size();
        }
        counted += fewest_rows(cells, end - start, columns);
        if (counted >= needed)
            return start;
        end = start;
    }
    return 0;
}

// Rewraps the logical lines of source rows from..last (whole lines) at
// `columns` onto the end of `out`; where the cursor's cell went, if it is
// among them, into `placed`.
void Grid::rewrap_rows(std::size_t from, std::size_t last, std::size_t columns, GridCursor cursor,
                       std::size_t cursor_source, std::vector<Row>& out, RewrappedCursor& placed) const
{
    out.reserve((last + 1 - from) + (last + 1 - from) / 4);
    for (std::size_t first = from; first <= last;) {
        std::size_t end = first; // the logical line is rows first..end
        while (end < last && source_row(end).wraps())
            ++end;
        RowWriter writer(out, columns);
        // The cursor stood on the blank before a wrapped wide character: it goes with that character.
        bool cursor_with_next = false;
        for (std::size_t i = first; i <= end; ++i) {
            const Row& row = source_row(i);
            const bool is_cursor_row = i == cursor_source;
            std::size_t n = i < end ? row.cells.size() : content_length(row);
            if (is_cursor_row)
                n = std::max(n, cursor.column + 1);
            for (std::size_t c = 0; c < n; ++c) {
                // The cursor's own cell goes the careful way: its new place is kept.
                const std::size_t plain_end =
                    std::min({n, row.cells.size(), is_cursor_row && c <= cursor.column ? cursor.column : n});
                if (const std::size_t run = c < plain_end ? plain_run(row, c, plain_end) : 0; run > 0) {
                    writer.put_plain(row.cells.data() + c, run);
                    c += run - 1;
                    continue;
                }
                Cell cell = c < row.cells.size() ? row.cells[c] : Cell();
                cell.remove_flags(CellFlag::WrapLine);
                if (cell.has(CellFlag::LeadingWideCharSpacer)) {
                    if (is_cursor_row && c == cursor.column) {
                        placed.at = writer.position(); // unless a wide character follows
                        cursor_with_next = true;
                    }
                    continue; // the wide character that followed it may fit now
                }
                if (cell.has(CellFlag::WideCharSpacer)) {
                    if (is_cursor_row && c == cursor.column) {
                        placed.at = writer.position();
                        placed.width = 0;
                    }
                    continue; // made again with its character
                }
                const std::u32string* extras = nullptr;
                if (row.extras && cell.has(CellFlag::ZeroWidth)) {
                    auto it = row.extras->find(c);
                    if (it != row.extras->end())
                        extras = &it->second;
                }
                const auto at = writer.put(cell, extras);
                const bool cursor_here = (is_cursor_row && c == cursor.column) || cursor_with_next;
                cursor_with_next = false;
                if (cursor_here) {
                    placed.at = at;
                    placed.width = cell.has(CellFlag::WideChar) && columns >= 2 ? 2 : 1;
                }
            }
        }
        first = end + 1;
    }
}

GridCursor Grid::reflow(std::size_t lines, std::size_t columns, GridCursor cursor)
{
    lines = std::max<std::size_t>(lines, 1);
    columns = std::max<std::size_t>(columns, 1);
    const std::size_t total = m_history_len + m_screen.size();
    const std::size_t cursor_source = m_history_len + std::min(cursor.line, m_screen.size() - 1);
    // Blank rows below both the cursor and the last written row are not carried.
    std::size_t last = cursor_source;
    for (std::size_t i = total; i-- > cursor_source + 1;) {
        if (!is_blank_row(source_row(i))) {
            last = i;
            break;
        }
    }

    const std::size_t skipped = first_row_kept(lines, columns, cursor_source);
    std::vector<Row> out;
    RewrappedCursor placed;
    // A long scrollback is rewrapped in two halves at once: its rows are
    // read from memory that is no longer in the cache, and the two halves
    // wait for it side by side.
    std::size_t split = last + 1; // the newer half's first row: a line's start
    if (last + 1 - skipped >= kRowsForTwoHalves) {
        split = skipped + (last - skipped) / 2;
        while (split <= last && source_row(split - 1).wraps())
            ++split;
    }
    if (split <= last) {
        std::vector<Row> newer;
        RewrappedCursor placed_newer;
        auto older_half = [&] { rewrap_rows(skipped, split - 1, columns, cursor, cursor_source, out, placed); };
        {
            std::jthread beside;
            try {
                beside = std::jthread(older_half);
            } catch (const std::system_error&) {
                older_half();
            }
            rewrap_rows(split, last, columns, cursor, cursor_source, newer, placed_newer);
        }
        if (cursor_source >= split) {
            placed = placed_newer;
            placed.at.first += out.size();
        }
        out.reserve(out.size() + newer.size());
        std::move(newer.begin(), newer.end(), std::back_inserter(out));
    } else {
        rewrap_rows(skipped, last, columns, cursor, cursor_source, out, placed);
    }
    if (out.empty()) {
        out.emplace_back();
        out.back().reset(columns, Cell());
    }

    // The cursor: on its character; after it when a wrap was pending and
    // there is room now.
    // A place taken before a full row's wrap is that row's last column.
    GridCursor moved{placed.at.first, std::min(placed.at.second, columns - 1), false};
    if (placed.width == 0 && moved.column > 0) {
        moved.column -= 1; // it stood on a spacer: on the wide character's left half
    } else if (cursor.wrap_pending) {
        if (moved.column + placed.width < columns)
            moved.column += placed.width;
        else
            moved.wrap_pending = true;
    }

    const std::size_t rows = out.size();
    std::size_t top = rows > lines ? rows - lines : 0;
    top = std::min(top, moved.line); // the cursor stays on the screen
    moved.line -= top;

    // The new scrollback ring: the newest rows above the screen.
    const std::size_t kept_history = std::min(top, m_max_history);
    for (Row& r : m_history)
        r = Row{};
    for (std::size_t k = 0; k < kept_history; ++k)
        m_history[k] = std::move(out[top - kept_history + k]);
    m_history_head = 0;
    m_history_len = kept_history;

    m_screen.clear();
    m_screen.reserve(lines);
    for (std::size_t k = top; k < rows && m_screen.size() < lines; ++k)
        m_screen.push_back(std::move(out[k]));
    while (m_screen.size() < lines) {
        m_screen.emplace_back();
        m_screen.back().reset(columns, Cell());
    }
    m_zero = 0;
    m_columns = columns;
    return moved;
}

} // namespace quorvex::terminal
