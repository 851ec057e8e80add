#pragma once

// PuTTY private-key files (PPK versions 2 and 3), for the key library. Not
// for use outside ssh_keys.

#include "core/secret_string.h"
#include "ssh/key_types.h"

#include <expected>
#include <string_view>

namespace quorvex::ssh::keys {

struct PuttyKeyInfo {
    KeyFormat format = KeyFormat::PuttyV3;
    PublicKey public_key;  // comment from the "Comment:" header
    bool encrypted = false;
};
bool looks_like_putty_key(std::string_view text);
// Headers and public half; the MAC is checked too when the key is not encrypted.
std::expected<PuttyKeyInfo, KeyLoadError> inspect_putty_key(std::string_view text);
// Decrypts (when needed), checks the MAC and rewrites the key as an
// unencrypted OpenSSH text for libssh.
std::expected<SecretString, KeyLoadError> putty_to_openssh(std::string_view text, const SecretString* passphrase);

}  // namespace quorvex::ssh::keys
