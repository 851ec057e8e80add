#pragma once

// Literal text search over the grid and scrollback with RE2 (linear time
// on any scrollback). Soft-wrapped lines are searched as one logical line,
// so a match may span several grid lines.
//
// The functions take the Terminal by reference: the engine calls them on
// the main thread while it holds the terminal lock.

#include "terminal/terminal.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quorvex::terminal {

struct Match {
    GridPoint start;
    GridPoint end; // inclusive
    bool operator==(const Match&) const = default;
};

// The compiled search of one query, taken literally; case is ignored
// unless the query holds an upper-case letter.
class RegexSearch
{
public:
    // None for an empty query or one the regex engine refuses.
    static std::optional<RegexSearch> build(std::string_view query);

    RegexSearch(RegexSearch&&) noexcept;
    RegexSearch& operator=(RegexSearch&&) noexcept;
    ~RegexSearch();

    // Calls `visit` for every match that begins in the logical lines starting
    // at `first_line` (which should begin a logical line) up to and
    // including the logical line that holds `last_line`; stops when it returns false.
    void for_each_match(const Terminal& terminal, int first_line, int last_line,
                        const std::function<bool(const Match&)>& visit) const;
    // Whether exactly this range of cells is a match.
    bool matches_exactly(const Terminal& terminal, const Match& match) const;

private:
    explicit RegexSearch(std::unique_ptr<re2::RE2> re);
    std::unique_ptr<re2::RE2> m_re;
};

// The characters that get a backslash before the pattern is compiled.
inline constexpr std::string_view kSearchEscapeSet = "\\.+*?()|[]{}^$#&-~";
std::string escape_search_query(std::string_view query);
bool has_upper_case(std::string_view text);

struct SearchState {
    std::optional<RegexSearch> search;
    std::string query;
    std::optional<Match> focused;
    std::optional<std::size_t> index;
    std::size_t count = 0;
    std::size_t recorded_history = 0;
};

// Rebuilds the search from `text`, counts the matches over the whole grid,
// focuses the first match in view (else the nearest above it, else the
// first one) and scrolls it into view.
void set_search_query(Terminal& terminal, SearchState& state, std::string_view text);
// Moves the focus to the next match towards newer (true) or older output, wrapping.
void find_next_match(Terminal& terminal, SearchState& state, bool towards_newer);
// Moves the focused match with the output that entered the scrollback and
// drops it when its text is no longer there.
void reanchor_focused_match(const Terminal& terminal, SearchState& state);
// The matches around the visible area, in grid order.
std::vector<Match> visible_matches(const Terminal& terminal, const SearchState& state);

std::string find_count_text(std::optional<std::size_t> index, std::size_t count);

} // namespace quorvex::terminal
