#pragma once

// The saved records of the host database: hosts, groups, credentials, port
// forwards and explorer bookmarks, with the enumerations inside them and the
// texts under which those enumerations are stored. Plain values: a copy shares
// nothing with its source, so other threads may keep copies freely.

#include "core/secret_vault.h"
#include "host/os_kind.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::host {

using HostId = std::int64_t;
using GroupId = std::int64_t;
using CredentialId = std::int64_t;
using ForwardId = std::int64_t;

enum class ProxyKind : std::uint8_t { Http = 0, Socks5 = 1 };

enum class CredentialKind : std::uint8_t { Password = 0, Key = 1, Agent = 2 };
enum class ForwardKind : std::uint8_t { Local = 0, Remote = 1, Dynamic = 2 };
enum class PaneSide : std::uint8_t { Local = 0, Remote = 1 };
// Kept in memory only; the workspace derives it from a host's open tabs.
enum class HostConnectionState : std::uint8_t { Idle = 0, Connecting = 1, Connected = 2 };

// Stored texts ("http", "ubuntu", "password", "local", ...). The parsers
// compare byte for byte (case matters) and give nothing for unknown text.
std::string_view proxy_kind_text(ProxyKind kind);
std::optional<ProxyKind> parse_proxy_kind(std::string_view text);
std::string_view credential_kind_text(CredentialKind kind);
std::optional<CredentialKind> parse_credential_kind(std::string_view text);
std::string_view forward_kind_text(ForwardKind kind);
std::optional<ForwardKind> parse_forward_kind(std::string_view text);
std::string_view pane_side_text(PaneSide side);
std::optional<PaneSide> parse_pane_side(std::string_view text);

struct HostProxy {
    ProxyKind kind = ProxyKind::Http;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> username; // no user name: the proxy has no password

    bool operator==(const HostProxy&) const = default;
};

struct DirectRoute {
    bool operator==(const DirectRoute&) const = default;
};

// Jump hosts in connection order. An empty entry is a jump host that was
// deleted; it keeps its place so the user sees which hop is missing.
struct JumpRoute {
    std::vector<std::optional<HostId>> entries;

    bool operator==(const JumpRoute&) const = default;
};

using HostRoute = std::variant<DirectRoute, JumpRoute, HostProxy>;

// The fields of a host that the host dialog edits and the store creates and
// updates hosts from.
struct HostSettings {
    std::optional<GroupId> group_id; // nothing: top of the tree
    std::string name;
    std::string address;
    std::uint16_t port = 22;
    // Login: a present credential_id wins; otherwise no_password chooses
    // between the server's "none" method and the saved password.
    std::optional<CredentialId> credential_id;
    std::string username; // mirrors the credential's user name for a credential login
    bool no_password = false;
    HostRoute route = DirectRoute{};
    std::string notes;

    // A host reached directly, without credential and notes.
    static HostSettings make(std::string name, std::string address, std::uint16_t port, std::string username,
                             bool no_password, std::optional<GroupId> group_id);
    HostSettings with_notes(std::string notes_text) &&;

    bool operator==(const HostSettings&) const = default;
};

// The vault key of a host's own saved password: (user, address, port).
SecretKey password_secret_key(const HostSettings& settings);

struct HostRecord {
    HostId id = 0;
    std::string public_id; // 16 letters and digits; the console program's name for the host
    std::optional<GroupId> group_id;
    std::int64_t sort_order = 0;
    std::string name;
    std::string address;
    std::uint16_t port = 22;
    std::optional<CredentialId> credential_id;
    std::string username;
    bool no_password = false;
    HostRoute route = DirectRoute{};
    std::string notes;
    std::optional<OsKind> os;
    HostConnectionState connection_state = HostConnectionState::Idle;

    // A new record: fresh public id, sort order 0, no OS mark, idle.
    static HostRecord from_settings(HostId id, const HostSettings& settings);
    HostSettings settings() const;
    // Replaces the settings part; id, public id, sort order, OS and state stay.
    void apply(const HostSettings& settings);

    bool operator==(const HostRecord&) const = default;
};

struct GroupRecord {
    GroupId id = 0;
    std::string name;
    std::optional<GroupId> parent_id; // nothing: a top-level group
    std::int64_t sort_order = 0;
    bool expanded = true;

    bool operator==(const GroupRecord&) const = default;
};

// What the credential dialog edits.
struct CredentialFields {
    std::string name;
    CredentialKind kind = CredentialKind::Password;
    std::string username;
    std::optional<std::string> key_path; // kind Key only

    bool operator==(const CredentialFields&) const = default;
};

struct CredentialRecord {
    CredentialId id = 0;
    std::string keychain_id; // names the credential's password in the vault; never changes
    std::string name;
    CredentialKind kind = CredentialKind::Password;
    std::string username;
    std::optional<std::string> key_path;
    std::int64_t sort_order = 0;

    CredentialFields fields() const;

    bool operator==(const CredentialRecord&) const = default;
};

struct ForwardTarget {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const ForwardTarget&) const = default;
};

// What the forward dialog edits.
struct ForwardFields {
    HostId host_id = 0; // the host whose SSH connection carries the forward
    std::string name;
    ForwardKind kind = ForwardKind::Local;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    std::optional<ForwardTarget> target; // absent for dynamic forwards
    bool auto_start = false;

    bool operator==(const ForwardFields&) const = default;
};

struct ForwardRecord {
    ForwardId id = 0;
    HostId host_id = 0;
    std::string name;
    ForwardKind kind = ForwardKind::Local;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    std::optional<ForwardTarget> target;
    bool auto_start = false;
    std::int64_t sort_order = 0;

    ForwardFields fields() const;
    void apply(const ForwardFields& fields);

    bool operator==(const ForwardRecord&) const = default;
};

struct BookmarkRow {
    HostId host_id = 0;
    PaneSide side = PaneSide::Local;
    std::string path;

    bool operator==(const BookmarkRow&) const = default;
};

// A row of the host tree: the payload of a drag in the host panel.
struct HostTreeNode {
    enum class Kind : std::uint8_t { Group, Host };
    Kind kind = Kind::Host;
    std::int64_t id = 0;

    static HostTreeNode group(GroupId id) { return {Kind::Group, id}; }
    static HostTreeNode host(HostId id) { return {Kind::Host, id}; }
    bool operator==(const HostTreeNode&) const = default;
};

// Where a dragged row is dropped.
struct HostTreeTarget {
    enum class Kind : std::uint8_t { Before, After, IntoGroup, Root };
    Kind kind = Kind::Root;
    HostTreeNode node;    // Before, After
    GroupId group_id = 0; // IntoGroup

    static HostTreeTarget before(HostTreeNode node) { return {Kind::Before, node, 0}; }
    static HostTreeTarget after(HostTreeNode node) { return {Kind::After, node, 0}; }
    static HostTreeTarget into_group(GroupId id) { return {Kind::IntoGroup, {}, id}; }
    static HostTreeTarget root() { return {Kind::Root, {}, 0}; }
    bool operator==(const HostTreeTarget&) const = default;
};

} // namespace quorvex::host
