/*
 * Keeps two holders in this process from claiming one target key at once: acquire() enters the key
 * into a shared set or refuses, and the claim's release removes it.
 */
#include "sftp/batch.h"

#include "sftp/paths.h"

#include <mutex>
#include <unordered_set>

namespace quorvex::sftp {

namespace {

// Every transfer of the process claims here; the mutex is held for one
// insertion or removal, never across a wait.
struct ClaimRegistry {
    std::mutex mutex;
    std::unordered_set<std::string> keys;
};

ClaimRegistry& claims()
{
    static ClaimRegistry registry;
    return registry;
}

} // namespace

Result<TargetClaim> TargetClaim::acquire(std::string key, const std::string& refusal)
{
    ClaimRegistry& registry = claims();
    std::lock_guard lock(registry.mutex);
    // insert() copies the key, so `key` can still be moved into the claim below.
    if (!registry.keys.insert(key).second)
        return fail(ErrorKind::AlreadyExists, refusal);
    return TargetClaim(std::move(key));
}

// A moved-from optional still holds a value; without the nullopt both objects would erase the key.
TargetClaim::TargetClaim(TargetClaim&& other) noexcept : m_key(std::exchange(other.m_key, std::nullopt)) {}

TargetClaim& TargetClaim::operator=(TargetClaim&& other) noexcept
{
    if (this != &other) {
        // Without this the old key would stay claimed for good.
        release();
        m_key = std::exchange(other.m_key, std::nullopt);
    }
    return *this;
}

TargetClaim::~TargetClaim()
{
    release();
}

void TargetClaim::release()
{
    if (!m_key)
        return;
    ClaimRegistry& registry = claims();
    std::lock_guard lock(registry.mutex);
    registry.keys.erase(*m_key);
    m_key.reset();
}

std::string upload_claim_key(const std::string& endpoint, const std::string& remote_path)
{
    std::string key = endpoint;
    // The NUL keeps "a" + "bc" apart from "ab" + "c".
    key += '\0';
    key += remote_path;
    return key;
}

std::string download_claim_key(const std::filesystem::path& local_path)
{
    std::string key = "local";
    key += '\0';
    key += local_path_text(local_path);
    return key;
}

std::uint64_t counted_size(const FileMetadata& metadata)
{
    // Anything but a file counts as 0 bytes, whatever size its metadata gives.
    return metadata.kind == FileKind::File ? metadata.size : 0;
}

} // namespace quorvex::sftp
