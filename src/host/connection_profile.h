#pragma once

// The resolved settings with which a saved host is reached: login, vault keys
// and route, with every jump host resolved to its own settings. A profile is a
// self-contained snapshot taken on the main thread when a connection starts;
// it owns all its texts, carries vault keys but never a secret, and may be
// moved to any worker thread.

#include "core/secret_vault.h"
#include "host/records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::host {

enum class LoginMethod : std::uint8_t {
    Password = 0,
    NoPassword = 1, // "none", then the SSH agent, then the default keys; never asks for a password
    Key = 2,        // the file at key_path
    Agent = 3,      // the SSH agent
};

struct ProxySettings {
    ProxyKind kind = ProxyKind::Http;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> user;

    static ProxySettings from_host(const HostProxy& proxy);
    // The vault key of the proxy's password; absent without a user name.
    std::optional<SecretKey> password_key() const;

    bool operator==(const ProxySettings&) const = default;
};

struct JumpHop;

struct DirectProfileRoute {
    bool operator==(const DirectProfileRoute&) const = default;
};

// One entry per entry of the host's jump list, in order; an empty entry is a
// jump host that no longer exists (the connection refuses it by position).
struct JumpProfileRoute {
    std::vector<std::optional<JumpHop>> hops;

    bool operator==(const JumpProfileRoute& other) const;
};

using ProfileRoute = std::variant<DirectProfileRoute, JumpProfileRoute, ProxySettings>;

struct ConnectionProfile {
    std::string address;
    std::uint16_t port = 22;
    std::string user;
    LoginMethod login = LoginMethod::Password;
    std::optional<std::filesystem::path> key_path; // key credentials only
    SecretKey secret;                              // the vault key of this hop's password
    ProfileRoute route = DirectProfileRoute{};

    // Key paths compare component by component; hop names are not compared.
    bool operator==(const ConnectionProfile& other) const;
};

struct JumpHop {
    std::string name;          // for the connection's error texts
    ConnectionProfile profile; // its route is always direct: jump hosts are never followed further
};

} // namespace quorvex::host
