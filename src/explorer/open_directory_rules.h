#pragma once

// The rules of the open-directory dialog: the path a typed text names, the
// bookmark it selects, and which bookmark is selected after a removal or an
// arrow key. The dialog keeps no selection of its own: a bookmark is
// selected when the entered path equals it. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

// The typed text without surrounding white space, resolved like a typed
// path of the pane ("~", "~/x", relative and absolute paths); "" when blank.
std::string entered_path(std::string_view text, std::string_view current, std::string_view home, bool remote);

// The first bookmark equal to `path`, byte for byte.
std::optional<std::size_t> selected_bookmark(const std::vector<std::string>& bookmarks, std::string_view path);

// After removing bookmark `removed`: the one after it, else the one before
// it, else nothing (it was the only one).
std::optional<std::size_t> selection_after_removal(std::size_t count, std::size_t removed);

// An arrow key in the list: one step from the selected bookmark, staying
// inside the list; with none selected, up takes the last and down the first.
std::optional<std::size_t> adjacent_bookmark(std::size_t count, std::optional<std::size_t> selected, int step);

} // namespace quorvex::explorer
