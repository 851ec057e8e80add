/*
 * Applies clicks, keyboard moves and marquee drags to a selection kept by name, and does the row
 * arithmetic for dragging and scrolling. Names are resolved to row numbers through RowNames, so
 * callers pass the rows as currently displayed. move_cursor only works out a target row and leaves
 * the change to select_row, so keys and clicks follow the same rules. For a drag, marquee_rows
 * yields the row range that reconcile_selection applies. After a reload, retain_selection removes
 * names that the new rows lack.
 */
#include "explorer/selection.h"

#include <algorithm>
#include <cmath>

namespace quorvex::explorer {
namespace {

constexpr std::string_view kParent = "..";

bool is_parent(std::string_view name)
{
    return name == kParent;
}

} // namespace

// The views point into `m_owned`, so it must be filled first and not changed afterwards. Moving a
// RowNames keeps them valid, because a moved vector hands over its element storage.
RowNames::RowNames(std::vector<std::string> names) : m_owned(std::move(names))
{
    m_names.reserve(m_owned.size());
    for (const std::string& name : m_owned)
        m_names.emplace_back(name);
}

RowNames RowNames::viewing(std::vector<std::string_view> names)
{
    RowNames rows;
    rows.m_names = std::move(names);
    return rows;
}

std::optional<std::size_t> RowNames::find(std::string_view name) const
{
    // The index is built once, inside a const method and without a lock, so even lookups on one
    // RowNames must not run on several threads at once.
    if (m_index.empty() && !m_names.empty()) {
        m_index.reserve(m_names.size());
        for (std::size_t row = 0; row < m_names.size(); ++row)
            m_index.emplace(m_names[row], row); // the first of equal names wins
    }
    const auto at = m_index.find(name);
    if (at == m_index.end())
        return std::nullopt;
    return at->second;
}

void select_row(Selection& selection, std::string_view name, SelectMode mode, const RowNames& rows)
{
    const std::optional<std::size_t> row = rows.find(name);
    if (!row)
        return;
    switch (mode) {
    case SelectMode::Plain:
        selection.selected.clear();
        if (!is_parent(name))
            selection.selected.emplace(name);
        // ".." may become cursor and anchor even though it was kept out of the selected set above.
        selection.anchor = std::string(name);
        selection.cursor = std::string(name);
        return;
    case SelectMode::Toggle:
        if (!is_parent(name)) {
            auto at = selection.selected.find(name);
            if (at != selection.selected.end())
                selection.selected.erase(at);
            else
                selection.selected.emplace(name);
        }
        selection.anchor = std::string(name);
        selection.cursor = std::string(name);
        return;
    case SelectMode::Range: {
        // Copied rather than referenced, because the anchor is assigned again below. Without an
        // anchor the cursor starts the range, and without either the range is the clicked row
        // alone.
        const std::string start = selection.anchor ? *selection.anchor
                                  : selection.cursor ? *selection.cursor
                                                     : std::string(name);
        selection.selected.clear();
        if (const std::optional<std::size_t> from = rows.find(start)) {
            // The anchor may lie below the clicked row: anchor 5 and click 2 select rows 2 to 5.
            const auto [low, high] = std::minmax(*from, *row);
            for (std::size_t i = low; i <= high; ++i)
                if (!is_parent(rows[i]))
                    selection.selected.emplace(rows[i]);
        } else if (!is_parent(name)) {
            selection.selected.emplace(name);
        }
        // The anchor stays at the start, so further range selections grow or shrink from the same
        // row instead of from the last click.
        selection.anchor = start;
        selection.cursor = std::string(name);
        return;
    }
    }
}

std::optional<std::size_t> move_cursor(Selection& selection, CursorMove move, std::size_t page, bool extend,
                                       const RowNames& rows)
{
    if (rows.empty())
        return std::nullopt;
    const std::size_t n = rows.size();
    const std::size_t last = n - 1;
    const bool forward = move == CursorMove::Down || move == CursorMove::PageDown;
    // A cursor whose name is no longer among the rows counts as no cursor.
    const std::optional<std::size_t> at = selection.cursor ? rows.find(*selection.cursor) : std::nullopt;
    std::size_t target = last;
    if (move == CursorMove::First) {
        target = 0;
    } else if (move == CursorMove::Last) {
        target = last;
    } else if (!at) {
        // Without a cursor, moving down enters at the first row and moving up at the last.
        target = forward ? 0 : last;
    } else {
        const std::size_t from = at.value_or(0);
        const bool paging = move == CursorMove::PageUp || move == CursorMove::PageDown;
        const std::size_t step = paging ? std::max<std::size_t>(page, 1) : 1;
        // Both ends clamp. With 10 rows and a page of 4, PageDown from row 3 gives 7 and then 9;
        // PageUp from row 3 gives 0, the comparison keeping the unsigned subtraction from
        // wrapping.
        target = forward ? std::min(from + step, last) : (from >= step ? from - step : 0);
    }
    select_row(selection, rows[target], extend ? SelectMode::Range : SelectMode::Plain, rows);
    return target;
}

void select_all(Selection& selection, const RowNames& rows)
{
    selection.selected.clear();
    for (std::string_view name : rows.names())
        if (!is_parent(name))
            selection.selected.emplace(name);
}

void retain_selection(Selection& selection, const RowNames& rows)
{
    if (rows.empty()) {
        selection = Selection{};
        return;
    }
    std::erase_if(selection.selected, [&](const std::string& name) { return !rows.find(name); });
    if (selection.cursor && !rows.find(*selection.cursor))
        selection.cursor.reset();
    if (selection.anchor && !rows.find(*selection.anchor))
        selection.anchor.reset();
}

void reconcile_selection(Selection& selection, const Selection* base,
                         std::optional<std::pair<std::size_t, std::size_t>> range, bool set_cursor, std::size_t row,
                         const RowNames& rows)
{
    // Starting again from the base on every call lets rows drop out once the marquee shrinks away
    // from them.
    selection.selected = base ? base->selected : NameSet{};
    if (range)
        for (std::size_t i = range->first; i <= range->second && i < rows.size(); ++i)
            if (!is_parent(rows[i]))
                selection.selected.emplace(rows[i]);
    if (set_cursor && row < rows.size()) {
        selection.cursor = std::string(rows[row]);
        selection.anchor = std::string(rows[row]);
    }
}

std::vector<std::string> selected_in_row_order(const Selection& selection, const RowNames& rows)
{
    std::vector<std::string> names;
    if (selection.selected.empty())
        return names;
    names.reserve(selection.selected.size());
    // Walking the rows gives display order, which the hash set lacks; selected names without a row
    // are left out.
    for (std::string_view name : rows.names())
        if (selection.selected.contains(name))
            names.emplace_back(name);
    return names;
}

std::optional<std::pair<std::size_t, std::size_t>> marquee_rows(std::size_t rows, float row_height, float start,
                                                               float current)
{
    // Written as a negated comparison so that a NaN height is refused too.
    if (rows == 0 || !(row_height > 0))
        return std::nullopt;
    const float top = std::min(start, current);
    const float bottom = std::max(start, current);
    const float height = float(rows) * row_height;
    if (bottom < 0 || top >= height)
        return std::nullopt;
    const auto first = std::size_t(std::floor(std::max(top, 0.0f) / row_height));
    // The half pixel keeps a drag beyond the end on the last row. With 10 rows of 20 px, a drag
    // from 50 up to 15 hits rows 0 to 2, and one down to 500 is cut to 199.5, which is row 9.
    const auto last = std::min(rows - 1, std::size_t(std::floor(std::min(bottom, height - 0.5f) / row_height)));
    return std::pair{first, last};
}

std::size_t marquee_pointer_row(std::size_t rows, float row_height, float current)
{
    if (!(row_height > 0))
        return 0;
    // `rows - 1` would wrap for zero rows, hence the precondition. A pointer above the content
    // gives row 0, one below it the last row.
    return std::min(rows - 1, std::size_t(std::floor(std::max(current, 0.0f) / row_height)));
}

std::optional<float> edge_scroll_speed(float y, float top, float height)
{
    constexpr float kZone = 16;
    constexpr float kRamp = 96;
    constexpr float kMin = 12;
    constexpr float kGrowth = 52; // up to 64 px per tick
    const float bottom_zone = top + height - kZone;
    // The speed keeps rising past the viewport's edge. For top 0 and height 400 the zone starts at
    // 384: y 400 gives about 20.7, y 480 and beyond give 64. If the zones overlap in a low
    // viewport, the bottom one wins.
    if (y > bottom_zone)
        return std::min((y - bottom_zone) / kRamp, 1.0f) * kGrowth + kMin;
    if (y < top + kZone)
        return -(std::min((top + kZone - y) / kRamp, 1.0f) * kGrowth + kMin);
    return std::nullopt;
}

std::optional<std::size_t> reveal_row_target(std::size_t row, std::size_t first, std::size_t end)
{
    // The last visible row still causes a scroll. With rows 10 to 19 visible, row 18 needs none,
    // while row 19 returns 11, which makes it second from the bottom.
    if (first < end && row >= first) {
        if (row + 1 < end)
            return std::nullopt;
        // The cursor row ends up second from the bottom; a list with room
        // for fewer than two rows puts it at the top.
        const std::size_t visible = end - first;
        return std::min(row, row + 2 >= visible ? row + 2 - visible : 0);
    }
    return row;
}

} // namespace quorvex::explorer
