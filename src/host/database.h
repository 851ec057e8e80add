#pragma once

// quorvex.db: opening (schema, version rule, public-id fill) and every
// statement the host store runs. Plain functions over the one connection that
// HostStore owns; main thread only. Each write runs fixed SQL with numbered
// parameters; the multi-statement ones run in one transaction and are rolled
// back whole on their first failure.

#include "core/result.h"
#include "host/records.h"
#include "host/sqlite_connection.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvex::host {

inline constexpr std::int64_t kSchemaVersion = 13;

// The schema script, as stored in sqlite_master of every file the program creates.
extern const std::string_view kSchemaScript;

// Opens (and creates when missing) the database at schema version 13 and fills
// missing public ids. A refused or failed open leaves the file as it was
// (apart from the journal mode). The error's message is what callers show.
[[nodiscard]] Result<SqliteConnection> open_database(const std::filesystem::path& path);

// A random_alphanumeric_id() that is not in `taken` (the caller adds it).
std::string unique_public_id(const std::unordered_set<std::string>& taken);

// Everything read at start-up, each list in the order of its query.
struct LoadedRecords {
    std::vector<GroupRecord> groups;           // by id
    std::vector<HostRecord> hosts;             // by id, jump lists filled
    std::vector<HostId> recent_host_ids;       // most recently connected first
    std::vector<BookmarkRow> bookmark_rows;    // by stored sort order
    std::vector<ForwardRecord> forwards;       // by sort order, then id
    std::vector<CredentialRecord> credentials; // by sort order, then id
};

[[nodiscard]] Result<LoadedRecords> load_all(SqliteConnection& db);
// Fills the jump lists of the jump-route hosts among `hosts`.
[[nodiscard]] Result<void> load_host_jumps(SqliteConnection& db, std::vector<HostRecord>& hosts);

// Writes. The updates report whether a row with the record's id existed, so
// the store can put back a record whose insert failed earlier.
[[nodiscard]] Result<void> insert_host_row(SqliteConnection& db, const HostRecord& host);
[[nodiscard]] Result<bool> update_host_row(SqliteConnection& db, const HostRecord& host);
[[nodiscard]] Result<void> delete_host_row(SqliteConnection& db, HostId id);
[[nodiscard]] Result<bool> update_host_os(SqliteConnection& db, HostId id, std::optional<OsKind> os);
[[nodiscard]] Result<bool> update_last_connected_at(SqliteConnection& db, HostId id, std::int64_t unix_seconds);

[[nodiscard]] Result<void> insert_group_row(SqliteConnection& db, const GroupRecord& group);
[[nodiscard]] Result<bool> update_group_row(SqliteConnection& db, const GroupRecord& group);
[[nodiscard]] Result<void> delete_group_row(SqliteConnection& db, GroupId id);
[[nodiscard]] Result<bool> update_group_expanded(SqliteConnection& db, GroupId id, bool expanded);
[[nodiscard]] Result<void> update_all_groups_expanded(SqliteConnection& db, bool expanded);
// Rewrites the placement of every given group and host in one transaction.
[[nodiscard]] Result<void> move_nodes(SqliteConnection& db, std::span<const GroupRecord> groups,
                                      std::span<const HostRecord> hosts);

[[nodiscard]] Result<void> insert_forward_row(SqliteConnection& db, const ForwardRecord& forward);
[[nodiscard]] Result<bool> update_forward_row(SqliteConnection& db, const ForwardRecord& forward);
[[nodiscard]] Result<void> delete_forward_row(SqliteConnection& db, ForwardId id);

// An existing (host, side, path) row stays as it is, sort order included.
[[nodiscard]] Result<void> insert_bookmark_row(SqliteConnection& db, HostId host, PaneSide side, std::string_view path);
[[nodiscard]] Result<void> delete_bookmark_row(SqliteConnection& db, HostId host, PaneSide side, std::string_view path);
// Sort order i for the path at index i, in one transaction.
[[nodiscard]] Result<void> reorder_bookmark_rows(SqliteConnection& db, HostId host, PaneSide side,
                                                 std::span<const std::string> paths);

[[nodiscard]] Result<void> insert_credential_row(SqliteConnection& db, const CredentialRecord& credential);
[[nodiscard]] Result<bool> update_credential_row(SqliteConnection& db, const CredentialRecord& credential);
// Moves the credential's hosts to their own login ("no-password" when
// `fallback_no_password`, else "password") and deletes it, in one transaction.
[[nodiscard]] Result<void> delete_credential_row(SqliteConnection& db, CredentialId id, bool fallback_no_password);

} // namespace quorvex::host
