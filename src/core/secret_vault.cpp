/*
 * Builds the vault keys for four kinds of secret and turns each into the account name that
 * identifies it. The factories fill just the fields their kind needs, and equality goes through
 * keychain_account, so the name format alone decides which keys count as the same secret. A
 * stateless fallback vault lets callers keep using the SecretVault interface when no store can be
 * reached.
 */
#include "core/secret_vault.h"

#include "core/text.h"

#include <utility>

namespace quorvex {

SecretKey SecretKey::host_password(std::string user, std::string address, std::uint16_t port)
{
    return SecretKey{SecretKind::HostPassword, port, std::move(user), std::move(address)};
}

SecretKey SecretKey::key_passphrase(std::string key_path)
{
    return SecretKey{SecretKind::KeyPassphrase, 0, std::move(key_path), {}};
}

SecretKey SecretKey::credential_password(std::string keychain_id)
{
    return SecretKey{SecretKind::CredentialPassword, 0, std::move(keychain_id), {}};
}

std::optional<SecretKey> SecretKey::proxy_password(const std::optional<std::string>& user, std::string host,
                                                   std::uint16_t port)
{
    if (!user)
        return std::nullopt;
    // A user that is present but empty still gives a key, with an account name such as
    // "proxy:@h:8080".
    return SecretKey{SecretKind::ProxyPassword, port, *user, std::move(host)};
}

bool SecretKey::operator==(const SecretKey& other) const
{
    // Fields the kind does not use are ignored: two KeyPassphrase keys with the same path but
    // ports 0 and 22 are equal.
    return keychain_account(*this) == keychain_account(other);
}

std::string keychain_account(const SecretKey& key)
{
    switch (key.kind) {
    case SecretKind::HostPassword:
        return "password:" + key.first + "@" + key.second + ":" + std::to_string(key.port);
    case SecretKind::KeyPassphrase:
        return "passphrase:" + key.first;
    case SecretKind::CredentialPassword:
        return "credential:" + key.first;
    case SecretKind::ProxyPassword:
        return "proxy:" + key.first + "@" + key.second + ":" + std::to_string(key.port);
    }
    unreachable("unknown secret kind");
}

namespace {

constexpr const char* kUnavailableWrite = QT_TRANSLATE_NOOP("ModelText", "系统钥匙串不可用，密码无法保存");

class UnavailableVault final : public SecretVault
{
public:
    Result<std::optional<SecretString>> read(const SecretKey&) const override { return std::optional<SecretString>{}; }
    Result<void> write(const SecretKey&, const SecretString&) const override
    {
        // Looked up at each failed write, so the message follows the catalogue installed at that
        // moment.
        return fail(ErrorKind::Unavailable, ModelText::tr(kUnavailableWrite));
    }
    Result<void> remove(const SecretKey&) const override { return {}; }
    bool is_available() const override { return false; }
};

} // namespace

std::shared_ptr<SecretVault> SecretVault::unavailable()
{
    return std::make_shared<UnavailableVault>();
}

} // namespace quorvex
