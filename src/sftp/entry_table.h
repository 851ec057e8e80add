#pragma once

// EntryTable: the planned entries of a transfer job, kept compact. A tree
// of a million files repeats its folders' paths in every entry below them,
// and a std::filesystem::path keeps one object per level besides, so full
// paths would take a gigabyte. The table keeps each entry as its folder's
// index, its own name and its metadata; an entry that is not below another
// one of the table (a selected item, or one given whole) keeps its paths.
// The paths of an entry are built when it is asked for, exactly as the
// planners join them: the remote path of a child is its folder's with the
// trailing slashes cut, "/" and the name (sftp::join_remote_path), the
// local path its folder's path / the name.
//
// Entries are asked for by index, in order; the few around the cursor that
// the batch and its look-ahead ask for again and again are kept built (see
// operator[]). What the table holds is counted by held_bytes(), which the
// planners charge to the program's memory budget.
//
// Worker thread only.

#include "core/memory_budget.h"
#include "sftp/entry.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sftp {

// What the table keeps alike for both entry types.
class EntryNodes
{
public:
    static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

    std::size_t size() const { return m_nodes.size(); }
    bool empty() const { return m_nodes.empty(); }

    // Appends an entry that keeps its own paths; returns its index.
    std::uint32_t add_whole(std::string remote, std::filesystem::path local, std::optional<std::string> error,
                            const FileMetadata& metadata);
    // Appends an entry named `name` inside the entry `parent`; returns its index.
    std::uint32_t add_child(std::uint32_t parent, std::string_view name, std::optional<std::string> error,
                            const FileMetadata& metadata);

    // Gives the entry a planning error (a folder whose listing failed).
    void set_planning_error(std::size_t index, std::string error);

    FileMetadata metadata(std::size_t index) const;
    std::optional<std::string> planning_error(std::size_t index) const;
    bool has_planning_error(std::size_t index) const { return m_nodes[index].error != 0; }
    // The entry's remote and local paths, built.
    std::string remote_path(std::size_t index) const;
    std::filesystem::path local_path(std::size_t index) const;

    // Puts the entries of `other` in the place of the entry at `index`, which
    // nothing of this table lies below (an entry with a planning error).
    void replace(std::size_t index, EntryNodes&& other);

    // The bytes the table holds, as allocated.
    std::uint64_t held_bytes() const;
    // Bumped by every change that moves or removes entries, so that what
    // was built of them is not used again.
    std::uint64_t generation() const { return m_generation; }

private:
    struct Node {
        std::uint64_t size = 0;
        std::uint32_t parent = kNoParent;
        std::uint32_t name_at = 0; // in m_names; for a whole entry its index in m_whole
        std::uint32_t name_size = 0;
        std::uint32_t modified = 0;
        std::uint32_t permissions = 0;
        std::uint32_t error = 0; // 1 + its index in m_errors; 0 for none
        FileKind kind = FileKind::Other;
        std::uint8_t present = 0; // kHasModified | kHasPermissions
    };
    struct Whole {
        std::string remote;
        std::filesystem::path local;
    };
    static constexpr std::uint8_t kHasModified = 1;
    static constexpr std::uint8_t kHasPermissions = 2;

    std::uint32_t add(Node node, std::optional<std::string> error, const FileMetadata& metadata);
    std::string_view name(const Node& node) const { return {m_names.data() + node.name_at, node.name_size}; }
    // The names from the entry's whole ancestor down to the entry; returns that ancestor.
    const Whole& chain(std::size_t index, std::vector<std::string_view>& names) const;

    std::vector<Node> m_nodes;
    std::string m_names;
    std::vector<Whole> m_whole;
    std::vector<std::string> m_errors;
    std::uint64_t m_text_bytes = 0; // held by m_whole's and m_errors' texts
    std::uint64_t m_generation = 0;
};

// The table for one entry type (UploadEntry or DownloadEntry: each has
// remote_path, local_path, planning_error and metadata).
template <typename Entry> class EntryTable
{
public:
    // Entries are built one by one while iterating; nothing is kept.
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Entry;

        const_iterator() = default;
        const_iterator(const EntryTable* table, std::size_t index) : m_table(table), m_index(index) {}
        Entry operator*() const { return m_table->at(m_index); }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

    private:
        const EntryTable* m_table = nullptr;
        std::size_t m_index = 0;
    };

    EntryTable() = default;
    EntryTable(std::initializer_list<Entry> entries)
    {
        for (const Entry& entry : entries)
            push_back(entry);
    }
    EntryTable(const std::vector<Entry>& entries)
    {
        for (const Entry& entry : entries)
            push_back(entry);
    }
    EntryTable(const EntryTable& other) : m_nodes(other.m_nodes) {}
    EntryTable& operator=(const EntryTable& other)
    {
        if (this != &other) {
            m_nodes = other.m_nodes;
            m_built.clear();
        }
        return *this;
    }
    EntryTable(EntryTable&&) noexcept = default;
    EntryTable& operator=(EntryTable&&) noexcept = default;

    std::size_t size() const { return m_nodes.size(); }
    bool empty() const { return m_nodes.empty(); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The entry at `index`, built afresh.
    Entry at(std::size_t index) const
    {
        Entry entry;
        entry.remote_path = m_nodes.remote_path(index);
        entry.local_path = m_nodes.local_path(index);
        entry.planning_error = m_nodes.planning_error(index);
        entry.metadata = m_nodes.metadata(index);
        return entry;
    }
    // The entry at `index`, built once and kept: the reference holds until
    // the table changes or forget_before() passes it, and while the entries
    // asked for this way span fewer than kKept indices. For the entries
    // around the cursor, which the batch and its look-ahead ask for again
    // and again.
    const Entry& operator[](std::size_t index) const
    {
        if (m_built_generation != m_nodes.generation()) {
            m_built.clear();
            m_built_generation = m_nodes.generation();
        }
        if (m_built.empty() || index + kKept <= m_built_first) { // far behind: start again there
            m_built.clear();
            m_built_first = index;
        }
        // A deque keeps references to its elements while it grows or
        // shrinks at either end.
        while (index < m_built_first) {
            if (m_built.size() >= kKept)
                m_built.pop_back();
            m_built.emplace_front();
            --m_built_first;
        }
        while (index >= m_built_first + m_built.size()) {
            if (m_built.size() >= kKept) {
                m_built.pop_front();
                ++m_built_first;
            }
            if (index - m_built_first >= kKept) { // far ahead: start again there
                m_built.clear();
                m_built_first = index;
            }
            m_built.emplace_back();
        }
        std::optional<Entry>& slot = m_built[index - m_built_first];
        if (!slot)
            slot = at(index);
        return *slot;
    }
    // Lets go of the built entries before `index` (the cursor moved on).
    void forget_before(std::size_t index)
    {
        while (!m_built.empty() && m_built_first < index) {
            m_built.pop_front();
            ++m_built_first;
        }
    }

    FileMetadata metadata(std::size_t index) const { return m_nodes.metadata(index); }
    bool has_planning_error(std::size_t index) const { return m_nodes.has_planning_error(index); }

    void push_back(const Entry& entry)
    {
        m_nodes.add_whole(entry.remote_path, entry.local_path, entry.planning_error, entry.metadata);
    }
    std::uint32_t add_whole(std::string remote, std::filesystem::path local, std::optional<std::string> error,
                            const FileMetadata& metadata)
    {
        return m_nodes.add_whole(std::move(remote), std::move(local), std::move(error), metadata);
    }
    std::uint32_t add_child(std::uint32_t parent, std::string_view name, std::optional<std::string> error,
                            const FileMetadata& metadata)
    {
        return m_nodes.add_child(parent, name, std::move(error), metadata);
    }
    void set_planning_error(std::size_t index, std::string error)
    {
        m_nodes.set_planning_error(index, std::move(error));
        if (index >= m_built_first && index < m_built_first + m_built.size())
            m_built[index - m_built_first].reset();
    }
    std::string remote_path(std::size_t index) const { return m_nodes.remote_path(index); }
    std::filesystem::path local_path(std::size_t index) const { return m_nodes.local_path(index); }
    void replace(std::size_t index, EntryTable&& other) { m_nodes.replace(index, std::move(other.m_nodes)); }

    std::uint64_t held_bytes() const { return m_nodes.held_bytes(); }
    std::uint64_t generation() const { return m_nodes.generation(); }

    bool operator==(const EntryTable& other) const
    {
        if (size() != other.size())
            return false;
        for (std::size_t index = 0; index < size(); ++index) {
            if (!(at(index) == other.at(index)))
                return false;
        }
        return true;
    }

private:
    // Enough for the cursor and both look-aheads' depths.
    static constexpr std::size_t kKept = 128;

    EntryNodes m_nodes;
    mutable std::deque<std::optional<Entry>> m_built; // from index m_built_first on
    mutable std::size_t m_built_first = 0;
    mutable std::uint64_t m_built_generation = 0;
};

// The bytes a string keeps on the heap (none while it fits inside itself).
std::uint64_t heap_bytes(const std::string& text);

// Grows `share` to cover `held` bytes, in steps so that a growing plan
// does not go to the budget for every entry; false (and nothing taken)
// when the budget has no room.
bool cover_bytes(MemoryShare& share, std::uint64_t held);
// Gives back what `share` holds beyond `held` bytes.
void settle_bytes(MemoryShare& share, std::uint64_t held);
// The text of a plan refused because `share`'s budget is spent.
std::string budget_spent_text(const MemoryShare& share);

} // namespace quorvex::sftp
