// quorvex.db on real files: creation, the version rule, the public-id fill,
// the row readers and the statements' transaction rules.

#include "host/database.h"

#include "host_test_support.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quorvex::host {
namespace {

using namespace quorvex::host::testing;
using quorvex::testing_support::read_file;
using quorvex::testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Written out independently of the program's own script, so a change to
// either one shows up here.
const char* const kExpectedSchema[] = {
    "CREATE TABLE groups (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    parent_id INTEGER REFERENCES groups(id) ON DELETE CASCADE,\n"
    "    name TEXT NOT NULL CHECK (name <> ''),\n"
    "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "    expanded INTEGER NOT NULL DEFAULT 1 CHECK (expanded IN (0, 1))\n"
    ") STRICT",
    "CREATE INDEX groups_parent_id ON groups(parent_id)",
    "CREATE TABLE credentials (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    keychain_id TEXT NOT NULL UNIQUE,\n"
    "    name TEXT NOT NULL CHECK (name <> ''),\n"
    "    kind TEXT NOT NULL CHECK (kind IN ('password', 'key', 'agent')),\n"
    "    username TEXT NOT NULL,\n"
    "    key_path TEXT,\n"
    "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "    CHECK ((kind = 'key') = (key_path IS NOT NULL))\n"
    ") STRICT",
    "CREATE TABLE hosts (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    public_id TEXT UNIQUE,\n"
    "    group_id INTEGER REFERENCES groups(id) ON DELETE CASCADE,\n"
    "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "    name TEXT NOT NULL CHECK (name <> ''),\n"
    "    address TEXT NOT NULL CHECK (address <> ''),\n"
    "    port INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535),\n"
    "    auth TEXT NOT NULL CHECK (auth IN ('password', 'no-password', 'credential')),\n"
    "    username TEXT,\n"
    "    credential_id INTEGER REFERENCES credentials(id),\n"
    "    route TEXT NOT NULL DEFAULT 'direct' CHECK (route IN ('direct', 'jump', 'proxy')),\n"
    "    proxy_kind TEXT CHECK (proxy_kind IN ('http', 'socks5')),\n"
    "    proxy_host TEXT,\n"
    "    proxy_port INTEGER CHECK (proxy_port BETWEEN 1 AND 65535),\n"
    "    proxy_username TEXT,\n"
    "    notes TEXT NOT NULL DEFAULT '',\n"
    "    os TEXT,\n"
    "    last_connected_at INTEGER,\n"
    "    CHECK ((auth = 'credential') = (credential_id IS NOT NULL)),\n"
    "    CHECK ((auth = 'credential') = (username IS NULL)),\n"
    "    CHECK ((route = 'proxy') = (proxy_kind IS NOT NULL)),\n"
    "    CHECK ((proxy_kind IS NULL) = (proxy_host IS NULL) AND (proxy_kind IS NULL) = (proxy_port IS NULL)),\n"
    "    CHECK (proxy_kind IS NOT NULL OR proxy_username IS NULL)\n"
    ") STRICT",
    "CREATE INDEX hosts_group_id ON hosts(group_id)",
    "CREATE INDEX hosts_credential_id ON hosts(credential_id)",
    "CREATE TABLE host_jumps (\n"
    "    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,\n"
    "    position INTEGER NOT NULL CHECK (position >= 0),\n"
    "    jump_id INTEGER REFERENCES hosts(id) ON DELETE SET NULL,\n"
    "    PRIMARY KEY (host_id, position),\n"
    "    CHECK (jump_id <> host_id)\n"
    ") STRICT, WITHOUT ROWID",
    "CREATE INDEX host_jumps_jump_id ON host_jumps(jump_id)",
    "CREATE TABLE bookmarks (\n"
    "    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,\n"
    "    side TEXT NOT NULL CHECK (side IN ('local', 'remote')),\n"
    "    path TEXT NOT NULL,\n"
    "    sort_order INTEGER NOT NULL,\n"
    "    PRIMARY KEY (host_id, side, path)\n"
    ") STRICT, WITHOUT ROWID",
    "CREATE TABLE forwards (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,\n"
    "    name TEXT NOT NULL DEFAULT '',\n"
    "    kind TEXT NOT NULL CHECK (kind IN ('local', 'remote', 'dynamic')),\n"
    "    bind_host TEXT NOT NULL,\n"
    "    bind_port INTEGER NOT NULL CHECK (bind_port BETWEEN 1 AND 65535),\n"
    "    target_host TEXT,\n"
    "    target_port INTEGER,\n"
    "    auto_start INTEGER NOT NULL DEFAULT 0 CHECK (auto_start IN (0, 1)),\n"
    "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "    CHECK ((kind = 'dynamic' AND target_host IS NULL AND target_port IS NULL) OR (kind <> 'dynamic' AND "
    "target_host IS NOT NULL AND target_port BETWEEN 1 AND 65535))\n"
    ") STRICT",
    "CREATE INDEX forwards_host_id ON forwards(host_id)",
};

// The length test comes first, so an empty string or a 17-letter one fails even when its letters
// are all allowed. A hyphen or underscore also fails, as neither is in the alphabet.
bool is_public_id(const std::string& id)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return id.size() == 16 && id.find_first_not_of(kAlphabet) == std::string::npos;
}

// Gives a test its own temporary directory, so that no database file is shared between tests.
// `dir` must stay declared before `path`, because members are initialized in that order and `path`
// is built from `dir`.
class DatabaseFile : public ::testing::Test
{
protected:
    TempDir dir{"qv-host-db"};
    std::filesystem::path path = dir / "quorvex.db";

    // Uses EXPECT because an ASSERT cannot return from a function that yields a value. If the open
    // fails, the test is marked failed and goes on with a default-constructed connection, so later
    // failures in the same test may just follow from the first one.
    SqliteConnection open_current()
    {
        auto db = open_database(path);
        EXPECT_THAT(db, Succeeded());
        return db ? std::move(*db) : SqliteConnection();
    }
};

TEST_F(DatabaseFile, FreshFileGetsSchemaVersionWalAndForeignKeys)
{
    auto db = open_current();
    // The version cases further down use 12 and 14, the neighbours of this number, and the loose
    // schema sets 13 as well. Raising the schema version means changing all of them together.
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 13);
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    // SQLite keeps this setting per connection and not in the file, so the open has to switch it
    // on each time. The cascade tests at the end rest on it.
    EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
    // The filter drops the indexes SQLite makes by itself for UNIQUE columns such as keychain_id,
    // whose sql is NULL. Ordering by rowid gives creation order, so the expected list checks the
    // order of the statements as well as their text.
    const auto statements = query_rows(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
    EXPECT_THAT(statements, ::testing::ElementsAreArray(kExpectedSchema));
    // Must run while `db` is still open: SQLite normally removes the -wal file when the last
    // connection closes.
    EXPECT_TRUE(std::filesystem::exists(dir / "quorvex.db-wal"));
}

TEST_F(DatabaseFile, ReopeningACurrentFileKeepsItsContents)
{
    {
        // The inner scope closes this connection before the second open, so the row is read back
        // from disk by a fresh connection. The id is given here, so the public-id fill has nothing
        // to do for this row.
        auto db = open_current();
        exec(db, "INSERT INTO hosts (id, public_id, name, address, port, auth, username) "
                 "VALUES (1, 'AAAAAAAAAAAAAAAA', 'web', 'h', 22, 'password', 'u')");
    }
    auto db = open_current();
    EXPECT_THAT(query_rows(db, "SELECT id, public_id FROM hosts"), ElementsAre("1|AAAAAAAAAAAAAAAA"));
}

// One stored version that the open must refuse, with the full text it must give. Version 0 is not
// a case here, because a file with 0 is treated as new and gets the schema.
struct VersionCase {
    const char* name;
    std::int64_t version;
    const char* message;
};

// The older text covers numbers below 13 other than 0, so -1 is refused like 12 and not taken for
// a new file. The newer text names both the file's version and the highest supported one, 14 and
// 13.
const VersionCase kRefusedVersions[] = {
    {"older", 12, "数据库来自 Quorvex 的早期开发版本（结构版本 12），无法升级"},
    {"newer", 14, "数据库来自更新版本的 Quorvex（结构版本 14，本版本支持到 13），请安装最新版本"},
    {"negative", -1, "数据库来自 Quorvex 的早期开发版本（结构版本 -1），无法升级"},
};

class RefusedVersion : public DatabaseFile, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(RefusedVersion, FailsWithItsTextAndLeavesTheFileAlone)
{
    {
        // Already in WAL mode, so that the open's journal-mode step has nothing to change.
        auto db = open_raw(path);
        exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7); PRAGMA "
                 "user_version = " +
                     std::to_string(GetParam().version) + ";");
    }
    // Read after the scope above has closed its connection. That close moves the WAL content into
    // the main file, so these bytes already hold the table, the row and the version.
    const std::string before = read_file(path);
    auto db = open_database(path);
    EXPECT_THAT(db, FailsWith(ErrorKind::Database, GetParam().message));
    db = fail(ErrorKind::Internal, ""); // closes the connection before the bytes are compared
    EXPECT_EQ(read_file(path), before);
}

// The case's name becomes part of the test's name, so it may hold just letters, digits and
// underscores and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(All, RefusedVersion, ::testing::ValuesIn(kRefusedVersions),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw file has user_version 0, so the open goes on to create the schema and meets the existing
// groups table. Afterwards the file must hold that one table and still say version 0. A version of
// 13 here would make the next open accept a file without its tables.
TEST_F(DatabaseFile, SchemaBatchOnAFileWithAGroupsTableLeavesNothingBehind)
{
    {
        auto db = open_raw(path);
        exec(db, "CREATE TABLE groups (x TEXT)");
    }
    EXPECT_THAT(open_database(path), FailsWith(ErrorKind::Database, HasSubstr("already exists")));
    auto db = open_raw(path);
    // Needs no filter on sql, since a plain TEXT column without constraints brings no automatic
    // index into sqlite_master.
    EXPECT_THAT(query_rows(db, "SELECT name FROM sqlite_master"), ElementsAre("groups"));
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 0);
}

// Leaves a closed, current file with five hosts, of which 1, 3, 4 and 5 have no public id. The
// rows go in after the open has done its fill, so the ids stay missing until a test opens the file
// again. The UNIQUE column accepts the four NULLs because SQLite treats NULLs as different from
// one another.
class PublicIdFill : public DatabaseFile
{
protected:
    void SetUp() override
    {
        auto db = open_current();
        exec(db, "INSERT INTO hosts (id, public_id, name, address, port, auth, username) VALUES "
                 "(1, NULL, 'a', 'h', 22, 'password', 'u'), (2, 'KeepThisIdAbc123', 'b', 'h', 22, 'password', 'u'),"
                 "(3, NULL, 'c', 'h', 22, 'password', 'u'), (4, NULL, 'd', 'h', 22, 'password', 'u'),"
                 "(5, NULL, 'e', 'h', 22, 'password', 'u')");
    }
};

TEST_F(PublicIdFill, EveryMissingIdIsFilledDistinctFromTheAlphabet)
{
    // This open is the step under test: it fills the ids before the query reads them.
    auto db = open_current();
    const auto ids = query_rows(db, "SELECT public_id FROM hosts ORDER BY id");
    ASSERT_EQ(ids.size(), 5u);
    // Index 1 is host 2, as the rows are ordered by id. Its id existed before the open and must
    // survive the fill.
    EXPECT_EQ(ids[1], "KeepThisIdAbc123");
    // An id left unfilled would come back from query_rows as the text NULL, which is too short to
    // pass.
    for (const auto& id : ids)
        EXPECT_TRUE(is_public_id(id)) << id;
    // A set drops duplicates, so five entries mean that the four new ids differ from one another
    // and from the one that was kept.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 5u);
}

TEST_F(PublicIdFill, AFailureFillsNoneAndFailsTheOpen)
{
    {
        // Opened raw on purpose: open_database would fill the ids before the trigger exists. The
        // trigger refuses host 4 alone, so updates of other hosts can succeed before the failure
        // comes.
        auto db = open_raw(path);
        exec(db, "CREATE TRIGGER refuse_fill BEFORE UPDATE OF public_id ON hosts WHEN NEW.id = 4 "
                 "BEGIN SELECT RAISE(ABORT, 'fill refused'); END");
    }
    EXPECT_THAT(open_database(path), FailsWith(ErrorKind::Database, "fill refused"));
    auto db = open_raw(path);
    // ABORT undoes just the statement that it stops. Ids written by earlier statements for hosts 1
    // or 3, for example, would remain unless the open rolled them back too, and the count would
    // then be below 4.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM hosts WHERE public_id IS NULL"), 4);

    // With the trigger gone the same file opens and all four ids are filled, so a failed fill can
    // be repeated on the next open.
    exec(db, "DROP TRIGGER refuse_fill");
    auto reopened = open_current();
    EXPECT_EQ(query_int(reopened, "SELECT count(*) FROM hosts WHERE public_id IS NULL"), 0);
}

// A file the program did not write: the same tables without types or
// constraints, so that damaged values can be stored.
constexpr const char* kLooseSchema = R"sql(
CREATE TABLE groups (id, name, parent_id, sort_order, expanded);
CREATE TABLE credentials (id, keychain_id, name, kind, username, key_path, sort_order);
CREATE TABLE hosts (id, public_id, group_id, sort_order, name, address, port, auth, username, credential_id, route,
                    proxy_kind, proxy_host, proxy_port, proxy_username, notes, os, last_connected_at);
CREATE TABLE host_jumps (host_id, position, jump_id);
CREATE TABLE bookmarks (host_id, side, path, sort_order);
CREATE TABLE forwards (id, host_id, name, kind, bind_host, bind_port, target_host, target_port, auto_start, sort_order);
PRAGMA user_version = 13;
)sql";

// Ends in VALUES, so a case appends its row tuples directly. A tuple needs 17 values in this
// order; last_connected_at is left out and stays NULL.
constexpr const char* kHostColumns =
    "INSERT INTO hosts (id, public_id, group_id, sort_order, name, address, port, auth, username, credential_id, "
    "route, proxy_kind, proxy_host, proxy_port, proxy_username, notes, os) VALUES ";

// One damaged or odd file and what load_all must make of it. A case sets either `error` or
// `check`: with an error the check is never called and may be null, without one it must be set,
// because calling an empty std::function throws.
struct ReaderCase {
    const char* name;
    std::string rows;  // SQL run on the loose file
    const char* error; // non-null: the load fails with this text
    std::function<void(const LoadedRecords&)> check;
};

// The cases draw a line between two kinds of damage. An unknown word in a text column costs at
// most that row or falls back to a default, while a value of the wrong type, a port out of range
// or invalid UTF-8 fails the whole load.
const ReaderCase kReaderCases[] = {
    {"unknown_bookmark_side_is_skipped",
     "INSERT INTO bookmarks VALUES (1, 'Local', '/a', 1), (1, 'remote', '/b', 2), (1, 'local', '/c', 3)", nullptr,
     [](const LoadedRecords& r) {
         // The side is compared with case, so 'Local' is unknown and its row is dropped, leaving
         // two of three. The ASSERT leaves just this lambda, which is enough to protect the
         // indexing below.
         ASSERT_EQ(r.bookmark_rows.size(), 2u);
         EXPECT_EQ(r.bookmark_rows[0], (BookmarkRow{1, PaneSide::Remote, "/b"}));
         EXPECT_EQ(r.bookmark_rows[1], (BookmarkRow{1, PaneSide::Local, "/c"}));
     }},
    {"unknown_forward_kind_is_skipped",
     "INSERT INTO forwards VALUES (1, 1, 'x', 'tunnel', 'localhost', 80, NULL, NULL, 0, 0), "
     "(2, 1, 'y', 'dynamic', 'localhost', 1080, 'h', 9, 1, 1)",
     nullptr,
     [](const LoadedRecords& r) {
         // The row with kind 'tunnel' is dropped although its other values are usable, and the
         // load still succeeds.
         ASSERT_EQ(r.forwards.size(), 1u);
         EXPECT_EQ(r.forwards[0].id, 2);
         EXPECT_EQ(r.forwards[0].target, (ForwardTarget{"h", 9})); // kept even for a dynamic forward
         EXPECT_TRUE(r.forwards[0].auto_start);
     }},
    {"unknown_credential_kind_is_skipped",
     "INSERT INTO credentials VALUES (1, 'k1', 'a', 'token', 'u', NULL, 0), (2, 'k2', 'b', 'agent', 'u', '/p', 1)",
     nullptr,
     [](const LoadedRecords& r) {
         // The 'token' row is dropped without an error, so the record at index 0 is the one with
         // id 2.
         ASSERT_EQ(r.credentials.size(), 1u);
         EXPECT_EQ(r.credentials[0].id, 2);
         EXPECT_EQ(r.credentials[0].key_path, "/p"); // taken whatever the kind
     }},
    {"unknown_host_texts_fall_back",
     std::string(kHostColumns) +
         "(1, NULL, NULL, 0, 'a', 'h', 22, 'weird', NULL, NULL, 'teleport', NULL, NULL, NULL, NULL, '', 'Ubuntu'),"
         "(2, 'P2', NULL, 0, 'b', 'h', 22, 'password', 'u', NULL, 'proxy', 'ftp', 'p', 8080, NULL, '', 'netbsd'),"
         "(3, 'P3', NULL, 0, 'c', 'h', 22, 'no-password', 'u', NULL, 'proxy', 'socks5', 'p', NULL, NULL, '', NULL),"
         "(4, 'P4', NULL, 0, 'd', 'h', 22, 'password', 'u', 9, 'proxy', 'http', 'p', 3128, 'pu', '', 'ubuntu')",
     nullptr,
     [](const LoadedRecords& r) {
         ASSERT_EQ(r.hosts.size(), 4u);
         // A NULL id is read as an empty string here, since the test uses a raw connection that
         // fills nothing.
         EXPECT_EQ(r.hosts[0].public_id, "");
         // An unknown auth word counts as a login with a password, not as one without.
         EXPECT_FALSE(r.hosts[0].no_password);
         EXPECT_TRUE(std::holds_alternative<DirectRoute>(r.hosts[0].route));
         // The name is matched with case: 'Ubuntu' gives no system, while 'ubuntu' in the fourth
         // row gives OsKind::Ubuntu.
         EXPECT_EQ(r.hosts[0].os, std::nullopt);
         // The route says proxy, but 'ftp' is no known proxy kind, so the host falls back to a
         // direct route although proxy host and port are present.
         EXPECT_TRUE(std::holds_alternative<DirectRoute>(r.hosts[1].route));
         EXPECT_EQ(r.hosts[1].os, OsKind::Netbsd);
         // Here the kind is known but the port is NULL. An incomplete proxy is also read as a
         // direct route, and the rest of the row, such as the login, is still used.
         EXPECT_TRUE(std::holds_alternative<DirectRoute>(r.hosts[2].route));
         EXPECT_TRUE(r.hosts[2].no_password);
         EXPECT_EQ(r.hosts[3].credential_id, 9); // taken whatever auth says
         EXPECT_EQ(r.hosts[3].route, HostRoute(HostProxy{ProxyKind::Http, "p", 3128, "pu"}));
         EXPECT_EQ(r.hosts[3].os, OsKind::Ubuntu);
     }},
    {"text_in_an_integer_column_fails",
     std::string(kHostColumns) +
         "(1, 'P', NULL, 0, 'a', 'h', 'twenty-two', 'password', 'u', NULL, 'direct', NULL, NULL, NULL, NULL, '', NULL)",
     "column port: expected an integer, found text", nullptr},
    {"port_above_u16_fails",
     std::string(kHostColumns) +
         "(1, 'P', NULL, 0, 'a', 'h', 70000, 'password', 'u', NULL, 'direct', NULL, NULL, NULL, NULL, '', NULL)",
     "column port: 70000 is not a valid port number", nullptr},
    {"negative_bind_port_fails", "INSERT INTO forwards VALUES (1, 1, 'x', 'local', 'l', -1, 'h', 80, 0, 0)",
     "column bind_port: -1 is not a valid port number", nullptr},
    {"integer_in_a_text_column_fails", "INSERT INTO groups VALUES (1, 42, NULL, 0, 1)",
     "column name: expected text, found an integer", nullptr},
    {"flag_stored_as_text_fails", "INSERT INTO groups VALUES (1, 'g', NULL, 0, 'yes')",
     "column expanded: expected an integer, found text", nullptr},
    {"invalid_utf8_fails", "INSERT INTO groups VALUES (1, CAST(x'ff41' AS TEXT), NULL, 0, 1)",
     "column name: text is not valid UTF-8", nullptr},
    {"jump_positions_only_order_entries",
     std::string(kHostColumns) +
         "(1, 'P1', NULL, 0, 'a', 'h', 22, 'password', 'u', NULL, 'jump', NULL, NULL, NULL, NULL, '', NULL),"
         "(2, 'P2', NULL, 0, 'b', 'h', 22, 'password', 'u', NULL, 'direct', NULL, NULL, NULL, NULL, '', NULL);"
         "INSERT INTO host_jumps VALUES (1, 5, NULL), (1, 0, 2), (2, 0, 1)",
     nullptr,
     [](const LoadedRecords& r) {
         // The rows are stored with position 5 first, so this order can't come from insertion.
         // Position 0 gives host 2 and position 5 the empty entry, and the gap between them adds
         // no entries.
         EXPECT_EQ(r.hosts[0].route, HostRoute(JumpRoute{{2, std::nullopt}}));
         EXPECT_TRUE(std::holds_alternative<DirectRoute>(r.hosts[1].route)); // its jump row is ignored
     }},
};

class RowReaders : public DatabaseFile, public ::testing::WithParamInterface<ReaderCase>
{
};

TEST_P(RowReaders, Cases)
{
    {
        auto raw = open_raw(path);
        // The columns of this schema have no type, so SQLite stores 'twenty-two' or 42 just as
        // given. The program's own STRICT tables would refuse such values before a reader could
        // see them.
        exec(raw, kLooseSchema);
        exec(raw, GetParam().rows);
    }
    // A plain connection: open_database would fill the missing public ids.
    auto db = open_raw(path);
    auto loaded = load_all(db);
    // Error cases must return here, because their `check` is null. For the others the ASSERT below
    // stops the test before a failed result is dereferenced.
    if (GetParam().error) {
        EXPECT_THAT(loaded, FailsWith(ErrorKind::Database, GetParam().error));
        return;
    }
    ASSERT_THAT(loaded, Succeeded());
    GetParam().check(*loaded);
}

INSTANTIATE_TEST_SUITE_P(All, RowReaders, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Statements : public DatabaseFile
{
protected:
    // The base fixture is built first, so `path` is ready when this opens the file. On the way out
    // the connection closes before the base removes the directory.
    SqliteConnection db = open_current();

    // Builds a host with the test support's default settings, which are stored as login root with
    // a password and a direct route. Tests then change the fields they care about.
    HostRecord host(HostId id, std::string name)
    {
        HostRecord h = HostRecord::from_settings(id, testing::host_settings(std::move(name)));
        return h;
    }
};

TEST_F(Statements, HostRowsEncodeLoginAndRoute)
{
    // Has to come before the hosts, as hosts.credential_id refers to this row and foreign keys are
    // enforced.
    ASSERT_THAT(insert_credential_row(db, CredentialRecord{1, "KC", "cred", CredentialKind::Key, "deploy", "/k", 0}),
                Succeeded());
    HostRecord with_credential = host(1, "a");
    with_credential.credential_id = 1;
    // Set on the record but not expected in the row: the schema demands a NULL username exactly
    // when auth is 'credential', so the insert must leave it out.
    with_credential.username = "deploy";
    HostRecord no_password = host(2, "b");
    // An empty username must be stored as empty text and not as NULL, which the same CHECK would
    // refuse for a login without a credential. It shows as the empty field between the bars in row
    // 2 below.
    no_password.username = "";
    no_password.no_password = true;
    no_password.route = HostProxy{ProxyKind::Socks5, "proxy", 1080, std::nullopt};
    HostRecord jump = host(3, "c");
    // The entries become positions 0, 1 and 2, with NULL for the empty one. Host 3 is inserted
    // last because its chain refers to hosts 1 and 2, which must already exist.
    jump.route = JumpRoute{{1, std::nullopt, 2}};
    jump.os = OsKind::Alpine;
    for (const auto& h : {with_credential, no_password, jump})
        ASSERT_THAT(insert_host_row(db, h), Succeeded());

    EXPECT_THAT(query_rows(db, "SELECT id, auth, username, credential_id, route, proxy_kind, proxy_host, proxy_port, "
                               "proxy_username, os, last_connected_at FROM hosts ORDER BY id"),
                ElementsAre("1|credential|NULL|1|direct|NULL|NULL|NULL|NULL|NULL|NULL",
                            "2|no-password||NULL|proxy|socks5|proxy|1080|NULL|NULL|NULL",
                            "3|password|root|NULL|jump|NULL|NULL|NULL|NULL|alpine|NULL"));
    EXPECT_THAT(query_rows(db, "SELECT host_id, position, jump_id FROM host_jumps ORDER BY position"),
                ElementsAre("3|0|1", "3|1|NULL", "3|2|2"));

    // A later save rewrites the chain from position 0; a direct route leaves no jump rows.
    jump.route = JumpRoute{{2}};
    ASSERT_THAT(update_host_row(db, jump), HasValue(true));
    // The old chain had three rows. Seeing just 3|0|2 shows that positions 1 and 2 were deleted
    // and not merely position 0 overwritten.
    EXPECT_THAT(query_rows(db, "SELECT host_id, position, jump_id FROM host_jumps"), ElementsAre("3|0|2"));
    jump.route = DirectRoute{};
    ASSERT_THAT(update_host_row(db, jump), HasValue(true));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM host_jumps"), 0);
    EXPECT_EQ(query_text(db, "SELECT os FROM hosts WHERE id = 3"), "alpine"); // the update leaves os alone
}

TEST_F(Statements, UpdatesReportWhetherTheRowExists)
{
    // A missing row is a successful call with the value false, not an error. Callers must look at
    // the value to notice it.
    EXPECT_THAT(update_host_row(db, host(9, "ghost")), HasValue(false));
    EXPECT_THAT(update_group_row(db, GroupRecord{9, "g", std::nullopt, 0, true}), HasValue(false));
    // Unlike the updates, deleting a missing host is plain success. The count below also shows
    // that the update of host 9 did not insert it.
    EXPECT_THAT(delete_host_row(db, 9), Succeeded());
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM hosts"), 0);
}

TEST_F(Statements, DuplicatePublicIdFailsAndLeavesNoJumpRows)
{
    HostRecord first = host(1, "a");
    ASSERT_THAT(insert_host_row(db, first), Succeeded());
    HostRecord second = host(2, "b");
    // Makes the second insert break the UNIQUE rule. The jump route gives that insert a child row,
    // 2|0|1, which would be left in host_jumps if the two were not written as a unit.
    second.public_id = first.public_id;
    second.route = JumpRoute{{1}};
    EXPECT_THAT(insert_host_row(db, second), FailsWith(ErrorKind::Database, HasSubstr("UNIQUE constraint failed")));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM host_jumps"), 0);
}

// A new bookmark gets the largest sort_order in the whole table plus one, whatever its host or
// side. The numbers therefore have gaps within one list, and just their order matters.
TEST_F(Statements, BookmarkSortOrdersCountOverTheWholeTable)
{
    ASSERT_THAT(insert_host_row(db, host(1, "a")), Succeeded());
    ASSERT_THAT(insert_host_row(db, host(2, "b")), Succeeded());
    ASSERT_THAT(insert_bookmark_row(db, 1, PaneSide::Local, "/a"), Succeeded());
    ASSERT_THAT(insert_bookmark_row(db, 1, PaneSide::Remote, "/b"), Succeeded());
    ASSERT_THAT(insert_bookmark_row(db, 1, PaneSide::Local, "/c"), Succeeded());
    ASSERT_THAT(insert_bookmark_row(db, 1, PaneSide::Local, "/a"), Succeeded()); // already there: unchanged
    // The repeated insert of /a neither adds a row nor moves it to the end: it keeps 1, and no 4
    // appears.
    EXPECT_THAT(query_rows(db, "SELECT side, path, sort_order FROM bookmarks ORDER BY sort_order"),
                ElementsAre("local|/a|1", "remote|/b|2", "local|/c|3"));
    const std::vector<std::string> order{"/c", "/a"};
    // Writes the list index as sort_order, so /c gets 0 and /a gets 1. The remote /b is not on
    // this side and keeps 2.
    ASSERT_THAT(reorder_bookmark_rows(db, 1, PaneSide::Local, order), Succeeded());
    ASSERT_THAT(insert_bookmark_row(db, 2, PaneSide::Remote, "/z"), Succeeded());
    // The largest value is now 2, so /z gets 3 although it is the first bookmark of host 2.
    // Counting rows would have given 4, and counting per host would have given 1.
    EXPECT_THAT(query_rows(db, "SELECT host_id, path, sort_order FROM bookmarks ORDER BY host_id, sort_order"),
                ElementsAre("1|/c|0", "1|/a|1", "1|/b|2", "2|/z|3"));
}

TEST_F(Statements, DeletingACredentialMovesItsHostsFirst)
{
    ASSERT_THAT(insert_credential_row(db, CredentialRecord{1, "K1", "key", CredentialKind::Key, "deploy", "/k", 0}),
                Succeeded());
    for (HostId id : {1, 2}) {
        HostRecord h = host(id, "h" + std::to_string(id));
        h.credential_id = 1;
        ASSERT_THAT(insert_host_row(db, h), Succeeded());
    }
    // The reference from hosts to credentials has no ON DELETE action, so SQLite refuses to remove
    // a credential in use. This is why delete_credential_row has to change the hosts before it
    // deletes.
    EXPECT_THAT(db.execute("DELETE FROM credentials WHERE id = 1"),
                FailsWith(ErrorKind::Database, HasSubstr("FOREIGN KEY constraint failed")));

    // Stops the delete itself and lets the change to the hosts go ahead, so the failure falls
    // between the two steps. A TEMP trigger belongs to this connection and is not stored in the
    // file.
    exec(db, "CREATE TEMP TRIGGER refuse BEFORE DELETE ON credentials BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THAT(delete_credential_row(db, 1, true), FailsWith(ErrorKind::Database, "refused"));
    // Both hosts still point at the credential, so their change was rolled back with the failed
    // delete. Otherwise they would have lost their login while the credential stayed.
    EXPECT_THAT(query_rows(db, "SELECT auth, username, credential_id FROM hosts"),
                ElementsAre("credential|NULL|1", "credential|NULL|1"));

    exec(db, "DROP TRIGGER refuse");
    ASSERT_THAT(delete_credential_row(db, 1, true), Succeeded());
    // The username comes from the credential, since the host rows held NULL. The columns auth,
    // username and credential_id have to change in one statement, because the CHECKs tie them
    // together and would refuse a half-changed row.
    EXPECT_THAT(query_rows(db, "SELECT auth, username, credential_id FROM hosts"),
                ElementsAre("no-password|deploy|NULL", "no-password|deploy|NULL"));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM credentials"), 0);
}

// Builds a chain from group 1 to child group 2 to host 1 with a forward and a bookmark, plus host
// 2 outside the groups that jumps through host 1. Deleting group 1 must then reach everything
// below it through the foreign keys. Rows are inserted parents first for the same reason.
TEST_F(Statements, ForeignKeysCascadeAndEmptyJumpEntries)
{
    ASSERT_THAT(insert_group_row(db, GroupRecord{1, "top", std::nullopt, 0, true}), Succeeded());
    ASSERT_THAT(insert_group_row(db, GroupRecord{2, "child", 1, 0, true}), Succeeded());
    HostRecord inside = host(1, "inside");
    inside.group_id = 2;
    ASSERT_THAT(insert_host_row(db, inside), Succeeded());
    HostRecord outside = host(2, "outside");
    outside.route = JumpRoute{{1}};
    ASSERT_THAT(insert_host_row(db, outside), Succeeded());
    // The empty target has to become NULL in both target columns, as the CHECK allows nothing else
    // for a dynamic forward.
    ASSERT_THAT(insert_forward_row(db, ForwardRecord{1, 1, "f", ForwardKind::Dynamic, "l", 1080, {}, false, 0}),
                Succeeded());
    ASSERT_THAT(insert_bookmark_row(db, 1, PaneSide::Remote, "/srv"), Succeeded());

    ASSERT_THAT(delete_group_row(db, 1), Succeeded());
    EXPECT_THAT(query_rows(db, "SELECT id FROM groups"), ElementsAre());
    EXPECT_THAT(query_rows(db, "SELECT id FROM hosts"), ElementsAre("2"));
    // The jump entry stays and loses just its host, because jump_id is SET NULL and not CASCADE.
    // Host 2 thus keeps a visible empty hop and does not silently turn into a shorter chain.
    EXPECT_THAT(query_rows(db, "SELECT host_id, position, jump_id FROM host_jumps"), ElementsAre("2|0|NULL"));
    // Counts are never negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM forwards") + query_int(db, "SELECT count(*) FROM bookmarks"), 0);
}

} // namespace
} // namespace quorvex::host
