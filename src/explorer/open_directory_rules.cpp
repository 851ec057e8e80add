/*
 * Resolves typed text to a path and does the index arithmetic of the bookmark list, where each
 * index returned refers to the list as the caller passed it in.
 */
#include "explorer/open_directory_rules.h"

#include "explorer/pane_paths.h"

#include <algorithm>

namespace quorvex::explorer {
namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    // For "  /a " the first kept position is 2 and the last is 3, so two characters remain.
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

} // namespace

std::string entered_path(std::string_view text, std::string_view current, std::string_view home, bool remote)
{
    const std::string_view typed = trimmed(text);
    if (typed.empty())
        return {};
    return normalize_path(typed, current, home, remote);
}

std::optional<std::size_t> selected_bookmark(const std::vector<std::string>& bookmarks, std::string_view path)
{
    for (std::size_t i = 0; i < bookmarks.size(); ++i)
        if (bookmarks[i] == path)
            return i;
    return std::nullopt;
}

// The result indexes the list before the removal: of 3 entries, removing 0 gives 1 and removing 2
// gives 1.
std::optional<std::size_t> selection_after_removal(std::size_t count, std::size_t removed)
{
    if (removed + 1 < count)
        return removed + 1;
    if (removed > 0)
        return removed - 1;
    return std::nullopt;
}

std::optional<std::size_t> adjacent_bookmark(std::size_t count, std::optional<std::size_t> selected, int step)
{
    if (count == 0)
        return std::nullopt;
    if (!selected)
        return step < 0 ? count - 1 : 0;
    if (step < 0)
        return *selected == 0 ? 0 : *selected - 1;
    // Stops at the end: with 3 entries and index 2, min(3, 2) stays at 2. Only the sign of step
    // counts.
    return std::min(*selected + 1, count - 1);
}

} // namespace quorvex::explorer
