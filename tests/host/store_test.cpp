// HostStore over real files: loading, write-through of every edit (checked by
// reloading the file), failure reports, the tree order and moves.

#include "host/store.h"

#include "host/database.h"
#include "host_test_support.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quorvex::host {
namespace {

using namespace quorvex::host::testing;
using quorvex::testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Everything a store holds that the file keeps, in an order independent of
// list order, for comparing a live store with one reloaded from its file.
struct StoredState {
    std::vector<GroupRecord> groups;
    std::vector<HostRecord> hosts;
    std::vector<CredentialRecord> credentials;
    std::vector<ForwardRecord> forwards;
    // Kept in the store's own order, newest first, because here the order itself is part of what
    // must survive a reload.
    std::vector<HostId> recent;
    // The key pairs a host id with the pane side cast to int. Each list keeps its order, so a
    // reorder that was not saved shows up as a difference.
    std::map<std::pair<HostId, int>, std::vector<std::string>> bookmarks;

    bool operator==(const StoredState&) const = default;
};

// Takes the vector by value, so the sort works on a copy and never touches the store's list. Ids
// are unique within one kind of record, so the result has just one possible order.
template <typename T> std::vector<T> by_id(std::vector<T> records)
{
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return records;
}

StoredState stored_state(const HostStore& store)
{
    StoredState state;
    state.groups = by_id(store.groups());
    state.hosts = by_id(store.hosts());
    for (auto& h : state.hosts)
        h.connection_state = HostConnectionState::Idle; // memory only
    state.credentials = by_id(store.credentials());
    state.forwards = by_id(store.forwards());
    state.recent = store.recent_host_ids();
    // Bookmarks can only be asked for by host and side, so the loop visits both sides of each
    // host. Bookmarks left in the file for a host that is gone would not be seen here.
    for (const auto& h : store.hosts()) {
        for (PaneSide side : {PaneSide::Local, PaneSide::Remote}) {
            const auto& paths = store.bookmarks(h.id, side);
            // Empty lists are left out, so a side whose last bookmark was deleted compares equal
            // to a side that never had one.
            if (!paths.empty())
                state.bookmarks[{h.id, static_cast<int>(side)}] = paths;
        }
    }
    return state;
}

// GoogleTest finds this overload by argument lookup and uses it when a comparison fails. A missing
// parent, group or credential prints as -1. Credentials, forwards, bookmarks and recent hosts
// appear as counts only, so two unequal states can still print the same text.
void PrintTo(const StoredState& s, std::ostream* os)
{
    *os << "{groups:";
    for (const auto& g : s.groups)
        *os << " " << g.id << ":" << g.name << "/" << g.parent_id.value_or(-1) << "#" << g.sort_order
            << (g.expanded ? "+" : "-");
    *os << "; hosts:";
    for (const auto& h : s.hosts)
        *os << " " << h.id << ":" << h.name << "/" << h.group_id.value_or(-1) << "#" << h.sort_order
            << " user=" << h.username << " cred=" << h.credential_id.value_or(-1) << " route=" << h.route.index();
    *os << "; credentials: " << s.credentials.size() << "; forwards: " << s.forwards.size()
        << "; bookmark lists: " << s.bookmarks.size() << "; recent: " << s.recent.size() << "}";
}

// A file with two levels of groups, credentials, a jump host chain, a proxy
// host, forwards and bookmarks, all written through the store itself.
//   groups: 1 "ops" (top), 2 "db" (in 1), 3 "lab" (top)
//   credentials: 1 password "shared", 2 key "deploy-key" (/keys/id)
//   hosts: 1 "bastion" in 1, 2 "db1" in 2 with credential 2,
//          3 "app" at the top via [1, 2], 4 "edge" at the top via a proxy with user
//   forwards: 1 local on 1, 2 dynamic on 3; bookmarks on host 1
class StoreFile : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse. path needs dir to exist already,
    // and the store must be gone before the directory object is.
    TempDir dir{"qv-host-store"};
    std::filesystem::path path = dir / "quorvex.db";
    std::unique_ptr<HostStore> store;

    void SetUp() override
    {
        store = load_store(path);
        ASSERT_TRUE(store);
        // Each call returns a later second, the first being 1'700'000'001. Two connections
        // recorded in one test thus get different times, and their order can be rebuilt from the
        // file.
        store->set_clock([this] { return ++m_now; });
        // The ids are asserted one by one because the edit cases and tests below name records by
        // literal id. A fatal failure here keeps GoogleTest from running the test body.
        ASSERT_EQ(store->create_group("ops", std::nullopt), 1);
        ASSERT_EQ(store->create_group("db", 1), 2);
        ASSERT_EQ(store->create_group("lab", std::nullopt), 3);
        ASSERT_EQ(store->create_credential({"shared", CredentialKind::Password, "admin", std::nullopt}), 1);
        ASSERT_EQ(store->create_credential({"deploy-key", CredentialKind::Key, "deploy", "/keys/id"}), 2);
        auto bastion = host_settings("bastion", "10.0.0.1");
        bastion.group_id = 1;
        ASSERT_EQ(store->create_host(bastion), 1);
        auto db1 = host_settings("db1", "10.0.1.1");
        db1.group_id = 2;
        db1.credential_id = 2;
        ASSERT_EQ(store->create_host(db1), 2);
        auto app = host_settings("app", "10.0.2.1");
        // The chain names hosts 1 and 2, which sit in groups 1 and 2. Deleting either host, or
        // group 1, therefore also has to change this host at the top level.
        app.route = JumpRoute{{1, 2}};
        ASSERT_EQ(store->create_host(app), 3);
        auto edge = host_settings("edge", "10.0.3.1");
        edge.route = HostProxy{ProxyKind::Http, "proxy.lan", 3128, "pu"};
        ASSERT_EQ(store->create_host(edge), 4);
        ASSERT_EQ(
            store->create_forward({1, "web", ForwardKind::Local, "127.0.0.1", 8080, ForwardTarget{"web", 80}, true}),
            1);
        ASSERT_EQ(store->create_forward({3, "socks", ForwardKind::Dynamic, "127.0.0.1", 1080, std::nullopt, false}), 2);
        ASSERT_TRUE(store->add_bookmark(1, PaneSide::Local, "/home"));
        ASSERT_TRUE(store->add_bookmark(1, PaneSide::Local, "/tmp"));
        ASSERT_TRUE(store->add_bookmark(1, PaneSide::Remote, "/srv"));
        ASSERT_TRUE(store->add_bookmark(1, PaneSide::Remote, "/var/log"));
        // Created last, so the events of the seeding above are not recorded and a test sees only
        // its own.
        recorder = std::make_unique<EventRecorder>(*store);
    }

    // Opens a second store on the same file while the first is still open, so it sees only what
    // has been committed. A failed load gives an empty state, which cannot equal the seeded one,
    // so the comparison fails instead of crashing.
    StoredState reloaded() const
    {
        auto fresh = load_store(path);
        return fresh ? stored_state(*fresh) : StoredState{};
    }

    // Declared after the store it refers to, so it is destroyed before it.
    std::unique_ptr<EventRecorder> recorder;

private:
    std::int64_t m_now = 1'700'000'000;
};

// One edit to run on the seeded store. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct EditCase {
    const char* name;
    std::function<void(HostStore&)> edit;
};

// Each edit must change something that StoredState holds, because RoundTrip rejects a case that
// leaves the state as it was. New records take the next id after the seed: group 4, host 5,
// credential 3, forward 3.
const EditCase kEditCases[] = {
    {"create_group_top", [](HostStore& s) { EXPECT_EQ(s.create_group("new", std::nullopt), 4); }},
    {"create_group_nested", [](HostStore& s) { EXPECT_EQ(s.create_group("nested", 2), 4); }},
    {"rename_group", [](HostStore& s) { EXPECT_TRUE(s.update_group(2, "database", 1)); }},
    {"reparent_group", [](HostStore& s) { EXPECT_TRUE(s.update_group(3, "lab", 2)); }},
    {"delete_group_with_subtree", [](HostStore& s) { EXPECT_THAT(s.delete_group(1), ElementsAre(1, 2)); }},
    {"collapse_group", [](HostStore& s) { EXPECT_TRUE(s.set_group_expanded(2, false)); }},
    {"collapse_all_groups", [](HostStore& s) { EXPECT_TRUE(s.save_all_group_expansion(false)); }},
    {"create_host_with_everything",
     [](HostStore& s) {
         // The user name given here does not last: the host also names credential 1, and a host
         // with a credential takes that credential's user, here "admin".
         auto settings = host_settings("new", "10.9.9.9", 2222, "ignored");
         settings.group_id = 3;
         settings.credential_id = 1;
         // The second hop is empty on purpose. It has to come back from the file as an empty entry
         // in the same place, not be dropped.
         settings.route = JumpRoute{{4, std::nullopt}};
         // Text outside ASCII, to show that it comes back from the file unchanged.
         settings.notes = "备注";
         EXPECT_EQ(s.create_host(settings), 5);
     }},
    {"update_host",
     [](HostStore& s) {
         // Starts from the host's current settings, so only the fields set below differ. The route
         // goes from a jump list to a proxy, and after the reload no trace of the old hops may be
         // left in it.
         auto settings = s.find_host(3)->settings();
         settings.group_id = 3;
         settings.port = 2200;
         settings.route = HostProxy{ProxyKind::Socks5, "p", 1080, std::nullopt};
         settings.no_password = true;
         EXPECT_TRUE(s.update_host(3, settings));
     }},
    {"delete_jump_host", [](HostStore& s) { EXPECT_TRUE(s.delete_host(1)); }},
    {"duplicate_host",
     [](HostStore& s) {
         const auto copy = s.duplicate_host(3);
         // ASSERT only returns from this lambda. RoundTrip still goes on to its own checks
         // afterwards, with the failure already recorded.
         ASSERT_TRUE(copy);
         EXPECT_EQ(s.find_host(*copy)->name, "app 副本");
     }},
    {"move_host_before_host",
     [](HostStore& s) {
         EXPECT_TRUE(s.move_node(HostTreeNode::host(4), HostTreeTarget::before(HostTreeNode::host(3))));
     }},
    {"move_host_into_group",
     [](HostStore& s) { EXPECT_TRUE(s.move_node(HostTreeNode::host(3), HostTreeTarget::into_group(2))); }},
    {"move_group_to_root",
     [](HostStore& s) { EXPECT_TRUE(s.move_node(HostTreeNode::group(2), HostTreeTarget::root())); }},
    {"set_host_os", [](HostStore& s) { s.set_host_os(2, OsKind::Debian); }},
    {"record_connections",
     [](HostStore& s) {
         // Two connections, so there is an order that could get lost: host 4 has to come before
         // host 2 both in memory and after the reload.
         s.record_recent_connection(2, HostConnectionState::Connected);
         s.record_recent_connection(4, HostConnectionState::Connected);
     }},
    {"create_forward",
     [](HostStore& s) {
         EXPECT_EQ(
             s.create_forward({2, "", ForwardKind::Remote, "0.0.0.0", 9000, ForwardTarget{"localhost", 22}, false}), 3);
     }},
    {"update_forward",
     [](HostStore& s) {
         // Changes every field at once. The forward moves from host 3 to host 4, and the kind goes
         // from dynamic, which has no target, to local, which has one.
         EXPECT_TRUE(s.update_forward(2, {4, "moved", ForwardKind::Local, "::1", 2022, ForwardTarget{"x", 1}, true}));
     }},
    {"delete_forward", [](HostStore& s) { EXPECT_TRUE(s.delete_forward(1)); }},
    {"add_bookmark", [](HostStore& s) { EXPECT_TRUE(s.add_bookmark(4, PaneSide::Remote, "/etc")); }},
    {"delete_bookmark", [](HostStore& s) { EXPECT_TRUE(s.delete_bookmark(1, PaneSide::Local, "/home")); }},
    {"reorder_bookmarks", [](HostStore& s) { EXPECT_TRUE(s.reorder_bookmarks(1, PaneSide::Remote, "/var/log", 0)); }},
    {"create_credential",
     [](HostStore& s) {
         EXPECT_EQ(s.create_credential({"agent", CredentialKind::Agent, "me", std::nullopt}), 3);
     }},
    {"update_credential",
     [](HostStore& s) {
         EXPECT_TRUE(s.update_credential(2, {"renamed", CredentialKind::Agent, "ops", std::nullopt}));
     }},
    {"delete_key_credential", [](HostStore& s) { EXPECT_THAT(s.delete_credential(2), ElementsAre(2)); }},
};

// StoreFile already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class RoundTrip : public StoreFile, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(RoundTrip, ReloadedFileEqualsMemory)
{
    ASSERT_EQ(reloaded(), stored_state(*store)); // the seed itself was written through
    const StoredState before = stored_state(*store);
    GetParam().edit(*store);
    // Guards the next check: an edit that did nothing would leave file and memory equal and pass
    // without testing anything.
    EXPECT_NE(stored_state(*store), before);
    EXPECT_EQ(reloaded(), stored_state(*store));
    EXPECT_THAT(recorder->errors(), IsEmpty());
    // A lower bound, not an exact number, because some cases make more than one call, such as
    // record_connections with two.
    EXPECT_GE(recorder->changes(), 1);
}

// The second argument names each test after its case instead of its index, as in
// All/RoundTrip.ReloadedFileEqualsMemory/rename_group.
INSTANTIATE_TEST_SUITE_P(All, RoundTrip, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Group 2 lies in group 1, so hosts 1 and 2 both go. Host 3 stays, and its chain [1, 2] becomes
// two empty entries: the list keeps its length, so the user can see that hops are missing.
TEST_F(StoreFile, DeletingAGroupEmptiesJumpEntriesOutsideIt)
{
    ASSERT_THAT(store->delete_group(1), ElementsAre(1, 2));
    EXPECT_EQ(store->find_host(3)->route, HostRoute(JumpRoute{{std::nullopt, std::nullopt}}));
    // Forward 1 and all the bookmarks belonged to host 1, so they have to go with it. Forward 2 is
    // on host 3 and is not affected.
    EXPECT_EQ(store->find_forward(1), nullptr);
    EXPECT_THAT(store->bookmarks(1, PaneSide::Local), IsEmpty());
    EXPECT_EQ(store->find_group(2), nullptr);
}

// The returned list holds the hosts that used the credential, here only db1. That host takes over
// the credential's user name, since nothing else would be left to say whom to log in as.
TEST_F(StoreFile, DeletingACredentialGivesItsHostsTheirOwnLogin)
{
    ASSERT_THAT(store->delete_credential(2), ElementsAre(2));
    const HostRecord& db1 = *store->find_host(2);
    EXPECT_EQ(db1.credential_id, std::nullopt);
    EXPECT_TRUE(db1.no_password); // a key credential falls back to no-password
    EXPECT_EQ(db1.username, "deploy");
}

// Counts the UPDATEs of one transaction and refuses the third.
constexpr const char* kThirdUpdateFails = R"sql(
CREATE TABLE update_count (n INTEGER);
INSERT INTO update_count VALUES (0);
CREATE TRIGGER count_group_updates BEFORE UPDATE ON groups BEGIN
  UPDATE update_count SET n = n + 1;
  SELECT RAISE(ABORT, 'third update refused') WHERE (SELECT n FROM update_count) >= 3;
END;
CREATE TRIGGER count_host_updates BEFORE UPDATE ON hosts BEGIN
  UPDATE update_count SET n = n + 1;
  SELECT RAISE(ABORT, 'third update refused') WHERE (SELECT n FROM update_count) >= 3;
END;
)sql";

// The triggers count updates on both tables together, so the move fails on its third row with two
// rows already written. This shows that all positions of a move are saved in one transaction.
TEST_F(StoreFile, FailedMoveChangesNoRowAndIsReported)
{
    auto raw = open_raw(path);
    exec(raw, kThirdUpdateFails);
    const StoredState before = stored_state(*store);
    // The letter in the first column keeps group and host rows with the same id apart, and sorting
    // by letter and id makes two calls comparable line by line.
    const auto placement = [&] {
        return query_rows(raw, "SELECT 'g', id, parent_id, sort_order FROM groups UNION ALL "
                               "SELECT 'h', id, group_id, sort_order FROM hosts ORDER BY 1, 2");
    };
    const auto rows_before = placement();

    // The return value tells whether the tree changed in memory, not whether it was saved. A
    // failed save is reported only through the error event.
    ASSERT_TRUE(store->move_node(HostTreeNode::host(4), HostTreeTarget::into_group(3)));
    EXPECT_THAT(recorder->errors(), ElementsAre("调整主机顺序未能保存到本地数据库：third update refused"));
    EXPECT_EQ(store->find_host(4)->group_id, 3); // memory keeps the move
    EXPECT_EQ(placement(), rows_before);
    // ABORT undoes just the statement that failed, so the two earlier updates would leave the
    // count at 2. Reading 0 shows that the whole transaction was rolled back.
    EXPECT_EQ(query_int(raw, "SELECT n FROM update_count"), 0);
    EXPECT_EQ(reloaded(), before);

    // The next move that succeeds writes every position, the missed one included.
    exec(raw, "DROP TRIGGER count_group_updates; DROP TRIGGER count_host_updates");
    recorder->clear();
    // Puts host 3 beside host 4, so both end in group 3. The reload matches only if host 4's
    // earlier move has now reached the file too.
    ASSERT_TRUE(store->move_node(HostTreeNode::host(3), HostTreeTarget::before(HostTreeNode::host(4))));
    EXPECT_THAT(recorder->errors(), IsEmpty());
    EXPECT_EQ(reloaded(), stored_state(*store));
}

// The trigger refuses only the name "doomed". Saving the host again as "kept" can therefore insert
// the missing row, and update_host has to do so, because an UPDATE on a missing row changes
// nothing and gives no error.
TEST_F(StoreFile, RecordWhoseInsertFailedIsPutBackByItsNextUpdate)
{
    auto raw = open_raw(path);
    exec(raw, "CREATE TRIGGER refuse_insert BEFORE INSERT ON hosts WHEN NEW.name = 'doomed' "
              "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
    auto settings = host_settings("doomed");
    // Gives the host a row in a second table, so the test can tell whether the later update
    // restores the hops along with the host itself.
    settings.route = JumpRoute{{1}};
    const HostId id = store->create_host(settings);
    EXPECT_THAT(recorder->errors(), ElementsAre("新建主机未能保存到本地数据库：insert refused"));
    // create_host hands out an id and keeps the host in memory even though the insert failed, so
    // memory and file differ until the next update that works.
    EXPECT_EQ(query_int(raw, "SELECT count(*) FROM hosts WHERE id = " + std::to_string(id)), 0);

    recorder->clear();
    settings.name = "kept";
    ASSERT_TRUE(store->update_host(id, settings));
    EXPECT_THAT(recorder->errors(), IsEmpty());
    EXPECT_EQ(reloaded(), stored_state(*store));
    // One hop at position 0 that points to host 1. Positions count from zero.
    EXPECT_THAT(query_rows(raw, "SELECT position, jump_id FROM host_jumps WHERE host_id = " + std::to_string(id)),
                ElementsAre("0|1"));
}

// Here the trigger stays in place and refuses any forward. The update finds no row to change,
// tries to insert one and fails again, and this second failure must be reported under the update's
// own message.
TEST_F(StoreFile, UpdateThatCannotPutTheRecordBackReportsIt)
{
    auto raw = open_raw(path);
    exec(raw, "CREATE TRIGGER refuse_insert BEFORE INSERT ON forwards BEGIN SELECT RAISE(ABORT, 'no forwards'); END");
    const auto id = store->create_forward({4, "", ForwardKind::Dynamic, "127.0.0.1", 1081, std::nullopt, false});
    ASSERT_TRUE(id);
    // Drops the error from the failed create, so the list checked below holds only what the update
    // reported.
    recorder->clear();
    ASSERT_TRUE(
        store->update_forward(*id, {4, "renamed", ForwardKind::Dynamic, "127.0.0.1", 1081, std::nullopt, false}));
    EXPECT_THAT(recorder->errors(), ElementsAre("保存端口转发未能保存到本地数据库：no forwards"));
}

TEST_F(StoreFile, EventsWaitUntilTheOperationHasFinished)
{
    // A subscriber that reads the store sees the finished edit, not half of it.
    std::vector<std::string> seen;
    // The handler reads the store from inside the signal. Had the event been sent before the edit
    // was complete, the first address would still be 10.0.0.1.
    QObject::connect(store.get(), &HostStore::event_occurred, [&](const HostStoreEvent& event) {
        if (event.kind == HostStoreEvent::Kind::HostConnectionChanged)
            seen.push_back(store->find_host(event.id)->address);
    });
    auto settings = store->find_host(1)->settings();
    settings.address = "10.0.0.99";
    ASSERT_TRUE(store->update_host(1, settings));
    // Host 1 comes first, as the host that was edited. Host 3 follows because its chain goes
    // through host 1, although its own address stays the same.
    EXPECT_THAT(seen, ElementsAre("10.0.0.99", "10.0.2.1"));
}

// The rows are written with SQL, so the recent list can only come from last_connected_at. Hosts 1
// to 11 get 1001 to 1011 and host 12 gets 1011 as well. Ten of the twelve are kept, so the oldest
// two, hosts 1 and 2, drop out.
TEST(StoreLoad, KeepsTheTenMostRecentNewestFirst)
{
    TempDir dir("qv-host-load");
    {
        auto db = open_database(dir / "quorvex.db");
        ASSERT_THAT(db, Succeeded());
        for (int id = 1; id <= 12; ++id) {
            // Hosts 11 and 12 share a second: the larger id counts as newer.
            const int when = id == 12 ? 1011 : 1000 + id;
            exec(*db, "INSERT INTO hosts (id, public_id, name, address, port, auth, username, last_connected_at) "
                      "VALUES (" +
                          std::to_string(id) + ", 'P" + std::to_string(id) +
                          "', 'h', 'a', 22, 'password', "
                          "'u', " +
                          std::to_string(when) + ")");
        }
    }
    auto store = load_store(dir / "quorvex.db");
    ASSERT_TRUE(store);
    EXPECT_THAT(store->recent_host_ids(), ElementsAre(12, 11, 10, 9, 8, 7, 6, 5, 4, 3));
}

// The ids have gaps on purpose: the next id must be one above the highest in the file, not one
// above the number of rows. Groups 3 and 7 lead to 8, credential 5 leads to 6, and hosts 1 and 2
// lead to 3.
TEST(StoreLoad, MirrorsCredentialsAndOrdersBookmarksAndCountsIds)
{
    TempDir dir("qv-host-load");
    {
        auto db = open_database(dir / "quorvex.db");
        ASSERT_THAT(db, Succeeded());
        exec(*db, R"sql(
            INSERT INTO groups (id, name) VALUES (3, 'a'), (7, 'b');
            INSERT INTO credentials (id, keychain_id, name, kind, username) VALUES (5, 'K', 'c', 'agent', 'deploy');
            INSERT INTO hosts (id, public_id, name, address, port, auth, username, credential_id) VALUES
              (1, 'P1', 'with-credential', 'a', 22, 'credential', NULL, 5);
            INSERT INTO bookmarks VALUES (1, 'remote', '/five', 5), (1, 'remote', '/two', 2), (1, 'local', '/l', 3);
        )sql");
        // A credential id that names no credential (foreign keys are off on this connection).
        auto raw = open_raw(dir / "quorvex.db");
        exec(raw, "INSERT INTO hosts (id, public_id, name, address, port, auth, username, credential_id) VALUES "
                  "(2, 'P2', 'orphan', 'a', 22, 'credential', NULL, 99)");
    }
    auto store = load_store(dir / "quorvex.db");
    ASSERT_TRUE(store);
    // The row itself has no user name. The loader fills it in from credential 5.
    EXPECT_EQ(store->find_host(1)->username, "deploy");
    // A reference to a credential that does not exist is dropped on load. With no user name in the
    // row either, the host is left with an empty one.
    EXPECT_EQ(store->find_host(2)->credential_id, std::nullopt);
    EXPECT_EQ(store->find_host(2)->username, "");
    // Inserted with position 5 before position 2, so the list must be sorted by the stored
    // position. The gap between them does no harm, and each side has its own list.
    EXPECT_THAT(store->bookmarks(1, PaneSide::Remote), ElementsAre("/two", "/five"));
    EXPECT_THAT(store->bookmarks(1, PaneSide::Local), ElementsAre("/l"));
    EXPECT_EQ(store->create_group("next", std::nullopt), 8);
    EXPECT_EQ(store->create_host(host_settings("next")), 3);
    EXPECT_EQ(store->create_credential({"n", CredentialKind::Agent, "u", std::nullopt}), 6);
}

TEST(StoreLoad, FailingLoadGivesNoStore)
{
    TempDir dir("qv-host-load");
    {
        auto raw = open_raw(dir / "quorvex.db");
        // Opens (the version is current), but the jump table is missing.
        exec(raw, "CREATE TABLE groups (id, name, parent_id, sort_order, expanded); CREATE TABLE hosts (id, public_id, "
                  "group_id, sort_order, name, address, port, auth, username, credential_id, route, proxy_kind, "
                  "proxy_host, proxy_port, proxy_username, notes, os, last_connected_at); PRAGMA user_version = 13;");
    }
    auto db = open_database(dir / "quorvex.db");
    ASSERT_THAT(db, Succeeded());
    // An error in any table makes the whole load fail. The caller gets the database error and not
    // a store with some of its records missing.
    EXPECT_THAT(HostStore::load(std::move(*db)), FailsWith(ErrorKind::Database, ::testing::HasSubstr("no such table")));
}

// Groups 1 and 2 are each other's parent, group 3 lies in 1, and group 4 is its own parent. A walk
// that did not remember the groups it had visited would never end on such a file.
TEST(StoreGroups, WalkEndsOnCyclicParentLinks)
{
    TempDir dir("qv-host-cycle");
    {
        auto db = open_database(dir / "quorvex.db");
        ASSERT_THAT(db, Succeeded());
        auto raw = open_raw(dir / "quorvex.db"); // foreign keys off: the cycle can be written
        exec(raw, "INSERT INTO groups (id, name, parent_id) VALUES (1, 'a', 2), (2, 'b', 1), (3, 'c', 1), (4, 'd', 4);"
                  "INSERT INTO hosts (id, public_id, group_id, name, address, port, auth, username) VALUES "
                  "(1, 'P1', 2, 'h', 'a', 22, 'password', 'u')");
    }
    auto store = load_store(dir / "quorvex.db");
    ASSERT_TRUE(store);
    // Group 1 is a child of group 2 but also the starting point, so it is not listed again.
    EXPECT_THAT(store->descendant_groups(1), ElementsAre(2, 3));
    EXPECT_THAT(store->descendant_groups(4), IsEmpty());
    EXPECT_THAT(store->hosts_in_group_subtree(1), ElementsAre(1));
    EXPECT_FALSE(store->update_group(1, "a", 3)); // 3 lies below 1
    // The result lists the deleted hosts, not the groups. Groups 1, 2 and 3 are all gone, which
    // leaves only group 4.
    EXPECT_THAT(store->delete_group(1), ElementsAre(1));
    EXPECT_THAT(store->groups(), ::testing::SizeIs(1));
}

// The walk adds all children of a group at once and then goes on with the last one. For g it adds
// a and b, then b's child b1, then a's child a1.
TEST(StoreGroups, DescendantsComeChildrenFirstThenDepthFromTheLastChild)
{
    auto store = HostStore::in_memory();
    const GroupId g = *store->create_group("g", std::nullopt);
    const GroupId a = *store->create_group("a", g);
    const GroupId b = *store->create_group("b", g);
    const GroupId a1 = *store->create_group("a1", a);
    const GroupId b1 = *store->create_group("b1", b);
    EXPECT_THAT(store->descendant_groups(g), ElementsAre(a, b, b1, a1));
    EXPECT_THAT(store->descendant_groups(a1), IsEmpty());
    auto deep = host_settings("deep");
    deep.group_id = a1;
    const HostId host = store->create_host(deep);
    EXPECT_THAT(store->hosts_in_group_subtree(g), ElementsAre(host));
}

// A parent that is missing, is the group itself or lies below it is refused. The last two would
// make a cycle and cut the group off from the top level.
TEST(StoreGroups, ParentMustExistAndStayOutsideTheSubtree)
{
    auto store = HostStore::in_memory();
    EventRecorder recorder(*store);
    EXPECT_EQ(store->create_group("orphan", 42), std::nullopt);
    EXPECT_THAT(store->groups(), IsEmpty());
    // A refused call announces nothing, so views do not refresh for an edit that never took place.
    EXPECT_EQ(recorder.changes(), 0);

    const GroupId top = *store->create_group("top", std::nullopt);
    const GroupId child = *store->create_group("child", top);
    const GroupId other = *store->create_group("other", std::nullopt);
    EXPECT_FALSE(store->update_group(top, "top", child));
    EXPECT_FALSE(store->update_group(top, "top", top));
    EXPECT_FALSE(store->update_group(top, "top", 42));
    ASSERT_TRUE(store->update_group(top, "renamed", std::nullopt));
    EXPECT_EQ(store->find_group(top)->sort_order, 0); // same parent: keeps its place
    ASSERT_TRUE(store->update_group(other, "other", top));
    EXPECT_EQ(store->find_group(other)->sort_order, 1); // goes last under the new parent
    EXPECT_THAT(recorder.errors(), IsEmpty());
}

// With no database there is nothing to save to, and that must not count as a failed save. The
// edits still follow the same rules: a second bookmark with the same path and an empty path are
// both refused.
TEST(StoreEdits, MemoryOnlyStoreChangesMemoryAndReportsNothing)
{
    auto store = HostStore::in_memory();
    EventRecorder recorder(*store);
    const HostId host = store->create_host(host_settings("a"));
    EXPECT_TRUE(store->add_bookmark(host, PaneSide::Local, "/x"));
    EXPECT_FALSE(store->add_bookmark(host, PaneSide::Local, "/x"));
    EXPECT_FALSE(store->add_bookmark(host, PaneSide::Local, ""));
    EXPECT_TRUE(store->move_node(HostTreeNode::host(host), HostTreeTarget::into_group(*store->create_group("g", {}))));
    EXPECT_TRUE(store->duplicate_host(host));
    EXPECT_THAT(recorder.errors(), IsEmpty());
    EXPECT_FALSE(store->has_database());
}

// Covers what the store corrects in the settings it is given. A credential or hop that does not
// exist is not an error: the edit goes through and only the bad reference changes.
TEST(StoreEdits, NormalisesLoginAndJumpList)
{
    auto store = HostStore::in_memory();
    const HostId jump = store->create_host(host_settings("jump"));
    auto settings = host_settings("h", "a", 22, "typed");
    settings.credential_id = 77; // no such credential
    // Host 99 does not exist, so its entry is emptied but keeps its place, and the valid hop stays
    // second.
    settings.route = JumpRoute{{99, jump}};
    const HostId host = store->create_host(settings);
    EXPECT_EQ(store->find_host(host)->credential_id, std::nullopt);
    EXPECT_EQ(store->find_host(host)->username, "typed");
    EXPECT_EQ(store->find_host(host)->route, HostRoute(JumpRoute{{std::nullopt, jump}}));

    // The two kinds of bad hop are treated differently. The host's own id is taken out of the
    // list, while the missing host leaves an empty entry, so [host, 99] becomes a list with one
    // empty entry.
    settings.route = JumpRoute{{host, 99}}; // itself, and a missing host
    ASSERT_TRUE(store->update_host(host, settings));
    EXPECT_EQ(store->find_host(host)->route, HostRoute(JumpRoute{{std::nullopt}}));
    // Once the host itself is taken out, no entry is left, and an empty jump list turns into a
    // direct route.
    settings.route = JumpRoute{{host}};
    ASSERT_TRUE(store->update_host(host, settings));
    EXPECT_EQ(store->find_host(host)->route, HostRoute(DirectRoute{}));

    const CredentialId credential = store->create_credential({"c", CredentialKind::Password, "cred-user", {}});
    settings.credential_id = credential;
    ASSERT_TRUE(store->update_host(host, settings));
    EXPECT_EQ(store->find_host(host)->username, "cred-user");
    // Hosts hold a copy of the credential's user name, so a change to the credential has to be
    // passed on to every host that uses it.
    ASSERT_TRUE(store->update_credential(credential, {"c", CredentialKind::Password, "new-user", {}}));
    EXPECT_EQ(store->find_host(host)->username, "new-user");
}

// Eleven hosts connect in turn, so the eleventh pushes out the first, ids[0]. Connecting again to
// a host already in the list moves it to the front and adds no second entry.
TEST(StoreEdits, RecentHostsKeepTenWithoutDuplicates)
{
    auto store = HostStore::in_memory();
    std::vector<HostId> ids;
    for (int i = 0; i < 11; ++i)
        ids.push_back(store->create_host(host_settings("h" + std::to_string(i))));
    for (HostId id : ids)
        store->record_recent_connection(id, HostConnectionState::Connected);
    EXPECT_EQ(store->recent_host_ids().size(), 10u);
    EXPECT_EQ(store->recent_host_ids().front(), ids[10]);
    // begin() and end() come from two separate calls, so this works only while recent_host_ids
    // returns a reference to one and the same container.
    EXPECT_EQ(std::count(store->recent_host_ids().begin(), store->recent_host_ids().end(), ids[0]), 0);
    store->record_recent_connection(ids[5], HostConnectionState::Idle);
    store->record_recent_connection(ids[5], HostConnectionState::Connected);
    EXPECT_EQ(store->recent_host_ids().front(), ids[5]);
    EXPECT_EQ(std::count(store->recent_host_ids().begin(), store->recent_host_ids().end(), ids[5]), 1);
}

// Only a change to the endpoint makes an event. A new name or auto_start setting does not affect a
// tunnel that is already running, while a new bind port does.
TEST(StoreEdits, ForwardEndpointChangesAreAnnounced)
{
    auto store = HostStore::in_memory();
    const HostId host = store->create_host(host_settings("h"));
    const ForwardFields fields{host, "web", ForwardKind::Local, "127.0.0.1", 8080, ForwardTarget{"web", 80}, false};
    const ForwardId id = *store->create_forward(fields);
    // Created after the forward, so that nothing from its creation is in the event list.
    EventRecorder recorder(*store);
    auto renamed = fields;
    renamed.name = "renamed";
    renamed.auto_start = true;
    ASSERT_TRUE(store->update_forward(id, renamed));
    EXPECT_THAT(recorder.events(), IsEmpty());
    auto rebound = renamed;
    rebound.bind_port = 8081;
    ASSERT_TRUE(store->update_forward(id, rebound));
    EXPECT_THAT(recorder.events(), ElementsAre(HostStoreEvent::forward_changed(id)));
    EXPECT_EQ(store->create_forward({999, "", ForwardKind::Dynamic, "l", 1, {}, false}), std::nullopt);
}

// A change to a host also concerns the hosts that connect through it. The edited host is announced
// first, then its users, and the bystander never.
TEST(StoreEdits, ProfileChangesAreAnnouncedForHostsAndTheirJumpUsers)
{
    auto store = HostStore::in_memory();
    const HostId jump = store->create_host(host_settings("jump", "j"));
    auto user_settings = host_settings("user", "u");
    user_settings.route = JumpRoute{{jump}};
    const HostId user = store->create_host(user_settings);
    const HostId bystander = store->create_host(host_settings("bystander", "b"));
    EventRecorder recorder(*store);

    auto renamed = store->find_host(jump)->settings();
    renamed.name = "renamed jump";
    ASSERT_TRUE(store->update_host(jump, renamed));
    EXPECT_THAT(recorder.connection_changes(), IsEmpty()); // a hop's name is not part of a profile

    auto moved = renamed;
    moved.port = 2222;
    ASSERT_TRUE(store->update_host(jump, moved));
    EXPECT_THAT(recorder.connection_changes(), ElementsAre(jump, user));
    (void)bystander;

    // Giving the host a credential changes its login and makes events of its own. They are cleared
    // twice so that the last check sees only what the edit of the credential itself causes.
    recorder.clear();
    const CredentialId credential = store->create_credential({"c", CredentialKind::Agent, "x", {}});
    moved.credential_id = credential;
    ASSERT_TRUE(store->update_host(jump, moved));
    recorder.clear();
    ASSERT_TRUE(store->update_credential(credential, {"c", CredentialKind::Agent, "y", {}}));
    EXPECT_THAT(recorder.connection_changes(), ElementsAre(jump, user));
}

// The new position is an index from zero. "/b" is already at 1, so that call changes nothing and
// returns false. The local side has no bookmarks, so the path is not found there. Index 99 is cut
// down to the end of the list.
TEST(StoreEdits, BookmarkReorderClampsAndRefusesNoOps)
{
    auto store = HostStore::in_memory();
    const HostId host = store->create_host(host_settings("h"));
    for (const char* p : {"/a", "/b", "/c"})
        ASSERT_TRUE(store->add_bookmark(host, PaneSide::Remote, p));
    EXPECT_FALSE(store->reorder_bookmarks(host, PaneSide::Remote, "/b", 1));
    EXPECT_FALSE(store->reorder_bookmarks(host, PaneSide::Local, "/b", 0));
    EXPECT_TRUE(store->reorder_bookmarks(host, PaneSide::Remote, "/a", 99));
    EXPECT_THAT(store->bookmarks(host, PaneSide::Remote), ElementsAre("/b", "/c", "/a"));
    EXPECT_TRUE(store->delete_bookmark(host, PaneSide::Remote, "/c"));
    EXPECT_FALSE(store->delete_bookmark(host, PaneSide::Remote, "/c"));
}

// ---- Tree order

// Group 1 holds hosts 1..4 at sort orders 0, 1, 1, 5 (2 and 3 tie: id decides);
// group 2 holds hosts 5 and 6; group 3 lies in group 1; group 4 is at the top.
class TreeMoves : public ::testing::Test
{
protected:
    TempDir dir{"qv-host-tree"};
    std::unique_ptr<HostStore> store;

    // Every test starts from the seeded rows. One that needs other numbers calls load_with again
    // with its own SQL.
    void SetUp() override { load_with(""); }

    // Ties and gaps, as a hand-edited or older file may hold them.
    void load_with(const std::string& extra_sql)
    {
        // Closes the store before the file is changed, since a live store would go on with the old
        // rows in memory.
        store.reset();
        {
            auto db = open_database(dir / "quorvex.db");
            // ASSERT returns only from load_with, so a test that calls it directly would carry on
            // after a failure here.
            ASSERT_THAT(db, Succeeded());
            if (extra_sql.empty()) {
                exec(*db, R"sql(
                    INSERT INTO groups (id, name, parent_id, sort_order) VALUES
                      (1, 'one', NULL, 0), (2, 'two', NULL, 1), (3, 'three', 1, 0), (4, 'four', NULL, 2);
                    INSERT INTO hosts (id, public_id, group_id, sort_order, name, address, port, auth, username) VALUES
                      (1, 'P1', 1, 0, 'h', 'a', 22, 'password', 'u'), (2, 'P2', 1, 1, 'h', 'a', 22, 'password', 'u'),
                      (3, 'P3', 1, 1, 'h', 'a', 22, 'password', 'u'), (4, 'P4', 1, 5, 'h', 'a', 22, 'password', 'u'),
                      (5, 'P5', 2, 0, 'h', 'a', 22, 'password', 'u'), (6, 'P6', 2, 1, 'h', 'a', 22, 'password', 'u');
                )sql");
            } else {
                // Runs on the rows that SetUp has already put into the same file, so the SQL can
                // be a plain UPDATE.
                exec(*db, extra_sql);
            }
        }
        store = load_store(dir / "quorvex.db");
        ASSERT_TRUE(store);
    }

    // Writes each host as "id:sort_order", so one comparison checks both the order and the stored
    // numbers. "3:1" is host 3 at sort order 1.
    std::vector<std::string> order(std::optional<GroupId> group) const
    {
        std::vector<std::string> result;
        for (HostId id : store->child_hosts(group))
            result.push_back(std::to_string(id) + ":" + std::to_string(store->find_host(id)->sort_order));
        return result;
    }
};

// moved is the value move_node should return. The two lists are what order() should give for
// groups 1 and 2 afterwards, also when the move is refused.
struct MoveCase {
    const char* name;
    HostTreeNode node;
    HostTreeTarget target;
    bool moved;
    std::vector<std::string> group_one;
    std::vector<std::string> group_two;
};

// A move that changes something renumbers the group it ends in from 0: host 3 before host 2 gives
// 1, 3, 2, 4 at 0 to 3, which also closes the gap before host 4. The group a host leaves is not
// renumbered. A refused move, or one that changes nothing, leaves even the ties and gaps as they
// are.
const MoveCase kMoveCases[] = {
    {"tie_broken_by_id_then_renumbered",
     HostTreeNode::host(3),
     HostTreeTarget::before(HostTreeNode::host(2)),
     true,
     {"1:0", "3:1", "2:2", "4:3"},
     {"5:0", "6:1"}},
    {"before_the_next_host_is_no_change",
     HostTreeNode::host(2),
     HostTreeTarget::before(HostTreeNode::host(3)),
     false,
     {"1:0", "2:1", "3:1", "4:5"},
     {"5:0", "6:1"}},
    {"after_the_previous_host_is_no_change",
     HostTreeNode::host(3),
     HostTreeTarget::after(HostTreeNode::host(2)),
     false,
     {"1:0", "2:1", "3:1", "4:5"},
     {"5:0", "6:1"}},
    {"into_own_group_goes_last",
     HostTreeNode::host(1),
     HostTreeTarget::into_group(1),
     true,
     {"2:0", "3:1", "4:2", "1:3"},
     {"5:0", "6:1"}},
    {"into_own_group_when_last_is_no_change",
     HostTreeNode::host(4),
     HostTreeTarget::into_group(1),
     false,
     {"1:0", "2:1", "3:1", "4:5"},
     {"5:0", "6:1"}},
    {"to_another_group_leaves_a_gap",
     HostTreeNode::host(2),
     HostTreeTarget::after(HostTreeNode::host(5)),
     true,
     {"1:0", "3:1", "4:5"},
     {"5:0", "2:1", "6:2"}},
    {"on_itself",
     HostTreeNode::host(2),
     HostTreeTarget::before(HostTreeNode::host(2)),
     false,
     {"1:0", "2:1", "3:1", "4:5"},
     {"5:0", "6:1"}},
    {"host_beside_a_group",
     HostTreeNode::host(2),
     HostTreeTarget::after(HostTreeNode::group(2)),
     false,
     {"1:0", "2:1", "3:1", "4:5"},
     {"5:0", "6:1"}},
    {"missing_target",
     HostTreeNode::host(2),
     HostTreeTarget::before(HostTreeNode::host(99)),
     false,
     {"1:0", "2:1", "3:1", "4:5"},
     {"5:0", "6:1"}},
    {"missing_node",
     HostTreeNode::host(99),
     HostTreeTarget::root(),
     false,
     {"1:0", "2:1", "3:1", "4:5"},
     {"5:0", "6:1"}},
};

class HostMoves : public TreeMoves, public ::testing::WithParamInterface<MoveCase>
{
};

// Checks both groups each time, so a move that disturbs the group it should leave alone is
// noticed.
TEST_P(HostMoves, Cases)
{
    EXPECT_EQ(store->move_node(GetParam().node, GetParam().target), GetParam().moved);
    EXPECT_EQ(order(1), GetParam().group_one);
    EXPECT_EQ(order(2), GetParam().group_two);
}

INSTANTIATE_TEST_SUITE_P(All, HostMoves, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses one store for all steps, so the order matters. The refused moves come first and must leave
// the tree as seeded for the two that succeed.
TEST_F(TreeMoves, GroupMovesFollowTheKindAndSubtreeRules)
{
    using N = HostTreeNode;
    using T = HostTreeTarget;
    EXPECT_FALSE(store->move_node(N::group(1), T::into_group(3)));       // into its own descendant
    EXPECT_FALSE(store->move_node(N::group(1), T::before(N::group(3)))); // beside its own descendant
    EXPECT_FALSE(store->move_node(N::group(1), T::into_group(1)));       // into itself
    EXPECT_FALSE(store->move_node(N::group(2), T::before(N::host(1))));  // beside a host
    ASSERT_TRUE(store->move_node(N::group(4), T::into_group(1)));        // last among the child groups
    EXPECT_THAT(store->child_groups(1), ElementsAre(3, 4));
    // Group 3 is already in group 1 at sort order 0, so the newcomer gets 1.
    EXPECT_EQ(store->find_group(4)->sort_order, 1);
    ASSERT_TRUE(store->move_node(N::group(2), T::before(N::group(1))));
    // Group 4 is missing here because the step before put it into group 1.
    EXPECT_THAT(store->child_groups(std::nullopt), ElementsAre(2, 1));
}

TEST_F(TreeMoves, DuplicateGoesRightAfterItsSource)
{
    // Hosts of group 1 at 1, 3, 4, 7; the copy of the one at 3 takes 4.
    load_with("UPDATE hosts SET sort_order = CASE id WHEN 1 THEN 1 WHEN 2 THEN 3 WHEN 3 THEN 4 WHEN 4 THEN 7 "
              "ELSE sort_order END");
    const auto copy = store->duplicate_host(2);
    ASSERT_TRUE(copy);
    // The copy takes the source's number plus one, and the hosts behind it each move up by one:
    // host 3 from 4 to 5 and host 4 from 7 to 8. Unlike a move, this keeps the gaps.
    EXPECT_EQ(order(1), (std::vector<std::string>{"1:1", "2:3", std::to_string(*copy) + ":4", "3:5", "4:8"}));
    EXPECT_EQ(store->hosts()[2].id, *copy); // right after the source in the list

    auto alone = host_settings("alone");
    alone.group_id = 4;
    // Group 4 has no hosts yet, so this one gets sort order 0 and its copy gets 1, with no later
    // host to push along.
    const HostId single = store->create_host(alone);
    const auto single_copy = store->duplicate_host(single);
    EXPECT_EQ(store->find_host(*single_copy)->sort_order, 1);
    EXPECT_EQ(store->duplicate_host(999), std::nullopt);
    auto reloaded = load_store(dir / "quorvex.db");
    ASSERT_TRUE(reloaded);
    // Shows that the hosts pushed up by the copy were saved too, not only the new row.
    EXPECT_EQ(stored_state(*reloaded), stored_state(*store));
}

} // namespace
} // namespace quorvex::host
