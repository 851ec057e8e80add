#pragma once

// The desktop's secret store. On Linux the freedesktop Secret Service
// (gnome-keyring, KWallet...) through libsecret: entries are found by two
// attributes, "service" and "account", and stored in the default
// collection. On Windows the Credential Manager: one generic credential per
// entry, named "<account>.<service>". Every call blocks (on D-Bus, on the
// credential service), so it is made off the main thread; one store object
// may be used from several threads at once.

#include "core/secret_string.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::platform {

enum class SecretStoreFailure {
    LockedOrDenied,  // the collection is locked, the unlock prompt was dismissed, access refused
    InvalidText,     // the stored secret is not UTF-8 text
    Ambiguous,       // several entries carry the same attributes (`count` says how many)
    TooLong,         // the secret is longer than the store keeps (`limit`, in bytes)
    Other,           // anything else; `description` is the library's text
};

struct SecretStoreError {
    SecretStoreFailure failure = SecretStoreFailure::Other;
    std::string description;
    std::size_t count = 0;
    std::size_t limit = 0;
};

template <typename T>
using SecretStoreResult = std::expected<T, SecretStoreError>;

class DesktopSecretStore {
public:
    // Null when no Secret Service answers on the session bus, or when it has
    // no default collection to store into.
    static std::unique_ptr<DesktopSecretStore> connect();
    ~DesktopSecretStore();
    DesktopSecretStore(const DesktopSecretStore&) = delete;
    DesktopSecretStore& operator=(const DesktopSecretStore&) = delete;

    // Absent when no entry exists.
    SecretStoreResult<std::optional<SecretString>> lookup(std::string_view service, std::string_view account) const;
    // Updates the one entry of that account wherever it lives, else stores a
    // new one in the default collection (several entries become one).
    SecretStoreResult<void> store(std::string_view service, std::string_view account, std::string_view label,
                                  const SecretString& secret) const;
    // Removing nothing succeeds.
    SecretStoreResult<void> clear(std::string_view service, std::string_view account) const;

private:
    struct Handle;
    explicit DesktopSecretStore(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

}  // namespace quorvex::platform
