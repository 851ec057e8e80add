/*
 * Keeps secrets as plain strings in a map under one mutex, together with a journal of changes and
 * the switches that tests set. The overridden vault calls obey those switches, while put() and
 * stored() go straight to the map, so a test can set up and inspect entries without journal lines
 * or made-up failures.
 */
#include "support/memory_vault.h"

namespace quorvex::testing_support {

using quorvex::keychain_account;
using quorvex::SecretKey;

Result<std::optional<SecretString>> MemoryVault::read(const SecretKey& key) const
{
    std::lock_guard lock(m_mutex);
    if (m_fail_reads)
        return fail(ErrorKind::Io, "读取系统钥匙串失败");
    // A missing entry is a success holding an empty optional, which callers can tell from a failed
    // read.
    const auto found = m_entries.find(keychain_account(key));
    if (found == m_entries.end())
        return std::optional<SecretString>();
    return std::optional<SecretString>(SecretString(found->second));
}

Result<void> MemoryVault::write(const SecretKey& key, const SecretString& secret) const
{
    std::lock_guard lock(m_mutex);
    // Journalled before the failure check, so writes() counts a failed write too, while the map
    // keeps its old value.
    m_operations.push_back({"write", keychain_account(key), std::string(secret.reveal())});
    if (m_write_failure)
        return fail(ErrorKind::Vault, *m_write_failure);
    m_entries[keychain_account(key)] = std::string(secret.reveal());
    return {};
}

Result<void> MemoryVault::remove(const SecretKey& key) const
{
    std::unique_lock lock(m_mutex);
    // Waiting gives up the mutex, so other calls go on meanwhile. The journal line comes after the
    // wait: a held remove of A followed by a write of B is listed as write B, remove A.
    m_released.wait(lock, [this] { return !m_holding; });
    m_operations.push_back({"remove", keychain_account(key), {}});
    m_entries.erase(keychain_account(key));
    return {};
}

bool MemoryVault::is_available() const
{
    std::lock_guard lock(m_mutex);
    return m_available;
}

void MemoryVault::put(const SecretKey& key, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_entries[keychain_account(key)] = std::move(text);
}

std::optional<std::string> MemoryVault::stored(const SecretKey& key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(keychain_account(key));
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

std::vector<VaultOperation> MemoryVault::operations() const
{
    std::lock_guard lock(m_mutex);
    return m_operations;
}

int MemoryVault::writes() const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const VaultOperation& op : m_operations)
        count += op.verb == "write";
    return count;
}

void MemoryVault::set_available(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

void MemoryVault::fail_reads()
{
    std::lock_guard lock(m_mutex);
    m_fail_reads = true;
}

void MemoryVault::fail_writes(std::string message)
{
    std::lock_guard lock(m_mutex);
    m_write_failure = std::move(message);
}

void MemoryVault::hold_removes()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void MemoryVault::release()
{
    {
        // Changed under the mutex, so a remove about to sleep cannot miss the change. All sleepers
        // are woken, as several removes may be held.
        std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    m_released.notify_all();
}

}  // namespace quorvex::testing_support
