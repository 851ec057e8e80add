#pragma once

// Loading a private key file for authentication through the key library
// (OpenSSH, PEM, PKCS#8, PuTTY), telling an encrypted key (a passphrase is
// needed or was wrong) apart from a file that cannot be used.

#include "core/secret_string.h"
#include "ssh/key_library.h"

#include <expected>
#include <filesystem>

namespace quorvex::ssh {

enum class AuthKeyError { Encrypted, Unreadable };

std::expected<PrivateKey, AuthKeyError> load_auth_key(const std::filesystem::path& path, const SecretString* passphrase);

}  // namespace quorvex::ssh
