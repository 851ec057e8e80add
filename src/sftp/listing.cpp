// Directory listings of SftpClient: read_dir, list_directory, long names.

#include "sftp/client.h"

#include "core/text.h"
#include "core/unicode_tables.h"
#include "core/utf8.h"
#include "sftp/paths.h"
#include "sftp/wire.h"

#include <algorithm>
#include <deque>

namespace quorvex::sftp {

namespace {

// The first `count` fields of the text, split at runs of white space.
std::vector<std::string_view> leading_fields(std::string_view text, std::size_t count)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // npos means the scan is between fields; any other value is the byte offset where the current
    // field began.
    std::size_t field_start = std::string_view::npos;
    while (i < text.size() && fields.size() < count) {
        // Taken before next_code_point moves i on, so a field ends just before its white space
        // even when that is several bytes long.
        const std::size_t at = i;
        const bool space = is_white_space(next_code_point(text, i));
        if (space && field_start != std::string_view::npos) {
            fields.push_back(text.substr(field_start, at - field_start));
            field_start = std::string_view::npos;
        } else if (!space && field_start == std::string_view::npos) {
            field_start = at;
        }
    }
    // A last field that runs to the end of the text has no white space after it to close it. The
    // count is tested again so that a field begun after the last wanted one is not added.
    if (field_start != std::string_view::npos && fields.size() < count)
        fields.push_back(text.substr(field_start));
    return fields;
}

// Takes the type character and nine permission characters, as in "-rw-r--r--". The loop stops at
// ten, so whatever follows is ignored and "drwxr-xr-x+" passes too; "drwxr-xr" ends at n == 8 and
// fails.
bool is_mode_field(std::string_view field)
{
    // At least ten characters, counted as characters, not bytes.
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < field.size() && n < 10) {
        const char32_t c = next_code_point(field, i);
        const std::u32string_view allowed = n == 0 ? U"-dlcbpsD" : U"rwxsStTl-";
        if (allowed.find(c) == std::u32string_view::npos)
            return false;
        ++n;
    }
    return n == 10;
}

// Digits only, one leading "+" allowed, and the value fits in 64 bits.
bool is_count_field(std::string_view field)
{
    if (field.starts_with('+'))
        field.remove_prefix(1);
    // Also catches a lone "+", which is empty once the sign is gone.
    if (field.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 gives a limit of the same number and passes (the result is
        // UINT64_MAX), while digit 6 lowers the limit by one and fails.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

} // namespace

// Reads owner and group from a line laid out like "-rw-r--r-- 1 alice staff 4096 Jan 1 00:00
// notes.txt", giving "alice" and "staff". The numeric checks on the second and fifth fields guard
// the column positions: an owner "alice b" pushes "staff" into the fifth field, and the line is
// refused rather than misread.
std::optional<std::pair<std::string, std::string>> parse_long_name(std::string_view long_name)
{
    const auto fields = leading_fields(long_name, 5);
    if (fields.size() < 5 || !is_mode_field(fields[0]) || !is_count_field(fields[1]) || !is_count_field(fields[4]))
        return std::nullopt;
    return std::pair(cut_utf8(fields[2], kMaxOwnerBytes), cut_utf8(fields[3], kMaxOwnerBytes));
}

namespace {

// Heap bytes behind a string, judged by its size: text that fits the string's inline buffer costs
// nothing, longer text costs its length plus the terminating NUL. With an inline capacity of 15,
// 15 bytes count as 0 and 16 as 17.
std::uint64_t text_bytes(const std::string& text)
{
    constexpr std::size_t kInline = std::string().capacity();
    return text.size() > kInline ? text.size() + 1 : 0;
}

// The first room a listing's vector takes.
constexpr std::size_t kFirstListingCapacity = 64;

} // namespace

// Counts only the text stored outside the entry. The ListingEntry itself is charged by
// read_entries as part of the vector's capacity, so adding sizeof here would count it twice.
std::uint64_t listing_entry_text_bytes(const ListingEntry& entry)
{
    std::uint64_t bytes = text_bytes(entry.name);
    if (entry.owner)
        bytes += text_bytes(*entry.owner);
    if (entry.group)
        bytes += text_bytes(*entry.group);
    return bytes;
}

asio::awaitable<SftpResult<std::vector<ListingEntry>>> SftpClient::read_dir(std::string path)
{
    // The share lives in this coroutine's frame and is passed on by reference, so the inner call
    // must be awaited here, not handed back to the caller.
    MemoryShare memory(m_options.memory_budget);
    co_return co_await read_dir(std::move(path), memory);
}

asio::awaitable<SftpResult<std::vector<ListingEntry>>> SftpClient::read_dir(std::string path, MemoryShare& memory)
{
    const std::uint32_t id = m_layer->take_id();
    auto handle = co_await handle_request(id, wire::PacketWriter(wire::kOpendir).u32(id).string(path).finish());
    if (!handle)
        co_return std::unexpected(std::move(handle).error());

    auto entries = co_await read_entries(path, *handle, memory);
    // Closed whether the listing worked or not; a failed listing keeps its own error.
    auto closed = co_await close(std::move(*handle));
    if (!entries)
        co_return entries;
    // A failed close turns even a complete listing into an error, and the entries are dropped.
    if (!closed)
        co_return std::unexpected(std::move(closed).error());
    co_return entries;
}

// Asks for one batch of names at a time until the server reports the end of the directory. The
// handle is only borrowed: the caller keeps it alive meanwhile and closes it on success and
// failure alike. The path serves only to check that each name can be joined to it.
asio::awaitable<SftpResult<std::vector<ListingEntry>>> SftpClient::read_entries(std::string path,
                                                                               const std::string& handle,
                                                                               MemoryShare& memory)
{
    std::vector<ListingEntry> entries;
    for (;;) {
        const std::uint32_t id = m_layer->take_id();
        auto reply = co_await send(id, wire::PacketWriter(wire::kReaddir).u32(id).string(handle).finish());
        if (!reply)
            co_return std::unexpected(std::move(reply).error());
        if (reply->type == wire::kStatus) {
            auto status = status_of(*reply);
            if (!status)
                co_return std::unexpected(std::move(status).error());
            // End of file is the sole successful way out of the loop; a status with any other code
            // fails the listing.
            if (status->code == wire::kEof)
                co_return entries;
            co_return fail_connect(status_error(status->code, status->message));
        }
        if (reply->type != wire::kName)
            co_return fail_connect(unexpected_packet());
        auto names = wire::parse_name(reply->body);
        if (!names)
            co_return fail_connect(violation(unexpected_packet()));
        for (auto& name : *names) {
            // Dropped before the checks below, so these two neither fail the listing nor count
            // towards its limit.
            if (name.filename == "." || name.filename == "..")
                continue;
            if (contains_replacement_character(name.filename))
                co_return fail_connect(message_error(std::string(kUnrepresentableName)));
            // Only the check matters here and the joined path is thrown away. One bad name fails
            // the whole listing instead of being skipped.
            if (auto joined = join_remote_path(path, name.filename); !joined)
                co_return fail_connect(message_error(joined.error().message));
            // Tested before the entry is added, so a directory with exactly kMaxListingEntries
            // entries still succeeds.
            if (entries.size() >= kMaxListingEntries)
                co_return fail_connect(
                    message_error(ModelText::tr("目录中的条目超过 %n 个，已停止读取", nullptr, kMaxListingEntries)));
            const wire::Attributes& a = name.attributes;
            ListingEntry entry;
            if (auto owner_group = parse_long_name(name.longname)) {
                entry.owner = std::move(owner_group->first);
                entry.group = std::move(owner_group->second);
            } else {
                // Without a usable long name the numeric ids stand in, each on its own; one the
                // server did not send leaves its field unset.
                if (a.uid)
                    entry.owner = std::to_string(*a.uid);
                if (a.gid)
                    entry.group = std::to_string(*a.gid);
            }
            entry.name = std::move(name.filename);
            entry.modified = a.mtime;
            entry.permissions = a.permissions;
            // A size the server left out becomes 0, so 0 here does not prove that the file is
            // empty.
            entry.size = a.size.value_or(0);
            entry.kind = file_kind_from_mode(a.permissions);
            // A full vector moves to one twice its size: both buffers are
            // held while it moves, the old one is given back after.
            const std::size_t capacity = entries.capacity();
            const std::size_t grown =
                entries.size() < capacity ? 0 : std::max(kFirstListingCapacity, capacity * 2);
            // Charged before the memory is taken. Capacities run 64, 128, 256: the 65th entry
            // charges 128 slots on top of the 64 already held, and those 64 are handed back after
            // the move. When grown is 0, only the entry's text is charged.
            if (!memory.grow(listing_entry_text_bytes(entry) + grown * sizeof(ListingEntry))) {
                const std::shared_ptr<MemoryBudget>& budget = memory.budget();
                memory.release();
                co_return fail_connect(message_error(memory_budget_spent_text(*budget)));
            }
            if (grown > 0) {
                // Reserving explicitly makes the vector grow by the amount charged; the push_back
                // below then finds room and does not reallocate.
                entries.reserve(grown);
                memory.shrink(capacity * sizeof(ListingEntry));
            }
            entries.push_back(std::move(entry));
        }
    }
}

// Keeps up to kLinkLookupWindow STAT requests in flight and writes each answer into its entry by
// index, so the vector must not be reordered or resized until this finishes.
asio::awaitable<SftpResult<void>> SftpClient::resolve_link_targets(const std::string& directory,
                                                                   std::vector<ListingEntry>& entries)
{
    // Holds either a request in flight or the error that kept it from being sent.
    struct Lookup {
        std::size_t index = 0;
        std::optional<PendingReply> pending;
        std::optional<ConnectError> failure;
    };
    std::deque<Lookup> window;
    std::optional<ConnectError> first_failure;
    // Finished strictly in list order; a failed entry keeps the pipeline going.
    auto settle_front = [&]() -> asio::awaitable<void> {
        Lookup lookup = std::move(window.front());
        window.pop_front();
        if (lookup.failure) {
            if (!first_failure)
                first_failure = std::move(lookup.failure);
            co_return;
        }
        if (!lookup.pending)
            co_return;
        auto target = co_await finish_stat(std::move(*lookup.pending));
        if (target) {
            // A successful call may still carry no metadata; the entry's link target fields then
            // stay as they were.
            if (*target) {
                entries[lookup.index].link_target_kind = (*target)->kind;
                entries[lookup.index].link_target_size = (*target)->size;
            }
            co_return;
        }
        // A target we cannot stat is just unknown, unless the session is gone.
        if (ssh::is_connection_lost(target.error()) && !first_failure)
            first_failure = std::move(target).error();
    };
    // Only links take a place in the window, so that a directory with few
    // links among many files still has a full window of STATs in flight.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != FileKind::Symlink)
            continue;
        // A full window waits for its oldest lookup, which frees one place for the next link.
        if (window.size() == kLinkLookupWindow)
            co_await settle_front();
        Lookup lookup{.index = i};
        auto full = join_remote_path(directory, entries[i].name);
        // A path that cannot be joined still takes a place in the window, so its error is weighed
        // in list order against those of earlier links.
        if (full)
            lookup.pending = submit_stat(*full);
        else
            lookup.failure = message_error(full.error().message);
        window.push_back(std::move(lookup));
    }
    // Drains the window even after a failure, so that no submitted request is left without its
    // reply being awaited.
    while (!window.empty())
        co_await settle_front();
    if (first_failure)
        co_return std::unexpected(std::move(*first_failure));
    co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<DirectoryListing>> SftpClient::list_directory(std::string path)
{
    MemoryShare memory(m_options.memory_budget);
    co_return co_await list_directory(std::move(path), memory);
}

asio::awaitable<SftpResult<DirectoryListing>> SftpClient::list_directory(std::string path, MemoryShare& memory)
{
    auto canonical = co_await canonicalize(std::move(path));
    if (!canonical)
        co_return std::unexpected(std::move(canonical).error());
    // Both steps use the canonical path, so links are looked up in the same directory that was
    // read. It is moved into the result only once they are done with it.
    auto entries = co_await read_dir(*canonical, memory);
    if (!entries)
        co_return std::unexpected(std::move(entries).error());
    auto resolved = co_await resolve_link_targets(*canonical, *entries);
    if (!resolved)
        co_return std::unexpected(std::move(resolved).error());
    co_return DirectoryListing{std::move(*canonical), std::move(*entries)};
}

} // namespace quorvex::sftp
