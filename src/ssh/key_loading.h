#pragma once

// Loading a private key file for authentication through the key library
// (OpenSSH, PEM, PKCS#8, PuTTY), telling an encrypted key (a passphrase is
// needed or was wrong) apart from a file that cannot be used.

#include "core/secret_string.h"
#include "core/text.h"
#include "ssh/key_library.h"

#include <expected>
#include <filesystem>

namespace quorvex::ssh {

enum class AuthKeyError {
    Encrypted,      // a passphrase is needed, or the one given was wrong
    Unreadable,     // no key we can use
    ExcessiveWork,  // its passphrase derivation asks for more work than any real key (kMaxArgon2KibPasses)
};

inline constexpr const char* kExcessiveKeyWorkText = QT_TRANSLATE_NOOP("ModelText", "私钥文件要求的口令计算量过大，可能是恶意文件，已拒绝：");

std::expected<PrivateKey, AuthKeyError> load_auth_key(const std::filesystem::path& path, const SecretString* passphrase);

}  // namespace quorvex::ssh
