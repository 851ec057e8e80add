/*
 * Adapts the desktop's secret store to the SecretVault interface. Each operation derives the
 * account name from the key, calls the store under the one service name, and turns a store error
 * into an Error with a translated sentence for the step that failed. Opening falls back to the
 * unavailable vault when no store can be reached.
 */
#include "workspace/credentials.h"

#include "core/text.h"
#include "platform/desktop_secret_store.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace quorvex::workspace {

namespace {

// Picks the readable reason placed inside the step's sentence. Only Other shows the store's own
// description; Ambiguous fills in the number of matching items, so a count of 3 reads "钥匙串里有 3
// 条同名条目".
std::string failure_detail(const platform::SecretStoreError& error)
{
    switch (error.failure) {
    case platform::SecretStoreFailure::LockedOrDenied:
        return ModelText::tr("系统钥匙串被锁定或拒绝访问");
    case platform::SecretStoreFailure::InvalidText:
        return ModelText::tr("已保存的内容不是有效的 UTF-8 文本");
    case platform::SecretStoreFailure::Ambiguous:
        return ModelText::tr("钥匙串里有 %n 条同名条目", nullptr, error.count);
    case platform::SecretStoreFailure::TooLong:
        return ModelText::tr("超过系统钥匙串 %1 个字符的长度上限", {std::to_string(error.limit)});
    case platform::SecretStoreFailure::Other:
        return error.description;
    }
    unreachable("unknown secret store failure");
}

// The operation that failed, which selects the sentence in vault_failure.
enum class VaultStep : std::uint8_t { Read, Write, Remove };

// "<verb>系统钥匙串条目失败：<detail>", one whole sentence per step.
std::unexpected<Error> vault_failure(VaultStep step, const platform::SecretStoreError& error)
{
    // A locked or refusing store is reported as Unavailable, so callers can tell it from faults
    // with the item itself, which are Vault errors.
    const ErrorKind kind =
        error.failure == platform::SecretStoreFailure::LockedOrDenied ? ErrorKind::Unavailable : ErrorKind::Vault;
    const std::string detail = failure_detail(error);
    switch (step) {
    case VaultStep::Read:
        // The store's raw description travels beside the translated message, so it is kept even
        // when the sentence shows a fixed reason.
        return fail(kind, ModelText::tr("读取系统钥匙串条目失败：%1", {detail}), error.description);
    case VaultStep::Write:
        return fail(kind, ModelText::tr("写入系统钥匙串条目失败：%1", {detail}), error.description);
    case VaultStep::Remove:
        return fail(kind, ModelText::tr("删除系统钥匙串条目失败：%1", {detail}), error.description);
    }
    unreachable("unknown vault step");
}

// The desktop's Secret Service: service "quorvex", account = keychain_account.
class DesktopVault final : public SecretVault {
public:
    explicit DesktopVault(std::unique_ptr<platform::DesktopSecretStore> store) : m_store(std::move(store)) {}

    Result<std::optional<SecretString>> read(const SecretKey& key) const override
    {
        auto found = m_store->lookup(kVaultService, keychain_account(key));
        if (!found)
            return vault_failure(VaultStep::Read, found.error());
        // An empty optional is passed on as success, which keeps "nothing stored" apart from a
        // failed read.
        return std::move(*found);
    }

    Result<void> write(const SecretKey& key, const SecretString& secret) const override
    {
        const std::string account = keychain_account(key);
        // Service and account must match those used by read and remove, or the item would not be
        // found again; the prefixed text is an additional argument and plays no part in those
        // lookups.
        auto stored = m_store->store(kVaultService, account, "Quorvex " + account, secret);
        if (!stored)
            return vault_failure(VaultStep::Write, stored.error());
        return {};
    }

    Result<void> remove(const SecretKey& key) const override
    {
        auto cleared = m_store->clear(kVaultService, keychain_account(key));
        if (!cleared)
            return vault_failure(VaultStep::Remove, cleared.error());
        return {};
    }

    // Constant because this class is only created once connect has succeeded. A store locked later
    // shows up as an error of the single operation.
    bool is_available() const override { return true; }

private:
    std::unique_ptr<platform::DesktopSecretStore> m_store;
};

}  // namespace

std::shared_ptr<SecretVault> open_secret_vault()
{
    auto store = platform::DesktopSecretStore::connect();
    if (!store)
        return SecretVault::unavailable();
    return std::make_shared<DesktopVault>(std::move(store));
}

}  // namespace quorvex::workspace
