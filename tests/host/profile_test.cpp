// Connection profiles: what a saved host resolves to, and their equality.

#include "host/connection_profile.h"

#include "host/store.h"
#include "host_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::host {
namespace {

using namespace quorvex::host::testing;
using quorvex::SecretKey;
using quorvex::SecretKind;

// Checks how the store turns a saved host into a connection profile, and when two profiles count
// as equal. The first fixture fills an in-memory store with credentials, proxies and a jump chain,
// and its tests compare the resolved profiles with ones built by hand. The equality table instead
// changes one thing in a fresh jump profile and compares it with an unchanged one. Both halves
// build their expected values from the same small helpers.
SecretKey host_key(std::string user, std::string address, std::uint16_t port)
{
    return SecretKey{SecretKind::HostPassword, port, std::move(user), std::move(address)};
}

// Leaves the route at its default, which must equal what the store gives a host without a proxy or
// jump chain. A caller that needs another route sets it afterwards.
ConnectionProfile direct(std::string address, std::uint16_t port, std::string user, LoginMethod login, SecretKey secret,
                         std::optional<std::filesystem::path> key_path = std::nullopt)
{
    ConnectionProfile p;
    p.address = std::move(address);
    p.port = port;
    p.user = std::move(user);
    p.login = login;
    p.secret = std::move(secret);
    p.key_path = std::move(key_path);
    return p;
}

// Credentials: 1 password, 2 key, 3 agent. Hosts:
//   1 "pw-cred" (credential 1), 2 "key-cred" (credential 2), 3 "agent-cred" (credential 3),
//   4 "own" (own password, user ""), 5 "nopass" (no-password),
//   6 "proxied" (proxy with user), 7 "proxied-anon" (proxy without user),
//   8 "chain" via [2, empty, 9 deleted, 6, 2], 9 deleted
class Profiles : public ::testing::Test
{
protected:
    std::unique_ptr<HostStore> store = HostStore::in_memory();
    std::string keychain_id;

    // Ids follow the order of creation and the tests use them as plain numbers, so a new host or
    // credential belongs after the existing ones.
    void SetUp() override
    {
        ASSERT_EQ(store->create_credential({"pw", CredentialKind::Password, "alice", std::nullopt}), 1);
        ASSERT_EQ(store->create_credential({"key", CredentialKind::Key, "bob", "/keys/bob"}), 2);
        ASSERT_EQ(store->create_credential({"agent", CredentialKind::Agent, "carol", std::nullopt}), 3);
        // The store makes this id itself, so it is read back for the expected vault key.
        keychain_id = store->find_credential(1)->keychain_id;
        // Host c gets port 2200 + c, so host 2 listens on 2202. The user "typed" must lose to the
        // credential's user, which is why no expected profile contains it.
        for (CredentialId c : {1, 2, 3}) {
            auto s = host_settings("c" + std::to_string(c), "h" + std::to_string(c), 2200 + c, "typed");
            s.credential_id = c;
            store->create_host(s);
        }
        store->create_host(host_settings("own", "h4", 22, ""));
        auto nopass = host_settings("nopass", "h5", 22, "dave");
        nopass.no_password = true;
        store->create_host(nopass);
        auto proxied = host_settings("proxied", "h6", 22, "erin");
        proxied.route = HostProxy{ProxyKind::Socks5, "proxy", 1080, "pu"};
        store->create_host(proxied);
        auto anon = host_settings("proxied-anon", "h7", 22, "erin");
        anon.route = HostProxy{ProxyKind::Http, "proxy", 3128, std::nullopt};
        store->create_host(anon);
        auto chain = host_settings("chain", "h8", 22, "frank");
        chain.route = JumpRoute{{2, std::nullopt, 9, 6, 2}};
        store->create_host(chain);
        ASSERT_EQ(store->create_host(host_settings("doomed", "h9")), 9);
        // Created after 8, so the chain named it; deleting empties the entry.
        auto settings = store->find_host(8)->settings();
        // Host 9 did not exist when host 8 was first saved, so the route is written again before
        // the deletion.
        settings.route = JumpRoute{{2, std::nullopt, 9, 6, 2}};
        ASSERT_TRUE(store->update_host(8, settings));
        ASSERT_TRUE(store->delete_host(9));
    }

    // Dereferences the lookup directly, so the id must belong to a host that is still in the
    // store.
    ConnectionProfile profile(HostId id) const { return *store->connection_profile(id); }
};

TEST_F(Profiles, LoginsResolveToTheirMethodAndVaultKey)
{
    // A password credential is keyed by its keychain id with port 0, so hosts sharing the
    // credential share one entry.
    EXPECT_EQ(profile(1), direct("h1", 2201, "alice", LoginMethod::Password,
                                 SecretKey{SecretKind::CredentialPassword, 0, keychain_id, {}}));
    // Key and agent logins still carry a host password key, built from the credential's user and
    // the host's own address and port.
    EXPECT_EQ(profile(2), direct("h2", 2202, "bob", LoginMethod::Key, host_key("bob", "h2", 2202), "/keys/bob"));
    EXPECT_EQ(profile(3), direct("h3", 2203, "carol", LoginMethod::Agent, host_key("carol", "h3", 2203)));
    EXPECT_EQ(profile(4), direct("h4", 22, "", LoginMethod::Password, host_key("", "h4", 22)));
    EXPECT_EQ(profile(5), direct("h5", 22, "dave", LoginMethod::NoPassword, host_key("dave", "h5", 22)));
}

TEST_F(Profiles, ProxyRoutesCopyTheProxy)
{
    EXPECT_EQ(profile(6).route, ProfileRoute(ProxySettings{ProxyKind::Socks5, "proxy", 1080, "pu"}));
    EXPECT_EQ(profile(7).route, ProfileRoute(ProxySettings{ProxyKind::Http, "proxy", 3128, std::nullopt}));
    // Without a proxy user there is no account to look a password up under.
    EXPECT_EQ(std::get<ProxySettings>(profile(7).route).password_key(), std::nullopt);
}

TEST_F(Profiles, JumpChainsResolveOneLevelAndKeepEmptiedEntries)
{
    // Copied out because profile() returns a temporary, and the reference to the hops below must
    // outlive that statement.
    const auto route = profile(8).route;
    ASSERT_TRUE(std::holds_alternative<JumpProfileRoute>(route));
    const auto& hops = std::get<JumpProfileRoute>(route).hops;
    // Emptied and repeated entries keep their places, so five saved entries give five hops.
    ASSERT_EQ(hops.size(), 5u);
    ASSERT_TRUE(hops[0]);
    EXPECT_EQ(hops[0]->name, "c2");
    EXPECT_EQ(hops[0]->profile, profile(2)); // the hop logs in as its credential
    EXPECT_FALSE(hops[1]);                   // emptied before
    EXPECT_FALSE(hops[2]);                   // its host was deleted
    ASSERT_TRUE(hops[3]);
    // A jump host that uses a proxy is reached without it.
    EXPECT_TRUE(std::holds_alternative<DirectProfileRoute>(hops[3]->profile.route));
    EXPECT_EQ(hops[4]->profile, hops[0]->profile); // listed twice: two equal hops
}

struct EqualityCase {
    const char* name;
    // Edits a fresh jump_profile() in place; an empty body leaves it equal.
    std::function<void(ConnectionProfile&)> change;
    bool equal;
};

// Builds a new value on each call, so changing one copy cannot affect the one it is compared with.
// It has one filled and one empty hop, which lets cases cover both kinds.
ConnectionProfile jump_profile()
{
    ConnectionProfile p = direct("target", 22, "u", LoginMethod::Key, host_key("u", "target", 22), "/keys/a/id");
    JumpProfileRoute route;
    route.hops.push_back(JumpHop{"first", direct("j1", 22, "ju", LoginMethod::Password, host_key("ju", "j1", 22))});
    route.hops.emplace_back();
    p.route = route;
    return p;
}

// Needs a jump route whose first hop is filled, so call it before replacing the route.
JumpHop& first_hop(ConnectionProfile& p)
{
    return *std::get<JumpProfileRoute>(p.route).hops[0];
}

// A hop's name does not count towards equality. Key paths compare as filesystem paths, part by
// part, so "/keys//a/id" equals "/keys/a/id" while "/keys/b/id" does not.
const EqualityCase kEqualityCases[] = {
    {"same", [](ConnectionProfile&) {}, true},
    {"hop_renamed", [](ConnectionProfile& p) { first_hop(p).name = "renamed"; }, true},
    {"key_path_doubled_separator", [](ConnectionProfile& p) { p.key_path = "/keys//a/id"; }, true},
    {"hop_port", [](ConnectionProfile& p) { first_hop(p).profile.port = 2222; }, false},
    {"emptied_hop_filled", [](ConnectionProfile& p) { std::get<JumpProfileRoute>(p.route).hops[1] = first_hop(p); },
     false},
    {"hop_removed", [](ConnectionProfile& p) { std::get<JumpProfileRoute>(p.route).hops.pop_back(); }, false},
    {"key_path", [](ConnectionProfile& p) { p.key_path = "/keys/b/id"; }, false},
    {"user", [](ConnectionProfile& p) { p.user = "v"; }, false},
    {"secret_port", [](ConnectionProfile& p) { p.secret.port = 23; }, false},
    {"direct_route", [](ConnectionProfile& p) { p.route = DirectProfileRoute{}; }, false},
    {"proxy_user",
     [](ConnectionProfile& p) {
         // Replaces the jump route as a whole, so the two profiles hold different kinds of route.
         p.route = ProxySettings{ProxyKind::Http, "p", 1, std::nullopt};
     },
     false},
};

class ProfileEquality : public ::testing::TestWithParam<EqualityCase>
{
};

TEST_P(ProfileEquality, Cases)
{
    ConnectionProfile changed = jump_profile();
    GetParam().change(changed);
    EXPECT_EQ(changed == jump_profile(), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(All, ProfileEquality, ::testing::ValuesIn(kEqualityCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvex::host
