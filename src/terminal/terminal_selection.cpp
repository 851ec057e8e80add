// The terminal's selection: its anchor and end as the mouse moved them,
// the range they cover by kind (characters, words, whole lines), and the
// text of a range as it is copied.

#include "terminal/terminal.h"

#include "core/utf8.h"

#include <algorithm>
#include <utility>

namespace quorvex::terminal {

bool Terminal::is_delimiter(char32_t ch) const
{
    return m_config.word_delimiters.find(ch) != std::u32string::npos;
}

// Walks from p one cell at a time and stops before the next delimiter or at the end of the logical
// line. A wrapped row counts as joined to the one after it, so a word split by the right margin is
// found whole from either part. If p itself is on a delimiter it is returned unchanged, and a
// double click there selects that one cell.
GridPoint Terminal::word_boundary(GridPoint p, bool forward) const
{
    const std::size_t cols = columns();
    if (is_delimiter(cell(p).ch()))
        return p;
    for (;;) {
        GridPoint next = p;
        if (forward) {
            if (p.column + 1 < cols) {
                next.column = p.column + 1;
            } else {
                if (p.line >= bottommost_line() || !line_wraps(p.line))
                    return p;
                next = {p.line + 1, 0};
            }
        } else {
            if (p.column > 0) {
                next.column = p.column - 1;
            } else {
                if (p.line <= topmost_line() || !line_wraps(p.line - 1))
                    return p;
                next = {p.line - 1, cols - 1};
            }
        }
        // Spacer cells belong to a wide character or pad the row before one, so the walk passes
        // over them without testing what character they hold.
        const Cell c = cell(next);
        if (!c.has(CellFlag::WideCharSpacer | CellFlag::LeadingWideCharSpacer) && is_delimiter(c.ch()))
            return p;
        p = next;
    }
}

void Terminal::start_selection(SelectionKind kind, GridPoint point, Side side)
{
    // Anchor and end start out equal: a plain click therefore covers nothing as a Simple
    // selection, while Word and Lines already cover the word or line under the pointer.
    m_selection = Selection{kind, point, side, point, side};
    emit(event::Wakeup{});
}

void Terminal::update_selection(GridPoint point, Side side)
{
    if (!m_selection)
        return;
    m_selection->end = point;
    m_selection->end_side = side;
    emit(event::Wakeup{});
}

std::optional<SelectionRange> Terminal::selection_range() const
{
    if (!m_selection)
        return std::nullopt;
    const std::size_t cols = columns();
    const int top = topmost_line();
    const int bottom = bottommost_line();
    // The stored points are brought inside the present grid before any cell is read with them. The
    // column limit needs at least one column, because cols - 1 is unsigned.
    auto clamp_point = [&](GridPoint p) {
        p.line = std::clamp(p.line, top, bottom);
        p.column = std::min(p.column, cols - 1);
        return p;
    };
    GridPoint start = clamp_point(m_selection->anchor);
    Side start_side = m_selection->anchor_side;
    GridPoint end = clamp_point(m_selection->end);
    Side end_side = m_selection->end_side;
    // Puts the range in reading order. Within one cell the left half comes first, so a drag from
    // the right half to the left half is swapped and still covers that cell.
    if (end < start || (end == start && end_side == Side::Left && start_side == Side::Right)) {
        std::swap(start, end);
        std::swap(start_side, end_side);
    }
    SelectionRange range{start, end};
    switch (m_selection->kind) {
    case SelectionKind::Simple:
        if (start == end && start_side == end_side)
            return std::nullopt;
        // A cell counts from its middle: starting on the right half leaves that cell out. Dragging
        // from the right half of column 3 to the left half of column 7 selects columns 4 to 6. At
        // a row's last column the start moves to the next row.
        if (start_side == Side::Right) {
            if (start.column + 1 < cols)
                ++range.start.column;
            else if (start.line < bottom)
                range.start = {start.line + 1, 0};
            else
                return std::nullopt;
        }
        if (end_side == Side::Left) {
            if (end.column > 0)
                --range.end.column;
            else if (end.line > top)
                range.end = {end.line - 1, cols - 1};
            else
                return std::nullopt;
        }
        // Adjacent halves enclose no cell: from the right half of column 3 to the left half of
        // column 4, start becomes 4 and end 3.
        if (range.end < range.start)
            return std::nullopt;
        break;
    case SelectionKind::Word:
        range.start = word_boundary(start, false);
        range.end = word_boundary(end, true);
        break;
    case SelectionKind::Lines: {
        // Widens both ends over wrapped rows, so a long line shown on three rows is selected whole
        // from any of them.
        int first = start.line;
        while (first > top && line_wraps(first - 1))
            --first;
        int last = end.line;
        while (last < bottom && line_wraps(last))
            ++last;
        range.start = {first, 0};
        range.end = {last, cols - 1};
        break;
    }
    }
    // A wide character is selected as a whole.
    if (range.start.column > 0 && cell(range.start).has(CellFlag::WideCharSpacer))
        --range.start.column;
    if (range.end.column + 1 < cols && cell(range.end).has(CellFlag::WideChar))
        ++range.end.column;
    return range;
}

// The end cell is included. A row that wraps is joined to the next without a line feed; other rows
// lose their trailing blanks and are separated by one.
std::string Terminal::text_between(GridPoint start, GridPoint end) const
{
    std::string out;
    const std::size_t cols = columns();
    // A tab is copied as one tab; the blanks it advanced over give nothing,
    // also where a rewrap carried them onto the next row.
    std::optional<GridPoint> tab_run;
    for (int line = start.line; line <= end.line; ++line) {
        const std::size_t from = line == start.line ? start.column : 0;
        const std::size_t to = line == end.line ? std::min(end.column, cols - 1) : cols - 1;
        std::string text;
        for (std::size_t c = from; c <= to; ++c) {
            const GridPoint p{line, c};
            if (tab_run && p <= *tab_run)
                continue;
            tab_run.reset();
            const Cell cl = cell(p);
            if (cl.has(CellFlag::WideCharSpacer | CellFlag::LeadingWideCharSpacer))
                continue;
            if (cl.ch() == U'\t') {
                // The run's last cell is remembered outside the row loop, so blanks that continue
                // on the next row are skipped too.
                tab_run = tab_run_end(p);
                if (tab_run) {
                    text.push_back('\t');
                    continue;
                }
            }
            for (char32_t ch : cell_chars(p))
                append_utf8(text, ch == U'\t' ? U' ' : ch); // a broken tab copies as the blank it shows
        }
        // Trailing blanks of a wrapped row lie in the middle of the text and must stay.
        const bool wraps = line_wraps(line) && to == cols - 1;
        if (!wraps) {
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
        }
        out += text;
        if (line < end.line && !wraps)
            out.push_back('\n');
    }
    return out;
}

std::optional<std::string> Terminal::selection_text() const
{
    const auto range = selection_range();
    if (!range)
        return std::nullopt;
    std::string text = text_between(range->start, range->end);
    // A line selection is whole lines: it always ends with one line feed.
    if (m_selection && m_selection->kind == SelectionKind::Lines)
        text.push_back('\n');
    return text;
}

} // namespace quorvex::terminal
