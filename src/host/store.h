#pragma once

// HostStore: the in-memory model of everything quorvex.db holds (groups,
// hosts, credentials, forwards, bookmarks, recent hosts). Views read it; every
// editing operation changes memory first and then writes the change through to
// the database at once. A failed write keeps the memory change and is reported
// as an Error event; a store without database (in_memory) keeps changes for
// the run only and reports nothing. Secrets go to the vault on a background
// worker whose results come back to the main thread.
//
// Main thread only. Events are emitted after the operation that caused them
// has finished its work, then changed() tells views to redraw.

#include "core/result.h"
#include "core/secret_string.h"
#include "core/secret_vault.h"
#include "host/connection_profile.h"
#include "host/records.h"
#include "host/sqlite_connection.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvex::host {

class VaultWorker;

// What the store tells its subscribers.
struct HostStoreEvent {
    enum class Kind : std::uint8_t {
        Error,                 // message: a failed database write, vault job or key-file removal
        HostConnectionChanged, // id: a host whose resolved ConnectionProfile changed
        ForwardChanged,        // id: a forward whose endpoints changed
    };
    Kind kind = Kind::Error;
    std::string message;
    std::int64_t id = 0;

    static HostStoreEvent error(std::string message) { return {Kind::Error, std::move(message), 0}; }
    static HostStoreEvent host_connection_changed(HostId id) { return {Kind::HostConnectionChanged, {}, id}; }
    static HostStoreEvent forward_changed(ForwardId id) { return {Kind::ForwardChanged, {}, id}; }
    bool operator==(const HostStoreEvent&) const = default;
};

class HostStore : public QObject
{
    Q_OBJECT

    struct Token {
        explicit Token() = default;
    };

public:
    // Use load() or in_memory().
    HostStore(Token, SqliteConnection database);

    // Reads everything from the open database, which the store then owns.
    // On failure the database is closed and no store is built.
    [[nodiscard]] static Result<std::unique_ptr<HostStore>> load(SqliteConnection database);
    // An empty store without database: changes last for the run only.
    static std::unique_ptr<HostStore> in_memory();
    ~HostStore() override;

    // Set once by the window build. Until then the store holds the unavailable
    // vault (writes fail, deletes succeed).
    void set_vault(std::shared_ptr<const SecretVault> vault);
    std::shared_ptr<const SecretVault> vault() const { return m_vault; }
    void set_keys_dir(std::filesystem::path keys_dir);
    const std::optional<std::filesystem::path>& keys_dir() const { return m_keys_dir; }
    bool has_database() const { return m_database.is_open(); }
    // Test seam: Unix seconds for record_recent_connection (default: the system clock).
    void set_clock(std::function<std::int64_t()> unix_seconds);
    // Vault jobs queued or running.
    std::size_t pending_secret_jobs() const;

    // ---- Reads. Lists are in store order (see the sibling helpers for tree
    // order). References and pointers stay valid until the next edit; other
    // threads get copies.
    const std::vector<GroupRecord>& groups() const { return m_groups; }
    const std::vector<HostRecord>& hosts() const { return m_hosts; }
    const std::vector<CredentialRecord>& credentials() const { return m_credentials; }
    const std::vector<ForwardRecord>& forwards() const { return m_forwards; }
    const std::vector<HostId>& recent_host_ids() const { return m_recent_host_ids; } // newest first, at most 10
    // The bookmarked paths of one host and pane side, in order (empty when none).
    const std::vector<std::string>& bookmarks(HostId host, PaneSide side) const;

    const GroupRecord* find_group(GroupId id) const;
    const HostRecord* find_host(HostId id) const;
    const HostRecord* find_host_by_public_id(std::string_view public_id) const;
    const CredentialRecord* find_credential(CredentialId id) const;
    const ForwardRecord* find_forward(ForwardId id) const;

    // Every group below `group` (itself excluded): its children in list order,
    // then depth first from the child met last. Ends on cyclic stored data.
    std::vector<GroupId> descendant_groups(GroupId group) const;
    // Hosts in `group` or below it, in host list order.
    std::vector<HostId> hosts_in_group_subtree(GroupId group) const;
    // Child groups / hosts of a parent (nothing: the root) in sibling order:
    // sort order, then id.
    std::vector<GroupId> child_groups(std::optional<GroupId> parent) const;
    std::vector<HostId> child_hosts(std::optional<GroupId> group) const;

    std::optional<HostId> current_host() const { return m_current_host; }
    void set_current_host(std::optional<HostId> host) { m_current_host = host; }

    // ---- Connection profiles (never fail; missing pieces become fallbacks).
    ConnectionProfile connection_profile(const HostRecord& host) const;
    std::optional<ConnectionProfile> connection_profile(HostId host) const;
    // The host alone, reached directly, logging in with `credential` when it is the host's credential.
    ConnectionProfile hop_settings(const HostRecord& host, const CredentialRecord* credential) const;
    ProfileRoute resolve_route(const HostRoute& route) const;

    // ---- Editing. Each returns what the operation changed; refusals and
    // no-ops return false / nothing and report nothing.
    // Nothing when `parent` names no group.
    std::optional<GroupId> create_group(std::string name, std::optional<GroupId> parent);
    bool update_group(GroupId id, std::string name, std::optional<GroupId> parent);
    std::vector<HostId> delete_group(GroupId id); // the removed hosts
    bool set_group_expanded(GroupId id, bool expanded);
    bool save_all_group_expansion(bool expanded);

    HostId create_host(HostSettings settings);
    bool update_host(HostId id, HostSettings settings);
    bool delete_host(HostId id);
    std::optional<HostId> duplicate_host(HostId id); // the copy is named "<name> 副本"
    bool move_node(HostTreeNode node, HostTreeTarget target);
    void set_host_os(HostId id, std::optional<OsKind> os);
    void record_recent_connection(HostId id, HostConnectionState state);

    std::optional<ForwardId> create_forward(ForwardFields fields); // nothing when the host is gone
    bool update_forward(ForwardId id, ForwardFields fields);
    bool delete_forward(ForwardId id);

    bool add_bookmark(HostId host, PaneSide side, std::string path);
    bool delete_bookmark(HostId host, PaneSide side, std::string_view path);
    bool reorder_bookmarks(HostId host, PaneSide side, std::string_view path, std::size_t position);

    CredentialId create_credential(CredentialFields fields);
    bool update_credential(CredentialId id, CredentialFields fields);
    std::vector<HostId> delete_credential(CredentialId id); // the hosts that used it

    // ---- Secrets. Writes `text` under `key`, or deletes the entry when no
    // text is given, on the vault worker; jobs run one at a time in the order
    // they were asked for. A failure comes back as an Error event.
    void save_secret(SecretKey key, std::optional<SecretString> text);
    // Deletes a host or proxy password that no saved host uses any more.
    void delete_secret_if_unneeded(const SecretKey& key);
    void delete_profile_secrets_if_unneeded(const ConnectionProfile& profile);
    // Removes a key file the program saved in keys_dir once no credential uses
    // it, and deletes its passphrase.
    void remove_saved_key_file(const std::string& key_path);

Q_SIGNALS:
    void event_occurred(const quorvex::host::HostStoreEvent& event);
    // The records changed: views redraw.
    void changed();

private:
    class Operation;
    friend class Operation;
    using ProfileSnapshot = std::vector<std::pair<HostId, ConnectionProfile>>;

    GroupRecord* group_ptr(GroupId id);
    HostRecord* host_ptr(HostId id);
    CredentialRecord* credential_ptr(CredentialId id);
    ForwardRecord* forward_ptr(ForwardId id);
    const CredentialRecord* credential_of(const HostRecord& host) const;
    void invalidate_host_index();

    void normalise_login(HostSettings& settings) const;
    // Entries naming no host become empty; `self` is dropped; no entries: direct.
    void normalise_jumps(HostSettings& settings, std::optional<HostId> self) const;
    std::int64_t next_group_sort_order(std::optional<GroupId> parent, std::optional<GroupId> excluded) const;
    std::int64_t next_host_sort_order(std::optional<GroupId> group, std::optional<HostId> excluded) const;
    std::string new_public_id() const;
    std::string new_keychain_id() const;

    bool forget_host(HostId id);
    void forget_group_subtree(GroupId id);
    // Profiles of the given hosts, in host list order.
    ProfileSnapshot snapshot_profiles(const std::unordered_set<HostId>& hosts) const;
    // The given hosts and every host that uses one of them as a jump host:
    // the only profiles an edit of those hosts can change.
    std::unordered_set<HostId> hosts_reaching(const std::unordered_set<HostId>& changed) const;
    std::unordered_set<HostId> hosts_using_credential(CredentialId id) const;
    void announce_profile_changes(const ProfileSnapshot& snapshot);
    bool place_node(HostTreeNode node, HostTreeTarget target);
    template <typename Record, typename SetParent>
    bool reorder_siblings(std::vector<Record*>& siblings, std::int64_t moved_id, std::optional<std::int64_t> beside_id,
                          std::size_t offset, SetParent set_parent);
    std::optional<HostId> insert_duplicate(HostId id);

    // Runs a database write when the database is open and reports its failure.
    void write(std::string_view label, const std::function<Result<void>(SqliteConnection&)>& statement);
    // An update that finds no row puts the record back with `insert`.
    void write_or_reinsert(std::string_view label, const std::function<Result<bool>(SqliteConnection&)>& update,
                           const std::function<Result<void>(SqliteConnection&)>& insert);
    void report_write_failure(std::string_view label, const Error& error);
    void report(HostStoreEvent event);
    void mark_changed();
    void flush_events();

    struct BookmarkKey {
        HostId host;
        PaneSide side;
        bool operator==(const BookmarkKey&) const = default;
    };
    struct BookmarkKeyHash {
        std::size_t operator()(const BookmarkKey& key) const noexcept;
    };

    SqliteConnection m_database;
    std::shared_ptr<const SecretVault> m_vault;
    std::unique_ptr<VaultWorker> m_vault_worker;
    std::optional<std::filesystem::path> m_keys_dir;
    std::function<std::int64_t()> m_clock;

    std::vector<GroupRecord> m_groups;
    std::vector<HostRecord> m_hosts;
    std::vector<CredentialRecord> m_credentials;
    std::vector<ForwardRecord> m_forwards;
    std::vector<HostId> m_recent_host_ids;
    std::unordered_map<BookmarkKey, std::vector<std::string>, BookmarkKeyHash> m_bookmarks;
    std::optional<HostId> m_current_host;
    // Id -> index into m_hosts, rebuilt after hosts are added or removed.
    mutable std::unordered_map<HostId, std::size_t> m_host_index;
    mutable bool m_host_index_valid = false;

    GroupId m_next_group_id = 1;
    HostId m_next_host_id = 1;
    ForwardId m_next_forward_id = 1;
    CredentialId m_next_credential_id = 1;

    // Events and the change mark wait here until the outermost operation ends.
    int m_operation_depth = 0;
    std::vector<HostStoreEvent> m_pending_events;
    bool m_pending_change = false;
};

} // namespace quorvex::host
