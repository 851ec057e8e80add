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

// The names of a table's rows in display order, with a lookup by name
// (built on the first lookup). It either owns the names or views texts that
// its owner keeps unchanged for as long as the RowNames is used (a file
// listing's rows). Move-only, so views never dangle into a copy.
class RowNames
{
public:
    RowNames() = default;
    explicit RowNames(std::vector<std::string> names);
    // Views of texts the caller keeps alive and unchanged.
    static RowNames viewing(std::vector<std::string_view> names);
    RowNames(RowNames&&) noexcept = default;
    RowNames& operator=(RowNames&&) noexcept = default;

    std::size_t size() const { return m_names.size(); }
    bool empty() const { return m_names.empty(); }
    std::string_view operator[](std::size_t row) const { return m_names[row]; }
    const std::vector<std::string_view>& names() const { return m_names; }
    std::optional<std::size_t> find(std::string_view name) const;

private:
    std::vector<std::string> m_owned;
    std::vector<std::string_view> m_names;
    mutable std::unordered_map<std::string_view, std::size_t> m_index; // filled on the first find
};

// A set of names that answers lookups by string_view without a copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

struct Selection {
    std::optional<std::string> cursor;
    std::optional<std::string> anchor;
    NameSet selected;

    bool empty() const { return !cursor && !anchor && selected.empty(); }
    bool is_selected(std::string_view name) const { return selected.contains(name); }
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
