#pragma once

// PEM private keys (PKCS#1, SEC1, PKCS#8) through OpenSSL, for the key
// library and the key encoder. Not for use outside ssh_keys.

#include "core/secret_string.h"
#include "ssh/key_types.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ssh::keys {

// Decodes PEM text with OpenSSL (never prompting). On success gives the key
// as unencrypted text that libssh reads: PKCS#8 PEM, or OpenSSH text for
// Ed25519.
std::expected<SecretString, KeyLoadError> pem_to_plain_pem(std::string_view text, const SecretString* passphrase);

// The fields of an OpenSSH private section (string algorithm, then the
// key's fields) of an unencrypted RSA or EC key in PEM text.
std::optional<std::string> openssh_fields_from_pem(std::string_view pem);

}  // namespace quorvex::ssh::keys
