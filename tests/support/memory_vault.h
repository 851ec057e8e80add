#pragma once

// A secret vault kept in memory, for tests that must not reach the desktop's
// keyring. Entries are keyed by the real vault's account names. Reads and
// writes can be made to fail, removes can be held back until release() so a
// test can queue later jobs behind a slow one, and every write and remove is
// journalled in order.

#include "core/secret_vault.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing_support {

struct VaultOperation {
    std::string verb;     // "write" or "remove"
    std::string account;  // keychain account name
    std::string text;     // the secret written; empty for removes
};

class MemoryVault : public SecretVault
{
public:
    Result<std::optional<SecretString>> read(const SecretKey& key) const override;
    Result<void> write(const SecretKey& key, const SecretString& secret) const override;
    Result<void> remove(const SecretKey& key) const override;
    bool is_available() const override;

    void put(const SecretKey& key, std::string text);
    std::optional<std::string> stored(const SecretKey& key) const;
    std::vector<VaultOperation> operations() const;
    int writes() const;

    void set_available(bool available);
    void fail_reads();
    // Writes are journalled, then fail with `message`.
    void fail_writes(std::string message);
    void hold_removes();
    void release();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    bool m_available = true;
    bool m_fail_reads = false;
    bool m_holding = false;
    std::optional<std::string> m_write_failure;
    mutable std::map<std::string, std::string> m_entries;
    mutable std::vector<VaultOperation> m_operations;
};

}  // namespace quorvex::testing_support
