/*
 * Orders file entries by a column key. Entries that are directories or count as such come first in
 * both directions, then the key decides, then the lower-cased name. sort_rows() sorts rows from
 * make_sort_row(), whose folded name is computed once, while compare_entries() folds both names at
 * each call; all of them end in compare_with_folded(), so they agree.
 */
#include "explorer/file_sort.h"

#include "explorer/formats.h"
#include "explorer/text_case.h"

#include <algorithm>
#include <cstdint>

namespace quorvex::explorer {
namespace {

template <typename T> int three_way(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Byte-wise on UTF-8, unsigned bytes, shorter prefix first: that is
// std::string_view's comparison.
int compare_bytes(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// An optional key: when only one side has it, the absent one comes first
// ascending and last descending. Returns that final answer, or nothing
// when both or neither are present.
template <typename T> std::optional<int> presence_order(const std::optional<T>& a, const std::optional<T>& b, bool descending)
{
    if (a.has_value() == b.has_value())
        return std::nullopt;
    // With `a` absent this is -1, putting it first; descending turns it into 1, putting it last.
    const int absent_first = a.has_value() ? 1 : -1;
    return descending ? -absent_first : absent_first;
}

// The key comparison, already in its final direction when `final` is set.
struct KeyResult {
    int order = 0;
    bool final = false;
};

// The column keys, resolved once per sort rather than in every comparison.
enum class Key : std::uint8_t { Name, Size, Modified, Owner, Rights, Type };

Key key_of(std::string_view key)
{
    if (key == "size")
        return Key::Size;
    if (key == "modified")
        return Key::Modified;
    if (key == "owner")
        return Key::Owner;
    if (key == "rights")
        return Key::Rights;
    if (key == "type")
        return Key::Type;
    // An unknown key sorts by name, as "name" itself does.
    return Key::Name;
}

KeyResult compare_by_key(Key key, bool descending, const FileEntry& a, const FileEntry& b)
{
    switch (key) {
    case Key::Name:
        // Reports a tie, so that the caller's comparison of folded names decides.
        return {};
    case Key::Size:
        return {three_way(a.size, b.size)};
    case Key::Modified:
        if (auto order = presence_order(a.modified, b.modified, descending))
            return {*order, true};
        // Past the presence check both values exist or neither does, so testing one side is
        // enough.
        return {a.modified ? three_way(*a.modified, *b.modified) : 0};
    case Key::Owner:
        if (auto order = presence_order(a.owner, b.owner, descending))
            return {*order, true};
        return {a.owner ? compare_bytes(*a.owner, *b.owner) : 0};
    case Key::Rights:
        if (auto order = presence_order(a.permissions, b.permissions, descending))
            return {*order, true};
        // Compares the formatted text and not the mode bits, so the order is that of the strings.
        return {a.permissions ? compare_bytes(format_permissions(*a.permissions), format_permissions(*b.permissions))
                              : 0};
    case Key::Type:
        return {compare_bytes(file_type_source(a), file_type_source(b))};
    }
    return {};
}

int compare_with_folded(Key key, bool descending, const FileEntry& a, std::string_view folded_a, const FileEntry& b,
                        std::string_view folded_b)
{
    const bool a_dir = a.is_directory_like();
    // Decided before the direction is applied, which is why a descending sort still lists
    // directories first.
    if (a_dir != b.is_directory_like())
        return a_dir ? -1 : 1;
    const KeyResult by_key = compare_by_key(key, descending, a, b);
    if (by_key.final)
        return by_key.order;
    // The name tie-break is reversed too: at equal sizes, descending puts "b" before "a".
    const int order = by_key.order != 0 ? by_key.order : compare_bytes(folded_a, folded_b);
    return descending ? -order : order;
}

} // namespace

SortRow make_sort_row(FileEntry entry)
{
    // Must come before the move below, which empties the entry.
    std::string folded = lower_case(entry.name);
    return {std::move(entry), std::move(folded)};
}

int compare_rows(std::string_view key, bool descending, const SortRow& a, const SortRow& b)
{
    return compare_with_folded(key_of(key), descending, a.entry, a.folded_name, b.entry, b.folded_name);
}

int compare_entries(std::string_view key, bool descending, const FileEntry& a, const FileEntry& b)
{
    return compare_with_folded(key_of(key), descending, a, lower_case(a.name), b, lower_case(b.name));
}

void sort_rows(std::vector<SortRow>& rows, std::string_view key, bool descending)
{
    // A parent entry at the front stays there and is not compared. An empty list gives 0, so the
    // subtraction below can't wrap around.
    const std::size_t first = !rows.empty() && rows.front().entry.is_parent_entry() ? 1 : 0;
    if (rows.size() - first < 2)
        return;
    // Rows are large: sort their positions, then move each row once.
    std::vector<std::uint32_t> order(rows.size() - first);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::uint32_t(first + i);
    const Key resolved = key_of(key);
    // Names that differ only in case can compare equal; a stable sort leaves such rows in their
    // previous order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const SortRow& x = rows[a];
        const SortRow& y = rows[b];
        return compare_with_folded(resolved, descending, x.entry, x.folded_name, y.entry, y.folded_name) < 0;
    });
    std::vector<SortRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i = 0; i < first; ++i)
        sorted.push_back(std::move(rows[i]));
    // Each position occurs once, so no row is moved from twice.
    for (std::uint32_t at : order)
        sorted.push_back(std::move(rows[at]));
    rows = std::move(sorted);
}

} // namespace quorvex::explorer
