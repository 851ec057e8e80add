/*
 * Opens the SQLite database of saved groups, hosts, credentials, forwards and bookmarks, and
 * translates between its rows and the program's records. open_database has to come first: it sets
 * up the connection, creates or checks the schema and fills in missing public ids. load_all then
 * reads the records, and the other functions each write one change. QV_TRY leaves a function at
 * its first failed step, and writes made of several statements sit in a transaction that must be
 * committed to last. Enumerations are stored as texts, so the schema's CHECK lists, the readers
 * and the binders have to agree.
 */
#include "host/database.h"

#include "core/path_text.h"
#include "core/random.h"
#include "core/text.h"
#include "core/unique_fd.h"

#include <sqlite3.h>

#include <fcntl.h>

#include <unordered_map>
#include <utility>

namespace quorvex::host {

// The CHECKs tie columns that depend on each other: a host with auth 'credential' needs a
// credential_id and a NULL username, and any other auth needs the reverse. A CHECK that evaluates
// to NULL passes, so `jump_id <> host_id` still admits an empty jump entry. Deleting a group takes
// its subgroups and hosts along, and a host takes its own jumps, bookmarks and forwards. Where it
// served others as a jump host, their entry stays with a NULL jump_id. credential_id has no delete
// action, so a credential in use cannot be deleted.
const std::string_view kSchemaScript = R"sql(CREATE TABLE groups (
    id INTEGER PRIMARY KEY,
    parent_id INTEGER REFERENCES groups(id) ON DELETE CASCADE,
    name TEXT NOT NULL CHECK (name <> ''),
    sort_order INTEGER NOT NULL DEFAULT 0,
    expanded INTEGER NOT NULL DEFAULT 1 CHECK (expanded IN (0, 1))
) STRICT;
CREATE INDEX groups_parent_id ON groups(parent_id);
CREATE TABLE credentials (
    id INTEGER PRIMARY KEY,
    keychain_id TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL CHECK (name <> ''),
    kind TEXT NOT NULL CHECK (kind IN ('password', 'key', 'agent')),
    username TEXT NOT NULL,
    key_path TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    CHECK ((kind = 'key') = (key_path IS NOT NULL))
) STRICT;
CREATE TABLE hosts (
    id INTEGER PRIMARY KEY,
    public_id TEXT UNIQUE,
    group_id INTEGER REFERENCES groups(id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    name TEXT NOT NULL CHECK (name <> ''),
    address TEXT NOT NULL CHECK (address <> ''),
    port INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535),
    auth TEXT NOT NULL CHECK (auth IN ('password', 'no-password', 'credential')),
    username TEXT,
    credential_id INTEGER REFERENCES credentials(id),
    route TEXT NOT NULL DEFAULT 'direct' CHECK (route IN ('direct', 'jump', 'proxy')),
    proxy_kind TEXT CHECK (proxy_kind IN ('http', 'socks5')),
    proxy_host TEXT,
    proxy_port INTEGER CHECK (proxy_port BETWEEN 1 AND 65535),
    proxy_username TEXT,
    notes TEXT NOT NULL DEFAULT '',
    os TEXT,
    last_connected_at INTEGER,
    CHECK ((auth = 'credential') = (credential_id IS NOT NULL)),
    CHECK ((auth = 'credential') = (username IS NULL)),
    CHECK ((route = 'proxy') = (proxy_kind IS NOT NULL)),
    CHECK ((proxy_kind IS NULL) = (proxy_host IS NULL) AND (proxy_kind IS NULL) = (proxy_port IS NULL)),
    CHECK (proxy_kind IS NOT NULL OR proxy_username IS NULL)
) STRICT;
CREATE INDEX hosts_group_id ON hosts(group_id);
CREATE INDEX hosts_credential_id ON hosts(credential_id);
CREATE TABLE host_jumps (
    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    position INTEGER NOT NULL CHECK (position >= 0),
    jump_id INTEGER REFERENCES hosts(id) ON DELETE SET NULL,
    PRIMARY KEY (host_id, position),
    CHECK (jump_id <> host_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX host_jumps_jump_id ON host_jumps(jump_id);
CREATE TABLE bookmarks (
    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    side TEXT NOT NULL CHECK (side IN ('local', 'remote')),
    path TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    PRIMARY KEY (host_id, side, path)
) STRICT, WITHOUT ROWID;
CREATE TABLE forwards (
    id INTEGER PRIMARY KEY,
    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    name TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL CHECK (kind IN ('local', 'remote', 'dynamic')),
    bind_host TEXT NOT NULL,
    bind_port INTEGER NOT NULL CHECK (bind_port BETWEEN 1 AND 65535),
    target_host TEXT,
    target_port INTEGER,
    auto_start INTEGER NOT NULL DEFAULT 0 CHECK (auto_start IN (0, 1)),
    sort_order INTEGER NOT NULL DEFAULT 0,
    CHECK ((kind = 'dynamic' AND target_host IS NULL AND target_port IS NULL) OR (kind <> 'dynamic' AND target_host IS NOT NULL AND target_port BETWEEN 1 AND 65535))
) STRICT;
CREATE INDEX forwards_host_id ON forwards(host_id);)sql";

namespace {

// Result code 1 is SQLITE_ERROR. Failures raised here without a failing SQLite call carry this
// text as their detail.
constexpr const char* kGenericErrorDetail = "sqlite result code 1 (SQL logic error)";

Error refusal(std::string message)
{
    return Error{ErrorKind::Database, std::move(message), kGenericErrorDetail};
}

// The range is checked before the cast, because 65536 would otherwise wrap to port 0. A bad port
// is an error and ends the whole load, unlike an unknown enumeration text, which only skips its
// row.
Result<std::uint16_t> to_port(const SqliteStatement& row, int column, std::int64_t value)
{
    if (value < 0 || value > 65535)
        return fail(ErrorKind::Database,
                    "column " + row.column_name(column) + ": " + std::to_string(value) + " is not a valid port number",
                    "sqlite result code 20 (datatype mismatch)");
    return static_cast<std::uint16_t>(value);
}

Result<std::uint16_t> read_port(const SqliteStatement& row, int column)
{
    return to_port(row, column, QV_TRY(row.column_int64(column)));
}

Result<std::optional<std::uint16_t>> read_optional_port(const SqliteStatement& row, int column)
{
    // NULL gives an empty result, while a number out of range is still an error.
    const auto value = QV_TRY(row.column_optional_int64(column));
    if (!value)
        return std::optional<std::uint16_t>();
    return std::optional<std::uint16_t>(QV_TRY(to_port(row, column, *value)));
}

Result<bool> read_flag(const SqliteStatement& row, int column)
{
    return QV_TRY(row.column_int64(column)) != 0;
}

// ---- Row readers. Each reads its query's columns by position; a reader that
// meets a text outside its enumeration skips the row (nullopt).

Result<GroupRecord> read_group_row(const SqliteStatement& row)
{
    GroupRecord group;
    group.id = QV_TRY(row.column_int64(0));
    group.name = QV_TRY(row.column_text(1));
    group.parent_id = QV_TRY(row.column_optional_int64(2));
    group.sort_order = QV_TRY(row.column_int64(3));
    group.expanded = QV_TRY(read_flag(row, 4));
    return group;
}

// The column numbers follow the SELECT in load_all, so a column added or moved there must be
// changed here too. The row does not hold the jump list: a jump route leaves here empty and
// load_host_jumps fills it.
Result<HostRecord> read_host_row(const SqliteStatement& row)
{
    HostRecord host;
    host.id = QV_TRY(row.column_int64(0));
    host.public_id = QV_TRY(row.column_optional_text(1)).value_or(std::string());
    host.group_id = QV_TRY(row.column_optional_int64(2));
    host.sort_order = QV_TRY(row.column_int64(3));
    host.name = QV_TRY(row.column_text(4));
    host.address = QV_TRY(row.column_text(5));
    host.port = QV_TRY(read_port(row, 6));
    const std::string auth = QV_TRY(row.column_text(7));
    // NULL for a host that logs in with a credential; the record then carries an empty name.
    host.username = QV_TRY(row.column_optional_text(8)).value_or(std::string());
    // Taken whatever auth says; the store drops an id that names no credential.
    host.credential_id = QV_TRY(row.column_optional_int64(9));
    const std::string route = QV_TRY(row.column_text(10));
    const auto proxy_kind = QV_TRY(row.column_optional_text(11));
    auto proxy_host = QV_TRY(row.column_optional_text(12));
    const auto proxy_port = QV_TRY(read_optional_port(row, 13));
    auto proxy_username = QV_TRY(row.column_optional_text(14));
    host.notes = QV_TRY(row.column_text(15));
    const auto os = QV_TRY(row.column_optional_text(16));

    // Both 'password' and 'credential' leave this false; credential_id tells those two apart.
    host.no_password = auth == "no-password";
    // A proxy route is built only when kind, host and port are all present and the kind is a known
    // one. Any other combination, like an unknown route text, loads the host with a direct route
    // instead of failing or skipping the row.
    if (route == "jump") {
        host.route = JumpRoute{};
    } else if (route == "proxy" && proxy_kind && proxy_host && proxy_port && parse_proxy_kind(*proxy_kind)) {
        host.route =
            HostProxy{*parse_proxy_kind(*proxy_kind), std::move(*proxy_host), *proxy_port, std::move(proxy_username)};
    } else {
        host.route = DirectRoute{};
    }
    host.os = os ? parse_os_kind(*os) : std::nullopt;
    host.connection_state = HostConnectionState::Idle;
    return host;
}

Result<std::optional<BookmarkRow>> read_bookmark_row(const SqliteStatement& row)
{
    BookmarkRow bookmark;
    bookmark.host_id = QV_TRY(row.column_int64(0));
    const std::string side = QV_TRY(row.column_text(1));
    bookmark.path = QV_TRY(row.column_text(2));
    // Judged only after every column has been read, so a column that cannot be read fails the load
    // even in a row that would be skipped. The forward and credential readers keep the same order.
    const auto parsed = parse_pane_side(side);
    if (!parsed)
        return std::optional<BookmarkRow>();
    bookmark.side = *parsed;
    return std::optional<BookmarkRow>(std::move(bookmark));
}

Result<std::optional<ForwardRecord>> read_forward_row(const SqliteStatement& row)
{
    ForwardRecord forward;
    forward.id = QV_TRY(row.column_int64(0));
    forward.host_id = QV_TRY(row.column_int64(1));
    forward.name = QV_TRY(row.column_text(2));
    const std::string kind = QV_TRY(row.column_text(3));
    forward.bind_host = QV_TRY(row.column_text(4));
    forward.bind_port = QV_TRY(read_port(row, 5));
    auto target_host = QV_TRY(row.column_optional_text(6));
    const auto target_port = QV_TRY(read_optional_port(row, 7));
    forward.auto_start = QV_TRY(read_flag(row, 8));
    forward.sort_order = QV_TRY(row.column_int64(9));
    const auto parsed = parse_forward_kind(kind);
    if (!parsed)
        return std::optional<ForwardRecord>();
    forward.kind = *parsed;
    // A dynamic forward has no target, and its two columns are NULL; a target exists only when
    // both are set.
    if (target_host && target_port)
        forward.target = ForwardTarget{std::move(*target_host), *target_port};
    return std::optional<ForwardRecord>(std::move(forward));
}

Result<std::optional<CredentialRecord>> read_credential_row(const SqliteStatement& row)
{
    CredentialRecord credential;
    credential.id = QV_TRY(row.column_int64(0));
    credential.keychain_id = QV_TRY(row.column_text(1));
    credential.name = QV_TRY(row.column_text(2));
    const std::string kind = QV_TRY(row.column_text(3));
    credential.username = QV_TRY(row.column_text(4));
    credential.key_path = QV_TRY(row.column_optional_text(5));
    credential.sort_order = QV_TRY(row.column_int64(6));
    const auto parsed = parse_credential_kind(kind);
    if (!parsed)
        return std::optional<CredentialRecord>();
    credential.kind = *parsed;
    return std::optional<CredentialRecord>(std::move(credential));
}

Result<std::int64_t> read_id_row(const SqliteStatement& row)
{
    return row.column_int64(0);
}

// Runs a query and gathers what `reader` makes of each row, stopping at the first failure.
template <typename Item, typename Reader>
Result<std::vector<Item>> collect_rows(SqliteConnection& db, std::string_view sql, Reader reader)
{
    auto statement = QV_TRY(db.prepare(sql));
    std::vector<Item> items;
    // step() gives true for a row and false at the end. An error in it or in the reader leaves the
    // function, and the items gathered so far are dropped.
    while (QV_TRY(statement.step()))
        items.push_back(QV_TRY(reader(statement)));
    return items;
}

// The same for readers that skip rows they do not understand.
template <typename Item, typename Reader>
Result<std::vector<Item>> collect_known_rows(SqliteConnection& db, std::string_view sql, Reader reader)
{
    auto statement = QV_TRY(db.prepare(sql));
    std::vector<Item> items;
    while (QV_TRY(statement.step())) {
        std::optional<Item> item = QV_TRY(reader(statement));
        if (item)
            items.push_back(std::move(*item));
    }
    return items;
}

Result<std::vector<std::int64_t>> collect_ids(SqliteConnection& db, std::string_view sql)
{
    return collect_rows<std::int64_t>(db, sql, read_id_row);
}

Result<std::unordered_set<std::string>> collect_public_ids(SqliteConnection& db)
{
    // UNIQUE lets several rows hold NULL, and those have no id to avoid.
    auto statement = QV_TRY(db.prepare("SELECT public_id FROM hosts WHERE public_id IS NOT NULL"));
    std::unordered_set<std::string> taken;
    while (QV_TRY(statement.step()))
        taken.insert(QV_TRY(statement.column_text(0)));
    return taken;
}

// SQLite starts a new database with user_version 0, which open_database takes to mean that the
// schema has still to be created.
Result<std::int64_t> read_user_version(SqliteConnection& db)
{
    auto statement = QV_TRY(db.prepare("PRAGMA user_version"));
    if (!QV_TRY(statement.step()))
        return fail(ErrorKind::Database, "PRAGMA user_version returned no row", kGenericErrorDetail);
    return statement.column_int64(0);
}

// Tables and version number go into one transaction. If it is cut short, the file keeps version 0
// and no tables, and the next open starts over; a version written separately could vouch for a
// schema that is not there.
Result<void> create_schema(SqliteConnection& db)
{
    std::string batch = "BEGIN;\n";
    batch += kSchemaScript;
    batch += "\nPRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\nCOMMIT;";
    auto created = db.execute(batch);
    // Autocommit is off only while a transaction is open. If BEGIN itself failed, it is still on
    // and there is nothing to roll back.
    if (!created && !sqlite3_get_autocommit(db.handle())) {
        // The batch stopped inside its own transaction: drop it now rather
        // than at close, so that no partial schema can ever be committed.
        (void)db.execute("ROLLBACK"); // a failure here means SQLite already rolled back
    }
    // The batch's own error is returned, whatever came of the rollback.
    return created;
}

// Only an exact match passes, as there is no upgrade step: a higher and a lower number are both
// refused, each with its own text. Version 0 does not get here, because open_database creates the
// schema for it. A change to the schema therefore needs a new kSchemaVersion, and files with the
// old one will no longer open.
Result<void> check_version(std::int64_t version)
{
    if (version == kSchemaVersion)
        return {};
    if (version > kSchemaVersion)
        return fail(refusal(ModelText::tr("数据库来自更新版本的 Quorvex（结构版本 %1，本版本支持到 %2），请安装最新版本", {std::to_string(version), std::to_string(kSchemaVersion)})));
    return fail(refusal(ModelText::tr("数据库来自 Quorvex 的早期开发版本（结构版本 %1），无法升级", {std::to_string(version)})));
}

// Gives every host without a public id a new one. It runs on each open, and the early return
// spares the usual case a write transaction. All new ids are committed together or not at all.
Result<void> fill_missing_public_ids(SqliteConnection& db)
{
    const auto missing = QV_TRY(collect_ids(db, "SELECT id FROM hosts WHERE public_id IS NULL"));
    if (missing.empty())
        return {};
    auto taken = QV_TRY(collect_public_ids(db));
    auto transaction = QV_TRY(SqliteTransaction::begin(db));
    auto update = QV_TRY(db.prepare("UPDATE hosts SET public_id = ?2 WHERE id = ?1"));
    for (HostId id : missing) {
        std::string public_id = unique_public_id(taken);
        QV_TRY(update.bind(1, id));
        QV_TRY(update.bind(2, std::string_view(public_id)));
        QV_TRY(update.run());
        // SQLite accepts new bindings only once a statement that has run is reset.
        update.reset();
        // Recorded at once, so that a later host in this loop cannot draw the same id and fail the
        // UNIQUE constraint.
        taken.insert(std::move(public_id));
    }
    return transaction.commit();
}

// ---- Host encoding.

std::string_view auth_text(const HostRecord& host)
{
    // A credential wins over no_password: a record with both set is stored as 'credential'.
    // bind_host_settings tests the same field to choose between username and NULL, which keeps the
    // row within the table's CHECKs.
    if (host.credential_id)
        return "credential";
    return host.no_password ? "no-password" : "password";
}

// Binds, from parameter `first` on: group_id, sort_order, name, address, port,
// auth, username, credential_id, route, proxy_kind, proxy_host, proxy_port,
// proxy_username, notes.
Result<void> bind_host_settings(SqliteStatement& s, int first, const HostRecord& host)
{
    // Takes 14 consecutive parameters. The insert starts at 3 and fills ?3 to ?16, leaving ?17 for
    // the OS; the update starts at 2 and fills ?2 to ?15. A field added here shifts the numbers in
    // both statements.
    int i = first;
    QV_TRY(s.bind(i++, host.group_id));
    QV_TRY(s.bind(i++, host.sort_order));
    QV_TRY(s.bind(i++, std::string_view(host.name)));
    QV_TRY(s.bind(i++, std::string_view(host.address)));
    QV_TRY(s.bind(i++, std::int64_t{host.port}));
    QV_TRY(s.bind(i++, auth_text(host)));
    // The table demands a NULL username next to a credential, so a name left in the record is not
    // stored.
    if (host.credential_id)
        QV_TRY(s.bind_null(i++));
    else
        QV_TRY(s.bind(i++, std::string_view(host.username)));
    QV_TRY(s.bind(i++, host.credential_id));
    const auto* proxy = std::get_if<HostProxy>(&host.route);
    if (proxy) {
        QV_TRY(s.bind(i++, std::string_view("proxy")));
        QV_TRY(s.bind(i++, proxy_kind_text(proxy->kind)));
        QV_TRY(s.bind(i++, std::string_view(proxy->host)));
        QV_TRY(s.bind(i++, std::int64_t{proxy->port}));
        QV_TRY(s.bind(i++, proxy->username));
    } else {
        QV_TRY(s.bind(i++, std::holds_alternative<JumpRoute>(host.route) ? std::string_view("jump")
                                                                         : std::string_view("direct")));
        // Four NULLs, for the proxy's kind, host, port and user name. They meet the CHECKs for the
        // other routes and also move `i` on, so that the notes land on their own parameter.
        for (int k = 0; k < 4; ++k)
            QV_TRY(s.bind_null(i++));
    }
    QV_TRY(s.bind(i++, std::string_view(host.notes)));
    return {};
}

Result<void> bind_os(SqliteStatement& s, int index, std::optional<OsKind> os)
{
    if (!os)
        return s.bind_null(index);
    return s.bind(index, os_kind_text(*os));
}

// Always inside the caller's transaction.
Result<void> replace_host_jumps(SqliteConnection& db, const HostRecord& host)
{
    // The old list is deleted whole and written anew, which also clears the rows of a host whose
    // route is no longer a jump.
    auto remove = QV_TRY(db.prepare("DELETE FROM host_jumps WHERE host_id = ?1"));
    QV_TRY(remove.bind(1, host.id));
    QV_TRY(remove.run());
    const auto* jump = std::get_if<JumpRoute>(&host.route);
    if (!jump || jump->entries.empty())
        return {};
    auto insert = QV_TRY(db.prepare("INSERT INTO host_jumps (host_id, position, jump_id) VALUES (?1, ?2, ?3)"));
    // Positions are counted afresh from 0. The entries 5, empty, 9 become the rows (0, 5), (1,
    // NULL) and (2, 9), so a missing jump host keeps its place in the list.
    std::int64_t position = 0;
    for (const auto& entry : jump->entries) {
        QV_TRY(insert.bind(1, host.id));
        QV_TRY(insert.bind(2, position++));
        QV_TRY(insert.bind(3, entry));
        QV_TRY(insert.run());
        insert.reset();
    }
    return {};
}

// A single statement with an id in ?1 and whatever `bind_rest` adds; reports
// whether a row matched.
template <typename Bind>
Result<bool> update_one(SqliteConnection& db, std::string_view sql, std::int64_t id, Bind bind_rest)
{
    auto statement = QV_TRY(db.prepare(sql));
    QV_TRY(statement.bind(1, id));
    QV_TRY(bind_rest(statement));
    QV_TRY(statement.run());
    // SQLite counts the rows that the WHERE clause matched, even when the new values equal the old
    // ones. So false means that no row has this id, not that nothing changed.
    return db.changes() > 0;
}

// An id without a row is no error: the statement deletes nothing and succeeds.
Result<void> delete_by_id(SqliteConnection& db, std::string_view sql, std::int64_t id)
{
    auto statement = QV_TRY(db.prepare(sql));
    QV_TRY(statement.bind(1, id));
    return statement.run();
}

// Leaves ?1 to the caller. The insert and the update both keep the id there and number the other
// columns alike, so one binder serves both.
Result<void> bind_group_fields(SqliteStatement& s, const GroupRecord& group)
{
    QV_TRY(s.bind(2, std::string_view(group.name)));
    QV_TRY(s.bind(3, group.parent_id));
    QV_TRY(s.bind(4, group.sort_order));
    QV_TRY(s.bind(5, std::int64_t{group.expanded ? 1 : 0}));
    return {};
}

// As with groups, ?1 is the id and is bound by the caller; ?2 to ?10 have the same meaning in the
// insert and in the update.
Result<void> bind_forward_fields(SqliteStatement& s, const ForwardRecord& forward)
{
    QV_TRY(s.bind(2, forward.host_id));
    QV_TRY(s.bind(3, std::string_view(forward.name)));
    QV_TRY(s.bind(4, forward_kind_text(forward.kind)));
    QV_TRY(s.bind(5, std::string_view(forward.bind_host)));
    QV_TRY(s.bind(6, std::int64_t{forward.bind_port}));
    // Target host and port are set or NULL together. The table accepts the NULL pair only for kind
    // 'dynamic', so a local or remote forward without a target is refused by SQLite.
    if (forward.target) {
        QV_TRY(s.bind(7, std::string_view(forward.target->host)));
        QV_TRY(s.bind(8, std::int64_t{forward.target->port}));
    } else {
        QV_TRY(s.bind_null(7));
        QV_TRY(s.bind_null(8));
    }
    QV_TRY(s.bind(9, std::int64_t{forward.auto_start ? 1 : 0}));
    QV_TRY(s.bind(10, forward.sort_order));
    return {};
}

// Binds the three columns of the bookmarks' primary key. reorder_bookmark_rows adds the new
// position as ?4.
Result<void> bind_bookmark_key(SqliteStatement& s, HostId host, PaneSide side, std::string_view path)
{
    QV_TRY(s.bind(1, host));
    QV_TRY(s.bind(2, pane_side_text(side)));
    QV_TRY(s.bind(3, path));
    return {};
}

} // namespace

// Draws random ids of 16 characters until one is not in `taken`. The set is not changed, so a
// caller that needs several ids must add each one before asking for the next.
std::string unique_public_id(const std::unordered_set<std::string>& taken)
{
    for (;;) {
        std::string id = random_alphanumeric_id(16);
        if (!taken.contains(id))
            return id;
    }
}

// The steps depend on their order: connection settings first, then the schema, then the public
// ids, which need the hosts table. Outside Windows an empty file is created beforehand; O_EXCL
// makes that call fail on an existing file, which keeps its content and mode. SQLite takes an
// empty file as a new database, so it reads as version 0 and gets the schema.
Result<SqliteConnection> open_database(const std::filesystem::path& path)
{
    // NOMUTEX turns off SQLite's own lock on the connection, so two threads must not use it at the
    // same time. With URI, a name that begins with "file:" is parsed as a URI and not as a plain
    // path.
    constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#if !defined(_WIN32)
    // SQLite creates the file with the umask's mode and gives its -wal and
    // -shm files the same; the saved hosts are the user's alone.
    // When this fails, SQLite's own open below fails too and says why.
    (void)UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
#endif
    // On Windows the file takes its folder's access list, the user's alone.
    // SQLite takes the name as UTF-8 on every system, not in the code page.
    auto db = QV_TRY(SqliteConnection::open(path_to_utf8(path).value_or(path.string()), kFlags));
    // Errors then name the exact cause: a violated UNIQUE constraint reports 2067 instead of the
    // general 19.
    sqlite3_extended_result_codes(db.handle(), 1);
    // In milliseconds: a statement that meets another connection's lock retries for up to five
    // seconds before it fails as busy. It is set before the first statement, so the steps below
    // wait as well.
    sqlite3_busy_timeout(db.handle(), 5000);
    // SQLite enforces foreign keys only on connections that ask for it.
    QV_TRY(db.execute("PRAGMA foreign_keys = 1"));
    // With a write-ahead log, readers can go on while another connection writes. SQLite cannot
    // switch to this mode inside a transaction, so it happens before the schema is created.
    QV_TRY(db.execute("PRAGMA journal_mode = WAL;"));
    const std::int64_t version = QV_TRY(read_user_version(db));
    if (version == 0)
        QV_TRY(create_schema(db));
    else
        QV_TRY(check_version(version));
    // Reads the hosts table, so it must follow the creation or the version check.
    QV_TRY(fill_missing_public_ids(db));
    return db;
}

// Appends to the jump lists, so the hosts must come straight from read_host_row with empty lists;
// a second call would double every entry.
Result<void> load_host_jumps(SqliteConnection& db, std::vector<HostRecord>& hosts)
{
    // Maps a host id to its place in `hosts`, so that each jump row finds its host without a
    // search through the list.
    std::unordered_map<HostId, std::size_t> index;
    index.reserve(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i)
        index.emplace(hosts[i].id, i);
    // The entries are appended as the rows arrive, so this ORDER BY is what puts each list in
    // order.
    auto statement = QV_TRY(db.prepare("SELECT host_id, jump_id FROM host_jumps ORDER BY host_id, position"));
    while (QV_TRY(statement.step())) {
        const HostId host_id = QV_TRY(statement.column_int64(0));
        // NULL stands for a deleted jump host. It is kept as an empty entry, since dropping it
        // would silently shorten the route.
        const auto jump_id = QV_TRY(statement.column_optional_int64(1));
        const auto found = index.find(host_id);
        if (found == index.end())
            continue;
        // Positions only order the entries: rows of another route are left for the next save to remove.
        if (auto* jump = std::get_if<JumpRoute>(&hosts[found->second].route))
            jump->entries.push_back(jump_id);
    }
    return {};
}

// Returns all records or the first error, never a partial set.
Result<LoadedRecords> load_all(SqliteConnection& db)
{
    LoadedRecords loaded;
    loaded.groups = QV_TRY(collect_rows<GroupRecord>(
        db, "SELECT id, name, parent_id, sort_order, expanded FROM groups ORDER BY id", read_group_row));
    loaded.hosts = QV_TRY(collect_rows<HostRecord>(
        db,
        "SELECT id, public_id, group_id, sort_order, name, address, port, auth, username, credential_id, route, "
        "proxy_kind, proxy_host, proxy_port, proxy_username, notes, os FROM hosts ORDER BY id",
        read_host_row));
    // Needs the hosts already loaded, since it fills in their jump lists.
    QV_TRY(load_host_jumps(db, loaded.hosts));
    // Latest connection first. Times are whole seconds, so two hosts can share one, and the higher
    // id then comes first. Hosts that were never connected are left out.
    loaded.recent_host_ids = QV_TRY(collect_ids(
        db, "SELECT id FROM hosts WHERE last_connected_at IS NOT NULL ORDER BY last_connected_at DESC, id DESC"));
    // Different hosts and sides can use the same sort_order, because reordering counts each list
    // from 0. The key columns settle such ties, so the order is the same on every load.
    loaded.bookmark_rows = QV_TRY(collect_known_rows<BookmarkRow>(
        db, "SELECT host_id, side, path FROM bookmarks ORDER BY sort_order, host_id, side, path", read_bookmark_row));
    loaded.forwards = QV_TRY(collect_known_rows<ForwardRecord>(
        db,
        "SELECT id, host_id, name, kind, bind_host, bind_port, target_host, target_port, auto_start, sort_order "
        "FROM forwards ORDER BY sort_order, id",
        read_forward_row));
    loaded.credentials = QV_TRY(collect_known_rows<CredentialRecord>(
        db,
        "SELECT id, keychain_id, name, kind, username, key_path, sort_order FROM credentials ORDER BY sort_order, id",
        read_credential_row));
    return loaded;
}

// The host row has to go in before its jump rows, which refer to it. The shared transaction keeps
// a failed jump row, such as one naming a host that does not exist, from leaving a host with half
// its route. last_connected_at is not set, so a new host stays out of the recent list.
Result<void> insert_host_row(SqliteConnection& db, const HostRecord& host)
{
    auto transaction = QV_TRY(SqliteTransaction::begin(db));
    auto insert = QV_TRY(db.prepare(
        "INSERT INTO hosts (id, public_id, group_id, sort_order, name, address, port, auth, username, credential_id, "
        "route, proxy_kind, proxy_host, proxy_port, proxy_username, notes, os) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"));
    QV_TRY(insert.bind(1, host.id));
    QV_TRY(insert.bind(2, std::string_view(host.public_id)));
    QV_TRY(bind_host_settings(insert, 3, host));
    QV_TRY(bind_os(insert, 17, host.os));
    QV_TRY(insert.run());
    QV_TRY(replace_host_jumps(db, host));
    return transaction.commit();
}

Result<bool> update_host_row(SqliteConnection& db, const HostRecord& host)
{
    // public_id, os and last_connected_at are not part of this update: the row keeps its values
    // even when the record holds others. The OS and the time have their own functions below.
    auto transaction = QV_TRY(SqliteTransaction::begin(db));
    auto update = QV_TRY(db.prepare(
        "UPDATE hosts SET group_id = ?2, sort_order = ?3, name = ?4, address = ?5, port = ?6, auth = ?7, "
        "username = ?8, credential_id = ?9, route = ?10, proxy_kind = ?11, proxy_host = ?12, proxy_port = ?13, "
        "proxy_username = ?14, notes = ?15 WHERE id = ?1"));
    QV_TRY(update.bind(1, host.id));
    QV_TRY(bind_host_settings(update, 2, host));
    QV_TRY(update.run());
    if (db.changes() == 0)
        return false; // the transaction rolls back: there is no row to hang jump rows on
    QV_TRY(replace_host_jumps(db, host));
    QV_TRY(transaction.commit());
    return true;
}

// The foreign keys do the rest: the host's jumps, bookmarks and forwards go with it, and other
// hosts that jump through it keep an entry with a NULL jump_id.
Result<void> delete_host_row(SqliteConnection& db, HostId id)
{
    return delete_by_id(db, "DELETE FROM hosts WHERE id = ?1", id);
}

// An empty `os` is stored as NULL and clears what was known.
Result<bool> update_host_os(SqliteConnection& db, HostId id, std::optional<OsKind> os)
{
    return update_one(db, "UPDATE hosts SET os = ?2 WHERE id = ?1", id,
                      [&](SqliteStatement& s) { return bind_os(s, 2, os); });
}

Result<bool> update_last_connected_at(SqliteConnection& db, HostId id, std::int64_t unix_seconds)
{
    // Any value here puts the host on the recent list, which load_all sorts by this column.
    return update_one(db, "UPDATE hosts SET last_connected_at = ?2 WHERE id = ?1", id,
                      [&](SqliteStatement& s) { return s.bind(2, unix_seconds); });
}

// The id comes from the caller. A parent has to be stored before its children, because the foreign
// key is checked as the statement ends; a group without a parent gets NULL.
Result<void> insert_group_row(SqliteConnection& db, const GroupRecord& group)
{
    auto insert = QV_TRY(
        db.prepare("INSERT INTO groups (id, name, parent_id, sort_order, expanded) VALUES (?1, ?2, ?3, ?4, ?5)"));
    QV_TRY(insert.bind(1, group.id));
    QV_TRY(bind_group_fields(insert, group));
    return insert.run();
}

Result<bool> update_group_row(SqliteConnection& db, const GroupRecord& group)
{
    return update_one(db, "UPDATE groups SET name = ?2, parent_id = ?3, sort_order = ?4, expanded = ?5 WHERE id = ?1",
                      group.id, [&](SqliteStatement& s) { return bind_group_fields(s, group); });
}

// Cascades through the whole subtree: subgroups, their hosts, and everything that belongs to those
// hosts.
Result<void> delete_group_row(SqliteConnection& db, GroupId id)
{
    return delete_by_id(db, "DELETE FROM groups WHERE id = ?1", id);
}

Result<bool> update_group_expanded(SqliteConnection& db, GroupId id, bool expanded)
{
    return update_one(db, "UPDATE groups SET expanded = ?2 WHERE id = ?1", id,
                      [&](SqliteStatement& s) { return s.bind(2, std::int64_t{expanded ? 1 : 0}); });
}

Result<void> update_all_groups_expanded(SqliteConnection& db, bool expanded)
{
    // Without a WHERE clause this one statement covers all groups, and SQLite applies it
    // completely or not at all.
    auto update = QV_TRY(db.prepare("UPDATE groups SET expanded = ?1"));
    QV_TRY(update.bind(1, std::int64_t{expanded ? 1 : 0}));
    return update.run();
}

// Stores new places in the tree for groups and hosts. Only the parent and sort_order of each
// record are written and its other fields are ignored. One transaction covers both lists, so a
// failure leaves the old tree as it was. A record whose id has no row changes nothing and raises
// no error.
Result<void> move_nodes(SqliteConnection& db, std::span<const GroupRecord> groups, std::span<const HostRecord> hosts)
{
    auto transaction = QV_TRY(SqliteTransaction::begin(db));
    auto group_update = QV_TRY(db.prepare("UPDATE groups SET parent_id = ?2, sort_order = ?3 WHERE id = ?1"));
    for (const auto& group : groups) {
        QV_TRY(group_update.bind(1, group.id));
        QV_TRY(group_update.bind(2, group.parent_id));
        QV_TRY(group_update.bind(3, group.sort_order));
        QV_TRY(group_update.run());
        group_update.reset();
    }
    auto host_update = QV_TRY(db.prepare("UPDATE hosts SET group_id = ?2, sort_order = ?3 WHERE id = ?1"));
    for (const auto& host : hosts) {
        QV_TRY(host_update.bind(1, host.id));
        QV_TRY(host_update.bind(2, host.group_id));
        QV_TRY(host_update.bind(3, host.sort_order));
        QV_TRY(host_update.run());
        host_update.reset();
    }
    return transaction.commit();
}

Result<void> insert_forward_row(SqliteConnection& db, const ForwardRecord& forward)
{
    auto insert = QV_TRY(
        db.prepare("INSERT INTO forwards (id, host_id, name, kind, bind_host, bind_port, target_host, target_port, "
                   "auto_start, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    QV_TRY(insert.bind(1, forward.id));
    QV_TRY(bind_forward_fields(insert, forward));
    return insert.run();
}

Result<bool> update_forward_row(SqliteConnection& db, const ForwardRecord& forward)
{
    // host_id is among the updated columns, so this can also move a forward to another host.
    return update_one(db,
                      "UPDATE forwards SET host_id = ?2, name = ?3, kind = ?4, bind_host = ?5, bind_port = ?6, "
                      "target_host = ?7, target_port = ?8, auto_start = ?9, sort_order = ?10 WHERE id = ?1",
                      forward.id, [&](SqliteStatement& s) { return bind_forward_fields(s, forward); });
}

Result<void> delete_forward_row(SqliteConnection& db, ForwardId id)
{
    return delete_by_id(db, "DELETE FROM forwards WHERE id = ?1", id);
}

// The new bookmark goes to the end: its sort_order is one above the highest in the whole table, so
// 7 gives 8, and an empty table gives 1 through COALESCE. The maximum spans all hosts and sides,
// which leaves gaps within one list, but only the order matters. A bookmark that already exists is
// ignored and keeps its place.
Result<void> insert_bookmark_row(SqliteConnection& db, HostId host, PaneSide side, std::string_view path)
{
    auto insert = QV_TRY(db.prepare("INSERT OR IGNORE INTO bookmarks (host_id, side, path, sort_order) VALUES (?1, ?2, "
                                    "?3, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM bookmarks))"));
    QV_TRY(bind_bookmark_key(insert, host, side, path));
    return insert.run();
}

Result<void> delete_bookmark_row(SqliteConnection& db, HostId host, PaneSide side, std::string_view path)
{
    auto remove = QV_TRY(db.prepare("DELETE FROM bookmarks WHERE host_id = ?1 AND side = ?2 AND path = ?3"));
    QV_TRY(bind_bookmark_key(remove, host, side, path));
    return remove.run();
}

// Numbers the given paths from 0 in their order, so "/b", "/a" become 0 and 1. A bookmark missing
// from `paths` keeps its old number and may end up among the others, so callers should pass the
// full list of that host and side.
Result<void> reorder_bookmark_rows(SqliteConnection& db, HostId host, PaneSide side, std::span<const std::string> paths)
{
    auto transaction = QV_TRY(SqliteTransaction::begin(db));
    auto update =
        QV_TRY(db.prepare("UPDATE bookmarks SET sort_order = ?4 WHERE host_id = ?1 AND side = ?2 AND path = ?3"));
    std::int64_t position = 0;
    for (const auto& path : paths) {
        QV_TRY(bind_bookmark_key(update, host, side, path));
        // A path without a row still uses up a number; the gap does not disturb the order.
        QV_TRY(update.bind(4, position++));
        QV_TRY(update.run());
        update.reset();
    }
    return transaction.commit();
}

// key_path must be set for kind 'key' and empty for the others, or the table's CHECK refuses the
// row. The same holds for the update below.
Result<void> insert_credential_row(SqliteConnection& db, const CredentialRecord& credential)
{
    auto insert = QV_TRY(db.prepare("INSERT INTO credentials (id, keychain_id, name, kind, username, key_path, "
                                    "sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    QV_TRY(insert.bind(1, credential.id));
    QV_TRY(insert.bind(2, std::string_view(credential.keychain_id)));
    QV_TRY(insert.bind(3, std::string_view(credential.name)));
    QV_TRY(insert.bind(4, credential_kind_text(credential.kind)));
    QV_TRY(insert.bind(5, std::string_view(credential.username)));
    QV_TRY(insert.bind(6, credential.key_path));
    QV_TRY(insert.bind(7, credential.sort_order));
    return insert.run();
}

Result<bool> update_credential_row(SqliteConnection& db, const CredentialRecord& credential)
{
    // keychain_id is left out, so the credential keeps the one it was inserted with whatever the
    // record says.
    return update_one(
        db, "UPDATE credentials SET name = ?2, kind = ?3, username = ?4, key_path = ?5, sort_order = ?6 WHERE id = ?1",
        credential.id, [&](SqliteStatement& s) -> Result<void> {
            QV_TRY(s.bind(2, std::string_view(credential.name)));
            QV_TRY(s.bind(3, credential_kind_text(credential.kind)));
            QV_TRY(s.bind(4, std::string_view(credential.username)));
            QV_TRY(s.bind(5, credential.key_path));
            QV_TRY(s.bind(6, credential.sort_order));
            return {};
        });
}

// Hosts that use the credential are kept: they take over its user name and change to a login of
// their own, with or without a password as the flag says. An unknown id changes nothing and
// succeeds.
Result<void> delete_credential_row(SqliteConnection& db, CredentialId id, bool fallback_no_password)
{
    auto transaction = QV_TRY(SqliteTransaction::begin(db));
    // This must come before the delete, since the subquery reads the credential's row and the
    // foreign key refuses to delete a credential in use. The three columns change in one statement
    // because the CHECKs tie them together. For a credential with user "deploy" and the flag
    // false, each of its hosts ends with auth 'password', no credential_id and username "deploy".
    auto move_hosts = QV_TRY(db.prepare("UPDATE hosts SET auth = ?2, credential_id = NULL, username = (SELECT username "
                                        "FROM credentials WHERE id = ?1) WHERE credential_id = ?1"));
    QV_TRY(move_hosts.bind(1, id));
    QV_TRY(move_hosts.bind(2, std::string_view(fallback_no_password ? "no-password" : "password")));
    QV_TRY(move_hosts.run());
    auto remove = QV_TRY(db.prepare("DELETE FROM credentials WHERE id = ?1"));
    QV_TRY(remove.bind(1, id));
    QV_TRY(remove.run());
    // Up to here a failure undoes the change to the hosts as well, so none of them loses its
    // credential while the credential itself remains.
    return transaction.commit();
}

} // namespace quorvex::host
