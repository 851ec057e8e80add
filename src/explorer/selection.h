#pragma once

// A pane's selection, kept apart from the table that draws it: a cursor
// row, a range anchor and the set of selected rows, all by name, so that a
// selection survives re-sorting and refreshing. ".." can be the cursor or
// the anchor but is never selected. Also the arithmetic of the marquee
// (rubber band), its edge auto-scroll and the scroll that keeps the cursor
// visible. Pure; the pane's thread.

#include "ui/explorer_command.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvex::explorer {

// The names of a table's rows in display order, with a lookup by name.
class RowNames
{
public:
    RowNames() = default;
    explicit RowNames(std::vector<std::string> names);

    std::size_t size() const { return m_names.size(); }
    bool empty() const { return m_names.empty(); }
    const std::string& operator[](std::size_t row) const { return m_names[row]; }
    const std::vector<std::string>& names() const { return m_names; }
    std::optional<std::size_t> find(std::string_view name) const;

private:
    std::vector<std::string> m_names;
    std::unordered_map<std::string_view, std::size_t> m_index; // views into m_names
};

struct Selection {
    std::optional<std::string> cursor;
    std::optional<std::string> anchor;
    std::unordered_set<std::string> selected;

    bool empty() const { return !cursor && !anchor && selected.empty(); }
    bool is_selected(std::string_view name) const { return selected.contains(std::string(name)); }
    bool operator==(const Selection&) const = default;
};

enum class SelectMode : std::uint8_t { Plain = 0, Toggle = 1, Range = 2 };

// A click (or a keyboard move) on the row named `name`.
void select_row(Selection& selection, std::string_view name, SelectMode mode, const RowNames& rows);
// Moves the cursor by `move` (a page is `page` rows, at least one); plain
// or extending the range. The new cursor row, or nothing without rows.
std::optional<std::size_t> move_cursor(Selection& selection, CursorMove move, std::size_t page, bool extend,
                                       const RowNames& rows);
// Every row but ".." selected; cursor and anchor stay.
void select_all(Selection& selection, const RowNames& rows);
// After a new listing: drops every name that is gone.
void retain_selection(Selection& selection, const RowNames& rows);
// The marquee's selection: the base set plus the rows in `range`
// (inclusive), and, with `set_cursor`, cursor and anchor on row `row`.
void reconcile_selection(Selection& selection, const Selection* base,
                         std::optional<std::pair<std::size_t, std::size_t>> range, bool set_cursor, std::size_t row,
                         const RowNames& rows);
// The selected names in row order.
std::vector<std::string> selected_in_row_order(const Selection& selection, const RowNames& rows);

// Marquee rows. `rows` rows of height `row_height`; `start` and `current`
// are y positions in content coordinates (0 at the top of the first row).
// The hit rows, first and last inclusive, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> marquee_rows(std::size_t rows, float row_height, float start,
                                                               float current);
// The row under the pointer, clamped into the rows (rows must not be 0).
std::size_t marquee_pointer_row(std::size_t rows, float row_height, float current);

// Auto-scroll speed in pixels per 16 ms tick for a pointer at `y` over a
// viewport from `top` of `height`: positive down, negative up, nothing
// outside the two 16 px edge zones.
std::optional<float> edge_scroll_speed(float y, float top, float height);

// The row to scroll to the top so that row `row` becomes visible, given
// the visible rows [first, end); nothing when it already is.
std::optional<std::size_t> reveal_row_target(std::size_t row, std::size_t first, std::size_t end);

} // namespace quorvex::explorer
