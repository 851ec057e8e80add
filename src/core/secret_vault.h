#pragma once

// The secret vault as its users see it: the keys under which passwords and
// passphrases are kept, and the abstract door to the store. The host store
// and the SSH client hold secrets through this; the desktop's implementation
// (workspace/credentials) is chosen by the program at start, so neither of
// them links the desktop's secret service. A vault object has no mutable
// state and may be used from any thread; read, write and remove block, so
// callers run them off the main thread.

#include "core/result.h"
#include "core/secret_string.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvex {

enum class SecretKind : std::uint16_t {
    HostPassword = 0,
    KeyPassphrase = 1,
    CredentialPassword = 2,
    ProxyPassword = 3,
};

// The vault key of one secret. A plain value; carries no secret.
struct SecretKey {
    SecretKind kind = SecretKind::HostPassword;
    std::uint16_t port = 0; // kinds 0 and 3 only
    std::string first;      // user (0, 3), key-file path (1), keychain id (2)
    std::string second;     // address (0), proxy host (3)

    static SecretKey host_password(std::string user, std::string address, std::uint16_t port);
    static SecretKey key_passphrase(std::string key_path);
    static SecretKey credential_password(std::string keychain_id);
    // Absent when the proxy has no user name: then no proxy password exists.
    static std::optional<SecretKey> proxy_password(const std::optional<std::string>& user, std::string host,
                                                   std::uint16_t port);

    // Equality over the fields that form the account name.
    bool operator==(const SecretKey& other) const;
};

// "password:u@a:p", "passphrase:<path>", "credential:<id>", "proxy:u@h:p"
std::string keychain_account(const SecretKey& key);

// Reads block on the desktop's secret service, so callers run them on a
// NamedThread of this name, never on the main thread.
inline constexpr const char* kVaultReadThreadName = "quorvex-vault-read";

class SecretVault
{
public:
    virtual ~SecretVault() = default;

    // Absent when no entry exists (not an error).
    virtual Result<std::optional<SecretString>> read(const SecretKey& key) const = 0;
    virtual Result<void> write(const SecretKey& key, const SecretString& secret) const = 0;
    // Removing an entry that does not exist succeeds. (`delete` in the product's terms.)
    virtual Result<void> remove(const SecretKey& key) const = 0;
    virtual bool is_available() const = 0;

    // Reads find nothing, writes fail with "系统钥匙串不可用，密码无法保存", removes succeed.
    static std::shared_ptr<SecretVault> unavailable();
};

} // namespace quorvex
