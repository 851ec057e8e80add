#pragma once

// The host dialog's connection test: a full connection along the edited
// host's route (host-key check and authentication included) with the
// secrets typed into the dialog in place of the stored ones, then closed at
// once. Passwords are never asked for; an unknown host key is put to the
// dialog through the asker. Blocking: call it on the thread
// "quorvex-connection-test"; it runs its own io_context there.

#include "core/prompt.h"
#include "core/secret_string.h"
#include "core/secret_vault.h"
#include "host/connection_profile.h"
#include "ssh/connection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::ssh {

// The replacement of the host's own login secret: absent = use the stored
// one; present without text = behave as if none were stored.
struct HostSecretReplacement {
    std::optional<SecretString> text;
};

struct ConnectionTestRequest {
    host::ConnectionProfile profile;
    std::optional<SecretString> proxy_password;
    std::optional<HostSecretReplacement> host_secret;
    std::optional<SecretString> passphrase; // absent = the saved one
};

// Called on a worker thread; may block while the user decides. True trusts the key.
using HostKeyAsker = std::function<bool(const UnknownHostKey&)>;

struct ConnectionTestVerdict {
    bool success = false;
    std::string message; // failure text; empty on success
    bool operator==(const ConnectionTestVerdict&) const = default;
};

// Typed secrets first, the real vault for any other key. Never writes.
class SecretOverlayVault final : public SecretVault
{
public:
    struct Entry {
        SecretKey key;
        std::optional<SecretString> text;
    };
    SecretOverlayVault(std::vector<Entry> entries, std::shared_ptr<SecretVault> fallback);

    Result<std::optional<SecretString>> read(const SecretKey& key) const override;
    Result<void> write(const SecretKey& key, const SecretString& secret) const override;
    Result<void> remove(const SecretKey& key) const override;
    bool is_available() const override { return false; }

private:
    std::vector<Entry> m_entries;
    std::shared_ptr<SecretVault> m_fallback;
};

class ConnectionTester
{
public:
    explicit ConnectionTester(SshEnvironment environment) : m_environment(std::move(environment)) {}
    ConnectionTestVerdict test(ConnectionTestRequest request, HostKeyAsker asker) const;

private:
    SshEnvironment m_environment;
};

} // namespace quorvex::ssh
