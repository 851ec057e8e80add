#include "workspace/credentials.h"

#include "platform/desktop_secret_store.h"

#include <utility>

namespace quorvex::workspace {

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
    return SecretKey{SecretKind::ProxyPassword, port, *user, std::move(host)};
}

bool SecretKey::operator==(const SecretKey& other) const
{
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

constexpr const char* kUnavailableWrite = "系统钥匙串不可用，密码无法保存";

std::string failure_detail(const platform::SecretStoreError& error)
{
    switch (error.failure) {
    case platform::SecretStoreFailure::LockedOrDenied:
        return "系统钥匙串被锁定或拒绝访问";
    case platform::SecretStoreFailure::InvalidText:
        return "已保存的内容不是有效的 UTF-8 文本";
    case platform::SecretStoreFailure::Ambiguous:
        return "钥匙串里有 " + std::to_string(error.count) + " 条同名条目";
    case platform::SecretStoreFailure::Other:
        return error.description;
    }
    unreachable("unknown secret store failure");
}

// "<verb>系统钥匙串条目失败：<detail>"
std::unexpected<Error> vault_failure(const char* verb, const platform::SecretStoreError& error)
{
    const ErrorKind kind =
        error.failure == platform::SecretStoreFailure::LockedOrDenied ? ErrorKind::Unavailable : ErrorKind::Vault;
    return fail(kind, std::string(verb) + "系统钥匙串条目失败：" + failure_detail(error), error.description);
}

class UnavailableVault final : public SecretVault {
public:
    Result<std::optional<SecretString>> read(const SecretKey&) const override { return std::optional<SecretString>{}; }
    Result<void> write(const SecretKey&, const SecretString&) const override
    {
        return fail(ErrorKind::Unavailable, kUnavailableWrite);
    }
    Result<void> remove(const SecretKey&) const override { return {}; }
    bool is_available() const override { return false; }
};

// The desktop's Secret Service: service "quorvex", account = keychain_account.
class DesktopVault final : public SecretVault {
public:
    explicit DesktopVault(std::unique_ptr<platform::DesktopSecretStore> store) : m_store(std::move(store)) {}

    Result<std::optional<SecretString>> read(const SecretKey& key) const override
    {
        auto found = m_store->lookup(kVaultService, keychain_account(key));
        if (!found)
            return vault_failure("读取", found.error());
        return std::move(*found);
    }

    Result<void> write(const SecretKey& key, const SecretString& secret) const override
    {
        const std::string account = keychain_account(key);
        auto stored = m_store->store(kVaultService, account, "Quorvex " + account, secret);
        if (!stored)
            return vault_failure("写入", stored.error());
        return {};
    }

    Result<void> remove(const SecretKey& key) const override
    {
        auto cleared = m_store->clear(kVaultService, keychain_account(key));
        if (!cleared)
            return vault_failure("删除", cleared.error());
        return {};
    }

    bool is_available() const override { return true; }

private:
    std::unique_ptr<platform::DesktopSecretStore> m_store;
};

}  // namespace

std::shared_ptr<SecretVault> SecretVault::open()
{
    auto store = platform::DesktopSecretStore::connect();
    if (!store)
        return unavailable();
    return std::make_shared<DesktopVault>(std::move(store));
}

std::shared_ptr<SecretVault> SecretVault::unavailable()
{
    return std::make_shared<UnavailableVault>();
}

}  // namespace quorvex::workspace
