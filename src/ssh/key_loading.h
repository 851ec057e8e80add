#pragma once

// Loading a private key file for authentication, telling an encrypted key
// (a passphrase is needed or was wrong) apart from a file that is no key.

#include "core/secret_string.h"
#include "ssh/libssh_handles.h"

#include <expected>
#include <filesystem>

namespace quorvex::ssh {

enum class KeyLoadError { Encrypted, Unreadable };

std::expected<UniqueSshKey, KeyLoadError> load_private_key(const std::filesystem::path& path,
                                                           const SecretString* passphrase);

}  // namespace quorvex::ssh
