#pragma once

// The order of a pane's rows. Directory-like entries always come first;
// within each group the sort key decides and ties fall back to the
// lower-cased name; descending reverses key and name but never the
// grouping; a leading ".." stays on top. Entries that compare equal keep
// the order the listing gave them (the sort is stable). Pure; any thread.

#include "explorer/file_entry.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

// One row as the sort sees it: the entry and its name folded once with the
// full Unicode lower-case mapping (final sigma included).
struct SortRow {
    FileEntry entry;
    std::string folded_name;
};

SortRow make_sort_row(FileEntry entry);

// Negative when `a` goes before `b`, zero when they tie. `key` is a column
// key ("name", "size", "type", "modified", "rights", "owner"); an unknown key
// orders by name.
int compare_rows(std::string_view key, bool descending, const SortRow& a, const SortRow& b);
// The same for bare entries, folding both names on the call.
int compare_entries(std::string_view key, bool descending, const FileEntry& a, const FileEntry& b);

// Sorts in place, leaving a leading ".." where it is.
void sort_rows(std::vector<SortRow>& rows, std::string_view key, bool descending);

} // namespace quorvex::explorer
