/*
 * Keeps entries as small nodes that point to their folder's node by index, with names packed into
 * one string and whole paths and error texts in vectors beside it. Both ways of adding end in
 * add(), and the path functions go the other way: chain() climbs to the entry that holds full
 * paths, then the names are joined below it. A parent has to be in the table before its children.
 * The helpers at the end compare the bytes held with a share of the memory budget.
 */
#include "sftp/entry_table.h"

#include "sftp/paths.h"

#include <algorithm>
#include <cassert>

namespace quorvex::sftp {

namespace fs = std::filesystem;

namespace {

// "/" becomes empty, so that joining it with "etc" gives "/etc" and not "//etc".
std::string_view without_trailing_slashes(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

template <typename T> std::uint64_t vector_bytes(const std::vector<T>& items)
{
    return items.capacity() * sizeof(T);
}

// What a whole entry's local path keeps besides its text: its components.
constexpr std::uint64_t kComponentsBytes = 256;

} // namespace

// Time and permissions get a bit in `present`, because 0 is a possible value of both and could not
// stand for "not sent".
std::uint32_t EntryNodes::add(Node node, std::optional<std::string> error, const FileMetadata& metadata)
{
    node.size = metadata.size;
    node.kind = metadata.kind;
    if (metadata.modified) {
        node.modified = *metadata.modified;
        node.present |= kHasModified;
    }
    if (metadata.permissions) {
        node.permissions = *metadata.permissions;
        node.present |= kHasPermissions;
    }
    if (error) {
        // Deep or long paths repeat one text for many entries: kept once.
        if (m_errors.empty() || m_errors.back() != *error) {
            m_errors.push_back(std::move(*error));
            m_text_bytes += heap_bytes(m_errors.back());
        }
        // Whether the text was just added or is the repeated last one, it is the last in m_errors,
        // so the size is its index plus 1.
        node.error = static_cast<std::uint32_t>(m_errors.size());
    }
    m_nodes.push_back(node);
    return static_cast<std::uint32_t>(m_nodes.size() - 1);
}

// The node keeps kNoParent, which is what makes name_at an index into m_whole; it is read before
// the push so that it names the new element.
std::uint32_t EntryNodes::add_whole(std::string remote, fs::path local, std::optional<std::string> error,
                                    const FileMetadata& metadata)
{
    Node node;
    node.name_at = static_cast<std::uint32_t>(m_whole.size());
    m_whole.push_back({std::move(remote), std::move(local)});
#if defined(_WIN32)
    const std::uint64_t local_bytes = m_whole.back().local.native().capacity() * sizeof(wchar_t);
#else
    const std::uint64_t local_bytes = heap_bytes(m_whole.back().local.native());
#endif
    m_text_bytes += heap_bytes(m_whole.back().remote) + local_bytes + kComponentsBytes;
    return add(node, std::move(error), metadata);
}

// The name is found by offset and length, not by pointer, since m_names may move when it grows.
// The offset must be taken before the append.
std::uint32_t EntryNodes::add_child(std::uint32_t parent, std::string_view name, std::optional<std::string> error,
                                    const FileMetadata& metadata)
{
    assert(parent < m_nodes.size());
    Node node;
    node.parent = parent;
    node.name_at = static_cast<std::uint32_t>(m_names.size());
    node.name_size = static_cast<std::uint32_t>(name.size());
    m_names.append(name);
    return add(node, std::move(error), metadata);
}

// The generation stays as it is, because no entry moves; EntryTable drops its own built copy of
// this entry instead.
void EntryNodes::set_planning_error(std::size_t index, std::string error)
{
    m_errors.push_back(std::move(error));
    m_text_bytes += heap_bytes(m_errors.back());
    m_nodes[index].error = static_cast<std::uint32_t>(m_errors.size());
}

FileMetadata EntryNodes::metadata(std::size_t index) const
{
    const Node& node = m_nodes[index];
    FileMetadata metadata;
    metadata.kind = node.kind;
    metadata.size = node.size;
    if (node.present & kHasModified)
        metadata.modified = node.modified;
    if (node.present & kHasPermissions)
        metadata.permissions = node.permissions;
    return metadata;
}

std::optional<std::string> EntryNodes::planning_error(std::size_t index) const
{
    const Node& node = m_nodes[index];
    if (node.error == 0)
        return std::nullopt;
    return m_errors[node.error - 1];
}

// The climb collects names from the entry upwards, hence the reverse. The views point into m_names
// and hold only until names are added.
const EntryNodes::Whole& EntryNodes::chain(std::size_t index, std::vector<std::string_view>& names) const
{
    const Node* node = &m_nodes[index];
    while (node->parent != kNoParent) {
        names.push_back(name(*node));
        node = &m_nodes[node->parent];
    }
    std::reverse(names.begin(), names.end());
    return m_whole[node->name_at];
}

// A whole entry's path comes back untouched, trailing slashes included. Below "/srv/www/" the
// names "img" and "a.png" give "/srv/www/img/a.png", reserved once as 8 + 4 + 6 = 18 characters.
std::string EntryNodes::remote_path(std::size_t index) const
{
    std::vector<std::string_view> names;
    const Whole& whole = chain(index, names);
    if (names.empty())
        return whole.remote;
    const std::string_view base = without_trailing_slashes(whole.remote);
    std::size_t length = base.size();
    for (std::string_view name : names)
        length += 1 + name.size();
    std::string path;
    path.reserve(length);
    path.append(base);
    for (std::string_view name : names) {
        path += '/';
        path.append(name);
    }
    return path;
}

fs::path EntryNodes::local_path(std::size_t index) const
{
    std::vector<std::string_view> names;
    const Whole& whole = chain(index, names);
    if (names.empty())
        return whole.local;
#ifdef _WIN32
    fs::path path = whole.local;
    for (std::string_view name : names)
        path /= local_path_of(std::string(name));
    return path;
#else
    // What `path / name` gives on this system: a separator unless the path
    // is empty or ends in one.
    std::string text = whole.local.native();
    for (std::string_view name : names) {
        if (!text.empty() && text.back() != '/')
            text += '/';
        text.append(name);
    }
    return fs::path(std::move(text));
#endif
}

// Replacing entry 2 of 5 by three entries moves old entry 4 to 6, and a parent index 3 becomes 3 +
// 3 - 1 = 5. With an empty `other` the later indices drop by one.
void EntryNodes::replace(std::size_t index, EntryNodes&& other)
{
    assert(index < m_nodes.size());
    const auto at = static_cast<std::uint32_t>(index);
    const auto added = static_cast<std::uint32_t>(other.m_nodes.size());
    // Indices of the entries behind the replaced one move by this much.
    const auto moved = [&](std::uint32_t parent) {
        assert(parent != at && "an entry lay below the replaced one");
        return parent == kNoParent || parent < at ? parent : parent + added - 1;
    };
    for (Node& node : m_nodes)
        node.parent = moved(node.parent);
    // These sizes are where the texts of `other` will start, so they must be read before anything
    // is appended.
    const auto names_base = static_cast<std::uint32_t>(m_names.size());
    const auto whole_base = static_cast<std::uint32_t>(m_whole.size());
    const auto errors_base = static_cast<std::uint32_t>(m_errors.size());
    for (Node& node : other.m_nodes) {
        if (node.parent == kNoParent)
            node.name_at += whole_base;
        else {
            // Entry 0 of `other` lands at `at`, so its inner parent links shift by that much.
            node.parent += at;
            node.name_at += names_base;
        }
        if (node.error != 0)
            node.error += errors_base;
    }
    m_names += other.m_names;
    m_text_bytes += other.m_text_bytes;
    std::move(other.m_whole.begin(), other.m_whole.end(), std::back_inserter(m_whole));
    std::move(other.m_errors.begin(), other.m_errors.end(), std::back_inserter(m_errors));
    m_nodes.erase(m_nodes.begin() + at);
    m_nodes.insert(m_nodes.begin() + at, other.m_nodes.begin(), other.m_nodes.end());
    // The nodes were copied but their texts moved away, so `other` is reset to a consistent empty
    // table.
    other = EntryNodes();
    ++m_generation;
}

std::uint64_t EntryNodes::held_bytes() const
{
    return vector_bytes(m_nodes) + heap_bytes(m_names) + vector_bytes(m_whole) + vector_bytes(m_errors) +
           m_text_bytes;
}

// An empty string's capacity is what fits inside the object; beyond it the allocation also holds
// the terminating null. Where 15 characters fit, a capacity of 30 counts as 31 bytes.
std::uint64_t heap_bytes(const std::string& text)
{
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// When 1000 bytes are lacking, 256 KiB are asked for first, and the bare 1000 only if that is
// refused. The surplus lets the next calls return at the first test.
bool cover_bytes(MemoryShare& share, std::uint64_t held)
{
    constexpr std::uint64_t kStep = 256 * 1024;
    if (held <= share.bytes())
        return true;
    const std::uint64_t needed = held - share.bytes();
    return (needed < kStep && share.grow(kStep)) || share.grow(needed);
}

void settle_bytes(MemoryShare& share, std::uint64_t held)
{
    if (share.bytes() > held)
        share.shrink(share.bytes() - held);
}

std::string budget_spent_text(const MemoryShare& share)
{
    return share.budget() ? memory_budget_spent_text(*share.budget()) : std::string();
}

} // namespace quorvex::sftp
