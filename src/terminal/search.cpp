/*
 * Finds literal text in the grid and its scrollback and keeps track of one focused match.
 * RegexSearch joins soft-wrapped lines into one string, runs RE2 over it and maps byte offsets
 * back to cells; the free functions walk those matches and pick one relative to the visible lines.
 * SearchState carries the result between calls. Line numbers shift as output enters the history,
 * so a focused match is only meaningful together with recorded_history, and find_next_match()
 * reanchors it before comparing.
 */
#include "terminal/search.h"

#include "core/text.h"
#include "core/utf8.h"

#include <re2/re2.h>

#include <algorithm>

namespace quorvex::terminal {

namespace {

// The text of one logical line and, for each byte, the cell it came from.
struct LineText {
    // Both containers have the same length, so a byte offset from RE2 indexes cell_of_byte
    // directly. The line range is inclusive.
    std::string text;
    std::vector<GridPoint> cell_of_byte;
    int first_line = 0;
    int last_line = 0;
};

int logical_line_end(const Terminal& terminal, int line)
{
    const int bottom = terminal.bottommost_line();
    while (line < bottom && terminal.line_wraps(line))
        ++line;
    return line;
}

// The limit bounds the walk back through a very long wrapped line; when it is reached, the result
// lies inside the logical line instead of at its start.
int logical_line_start(const Terminal& terminal, int line, int limit)
{
    const int top = terminal.topmost_line();
    int steps = 0;
    while (line > top && steps < limit && terminal.line_wraps(line - 1)) {
        --line;
        ++steps;
    }
    return line;
}

void build_line_text(const Terminal& terminal, int first_line, int last_line, LineText& out)
{
    out.text.clear();
    out.cell_of_byte.clear();
    out.first_line = first_line;
    out.last_line = last_line;
    const std::size_t cols = terminal.columns();
    for (int line = first_line; line <= last_line; ++line) {
        const Row& row = terminal.row(line);
        for (std::size_t c = 0; c < cols; ++c) {
            const Cell cell = c < row.cells.size() ? row.cells[c] : Cell();
            // Spacers add no bytes, so wide characters stay adjacent in the text, even where one
            // was pushed to the next line.
            if (cell.has(CellFlag::WideCharSpacer | CellFlag::LeadingWideCharSpacer))
                continue;
            const std::size_t before = out.text.size();
            // A tab is searched as the blank it shows, like the cells it advanced over.
            if (cell.has(CellFlag::ZeroWidth)) {
                for (char32_t ch : terminal.cell_chars({line, c}))
                    append_utf8(out.text, ch == U'\t' ? U' ' : ch);
            } else {
                const char32_t ch = cell.shown().ch();
                append_utf8(out.text, ch == 0 ? U' ' : ch);
            }
            // Every byte of a cell gets that cell's point: a three-byte character in column 4 adds
            // {line, 4} three times, and its spacer in column 5 adds nothing.
            out.cell_of_byte.insert(out.cell_of_byte.end(), out.text.size() - before, GridPoint{line, c});
        }
    }
}

} // namespace

// The query a.b becomes a\.b, so the dot matches itself only. Bytes outside ASCII are not in the
// set and pass unchanged.
std::string escape_search_query(std::string_view query)
{
    std::string out;
    out.reserve(query.size() * 2);
    for (char c : query) {
        if (kSearchEscapeSet.find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool has_upper_case(std::string_view text)
{
    // Compiled once and kept; the Unicode class also finds capitals outside ASCII.
    static const RE2 upper("\\p{Lu}");
    return RE2::PartialMatch(text, upper);
}

// The special members are defined here because the header only declares RE2, and destroying the
// unique_ptr needs the complete type.
RegexSearch::RegexSearch(std::unique_ptr<re2::RE2> re) : m_re(std::move(re)) {}
RegexSearch::RegexSearch(RegexSearch&&) noexcept = default;
RegexSearch& RegexSearch::operator=(RegexSearch&&) noexcept = default;
RegexSearch::~RegexSearch() = default;

std::optional<RegexSearch> RegexSearch::build(std::string_view query)
{
    if (query.empty())
        return std::nullopt;
    RE2::Options options;
    // The query is user input: one that does not compile, such as broken UTF-8, gives an empty
    // result here and no log output.
    options.set_log_errors(false);
    options.set_case_sensitive(has_upper_case(query));
    auto re = std::make_unique<RE2>(escape_search_query(query), options);
    if (!re->ok())
        return std::nullopt;
    return RegexSearch(std::move(re));
}

// Matches come oldest first and do not overlap: aa in aaaa is reported twice, at bytes 0 and 2.
// The last logical line is searched to its end even when it runs past last_line.
void RegexSearch::for_each_match(const Terminal& terminal, int first_line, int last_line,
                                 const std::function<bool(const Match&)>& visit) const
{
    LineText lt;
    int line = std::max(first_line, terminal.topmost_line());
    last_line = std::min(last_line, terminal.bottommost_line());
    while (line <= last_line) {
        const int end = logical_line_end(terminal, line);
        build_line_text(terminal, line, end, lt);
        const re2::StringPiece text(lt.text);
        std::size_t pos = 0;
        re2::StringPiece m;
        while (pos < lt.text.size() && m_re->Match(text, pos, lt.text.size(), RE2::UNANCHORED, &m, 1)) {
            const auto begin = std::size_t(m.data() - lt.text.data());
            const std::size_t finish = begin + m.size();
            // An empty match must still move pos forward, or the loop would not end.
            if (m.empty()) {
                pos = begin + 1;
                continue;
            }
            // finish is one past the last byte, so finish - 1 gives the inclusive end cell.
            if (!visit(Match{lt.cell_of_byte[begin], lt.cell_of_byte[finish - 1]}))
                return;
            pos = finish;
        }
        line = end + 1;
    }
}

// Rebuilds the logical line around the match, turns the two cells back into a byte range and asks
// RE2 to match exactly that range.
bool RegexSearch::matches_exactly(const Terminal& terminal, const Match& match) const
{
    if (match.start.line < terminal.topmost_line() || match.end.line > terminal.bottommost_line())
        return false;
    const int first =
        logical_line_start(terminal, match.start.line, terminal.bottommost_line() - terminal.topmost_line());
    const int last = logical_line_end(terminal, match.start.line);
    if (match.end.line > last)
        return false;
    LineText lt;
    build_line_text(terminal, first, last, lt);
    const auto begin_it = std::find(lt.cell_of_byte.begin(), lt.cell_of_byte.end(), match.start);
    if (begin_it == lt.cell_of_byte.end())
        return false;
    auto end_it = std::find(begin_it, lt.cell_of_byte.end(), match.end);
    if (end_it == lt.cell_of_byte.end())
        return false;
    // The find stops at the first byte of the end cell; a three-byte character needs two more
    // steps, or the range would cut it apart.
    while (end_it + 1 != lt.cell_of_byte.end() && *(end_it + 1) == match.end)
        ++end_it;
    const auto begin = std::size_t(begin_it - lt.cell_of_byte.begin());
    const auto finish = std::size_t(end_it - lt.cell_of_byte.begin()) + 1;
    re2::StringPiece m;
    return m_re->Match(re2::StringPiece(lt.text), begin, finish, RE2::ANCHOR_BOTH, &m, 1);
}

namespace {

struct Viewport {
    int first_line;
    GridPoint last_cell;
};

Viewport viewport(const Terminal& terminal)
{
    // Screen lines start at 0 and history is negative: with 24 lines and an offset of 10 the view
    // runs from -10 to 13.
    const int first = -int(terminal.display_offset());
    const int last = first + int(terminal.screen_lines()) - 1;
    return {first, GridPoint{last, terminal.columns() - 1}};
}

void record_and_reveal(Terminal& terminal, SearchState& state, const Match& match, std::size_t index, std::size_t count)
{
    state.focused = match;
    state.index = index;
    state.count = count;
    // Stored together with the match, since its line numbers hold for this history size.
    state.recorded_history = terminal.history_size();
    const Viewport view = viewport(terminal);
    if (match.start.line < view.first_line)
        terminal.scroll_line_to_top(match.start.line);
    else if (match.start.line > view.last_cell.line)
        terminal.scroll_line_to_bottom(match.start.line);
}

struct Indexed {
    Match match;
    std::size_t index;
};

} // namespace

void set_search_query(Terminal& terminal, SearchState& state, std::string_view text)
{
    state.query = std::string(text);
    state.search = RegexSearch::build(text);
    state.focused.reset();
    if (!state.search) {
        state.index.reset();
        state.count = 0;
        return;
    }
    const Viewport view = viewport(terminal);
    std::size_t count = 0;
    std::optional<Indexed> first_overall;
    std::optional<Indexed> first_in_or_below;
    std::optional<Indexed> last_before_end;
    state.search->for_each_match(terminal, terminal.topmost_line(), terminal.bottommost_line(), [&](const Match& m) {
        if (!first_overall)
            first_overall = Indexed{m, count};
        if (!first_in_or_below && m.start.line >= view.first_line)
            first_in_or_below = Indexed{m, count};
        if (m.start <= view.last_cell)
            last_before_end = Indexed{m, count};
        ++count;
        return true;
    });
    std::optional<Indexed> chosen;
    // With the view at -30 to -7 and matches on lines -50, -40 and 5, the first one in or below
    // the view lies past its end, so -40 is chosen: index 1 of 3.
    if (first_in_or_below && first_in_or_below->match.start <= view.last_cell)
        chosen = first_in_or_below;
    else if (last_before_end)
        chosen = last_before_end;
    else
        chosen = first_overall;
    if (!chosen) {
        state.index.reset();
        state.count = 0;
        return;
    }
    record_and_reveal(terminal, state, chosen->match, chosen->index, count);
}

void find_next_match(Terminal& terminal, SearchState& state, bool towards_newer)
{
    if (!state.search)
        return;
    // Must come before the pass below, which compares matches with the focused one by line number.
    reanchor_focused_match(terminal, state);
    const Viewport view = viewport(terminal);
    std::size_t count = 0;
    std::optional<Indexed> first_overall, last_overall, first_in_or_below, last_before_end;
    std::optional<Indexed> before_focused, after_focused;
    bool focused_found = false;
    std::optional<Indexed> previous;
    state.search->for_each_match(terminal, terminal.topmost_line(), terminal.bottommost_line(), [&](const Match& m) {
        const Indexed here{m, count};
        if (!first_overall)
            first_overall = here;
        last_overall = here;
        if (!first_in_or_below && m.start.line >= view.first_line)
            first_in_or_below = here;
        if (m.start <= view.last_cell)
            last_before_end = here;
        // Tested before the focused match is recognised, so that match cannot become its own
        // successor.
        if (focused_found && !after_focused)
            after_focused = here;
        if (state.focused && m == *state.focused) {
            focused_found = true;
            before_focused = previous;
        }
        previous = here;
        ++count;
        return true;
    });
    if (count == 0) {
        state.count = 0;
        state.focused.reset();
        state.index.reset();
        return;
    }
    std::optional<Indexed> chosen;
    if (focused_found) {
        if (towards_newer)
            chosen = after_focused ? after_focused : first_overall;
        else
            chosen = before_focused ? before_focused : last_overall;
    } else if (towards_newer) {
        // Without a focused match the search resumes from what is visible. Since count is above
        // zero, the fallback holds a match.
        chosen = first_in_or_below ? first_in_or_below : first_overall;
    } else {
        chosen = last_before_end ? last_before_end : last_overall;
    }
    record_and_reveal(terminal, state, chosen->match, chosen->index, count);
}

void reanchor_focused_match(const Terminal& terminal, SearchState& state)
{
    const std::size_t size = terminal.history_size();
    if (!state.search || !state.focused) {
        state.recorded_history = size;
        return;
    }
    const long delta = long(size) - long(state.recorded_history);
    state.recorded_history = size;
    Match moved = *state.focused;
    moved.start.line -= int(delta);
    moved.end.line -= int(delta);
    if (moved.start.line < terminal.topmost_line() || !state.search->matches_exactly(terminal, moved)) {
        state.focused.reset();
        state.index.reset();
        return;
    }
    state.focused = moved;
}

std::vector<Match> visible_matches(const Terminal& terminal, const SearchState& state)
{
    std::vector<Match> out;
    if (!state.search)
        return out;
    const Viewport view = viewport(terminal);
    // Starting at the head of the logical line finds a match that begins above the view and wraps
    // into it. The result may therefore also hold matches outside the view.
    const int first = logical_line_start(terminal, view.first_line, 100);
    state.search->for_each_match(terminal, first, view.last_cell.line, [&](const Match& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::string find_count_text(std::optional<std::size_t> index, std::size_t count)
{
    if (count == 0)
        return ModelText::tr("无结果");
    // The index is zero-based: index 1 with count 3 reads 2/3.
    if (index)
        return std::to_string(*index + 1) + "/" + std::to_string(count);
    return ModelText::tr("%n 项", nullptr, count);
}

} // namespace quorvex::terminal
