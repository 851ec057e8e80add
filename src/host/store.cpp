/*
 * Keeps groups, hosts, credentials, forwards, bookmarks and the recent list in memory and writes
 * edits through to SQLite. A typical edit checks its input, opens an Operation, changes memory,
 * writes the rows, queues vault deletions for secrets that lost their last user and marks the
 * change; events go out when the outermost Operation ends. Memory is not rolled back when a write
 * fails: the failure is reported as an event, and a later update can insert the missing record
 * again. Connection profiles are computed on demand and compared before and after an edit to find
 * hosts to announce.
 */
#include "host/store.h"

#include "core/random.h"
#include "core/text.h"
#include "host/database.h"
#include "host/vault_worker.h"
#include "ssh/key_files.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace quorvex::host {

namespace {

// Marked for translation under the ModelText context but left untranslated here, because the
// constant is fixed at compile time; report_write_failure translates it at the time of use.
constexpr std::string_view kSaveFailed = QT_TRANSLATE_NOOP("ModelText", "未能保存到本地数据库：");
// Applied both when loading and when a connection is recorded, so the list stays within it.
constexpr std::size_t kRecentLimit = 10;

// Builds the front half of a vault error; save_secret adds the colon and the vault's message.
// `writing` is false for a deletion.
std::string secret_label(SecretKind kind, bool writing)
{
    switch (kind) {
    case SecretKind::HostPassword:
        return writing ? ModelText::tr("密码未能写入系统钥匙串") : ModelText::tr("密码未能从系统钥匙串删除");
    case SecretKind::KeyPassphrase:
        return writing ? ModelText::tr("私钥口令未能写入系统钥匙串") : ModelText::tr("私钥口令未能从系统钥匙串删除");
    case SecretKind::CredentialPassword:
        return writing ? ModelText::tr("凭据的密码未能写入系统钥匙串") : ModelText::tr("凭据的密码未能从系统钥匙串删除");
    case SecretKind::ProxyPassword:
        return writing ? ModelText::tr("代理的密码未能写入系统钥匙串") : ModelText::tr("代理的密码未能从系统钥匙串删除");
    }
    return writing ? ModelText::tr("密码未能写入系统钥匙串") : ModelText::tr("密码未能从系统钥匙串删除");
}

// Sibling order: sort order, then id compared unsigned.
template <typename Record> bool sibling_less(const Record* a, const Record* b)
{
    if (a->sort_order != b->sort_order)
        return a->sort_order < b->sort_order;
    // Unsigned order puts negative ids last: at equal sort order, id 5 comes before id -1. For
    // distinct ids the tie-break also makes the unstable std::sort give a repeatable order.
    return static_cast<std::uint64_t>(a->id) < static_cast<std::uint64_t>(b->id);
}

// Whether `host`'s own login or its proxy is stored under `key`, without
// building the whole profile (the clean-up checks every host per key).
bool host_uses_key(const HostRecord& host, const CredentialRecord* credential, const SecretKey& key)
{
    // Must agree with the keys that hop_settings builds, or a secret still in use would be
    // deleted. Key and agent logins also carry a host password key there, so they count as users
    // here, and so does a host marked no_password.
    switch (key.kind) {
    case SecretKind::HostPassword: {
        if (credential && credential->kind == CredentialKind::Password)
            break; // that login's secret is the credential's password
        const std::string& user = credential ? credential->username : host.username;
        if (key.port == host.port && key.first == user && key.second == host.address)
            return true;
        break;
    }
    case SecretKind::CredentialPassword:
        if (credential && credential->kind == CredentialKind::Password && key.first == credential->keychain_id)
            return true;
        break;
    case SecretKind::KeyPassphrase:
    case SecretKind::ProxyPassword:
        break;
    }
    if (key.kind != SecretKind::ProxyPassword)
        return false;
    // A proxy is compared by user, host and port; one without a username cannot match, as the key
    // includes it.
    const auto* proxy = std::get_if<HostProxy>(&host.route);
    return proxy && proxy->username && key.port == proxy->port && key.first == *proxy->username &&
           key.second == proxy->host;
}

} // namespace

// Events and the change mark are held until the outermost operation ends, so
// subscribers never run in the middle of an edit.
class HostStore::Operation
{
public:
    // Nested operations just raise the count: update_credential opens one and
    // remove_saved_key_file may open a second, so the depth goes 1, 2, 1, 0 and the events leave
    // at 0.
    explicit Operation(HostStore& store) : m_store(store) { ++m_store.m_operation_depth; }
    ~Operation()
    {
        // The count reaches zero before the flush, so an edit made by a subscriber opens a new
        // outermost operation and flushes its own events.
        if (--m_store.m_operation_depth == 0)
            m_store.flush_events();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    HostStore& m_store;
};

std::size_t HostStore::BookmarkKeyHash::operator()(const BookmarkKey& key) const noexcept
{
    return std::hash<std::int64_t>()(key.host) * 3 + static_cast<std::size_t>(key.side);
}

HostStore::HostStore(Token, SqliteConnection database)
    : m_database(std::move(database)), m_vault(SecretVault::unavailable())
{
    m_clock = [] {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return seconds < 0 ? std::int64_t{0} : static_cast<std::int64_t>(seconds);
    };
    // The worker's callback captures `this`, so the store must stay at one address and the worker
    // must be stopped before the store goes away, which the destructor does.
    m_vault_worker = std::make_unique<VaultWorker>([this](std::function<void()> deliver) {
        // Runs on the main thread; dropped by Qt if the store is gone by then.
        QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection);
    });
}

HostStore::~HostStore()
{
    // Let queued vault jobs finish while this object still exists; their
    // posted results are discarded with it.
    m_vault_worker.reset();
}

Result<std::unique_ptr<HostStore>> HostStore::load(SqliteConnection database)
{
    auto loaded = load_all(database);
    if (!loaded)
        return fail(std::move(loaded).error()); // the connection closes here

    auto store = std::make_unique<HostStore>(Token{}, std::move(database));
    LoadedRecords& records = *loaded;
    for (auto& row : records.bookmark_rows)
        store->m_bookmarks[BookmarkKey{row.host_id, row.side}].push_back(std::move(row.path));
    // Stored before the host loop, whose find_credential calls search this list.
    store->m_credentials = std::move(records.credentials);
    for (auto& host : records.hosts) {
        if (!host.credential_id)
            continue;
        // The host row's username may differ from the credential's; the credential wins. A link to
        // a credential that is gone is dropped, and the host falls back to its own username and
        // no_password flag.
        if (const auto* credential = store->find_credential(*host.credential_id)) {
            host.username = credential->username;
            host.no_password = false;
        } else {
            host.credential_id.reset();
        }
    }
    store->m_groups = std::move(records.groups);
    store->m_hosts = std::move(records.hosts);
    store->m_forwards = std::move(records.forwards);
    store->m_recent_host_ids = std::move(records.recent_host_ids);
    if (store->m_recent_host_ids.size() > kRecentLimit)
        store->m_recent_host_ids.resize(kRecentLimit);

    // Ids continue after the largest one loaded: 3 and 7 give 8, an empty list gives 1. An id can
    // therefore come back after a restart if the record that held the largest was deleted.
    auto next_id = [](const auto& list) {
        std::int64_t largest = 0;
        bool any = false;
        for (const auto& record : list) {
            largest = any ? std::max(largest, record.id) : record.id;
            any = true;
        }
        return any ? largest + 1 : std::int64_t{1};
    };
    store->m_next_group_id = next_id(store->m_groups);
    store->m_next_host_id = next_id(store->m_hosts);
    store->m_next_forward_id = next_id(store->m_forwards);
    store->m_next_credential_id = next_id(store->m_credentials);
    store->invalidate_host_index();
    return store;
}

// The closed connection makes write() and write_or_reinsert() return at once, so edits live in
// memory alone.
std::unique_ptr<HostStore> HostStore::in_memory()
{
    return std::make_unique<HostStore>(Token{}, SqliteConnection());
}

void HostStore::set_vault(std::shared_ptr<const SecretVault> vault)
{
    m_vault = std::move(vault);
}

void HostStore::set_keys_dir(std::filesystem::path keys_dir)
{
    m_keys_dir = std::move(keys_dir);
}

void HostStore::set_clock(std::function<std::int64_t()> unix_seconds)
{
    m_clock = std::move(unix_seconds);
}

std::size_t HostStore::pending_secret_jobs() const
{
    return m_vault_worker->pending();
}

// ---- Reads

const std::vector<std::string>& HostStore::bookmarks(HostId host, PaneSide side) const
{
    // A shared empty list gives the returned reference something lasting to point at when this
    // side has no bookmarks.
    static const std::vector<std::string> kNone;
    const auto found = m_bookmarks.find(BookmarkKey{host, side});
    return found == m_bookmarks.end() ? kNone : found->second;
}

const GroupRecord* HostStore::find_group(GroupId id) const
{
    const auto found = std::find_if(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g.id == id; });
    return found == m_groups.end() ? nullptr : &*found;
}

// Needed after an insertion, removal or reordering in m_hosts: the index holds positions, so after
// erasing the host at 2, the one that was at 3 would be looked for in the wrong place.
void HostStore::invalidate_host_index()
{
    m_host_index_valid = false;
}

// Rebuilds the id index on first use after an invalidation, then answers from it. The returned
// pointer goes into m_hosts and must not be used once a host has been inserted or removed.
const HostRecord* HostStore::find_host(HostId id) const
{
    if (!m_host_index_valid) {
        m_host_index.clear();
        m_host_index.reserve(m_hosts.size());
        // try_emplace keeps the first record of an id, as a scan would find it.
        for (std::size_t i = 0; i < m_hosts.size(); ++i)
            m_host_index.try_emplace(m_hosts[i].id, i);
        m_host_index_valid = true;
    }
    const auto found = m_host_index.find(id);
    return found == m_host_index.end() ? nullptr : &m_hosts[found->second];
}

const HostRecord* HostStore::find_host_by_public_id(std::string_view public_id) const
{
    const auto found =
        std::find_if(m_hosts.begin(), m_hosts.end(), [&](const auto& h) { return h.public_id == public_id; });
    return found == m_hosts.end() ? nullptr : &*found;
}

const CredentialRecord* HostStore::find_credential(CredentialId id) const
{
    const auto found =
        std::find_if(m_credentials.begin(), m_credentials.end(), [&](const auto& c) { return c.id == id; });
    return found == m_credentials.end() ? nullptr : &*found;
}

const ForwardRecord* HostStore::find_forward(ForwardId id) const
{
    const auto found = std::find_if(m_forwards.begin(), m_forwards.end(), [&](const auto& f) { return f.id == id; });
    return found == m_forwards.end() ? nullptr : &*found;
}

GroupRecord* HostStore::group_ptr(GroupId id)
{
    return const_cast<GroupRecord*>(find_group(id));
}
HostRecord* HostStore::host_ptr(HostId id)
{
    return const_cast<HostRecord*>(find_host(id));
}
CredentialRecord* HostStore::credential_ptr(CredentialId id)
{
    return const_cast<CredentialRecord*>(find_credential(id));
}
ForwardRecord* HostStore::forward_ptr(ForwardId id)
{
    return const_cast<ForwardRecord*>(find_forward(id));
}

// Null for a host with its own login and for a link that names no known credential.
const CredentialRecord* HostStore::credential_of(const HostRecord& host) const
{
    return host.credential_id ? find_credential(*host.credential_id) : nullptr;
}

// Walks down from `group` with a stack; the result leaves out `group` itself and is in no useful
// depth order. update_group and place_node use it to reject a parent that lies below the group
// being moved.
std::vector<GroupId> HostStore::descendant_groups(GroupId group) const
{
    std::vector<GroupId> result;
    std::vector<GroupId> stack{group};
    // Each group is visited once, so parent links that form a cycle (only
    // possible in a damaged file) still end the walk.
    std::unordered_set<GroupId> seen{group};
    while (!stack.empty()) {
        const GroupId parent = stack.back();
        stack.pop_back();
        for (const auto& g : m_groups) {
            if (g.parent_id != parent || !seen.insert(g.id).second)
                continue;
            result.push_back(g.id);
            stack.push_back(g.id);
        }
    }
    return result;
}

std::vector<HostId> HostStore::hosts_in_group_subtree(GroupId group) const
{
    // Callers that erase groups must ask first: once the group is gone from m_groups the answer is
    // empty.
    if (!find_group(group))
        return {};
    std::unordered_set<GroupId> groups{group};
    for (GroupId id : descendant_groups(group))
        groups.insert(id);
    std::vector<HostId> result;
    for (const auto& h : m_hosts) {
        if (h.group_id && groups.contains(*h.group_id))
            result.push_back(h.id);
    }
    return result;
}

// An empty `parent` selects the top level, because two empty optionals compare equal.
std::vector<GroupId> HostStore::child_groups(std::optional<GroupId> parent) const
{
    std::vector<const GroupRecord*> children;
    for (const auto& g : m_groups)
        if (g.parent_id == parent)
            children.push_back(&g);
    std::sort(children.begin(), children.end(), sibling_less<GroupRecord>);
    std::vector<GroupId> ids;
    ids.reserve(children.size());
    for (const auto* g : children)
        ids.push_back(g->id);
    return ids;
}

std::vector<HostId> HostStore::child_hosts(std::optional<GroupId> group) const
{
    std::vector<const HostRecord*> children;
    for (const auto& h : m_hosts)
        if (h.group_id == group)
            children.push_back(&h);
    std::sort(children.begin(), children.end(), sibling_less<HostRecord>);
    std::vector<HostId> ids;
    ids.reserve(children.size());
    for (const auto* h : children)
        ids.push_back(h->id);
    return ids;
}

// ---- Connection profiles

ConnectionProfile HostStore::hop_settings(const HostRecord& host, const CredentialRecord* credential) const
{
    // Describes how to log in to this one host and leaves the route at its default;
    // connection_profile adds the route. Keeping the two apart lets resolve_route use the same
    // settings for jump hosts.
    ConnectionProfile profile;
    profile.address = host.address;
    profile.port = host.port;
    // A credential counts only if it is the one the host names, so passing another one, or null,
    // falls back to the host's own login.
    const bool credential_counts = credential && host.credential_id && *host.credential_id == credential->id;
    if (!credential_counts) {
        profile.user = host.username;
        profile.login = host.no_password ? LoginMethod::NoPassword : LoginMethod::Password;
        // The key consists of user, address and port, so hosts that agree in all three share one
        // stored password.
        profile.secret = SecretKey::host_password(profile.user, host.address, host.port);
        return profile;
    }
    profile.user = credential->username;
    switch (credential->kind) {
    case CredentialKind::Password:
        profile.login = LoginMethod::Password;
        profile.secret = SecretKey::credential_password(credential->keychain_id);
        break;
    case CredentialKind::Key:
        profile.login = LoginMethod::Key;
        if (credential->key_path)
            profile.key_path = std::filesystem::path(*credential->key_path);
        // Key and agent logins still carry the host's password key, which is why host_uses_key
        // counts them as users of it.
        profile.secret = SecretKey::host_password(profile.user, host.address, host.port);
        break;
    case CredentialKind::Agent:
        profile.login = LoginMethod::Agent;
        profile.secret = SecretKey::host_password(profile.user, host.address, host.port);
        break;
    }
    return profile;
}

ProfileRoute HostStore::resolve_route(const HostRoute& route) const
{
    if (const auto* proxy = std::get_if<HostProxy>(&route))
        return ProxySettings::from_host(*proxy);
    const auto* jump = std::get_if<JumpRoute>(&route);
    if (!jump)
        return DirectProfileRoute{};
    // One level only: a jump host's own route is never followed, so a chain cannot loop.
    JumpProfileRoute resolved;
    resolved.hops.reserve(jump->entries.size());
    for (const auto& entry : jump->entries) {
        const HostRecord* hop = entry ? find_host(*entry) : nullptr;
        if (!hop) {
            // An empty hop keeps the position of a jump host that is gone. Leaving it out would
            // turn the route 4, 9, 6 with 9 missing into a different route, 4, 6.
            resolved.hops.emplace_back();
            continue;
        }
        resolved.hops.emplace_back(JumpHop{hop->name, hop_settings(*hop, credential_of(*hop))});
    }
    return resolved;
}

ConnectionProfile HostStore::connection_profile(const HostRecord& host) const
{
    ConnectionProfile profile = hop_settings(host, credential_of(host));
    profile.route = resolve_route(host.route);
    return profile;
}

std::optional<ConnectionProfile> HostStore::connection_profile(HostId host) const
{
    const HostRecord* record = find_host(host);
    if (!record)
        return std::nullopt;
    return connection_profile(*record);
}

// Taken before an edit and handed to announce_profile_changes afterwards. The profiles are full
// values, so they keep the old state while the records change.
HostStore::ProfileSnapshot HostStore::snapshot_profiles(const std::unordered_set<HostId>& hosts) const
{
    ProfileSnapshot snapshot;
    for (const auto& h : m_hosts) {
        if (hosts.contains(h.id))
            snapshot.emplace_back(h.id, connection_profile(h));
    }
    return snapshot;
}

// One step is enough, since a jump host's own route is not followed: if B jumps over A and C over
// B, a change to A affects A and B but not C.
std::unordered_set<HostId> HostStore::hosts_reaching(const std::unordered_set<HostId>& changed) const
{
    // A profile depends on the host, its credential and its jump hosts only.
    std::unordered_set<HostId> affected = changed;
    for (const auto& h : m_hosts) {
        const auto* jump = std::get_if<JumpRoute>(&h.route);
        if (!jump)
            continue;
        for (const auto& entry : jump->entries) {
            if (entry && changed.contains(*entry)) {
                affected.insert(h.id);
                break;
            }
        }
    }
    return affected;
}

// Reports the hosts whose profile now differs from the snapshot. An edit that touches no field
// used by hop_settings or resolve_route stays silent, and hosts deleted since the snapshot are
// skipped.
void HostStore::announce_profile_changes(const ProfileSnapshot& snapshot)
{
    for (const auto& [id, old_profile] : snapshot) {
        const HostRecord* host = find_host(id);
        if (host && !(connection_profile(*host) == old_profile))
            report(HostStoreEvent::host_connection_changed(id));
    }
}

// ---- Write-through helpers

void HostStore::report(HostStoreEvent event)
{
    m_pending_events.push_back(std::move(event));
    if (m_operation_depth == 0)
        flush_events(); // a vault result arriving on its own
}

void HostStore::mark_changed()
{
    m_pending_change = true;
}

// The pending list and the mark are emptied before the first signal, so a subscriber that edits
// the store cannot cause these events to be sent twice. Events go out first, then one changed()
// for the whole operation.
void HostStore::flush_events()
{
    auto events = std::exchange(m_pending_events, {});
    const bool changed_now = std::exchange(m_pending_change, false);
    for (const auto& event : events)
        Q_EMIT event_occurred(event);
    if (changed_now)
        Q_EMIT changed();
}

// The label and the fixed text form one sentence with SQLite's message at the end: "新建主机" gives
// "新建主机未能保存到本地数据库：database is locked" when nothing is translated.
void HostStore::report_write_failure(std::string_view label, const Error& error)
{
    std::string message(label);
    message += ModelText::tr(kSaveFailed);
    message += error.message;
    report(HostStoreEvent::error(std::move(message)));
}

// Runs the statement before returning, so lambdas may capture locals by reference. Memory has
// already been changed by the callers and is kept when the statement fails.
void HostStore::write(std::string_view label, const std::function<Result<void>(SqliteConnection&)>& statement)
{
    if (!m_database.is_open())
        return;
    auto written = statement(m_database);
    if (!written)
        report_write_failure(label, written.error());
}

// `update` yields false when no row matched. A real error ends here without trying the insert,
// since the row may still exist.
void HostStore::write_or_reinsert(std::string_view label, const std::function<Result<bool>(SqliteConnection&)>& update,
                                  const std::function<Result<void>(SqliteConnection&)>& insert)
{
    if (!m_database.is_open())
        return;
    auto updated = update(m_database);
    if (!updated) {
        report_write_failure(label, updated.error());
        return;
    }
    if (*updated)
        return;
    // No row: the record's insert failed earlier. Putting it back keeps the
    // user's edits from vanishing at the next start.
    auto inserted = insert(m_database);
    if (!inserted)
        report_write_failure(label, inserted.error());
}

// One past the largest sibling: 0 and 4 give 5, no siblings give 0. The optional keeps negative
// orders right, so -3 alone gives -2. `excluded` leaves out the group being moved.
std::int64_t HostStore::next_group_sort_order(std::optional<GroupId> parent, std::optional<GroupId> excluded) const
{
    std::optional<std::int64_t> largest;
    for (const auto& g : m_groups) {
        if (g.parent_id != parent || (excluded && g.id == *excluded))
            continue;
        largest = largest ? std::max(*largest, g.sort_order) : g.sort_order;
    }
    return largest ? *largest + 1 : 0;
}

std::int64_t HostStore::next_host_sort_order(std::optional<GroupId> group, std::optional<HostId> excluded) const
{
    std::optional<std::int64_t> largest;
    for (const auto& h : m_hosts) {
        if (h.group_id != group || (excluded && h.id == *excluded))
            continue;
        largest = largest ? std::max(*largest, h.sort_order) : h.sort_order;
    }
    return largest ? *largest + 1 : 0;
}

std::string HostStore::new_public_id() const
{
    for (;;) {
        std::string id = random_alphanumeric_id(16);
        if (!find_host_by_public_id(id))
            return id;
    }
}

std::string HostStore::new_keychain_id() const
{
    for (;;) {
        std::string id = random_alphanumeric_id(16);
        // Checked because this id alone names the stored password
        // (SecretKey::credential_password): if two credentials shared it, deleting one would
        // remove the other's password.
        const bool taken =
            std::any_of(m_credentials.begin(), m_credentials.end(), [&](const auto& c) { return c.keychain_id == id; });
        if (!taken)
            return id;
    }
}

// Copies the credential's username into the host settings. That copy is what the host falls back
// to when the credential is later deleted. A link to an unknown credential is cleared, and the
// host's own fields stand.
void HostStore::normalise_login(HostSettings& settings) const
{
    if (!settings.credential_id)
        return;
    if (const auto* credential = find_credential(*settings.credential_id)) {
        settings.username = credential->username;
        settings.no_password = false;
        return;
    }
    settings.credential_id.reset();
}

void HostStore::normalise_jumps(HostSettings& settings, std::optional<HostId> self) const
{
    auto* jump = std::get_if<JumpRoute>(&settings.route);
    if (!jump)
        return;
    if (self) {
        // Guarded by `self`: with an empty `self` the comparison would match, and remove, the
        // empty entries too.
        std::erase_if(jump->entries, [&](const auto& entry) { return entry == self; });
    }
    // A jump host that is gone stays as an empty entry, while the host itself was removed above.
    // For host 5 with 9 missing, the list 5, 9, 2 becomes empty, 2, and the list 5 alone becomes a
    // direct route.
    for (auto& entry : jump->entries) {
        if (entry && !find_host(*entry))
            entry.reset();
    }
    if (jump->entries.empty())
        settings.route = DirectRoute{};
}

// ---- Groups

std::optional<GroupId> HostStore::create_group(std::string name, std::optional<GroupId> parent)
{
    // A parent that is not in memory would leave a group no view can reach.
    if (parent && !find_group(*parent))
        return std::nullopt;
    Operation operation(*this);
    GroupRecord group;
    group.id = m_next_group_id++;
    group.name = std::move(name);
    group.parent_id = parent;
    group.sort_order = next_group_sort_order(parent, std::nullopt);
    group.expanded = true;
    m_groups.push_back(group);
    write(ModelText::tr("新建分组"), [&](SqliteConnection& db) { return insert_group_row(db, group); });
    mark_changed();
    return group.id;
}

bool HostStore::update_group(GroupId id, std::string name, std::optional<GroupId> parent)
{
    if (!find_group(id))
        return false;
    if (parent) {
        if (*parent == id || !find_group(*parent))
            return false;
        // Moving a group under one of its descendants would cut the whole loop off from the top
        // level.
        const auto below = descendant_groups(id);
        if (std::find(below.begin(), below.end(), *parent) != below.end())
            return false;
    }
    Operation operation(*this);
    GroupRecord* group = group_ptr(id);
    // Compared before parent_id is overwritten. A new parent puts the group last among its new
    // siblings; an unchanged one keeps its place.
    if (group->parent_id != parent)
        group->sort_order = next_group_sort_order(parent, id);
    group->name = std::move(name);
    group->parent_id = parent;
    const GroupRecord record = *group;
    write_or_reinsert(
        ModelText::tr("保存分组"), [&](SqliteConnection& db) { return update_group_row(db, record); },
        [&](SqliteConnection& db) { return insert_group_row(db, record); });
    mark_changed();
    return true;
}

// The secret keys are collected while the hosts still exist and checked after they are gone:
// before that, the hosts would count as users of their own secrets and nothing would be deleted.
std::vector<HostId> HostStore::delete_group(GroupId id)
{
    if (!find_group(id))
        return {};
    Operation operation(*this);
    const auto removed = hosts_in_group_subtree(id);
    std::vector<SecretKey> keys;
    // Two hosts with the same login yield the same key, so duplicates are dropped to queue one
    // deletion and not two.
    auto collect = [&](SecretKey key) {
        const bool known = std::find(keys.begin(), keys.end(), key) != keys.end();
        if (!known)
            keys.push_back(std::move(key));
    };
    for (HostId host_id : removed) {
        const HostRecord& host = *find_host(host_id);
        collect(hop_settings(host, credential_of(host)).secret);
        if (const auto* proxy = std::get_if<HostProxy>(&host.route)) {
            if (auto key = ProxySettings::from_host(*proxy).password_key())
                collect(std::move(*key));
        }
    }
    forget_group_subtree(id);
    write(ModelText::tr("删除分组"), [&](SqliteConnection& db) { return delete_group_row(db, id); });
    for (const auto& key : keys)
        delete_secret_if_unneeded(key);
    mark_changed();
    return removed;
}

bool HostStore::set_group_expanded(GroupId id, bool expanded)
{
    GroupRecord* group = group_ptr(id);
    if (!group || group->expanded == expanded)
        return false;
    Operation operation(*this);
    group->expanded = expanded;
    const GroupRecord record = *group;
    write_or_reinsert(
        ModelText::tr("保存分组展开状态"), [&](SqliteConnection& db) { return update_group_expanded(db, id, expanded); },
        [&](SqliteConnection& db) { return insert_group_row(db, record); });
    mark_changed();
    return true;
}

// Goes through write(), so unlike set_group_expanded it does not put back a group whose earlier
// insert failed.
bool HostStore::save_all_group_expansion(bool expanded)
{
    const bool any_differs =
        std::any_of(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g.expanded != expanded; });
    if (!any_differs)
        return false;
    Operation operation(*this);
    for (auto& g : m_groups)
        g.expanded = expanded;
    write(ModelText::tr("保存所有分组展开状态"), [&](SqliteConnection& db) { return update_all_groups_expanded(db, expanded); });
    mark_changed();
    return true;
}

void HostStore::forget_group_subtree(GroupId id)
{
    // Collected before the groups are erased, because hosts_in_group_subtree returns nothing for
    // an unknown group.
    const auto hosts = hosts_in_group_subtree(id);
    std::unordered_set<GroupId> groups{id};
    for (GroupId g : descendant_groups(id))
        groups.insert(g);
    std::erase_if(m_groups, [&](const auto& g) { return groups.contains(g.id); });
    for (HostId host : hosts)
        forget_host(host);
}

// ---- Hosts

bool HostStore::forget_host(HostId id)
{
    // Removes the host and what refers to it from memory; the callers write the database and clean
    // up secrets.
    const auto erased = std::erase_if(m_hosts, [&](const auto& h) { return h.id == id; });
    invalidate_host_index();
    for (auto& h : m_hosts) {
        // The entry is emptied, not removed, so that a route through the deleted host does not
        // silently become a shorter one.
        if (auto* jump = std::get_if<JumpRoute>(&h.route)) {
            for (auto& entry : jump->entries)
                if (entry == id)
                    entry.reset();
        }
    }
    std::erase(m_recent_host_ids, id);
    m_bookmarks.erase(BookmarkKey{id, PaneSide::Local});
    m_bookmarks.erase(BookmarkKey{id, PaneSide::Remote});
    std::erase_if(m_forwards, [&](const auto& f) { return f.host_id == id; });
    if (m_current_host == id)
        m_current_host.reset();
    return erased > 0;
}

HostId HostStore::create_host(HostSettings settings)
{
    Operation operation(*this);
    normalise_login(settings);
    normalise_jumps(settings, std::nullopt);
    HostRecord host = HostRecord::from_settings(m_next_host_id++, settings);
    host.public_id = new_public_id();
    host.sort_order = next_host_sort_order(host.group_id, std::nullopt);
    m_hosts.push_back(host);
    invalidate_host_index();
    write(ModelText::tr("新建主机"), [&](SqliteConnection& db) { return insert_host_row(db, host); });
    mark_changed();
    return host.id;
}

// Takes the old profiles first, applies the settings, then deletes the old secrets if no host uses
// them any more. Changing port 22 to 2222 drops the password stored for 22 unless another host has
// the same user, address and port 22.
bool HostStore::update_host(HostId id, HostSettings settings)
{
    const HostRecord* existing = find_host(id);
    if (!existing)
        return false;
    Operation operation(*this);
    // Includes hosts that jump over this one, whose profiles hold its address and login.
    const auto snapshot = snapshot_profiles(hosts_reaching({id}));
    const ConnectionProfile old_profile = connection_profile(*existing);
    normalise_login(settings);
    normalise_jumps(settings, id);

    HostRecord* host = host_ptr(id);
    if (host->group_id != settings.group_id)
        host->sort_order = next_host_sort_order(settings.group_id, id);
    host->apply(settings);
    const HostRecord record = *host;
    write_or_reinsert(
        ModelText::tr("保存主机"), [&](SqliteConnection& db) { return update_host_row(db, record); },
        [&](SqliteConnection& db) { return insert_host_row(db, record); });
    delete_profile_secrets_if_unneeded(old_profile);
    announce_profile_changes(snapshot);
    mark_changed();
    return true;
}

bool HostStore::delete_host(HostId id)
{
    const HostRecord* host = find_host(id);
    if (!host)
        return false;
    Operation operation(*this);
    // Copied out because forget_host destroys the record that `host` points at, while the secret
    // keys are needed afterwards.
    const ConnectionProfile profile = connection_profile(*host);
    forget_host(id);
    write(ModelText::tr("删除主机"), [&](SqliteConnection& db) { return delete_host_row(db, id); });
    delete_profile_secrets_if_unneeded(profile);
    mark_changed();
    return true;
}

std::optional<HostId> HostStore::insert_duplicate(HostId id)
{
    const HostRecord* source = find_host(id);
    if (!source)
        return std::nullopt;
    HostRecord copy = HostRecord::from_settings(m_next_host_id++, source->settings());
    copy.name = source->name + ModelText::tr(" 副本");
    copy.public_id = new_public_id();
    copy.os = source->os;
    copy.sort_order = source->sort_order + 1;
    const auto group = source->group_id;
    // Makes room directly after the source: with orders 0, 1, 2 and the source at 0, the copy gets
    // 1 and the others move to 2 and 3.
    for (auto& h : m_hosts) {
        if (h.group_id == group && h.id != id && h.sort_order >= copy.sort_order)
            ++h.sort_order;
    }
    const auto position = std::find_if(m_hosts.begin(), m_hosts.end(), [&](const auto& h) { return h.id == id; });
    // Saved because `copy` is moved from in the next step; that insertion also makes `source`
    // unusable.
    const HostId copy_id = copy.id;
    m_hosts.insert(position + 1, std::move(copy));
    invalidate_host_index();
    return copy_id;
}

std::optional<HostId> HostStore::duplicate_host(HostId id)
{
    if (!find_host(id))
        return std::nullopt;
    Operation operation(*this);
    const auto copy_id = insert_duplicate(id);
    const HostRecord copy = *find_host(*copy_id);
    write(ModelText::tr("复制主机"), [&](SqliteConnection& db) { return insert_host_row(db, copy); });
    // The siblings after the source moved down by one; written even when the copy failed.
    write(ModelText::tr("保存主机顺序"), [&](SqliteConnection& db) { return move_nodes(db, m_groups, m_hosts); });
    mark_changed();
    return copy_id;
}

// The os is not part of a connection profile, so no host_connection_changed event is needed.
void HostStore::set_host_os(HostId id, std::optional<OsKind> os)
{
    HostRecord* host = host_ptr(id);
    if (!host || host->os == os)
        return;
    Operation operation(*this);
    host->os = os;
    const HostRecord record = *host;
    write_or_reinsert(
        ModelText::tr("记录主机系统"), [&](SqliteConnection& db) { return update_host_os(db, id, os); },
        [&](SqliteConnection& db) { return insert_host_row(db, record); });
    mark_changed();
}

void HostStore::record_recent_connection(HostId id, HostConnectionState state)
{
    HostRecord* host = host_ptr(id);
    // A repeated report of the same state is ignored, so a host that is already Connected does not
    // move up in the recent list again.
    if (!host || host->connection_state == state)
        return;
    Operation operation(*this);
    host->connection_state = state;
    if (state == HostConnectionState::Connected) {
        // Removed before it is put in front, so a host appears once: 4, 7, 2 with 2 connecting
        // becomes 2, 4, 7.
        std::erase(m_recent_host_ids, id);
        m_recent_host_ids.insert(m_recent_host_ids.begin(), id);
        if (m_recent_host_ids.size() > kRecentLimit)
            m_recent_host_ids.resize(kRecentLimit);
        const std::int64_t now = std::max<std::int64_t>(0, m_clock());
        const HostRecord record = *host;
        write_or_reinsert(
            ModelText::tr("记录最近连接"), [&](SqliteConnection& db) { return update_last_connected_at(db, id, now); },
            [&](SqliteConnection& db) -> Result<void> {
                // The time is written in a second step because `now` is not put into `record`; if
                // the insert fails, the second step is skipped.
                QV_TRY(insert_host_row(db, record));
                QV_TRY(update_last_connected_at(db, id, now));
                return {};
            });
    }
    mark_changed();
}

// ---- Tree moves

bool HostStore::place_node(HostTreeNode node, HostTreeTarget target)
{
    using NodeKind = HostTreeNode::Kind;
    using TargetKind = HostTreeTarget::Kind;

    // The move is checked completely before a record is changed, so false means the tree is as it
    // was. Before and After take the target's parent as destination, IntoGroup takes the group
    // itself, and Root leaves it empty.
    std::optional<GroupId> destination;
    std::size_t offset = 0;
    const bool beside = target.kind == TargetKind::Before || target.kind == TargetKind::After;
    switch (target.kind) {
    case TargetKind::Before:
    case TargetKind::After:
        if (target.node.kind == NodeKind::Group) {
            const GroupRecord* g = find_group(target.node.id);
            if (!g)
                return false;
            destination = g->parent_id;
        } else {
            const HostRecord* h = find_host(target.node.id);
            if (!h)
                return false;
            destination = h->group_id;
        }
        offset = target.kind == TargetKind::After ? 1 : 0;
        if (target.node == node)
            return false;
        break;
    case TargetKind::IntoGroup:
        if (!find_group(target.group_id))
            return false;
        destination = target.group_id;
        break;
    case TargetKind::Root:
        break;
    }
    if (beside && target.node.kind != node.kind)
        return false; // groups and hosts are ordered apart

    if (node.kind == NodeKind::Group) {
        if (!find_group(node.id))
            return false;
        if (destination) {
            if (*destination == node.id)
                return false;
            const auto below = descendant_groups(node.id);
            if (std::find(below.begin(), below.end(), *destination) != below.end())
                return false;
        }
        std::vector<GroupRecord*> siblings;
        for (auto& g : m_groups)
            if (g.parent_id == destination)
                siblings.push_back(&g);
        // IntoGroup and Root pass no neighbour, which places the node last.
        return reorder_siblings(siblings, node.id, beside ? std::optional(target.node.id) : std::nullopt, offset,
                                [&](GroupRecord& g) { g.parent_id = destination; });
    }
    if (!find_host(node.id))
        return false;
    std::vector<HostRecord*> siblings;
    for (auto& h : m_hosts)
        if (h.group_id == destination)
            siblings.push_back(&h);
    return reorder_siblings(siblings, node.id, beside ? std::optional(target.node.id) : std::nullopt, offset,
                            [&](HostRecord& h) { h.group_id = destination; });
}

// Places one record among `siblings`, the records already under the destination, and renumbers
// them. The moved record is taken out first, so indexes refer to the list without it: in A, B, C,
// moving A after B finds B at 0, adds 1 and gives B, A, C.
template <typename Record, typename SetParent>
bool HostStore::reorder_siblings(std::vector<Record*>& siblings, std::int64_t moved_id,
                                 std::optional<std::int64_t> beside_id, std::size_t offset, SetParent set_parent)
{
    if (siblings.empty() && beside_id)
        return false;
    std::sort(siblings.begin(), siblings.end(), sibling_less<Record>);
    Record* moved = nullptr;
    std::optional<std::size_t> old_index;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i]->id == moved_id) {
            old_index = i;
            moved = siblings[i];
            siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // Not among the siblings, so it comes from another parent. place_node has checked that the id
    // exists.
    if (!moved) {
        if constexpr (std::is_same_v<Record, GroupRecord>)
            moved = group_ptr(moved_id);
        else
            moved = host_ptr(moved_id);
    }
    std::size_t new_index = siblings.size();
    if (beside_id) {
        const auto found = std::find_if(siblings.begin(), siblings.end(), [&](auto* r) { return r->id == *beside_id; });
        if (found == siblings.end())
            return false;
        new_index = static_cast<std::size_t>(found - siblings.begin()) + offset;
    }
    // Back to the same slot: in A, B, C, moving A before B gives 0, its old index. A record from
    // another parent has no old index and passes.
    if (old_index && *old_index == new_index)
        return false;
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(new_index), moved);
    set_parent(*moved);
    // Numbers from 0 upwards replace gaps and ties. Siblings left behind under the old parent keep
    // their numbers; a gap there does not alter their order.
    for (std::size_t i = 0; i < siblings.size(); ++i)
        siblings[i]->sort_order = static_cast<std::int64_t>(i);
    return true;
}

bool HostStore::move_node(HostTreeNode node, HostTreeTarget target)
{
    if (!place_node(node, target))
        return false;
    Operation operation(*this);
    // Whole lists are passed because the renumbering may have changed many records.
    write(ModelText::tr("调整主机顺序"), [&](SqliteConnection& db) { return move_nodes(db, m_groups, m_hosts); });
    mark_changed();
    return true;
}

// ---- Forwards

std::optional<ForwardId> HostStore::create_forward(ForwardFields fields)
{
    if (!find_host(fields.host_id))
        return std::nullopt;
    Operation operation(*this);
    ForwardRecord forward;
    forward.id = m_next_forward_id++;
    forward.apply(fields);
    // The order runs over the forwards of all hosts, not per host.
    std::optional<std::int64_t> largest;
    for (const auto& f : m_forwards)
        largest = largest ? std::max(*largest, f.sort_order) : f.sort_order;
    forward.sort_order = largest ? *largest + 1 : 0;
    m_forwards.push_back(forward);
    write(ModelText::tr("新建端口转发"), [&](SqliteConnection& db) { return insert_forward_row(db, forward); });
    mark_changed();
    return forward.id;
}

bool HostStore::update_forward(ForwardId id, ForwardFields fields)
{
    ForwardRecord* forward = forward_ptr(id);
    if (!forward || !find_host(fields.host_id))
        return false;
    Operation operation(*this);
    // Worked out before apply() overwrites the old values. A change of kind, host or endpoints is
    // reported as forward_changed; other edits just lead to changed().
    const bool endpoints_changed = [&] {
        if (forward->kind != fields.kind || forward->host_id != fields.host_id ||
            forward->bind_port != fields.bind_port || forward->bind_host != fields.bind_host)
            return true;
        // Both sides must have a target, or both none, before the fields below can be compared.
        if (forward->target.has_value() != fields.target.has_value())
            return true;
        return forward->target &&
               (forward->target->host != fields.target->host || forward->target->port != fields.target->port);
    }();
    forward->apply(fields);
    const ForwardRecord record = *forward;
    write_or_reinsert(
        ModelText::tr("保存端口转发"), [&](SqliteConnection& db) { return update_forward_row(db, record); },
        [&](SqliteConnection& db) { return insert_forward_row(db, record); });
    if (endpoints_changed)
        report(HostStoreEvent::forward_changed(id));
    mark_changed();
    return true;
}

bool HostStore::delete_forward(ForwardId id)
{
    if (std::erase_if(m_forwards, [&](const auto& f) { return f.id == id; }) == 0)
        return false;
    Operation operation(*this);
    write(ModelText::tr("删除端口转发"), [&](SqliteConnection& db) { return delete_forward_row(db, id); });
    mark_changed();
    return true;
}

// ---- Bookmarks

bool HostStore::add_bookmark(HostId host, PaneSide side, std::string path)
{
    if (!find_host(host) || path.empty())
        return false;
    auto& paths = m_bookmarks[BookmarkKey{host, side}];
    // A path is listed once per host and side, which lets deleting and reordering identify a
    // bookmark by its text.
    if (std::find(paths.begin(), paths.end(), path) != paths.end())
        return false;
    Operation operation(*this);
    // Copied, not moved, because the write below still reads `path`.
    paths.push_back(path);
    write(ModelText::tr("添加书签"), [&](SqliteConnection& db) { return insert_bookmark_row(db, host, side, path); });
    mark_changed();
    return true;
}

bool HostStore::delete_bookmark(HostId host, PaneSide side, std::string_view path)
{
    const auto found = m_bookmarks.find(BookmarkKey{host, side});
    if (found == m_bookmarks.end() || std::erase(found->second, path) == 0)
        return false;
    Operation operation(*this);
    write(ModelText::tr("删除书签"), [&](SqliteConnection& db) { return delete_bookmark_row(db, host, side, path); });
    mark_changed();
    return true;
}

bool HostStore::reorder_bookmarks(HostId host, PaneSide side, std::string_view path, std::size_t position)
{
    const auto found = m_bookmarks.find(BookmarkKey{host, side});
    if (found == m_bookmarks.end() || found->second.empty())
        return false;
    auto& paths = found->second;
    const auto current = std::find(paths.begin(), paths.end(), path);
    if (current == paths.end())
        return false;
    const std::size_t from = static_cast<std::size_t>(current - paths.begin());
    // `position` is the index after the move and is capped at the end: in a, b, c, moving a to 9
    // gives b, c, a. The list is not empty here, so the subtraction cannot wrap.
    const std::size_t to = std::min(position, paths.size() - 1);
    if (from == to)
        return false;
    Operation operation(*this);
    std::string moved = std::move(*current);
    paths.erase(current);
    paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    write(ModelText::tr("调整书签顺序"), [&](SqliteConnection& db) { return reorder_bookmark_rows(db, host, side, paths); });
    mark_changed();
    return true;
}

// ---- Credentials

CredentialId HostStore::create_credential(CredentialFields fields)
{
    Operation operation(*this);
    CredentialRecord credential;
    credential.id = m_next_credential_id++;
    credential.keychain_id = new_keychain_id();
    credential.name = std::move(fields.name);
    credential.kind = fields.kind;
    credential.username = std::move(fields.username);
    credential.key_path = std::move(fields.key_path);
    std::optional<std::int64_t> largest;
    for (const auto& c : m_credentials)
        largest = largest ? std::max(*largest, c.sort_order) : c.sort_order;
    credential.sort_order = largest ? *largest + 1 : 0;
    m_credentials.push_back(credential);
    write(ModelText::tr("新建凭据"), [&](SqliteConnection& db) { return insert_credential_row(db, credential); });
    mark_changed();
    return credential.id;
}

// Direct users only; hosts that reach one of them by jump are added by hosts_reaching.
std::unordered_set<HostId> HostStore::hosts_using_credential(CredentialId id) const
{
    std::unordered_set<HostId> users;
    for (const auto& h : m_hosts)
        if (h.credential_id == id)
            users.insert(h.id);
    return users;
}

// Order matters: snapshot, then the record and host usernames, then the row, then the clean-up of
// secrets and key file, and last the announcements. The clean-up asks who still uses a secret or
// path, so it has to see the new records.
bool HostStore::update_credential(CredentialId id, CredentialFields fields)
{
    CredentialRecord* credential = credential_ptr(id);
    if (!credential)
        return false;
    Operation operation(*this);
    const CredentialRecord old = *credential;
    const auto users = hosts_using_credential(id);
    const auto snapshot = snapshot_profiles(hosts_reaching(users));

    credential->name = std::move(fields.name);
    credential->kind = fields.kind;
    credential->username = std::move(fields.username);
    credential->key_path = std::move(fields.key_path);
    const CredentialRecord record = *credential;
    // Keeps the copied usernames in step, so deleting the credential later leaves its hosts with
    // the right user.
    for (auto& h : m_hosts)
        if (h.credential_id == id)
            h.username = record.username;
    write_or_reinsert(
        ModelText::tr("保存凭据"), [&](SqliteConnection& db) { return update_credential_row(db, record); },
        [&](SqliteConnection& db) { return insert_credential_row(db, record); });

    // The stored password is named by this credential's own keychain_id, so it can go without a
    // search for other users.
    if (old.kind == CredentialKind::Password && record.kind != CredentialKind::Password)
        save_secret(SecretKey::credential_password(old.keychain_id), std::nullopt);
    if (old.key_path && record.key_path != old.key_path)
        remove_saved_key_file(*old.key_path);
    // The snapshot also holds hosts that only jump over a user of this credential; their own
    // logins have not changed. For the users, a new username means a new host password key, so the
    // old one is checked.
    for (const auto& [host_id, old_profile] : snapshot) {
        const HostRecord* host = find_host(host_id);
        if (host && host->credential_id == id)
            delete_profile_secrets_if_unneeded(old_profile);
    }
    announce_profile_changes(snapshot);
    mark_changed();
    return true;
}

std::vector<HostId> HostStore::delete_credential(CredentialId id)
{
    const CredentialRecord* found = find_credential(id);
    if (!found)
        return {};
    Operation operation(*this);
    // Copied before the erase below, after which `found` can no longer be used.
    const CredentialRecord old = *found;
    std::erase_if(m_credentials, [&](const auto& c) { return c.id == id; });
    // Hosts of a password credential are left with a password login, those of a key or agent
    // credential with none. Their username already holds the credential's.
    const bool fallback_no_password = old.kind != CredentialKind::Password;
    std::vector<HostId> moved;
    for (auto& h : m_hosts) {
        if (h.credential_id != id)
            continue;
        h.credential_id.reset();
        h.no_password = fallback_no_password;
        moved.push_back(h.id);
    }
    write(ModelText::tr("删除凭据"), [&](SqliteConnection& db) { return delete_credential_row(db, id, fallback_no_password); });
    if (old.kind == CredentialKind::Password)
        save_secret(SecretKey::credential_password(old.keychain_id), std::nullopt);
    if (old.key_path)
        remove_saved_key_file(*old.key_path);
    mark_changed();
    return moved;
}

// ---- Secrets

void HostStore::save_secret(SecretKey key, std::optional<SecretString> text)
{
    // Built first, because `key` and `text` are moved into the job on the next line. An empty
    // `text` asks for a deletion.
    const std::string label(secret_label(key.kind, text.has_value()));
    // The result is delivered later on the main thread, normally after the operation that queued
    // the job has ended; report() then sends the error at once.
    m_vault_worker->enqueue(m_vault, std::move(key), std::move(text), [this, label](Result<void> result) {
        if (!result)
            report(HostStoreEvent::error(label + ModelText::tr("：") + result.error().message));
    });
}

// Call it after the records have changed. Two hosts with the same user, address and port share one
// password, which goes when the second of them stops using it.
void HostStore::delete_secret_if_unneeded(const SecretKey& key)
{
    // The other kinds belong to credentials: update_credential and delete_credential remove the
    // password, remove_saved_key_file the passphrase.
    if (key.kind != SecretKind::HostPassword && key.kind != SecretKind::ProxyPassword)
        return;
    for (const auto& h : m_hosts) {
        if (host_uses_key(h, credential_of(h), key))
            return;
    }
    save_secret(key, std::nullopt);
}

// Jump hosts in the route are left out: their secrets belong to their own host records.
void HostStore::delete_profile_secrets_if_unneeded(const ConnectionProfile& profile)
{
    delete_secret_if_unneeded(profile.secret);
    if (const auto* proxy = std::get_if<ProxySettings>(&profile.route)) {
        if (auto key = proxy->password_key())
            delete_secret_if_unneeded(*key);
    }
}

// Call it once m_credentials is up to date, otherwise the credential that gave up the path still
// counts as using it.
void HostStore::remove_saved_key_file(const std::string& key_path)
{
    const bool in_use =
        std::any_of(m_credentials.begin(), m_credentials.end(), [&](const auto& c) { return c.key_path == key_path; });
    // The passphrase goes whenever no credential names the path, wherever the
    // file lives; only files the program saved in keys_dir are removed.
    const ssh::KeyFileCleanup cleanup = ssh::remove_unused_key_file(m_keys_dir, key_path, in_use);
    if (!cleanup.delete_passphrase && !cleanup.error)
        return;
    Operation operation(*this);
    if (cleanup.error)
        report(HostStoreEvent::error(*cleanup.error));
    if (cleanup.delete_passphrase)
        save_secret(SecretKey::key_passphrase(key_path), std::nullopt);
}

} // namespace quorvex::host
